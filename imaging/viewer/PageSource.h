#pragma once
// Page sources of the document viewer, one per kind of document: page
// count, page size and resolution, and the page rendered at a size. The
// viewer window and its tests use them without knowing the kind.
#include <QImage>
#include <QPointer>
#include <QSize>
#include <QString>

#include <memory>

class QPdfDocument;
class TMetaDoc;
class TNoltTIFFFile;

class TDocPageSource {
 public:
  virtual ~TDocPageSource() = default;
  virtual int PageCount() const = 0;
  // Page numbers count from 1. Size in pixels of the page's own raster
  // (the recording device for a metafile, points for a PDF).
  virtual QSize PageSize(int page) = 0;
  virtual QSize Resolution(int page) = 0;  // dots per inch
  // The page drawn into an image of the given size; the default size is the
  // page's own.
  virtual QImage Render(int page, QSize size = QSize()) = 0;
  virtual void DeletePage(int page) = 0;
};

// A TIFF object. Only the page last rendered keeps a decoded bitmap; the
// page shown before gives it up and keeps its coded strips, so a long fax
// costs the memory of one page.
class TTiffPageSource : public TDocPageSource {
 public:
  explicit TTiffPageSource(TNoltTIFFFile *file) : FFile(file) {}
  int PageCount() const override;
  QSize PageSize(int page) override;
  QSize Resolution(int page) override;
  QImage Render(int page, QSize size = QSize()) override;
  void DeletePage(int page) override;

  // Turns the page by 180 degrees in the object. With a file name, the file
  // gets only this turn: its pages (deleted ones included, since deleting
  // leaves the file alone) are read again and written whole, the page's
  // own (TNoltTIFFGraphic::FilePage) turned. A page the file does not hold
  // writes the object to the file.
  void TurnPage(int page);

  TNoltTIFFFile *File() const { return FFile; }

 private:
  void ReleaseOtherPage(int keep);
  TNoltTIFFFile *FFile;
  int FDecoded = 0;
};

// A MetaDoc; rendering plays the page at the asked size, in grey when the
// document is grey-scaled.
class TMetaDocPageSource : public TDocPageSource {
 public:
  explicit TMetaDocPageSource(TMetaDoc *doc) : FDoc(doc) {}
  int PageCount() const override;
  QSize PageSize(int page) override;
  QSize Resolution(int page) override;
  QImage Render(int page, QSize size = QSize()) override;
  void DeletePage(int page) override;

  bool IsColored(int page);
  bool IsBW(int page);
  // The page as a black-and-white fax will show it: A4 at 196 dpi, played
  // in grey and reduced to one bit per pixel.
  QImage RenderFaxBW(int page);

 private:
  TMetaDoc *FDoc;
};

// A PDF file through Qt PDF. Size in points; Render at a pixel size,
// turned by rotation degrees (0, 90, 180, 270).
class TPdfPageSource : public TDocPageSource {
 public:
  explicit TPdfPageSource(QPdfDocument *doc) : FDoc(doc) {}
  int PageCount() const override;
  QSize PageSize(int page) override;
  QSize Resolution(int) override { return QSize(72, 72); }
  QImage Render(int page, QSize size = QSize()) override { return RenderTurned(page, size, 0); }
  QImage RenderTurned(int page, QSize size, int rotation);
  void DeletePage(int) override {}

 private:
  QPointer<QPdfDocument> FDoc;
};

// Renders one PDF page; safe on any thread (Qt PDF serialises its engine).
QImage RenderPdfPage(QPdfDocument *doc, int page0, QSize size, int rotation);
