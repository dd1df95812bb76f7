#pragma once
// Pages of a printout as enhanced metafiles: the page graphic (TMetafile,
// TOpaqueMetafile), the multi-page document TMetaDoc with its own file
// format, and the per-page resolution and colour tests.
//
// MetaDoc file (32-bit little-endian integers, no padding):
//   0 magic 0x1234, 4 page count, 8 offset of the first page (20 + L),
//   12 offset of the comment text (20), 16 comment length L,
//   20 the comment lines, each followed by CR LF, in Windows-1252,
//   20 + L the pages, each a complete EMF, back to back.
// A file without the magic is read as bare EMFs back to back.
#include <QIODevice>
#include <QPainter>
#include <QStringList>

#include <memory>
#include <vector>

#include "imaging/emf/EnhMetaFile.h"
#include "imaging/tiff/TIFFSupport.h"  // EListError, the list's index error

namespace emf {

// A read past the end of the data.
class EReadError : public EMerowinError {
 public:
  explicit EReadError(const QString &detail)
      : EMerowinError(QStringLiteral("Stream read error: ") + detail) {}
};

// A file that cannot be created or opened.
class EFOpenError : public EMerowinError {
 public:
  using EMerowinError::EMerowinError;
};

}  // namespace emf

// One enhanced metafile as a graphic.
class TMetafile {
 public:
  TMetafile() = default;
  virtual ~TMetafile() = default;

  HENHMETAFILE Handle() const { return handle_; }
  void SetHandle(HENHMETAFILE handle) { handle_ = std::move(handle); }
  bool Empty() const { return !handle_; }

  // Page size in pixels of the recording device and in 0.01 mm.
  int Width() const;
  int Height() const;
  int MMWidth() const;
  int MMHeight() const;

  // Reads exactly one EMF from the current position (its header's byte
  // count), or a placeable Windows metafile (the rest of the stream),
  // converted to an EMF. Raises emf::EInvalidMetafile for anything else.
  void LoadFromStream(QIODevice &stream);
  void SaveToStream(QIODevice &stream) const;

  virtual void Assign(const TMetafile &source);
  // Plays the page into rect.
  virtual void Draw(QPainter &canvas, const QRect &rect);

 private:
  HENHMETAFILE handle_;
};

// A page that paints on a white ground and can be drawn in grey.
class TOpaqueMetafile : public TMetafile {
 public:
  TOpaqueMetafile() = default;
  void Assign(const TMetafile &source) override;
  void Draw(QPainter &canvas, const QRect &rect) override;

  bool DrawGrayScaled() const { return drawGrayScaled_; }
  void SetDrawGrayScaled(bool value) { drawGrayScaled_ = value; }

 private:
  bool drawGrayScaled_ = false;
};

class TMetaDoc {
 public:
  TMetaDoc() = default;
  ~TMetaDoc() { Clear(); }
  TMetaDoc(const TMetaDoc &) = delete;
  TMetaDoc &operator=(const TMetaDoc &) = delete;

  QString Filename;  // free for the owner; load and save leave it alone
  QStringList Comments;
  bool GrayScaled = false;

  int PageCount() const { return int(pages_.size()); }

  void AddPage(HENHMETAFILE hMeta);
  void AddPage(std::unique_ptr<TMetafile> page);
  // The page at index (0-based) with the document's grey flag.
  TMetafile *GetPage(int index);
  // Index errors raise EListError. Replaces the page at index; the replaced
  // page is freed.
  void SetPage(int index, std::unique_ptr<TMetafile> page);
  void DeletePage(int pageNo);
  void Clear();

  // Written whole or not at all (temporary file, then rename).
  void SaveToFile(const QString &fileName) const;
  void LoadFromFile(const QString &fileName);
  void SaveToStream(QIODevice &stream) const;
  void LoadFromStream(QIODevice &stream);
  // Only the comment text of a MetaDoc file.
  void LoadComments(const QString &fileName);

  bool IsColored();
  bool IsBW();

 private:
  // Header step of the reader; false when the magic is missing.
  bool ReadHeader(QIODevice &stream, qint64 &firstPage);

  std::vector<std::unique_ptr<TOpaqueMetafile>> pages_;
};

constexpr int32_t kMetaDocMagic = 0x1234;

int GetMetafileXRes(const TMetafile &page);
int GetMetafileYRes(const TMetafile &page);
bool IsColoredMetafile(const TMetafile &page);
bool IsBWMetafile(const TMetafile &page);

// The names under which the viewer and the conversions know them.
inline int MetafileXRes(const TMetafile &page) {
  return GetMetafileXRes(page);
}
inline int MetafileYRes(const TMetafile &page) {
  return GetMetafileYRes(page);
}
inline bool MetafileIsColored(const TMetafile &page) {
  return IsColoredMetafile(page);
}
inline bool MetafileIsBW(const TMetafile &page) {
  return IsBWMetafile(page);
}
