/*
 * Manages printout pages stored as enhanced metafiles. TMetafile holds one EMF handle, reads it
 * from a stream (converting a placeable Windows metafile on the way), writes it and plays it.
 * TOpaqueMetafile paints that playback on white and can draw it in grey. TMetaDoc owns a list of
 * such pages and reads and writes its own multi-page file: on load it reads the header's comment
 * and first-page offset, then loads EMFs one after another until the stream ends; on save it
 * writes the header and comment, then each page's bytes. The per-page functions derive resolution
 * from the EMF header and scan colour records and bitmaps to classify a page.
 */
#include "imaging/emf/Metafile.h"

#include <QBuffer>
#include <QFile>
#include <QRegularExpression>

#include <cmath>
#include <cstdlib>

#include "foundation/AnsiText.h"
#include "foundation/FileErrors.h"
#include "imaging/bitmap/BitmapRoutines.h"
#include "imaging/emf/Dib.h"
#include "imaging/emf/MetaToDC.h"
#include "imaging/emf/WmfToEmf.h"

using namespace emf;

namespace {

// a * b / c rounded half away from zero, as the platform's MulDiv.
int MulDiv(int64_t a, int64_t b, int64_t c) {
  // A zero divisor yields -1 instead of dividing. The rounding below sends halves away from zero,
  // so 3 * 1 / 2 = 1.5 gives 2 and -3 * 1 / 2 = -1.5 gives -2.
  if (c == 0) return -1;
  const double v = double(a) * double(b) / double(c);
  return int(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5));
}

void WriteAll(QIODevice &stream, const QByteArray &bytes) {
  // A short write, including a failed one that returns -1, raises EMerowinError with the device's
  // error text.
  if (stream.write(bytes) != bytes.size())
    throw EMerowinError(QStringLiteral("Stream write error: ") + stream.errorString());
}

QByteArray ReadExactly(QIODevice &stream, qint64 count) {
  // Reading fewer than count bytes raises EReadError; the stream position has still moved past
  // whatever was read.
  const QByteArray bytes = stream.read(count);
  if (bytes.size() != count)
    throw EReadError(QStringLiteral("%1 bytes wanted, %2 present").arg(count).arg(bytes.size()));
  return bytes;
}

}  // namespace

// ---- TMetafile ---------------------------------------------------------------

int TMetafile::MMWidth() const {
  // Frame size in 0.01 mm, taken from the header's frame rectangle; 0 without a handle.
  return handle_ ? handle_->Header().frameRight - handle_->Header().frameLeft : 0;
}

int TMetafile::MMHeight() const {
  return handle_ ? handle_->Header().frameBottom - handle_->Header().frameTop : 0;
}

int TMetafile::Width() const {
  if (!handle_) return 0;
  const EmfHeader &h = handle_->Header();
  // The frame is converted into reference-device pixels as frame * deviceCx / (millimetersCx *
  // 100). A frame of 21000 (210 mm) on a device of 2480 pixels over 210 mm gives 21000 * 2480 /
  // 21000 = 2480. A non-positive millimetre size gives 0 rather than dividing.
  if (h.millimetersCx <= 0) return 0;
  return MulDiv(MMWidth(), h.deviceCx, int64_t(h.millimetersCx) * 100);
}

int TMetafile::Height() const {
  if (!handle_) return 0;
  const EmfHeader &h = handle_->Header();
  if (h.millimetersCy <= 0) return 0;
  return MulDiv(MMHeight(), h.deviceCy, int64_t(h.millimetersCy) * 100);
}

void TMetafile::LoadFromStream(QIODevice &stream) {
  // Bytes left from the current position, so a page inside a MetaDoc is measured from its own
  // start rather than the file's.
  const qint64 remaining = stream.size() - stream.pos();
  // peek leaves the position unchanged, so both branches below start reading where the caller left
  // the stream.
  const QByteArray head = stream.peek(kHeaderMinSize);
  const auto *data = reinterpret_cast<const uchar *>(head.constData());
  if (remaining < 109 || !TEnhMetaFile::LooksLikeEmf(data, head.size())) {
    // A placeable Windows metafile takes the rest of the stream and becomes
    // an enhanced metafile.
    if (head.size() >= 4 && ReadU32(data) == kPlaceableWmfKey) {
      // Peeks the 22-byte placeable header plus the 18-byte metafile header, so the checksum is
      // checked before anything is consumed.
      const QByteArray wmf = stream.peek(std::min<qint64>(remaining, 22 + 18));
      if (!IsPlaceableWmf(wmf)) throw EInvalidMetafile(QStringLiteral("placeable header checksum"));
      // readAll consumes everything left, so nothing after a placeable metafile is read as another
      // page.
      handle_ = TEnhMetaFile::FromBytes(PlaceableWmfToEmf(stream.readAll()));
      return;
    }
    throw EInvalidMetafile();
  }
  // The header's total byte count at offset 48 must cover at least the minimal header and fit in
  // what is left. The read below then takes exactly one EMF and leaves the stream at the next
  // page.
  const uint32_t bytes = ReadU32(data + 48);
  if (bytes < uint32_t(kHeaderMinSize) || bytes > remaining)
    throw EInvalidMetafile(
        QStringLiteral("%1 bytes announced, %2 present").arg(bytes).arg(remaining));
  handle_ = TEnhMetaFile::FromBytes(ReadExactly(stream, bytes));
}

void TMetafile::SaveToStream(QIODevice &stream) const {
  // An empty page writes no bytes.
  if (handle_) WriteAll(stream, handle_->Bytes());
}

void TMetafile::Assign(const TMetafile &source) {
  handle_ = source.handle_;
}

void TMetafile::Draw(QPainter &canvas, const QRect &rect) {
  if (handle_) EnhMetaFileToDC(&canvas, handle_, rect, false);
}

// ---- TOpaqueMetafile -----------------------------------------------------------

void TOpaqueMetafile::Assign(const TMetafile &source) {
  TMetafile::Assign(source);
  // The handle comes from any TMetafile, but the grey flag only from another TOpaqueMetafile;
  // otherwise this page keeps its own flag.
  if (auto *opaque = dynamic_cast<const TOpaqueMetafile *>(&source))
    drawGrayScaled_ = opaque->drawGrayScaled_;
}

void TOpaqueMetafile::Draw(QPainter &canvas, const QRect &rect) {
  if (Empty()) return;
  // The brush stays white afterwards, as callers of the page expect.
  canvas.setBrush(Qt::white);
  canvas.fillRect(rect, Qt::white);
  // The metafile is mapped into a rectangle one pixel narrower and shorter than the white fill.
  // For a 100 x 100 rect that is 99 x 99.
  const QRect inner = rect.adjusted(0, 0, -1, -1);
  // In grey, the player's errors reach the caller. In colour they are caught and dropped, leaving
  // whatever was drawn so far on the white ground.
  if (drawGrayScaled_) {
    EnhMetaFileToDC(&canvas, Handle(), inner, true);
  } else {
    try {
      EnhMetaFileToDC(&canvas, Handle(), inner, false);
    } catch (const EMerowinError &) {
    }
  }
}

// ---- TMetaDoc -----------------------------------------------------------------

void TMetaDoc::AddPage(HENHMETAFILE hMeta) {
  auto page = std::make_unique<TOpaqueMetafile>();
  page->SetHandle(std::move(hMeta));
  pages_.push_back(std::move(page));
}

void TMetaDoc::AddPage(std::unique_ptr<TMetafile> page) {
  // A page that already is a TOpaqueMetafile is moved in as it is, keeping its grey flag; release
  // followed by emplace_back hands ownership to the list.
  if (auto *opaque = dynamic_cast<TOpaqueMetafile *>(page.get())) {
    page.release();
    pages_.emplace_back(opaque);
    return;
  }
  // Any other page, or a null one, is replaced by a new TOpaqueMetafile holding its handle (none
  // for null). The original is freed when page goes out of scope.
  auto copy = std::make_unique<TOpaqueMetafile>();
  if (page) copy->Assign(*page);
  pages_.push_back(std::move(copy));
}

TMetafile *TMetaDoc::GetPage(int index) {
  if (index < 0 || index >= PageCount()) throw EListError(index);
  TOpaqueMetafile *page = pages_[size_t(index)].get();
  // The document's GrayScaled flag is written into the page on every fetch, so a change to
  // GrayScaled takes effect the next time a page is fetched.
  page->SetDrawGrayScaled(GrayScaled);
  return page;
}

void TMetaDoc::SetPage(int index, std::unique_ptr<TMetafile> page) {
  if (index < 0 || index >= PageCount()) throw EListError(index);
  std::unique_ptr<TOpaqueMetafile> opaque;
  if (auto *o = dynamic_cast<TOpaqueMetafile *>(page.get())) {
    page.release();
    opaque.reset(o);
  } else {
    opaque = std::make_unique<TOpaqueMetafile>();
    if (page) opaque->Assign(*page);
  }
  // The page previously in the slot is destroyed by this assignment.
  pages_[size_t(index)] = std::move(opaque);
}

void TMetaDoc::DeletePage(int pageNo) {
  if (pageNo < 0 || pageNo >= PageCount()) throw EListError(pageNo);
  pages_.erase(pages_.begin() + pageNo);
}

void TMetaDoc::Clear() {
  while (!pages_.empty()) pages_.pop_back();
  Comments.clear();
}

void TMetaDoc::SaveToStream(QIODevice &stream) const {
  // The document is written from offset 0, because the header's offsets are absolute.
  if (!stream.seek(0)) throw EMerowinError(QStringLiteral("Stream seek error"));
  QString text;
  for (const QString &line : Comments) text += line + QStringLiteral("\r\n");
  const QByteArray comment = StringToAnsi(text);
  const int32_t length = int32_t(comment.size());
  // Header values are the magic, page count, first-page offset, comment offset and comment length.
  // Comment lines A and BC become A CR LF BC CR LF, 7 bytes, so the pages start at 27.
  const int32_t header[5] = {kMetaDocMagic, PageCount(), 20 + length, 20, length};
  QByteArray bytes;
  for (int32_t v : header) {
    const uint32_t u = uint32_t(v);
    // Each value is written low byte first, whatever the host's byte order.
    const char le[4] = {char(u & 0xFF), char((u >> 8) & 0xFF), char((u >> 16) & 0xFF),
                        char(u >> 24)};
    bytes.append(le, 4);
  }
  WriteAll(stream, bytes + comment);
  for (const auto &page : pages_) page->SaveToStream(stream);
}

bool TMetaDoc::ReadHeader(QIODevice &stream, qint64 &firstPage) {
  const QByteArray head = stream.read(20);
  const auto *h = reinterpret_cast<const uchar *>(head.constData());
  // A short read or a missing magic returns false without touching Comments. The page count at
  // offset 4 is not read, because the loader reads pages until the stream ends.
  if (head.size() < 20 || ReadI32(h) != kMetaDocMagic) return false;
  const int32_t pagesOffset = ReadI32(h + 8), commentOffset = ReadI32(h + 12);
  const int32_t length = ReadI32(h + 16);
  if (length < 0 || commentOffset < 0 || pagesOffset < 0)
    throw EReadError(QStringLiteral("negative offset or length in the MetaDoc header"));
  if (length > 0) {
    // The comment must end inside the stream before seeking; the sum is done in 64 bits so large
    // values cannot wrap.
    if (int64_t(commentOffset) + length > stream.size())
      throw EReadError(
          QStringLiteral("comment of %1 bytes beyond the end of the file").arg(length));
    if (!stream.seek(commentOffset)) throw EReadError(QStringLiteral("comment offset"));
    QByteArray comment = ReadExactly(stream, length);
    // The text stops at the first NUL byte.
    const qsizetype nul = comment.indexOf('\0');
    if (nul >= 0) comment.truncate(nul);
    QStringList lines =
        AnsiToString(comment).split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    // Lines are split on CR LF, CR or LF. The empty entry that the final CR LF produces is
    // dropped, so A CR LF BC CR LF reads back as two lines.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    Comments = lines;
  } else {
    Comments.clear();
  }
  firstPage = pagesOffset;
  return true;
}

void TMetaDoc::LoadFromStream(QIODevice &stream) {
  Clear();
  if (!stream.seek(0)) throw EReadError(QStringLiteral("seek"));
  qint64 firstPage = 0;
  // Without the magic, the stream is read from offset 0 as bare EMFs.
  if (!ReadHeader(stream, firstPage)) firstPage = 0;
  // An offset past the end is clamped to the end, which yields no pages.
  if (!stream.seek(std::min(firstPage, stream.size())))
    throw EReadError(QStringLiteral("first page offset"));
  // Each page load advances by one EMF, or by the rest of the stream for a placeable metafile. An
  // exception stops loading, and the pages read so far are kept.
  while (stream.pos() < stream.size()) {
    auto page = std::make_unique<TOpaqueMetafile>();
    page->LoadFromStream(stream);
    pages_.push_back(std::move(page));
  }
}

void TMetaDoc::SaveToFile(const QString &fileName) const {
  // SaveWholeFileWith reports failure as a non-empty message, which is raised as EFOpenError.
  const QString failure = SaveWholeFileWith(fileName, [this](QIODevice &file) {
    SaveToStream(file);
    return true;
  });
  if (!failure.isEmpty()) throw EFOpenError(failure);
}

void TMetaDoc::LoadFromFile(const QString &fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly))
    throw EFOpenError(
        QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, file.errorString()));
  LoadFromStream(file);
}

void TMetaDoc::LoadComments(const QString &fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly))
    throw EFOpenError(
        QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, file.errorString()));
  qint64 firstPage = 0;
  // Only the header is read. Without the magic, Comments stays as it was; the pages are left alone
  // either way.
  ReadHeader(file, firstPage);
}

bool TMetaDoc::IsColored() {
  // GetPage also stamps the document's grey flag on each page it visits.
  for (int i = 0; i < PageCount(); ++i)
    if (IsColoredMetafile(*GetPage(i))) return true;
  return false;
}

bool TMetaDoc::IsBW() {
  // True for a document without pages; false as soon as one page fails the black-and-white test.
  for (int i = 0; i < PageCount(); ++i)
    if (!IsBWMetafile(*GetPage(i))) return false;
  return true;
}

// ---- Per-page routines -----------------------------------------------------------

int GetMetafileXRes(const TMetafile &page) {
  // Dots per inch are pixels * 2540 / size in 0.01 mm. 2480 pixels over 21000 gives 299.96, which
  // rounds to 300. A page without a size falls back to 1440.
  if (page.Width() == 0 || page.MMWidth() == 0) return 1440;
  return MulDiv(page.Width(), 2540, page.MMWidth());
}

int GetMetafileYRes(const TMetafile &page) {
  if (page.Height() == 0 || page.MMHeight() == 0) return 1440;
  return MulDiv(page.Height(), 2540, page.MMHeight());
}

namespace {

enum class Verdict { Undecided, Colored, NotBW };

// The bitmap a record carries, or a null image (none, or unreadable).
QImage RecordBitmap(const EmfRecord &r) {
  uint32_t offBmi, cbBmi, offBits, cbBits, usage;
  // Field offsets are those of EMR_STRETCHDIBITS (48 to 64) or of EMR_BITBLT / EMR_STRETCHBLT
  // (usage at 80, bitmap fields 84 to 96). EMR_BITBLT records made by the WMF converter carry
  // cbBmi 0 and so give a null image.
  if (r.Type() == EMR_STRETCHDIBITS) {
    offBmi = r.U32(48), cbBmi = r.U32(52), offBits = r.U32(56), cbBits = r.U32(60);
    usage = r.U32(64);
  } else {
    usage = r.U32(80), offBmi = r.U32(84), cbBmi = r.U32(88), offBits = r.U32(92);
    cbBits = r.U32(96);
  }
  // Without bitmap info there is no bitmap. The bits are optional and are passed as null when
  // their size is 0.
  if (!cbBmi) return QImage();
  return DibToImage(r.Block(offBmi, cbBmi, 1), cbBmi,
                    cbBits ? r.Block(offBits, cbBits, 1) : nullptr, cbBits, usage);
}

// Looks at the colours and bitmaps of a page until one decides.
template <typename ColorTest>
bool ScanPage(const TMetafile &page, ColorTest colorDecides) {
  const HENHMETAFILE emf = page.Handle();
  // A page without a handle decides nothing, so it counts as not coloured and as black and white.
  if (!emf) return false;
  for (int i = 0; i < emf->RecordCount(); ++i) {
    const EmfRecord r = emf->Record(i);
    try {
      switch (r.Type()) {
        // Colour field offsets are 8 for text and background, 24 for a pen and 16 for a brush.
        case EMR_SETTEXTCOLOR:
        case EMR_SETBKCOLOR:
          if (colorDecides(r.U32(8))) return true;
          break;
        case EMR_CREATEPEN:
          if (colorDecides(r.U32(24))) return true;
          break;
        case EMR_CREATEBRUSHINDIRECT:
          if (colorDecides(r.U32(16))) return true;
          break;
        case EMR_BITBLT:
        case EMR_STRETCHBLT:
        case EMR_STRETCHDIBITS: {
          const QImage img = RecordBitmap(r);
          // Bitmaps are judged by IsColoredBitmap in both scans, whichever colour test was passed
          // in.
          if (!img.isNull() && IsColoredBitmap(DibTo24Bit(img))) return true;
          break;
        }
        default:
          break;
      }
    } catch (const EMerowinError &) {
      // A broken record carries nothing to test.
    }
  }
  return false;
}

bool Colored(uint32_t c) {
  const int r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
  // Only red against green and red against blue are compared, with 16 as the tolerance.
  // (100,110,130) is coloured because |100 - 130| = 30, while (100,116,84) is not, though its
  // green and blue differ by 32.
  return std::abs(r - g) > 16 || std::abs(r - b) > 16;
}

}  // namespace

bool IsColoredMetafile(const TMetafile &page) {
  return ScanPage(page, Colored);
}

bool IsBWMetafile(const TMetafile &page) {
  return !ScanPage(page, [](uint32_t c) {
    // Any colour other than pure black or pure white decides; the top byte is masked off.
    const uint32_t rgb = c & 0xFFFFFF;
    return rgb != 0 && rgb != 0xFFFFFF;
  });
}
