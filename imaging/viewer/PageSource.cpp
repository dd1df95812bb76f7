/*
 * Serves pages from three kinds of document (multi-page TIFF files, metafile documents and PDFs),
 * taking page numbers from 1 and passing page - 1 to the containers underneath. A TIFF source
 * remembers in FDecoded which page it last decoded. Before another page renders, that page is
 * compressed again when its coding is lossless, and deletions shift or clear the number. PDF pages
 * go through RenderPdfPage, which maps the rotation to Qt PDF's options and lays the result on
 * white.
 */
#include "imaging/viewer/PageSource.h"

#include <QFileInfo>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>

#include <cmath>

#include "imaging/bitmap/BitmapRoutines.h"
#include "imaging/emf/MetaToDC.h"
#include "imaging/emf/Metafile.h"
#include "imaging/tiff/TIFFImage.h"
#include "imaging/viewer/DocViewParams.h"

namespace {

QImage Scaled(const QImage &img, QSize size) {
  // An invalid size keeps the image at its own size, and a size that already matches returns the
  // image itself without scaling.
  if (!size.isValid() || size == img.size()) return img;
  // Reduced fax pages stay readable only when smoothed; a 1-bit image is
  // widened to grey first, since Qt smooths only deep formats.
  QImage deep = img.depth() < 8 ? img.convertToFormat(QImage::Format_RGB32) : img;
  return deep.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Fax codings, uncompressed, PackBits, LZW and the ZIP codings count as lossless. A page in any
// other coding is never compressed again by ReleaseOtherPage.
bool IsBilevelLossless(TNoltTIFFGraphic *g) {
  const TCompression c = g->Compression();
  return c == TCompression::MH || c == TCompression::MR || c == TCompression::MMR ||
         c == TCompression::none || c == TCompression::PackBit || c == TCompression::LZW ||
         c == TCompression::ZIP || c == TCompression::AdobeZIP;
}

// Turns a page in place, coded again as it was coded before.
void TurnGraphic(TNoltTIFFGraphic *g) {
  g->Turn180();
}

}  // namespace

// ---- TIFF -------------------------------------------------------------------

int TTiffPageSource::PageCount() const {
  // Without a file there are no pages.
  return FFile ? FFile->Count() : 0;
}

QSize TTiffPageSource::PageSize(int page) {
  TNoltTIFFGraphic *g = FFile->GetGraphic(page - 1);
  // Uses the size stored in the image properties, but falls back to the graphic's own width and
  // height when that size is empty (zero in either direction).
  return QSize(g->ImageProperties().Width, g->ImageProperties().Height).isEmpty()
             ? QSize(g->Width(), g->Height())
             : QSize(g->ImageProperties().Width, g->ImageProperties().Height);
}

QSize TTiffPageSource::Resolution(int page) {
  TNoltTIFFGraphic *g = FFile->GetGraphic(page - 1);
  // Whole dots per inch, rounded: 80.31 pixels per centimetre are 204.
  return QSize(int(std::lround(g->XDpi())), int(std::lround(g->YDpi())));
}

void TTiffPageSource::ReleaseOtherPage(int keep) {
  // Does nothing when no page is decoded (0), when the decoded page is the one about to show, or
  // when the number lies past the last page.
  if (FDecoded == 0 || FDecoded == keep || FDecoded > FFile->Count()) return;
  TNoltTIFFGraphic *g = FFile->GetGraphic(FDecoded - 1);
  // Only lossless codings are coded again; a JPEG page keeps its bitmap
  // rather than lose quality on every visit.
  if (g->BitmapCurrent() && IsBilevelLossless(g)) g->CompressR();
}

QImage TTiffPageSource::Render(int page, QSize size) {
  TNoltTIFFGraphic *g = FFile->GetGraphic(page - 1);
  // Called before FDecoded changes, so the page decoded last, not this one, is compressed again.
  ReleaseOtherPage(page);
  FDecoded = page;
  const QImage img = g->Bitmap();
  return Scaled(img, size);
}

void TTiffPageSource::DeletePage(int page) {
  // Keeps FDecoded on the same graphic. Deleting page 2 while page 5 is decoded makes it 4, and
  // deleting the decoded page itself clears it to 0.
  if (page == FDecoded)
    FDecoded = 0;
  else if (page < FDecoded)
    --FDecoded;
  FFile->Delete(page - 1);
}

void TTiffPageSource::TurnPage(int page) {
  TNoltTIFFGraphic *g = FFile->GetGraphic(page - 1);
  TurnGraphic(g);
  // A document without a file name is turned in memory only.
  if (FFile->FileName().isEmpty()) return;
  // The page's own place in the file, wherever deletions in memory (here or
  // by the document's owner before) have moved it in the document.
  const int filePage = g->FilePage();
  // Turns the page in a fresh load of the file on disk and saves that copy. When the file or that
  // page is not there, the document in memory is saved under the name instead.
  if (filePage >= 0 && QFileInfo(FFile->FileName()).isFile()) {
    TNoltTIFFFile onDisk;
    onDisk.LoadFromFile(FFile->FileName());
    if (filePage < onDisk.Count()) {
      TurnGraphic(onDisk.GetGraphic(filePage));
      onDisk.SaveToFile(FFile->FileName());
      return;
    }
  }
  FFile->SaveToFile(FFile->FileName());
}

// ---- MetaDoc ----------------------------------------------------------------

int TMetaDocPageSource::PageCount() const {
  return FDoc ? FDoc->PageCount() : 0;
}

QSize TMetaDocPageSource::PageSize(int page) {
  TMetafile *m = FDoc->GetPage(page - 1);
  return QSize(m->Width(), m->Height());
}

QSize TMetaDocPageSource::Resolution(int page) {
  TMetafile *m = FDoc->GetPage(page - 1);
  return QSize(MetafileXRes(*m), MetafileYRes(*m));
}

QImage TMetaDocPageSource::Render(int page, QSize size) {
  TMetafile *m = FDoc->GetPage(page - 1);
  // An invalid size draws the metafile at its own width and height.
  if (!size.isValid()) size = QSize(m->Width(), m->Height());
  QImage img(size, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  m->Draw(p, QRect(QPoint(0, 0), size));
  return img;
}

void TMetaDocPageSource::DeletePage(int page) {
  FDoc->DeletePage(page - 1);
}

bool TMetaDocPageSource::IsColored(int page) {
  return MetafileIsColored(*FDoc->GetPage(page - 1));
}
bool TMetaDocPageSource::IsBW(int page) {
  return MetafileIsBW(*FDoc->GetPage(page - 1));
}

QImage TMetaDocPageSource::RenderFaxBW(int page) {
  TMetafile *m = FDoc->GetPage(page - 1);
  // The page size is fixed whatever the metafile's size: 2100·196/254 is about 1620 and
  // 2970·196/254 about 2292 pixels.
  const int w = MulDivRound(2100, 196, 254), h = MulDivRound(2970, 196, 254);
  QImage img(w, h, QImage::Format_RGB888);
  img.fill(Qt::white);
  {
    // The painter ends at this block's close, before BitmapToMonochrome changes the image it
    // painted on.
    QPainter p(&img);
    EnhMetaFileToDC(&p, m->Handle(), QRect(0, 0, w, h), true);
  }
  BitmapToMonochrome(img);
  return img;
}

// ---- PDF --------------------------------------------------------------------

int TPdfPageSource::PageCount() const {
  return FDoc ? FDoc->pageCount() : 0;
}

QSize TPdfPageSource::PageSize(int page) {
  // Point sizes are rounded to whole points, and a source without a document gives an empty size.
  return FDoc ? FDoc->pagePointSize(page - 1).toSize() : QSize();
}

QImage TPdfPageSource::RenderTurned(int page, QSize size, int rotation) {
  if (!size.isValid()) {
    size = PageSize(page);
    // Quarter turns swap the sides: a 612×792 page turned by 90 renders at 792×612.
    if (rotation == 90 || rotation == 270) size.transpose();
  }
  return RenderPdfPage(FDoc, page - 1, size, rotation);
}

QImage RenderPdfPage(QPdfDocument *doc, int page0, QSize size, int rotation) {
  if (!doc || page0 < 0 || page0 >= doc->pageCount() || size.isEmpty()) return QImage();
  QPdfDocumentRenderOptions o;
  // Brings any rotation into 0..359, so -90 becomes 270. Values that are not quarter turns render
  // unturned.
  switch (((rotation % 360) + 360) % 360) {
    case 90:
      o.setRotation(QPdfDocumentRenderOptions::Rotation::Clockwise90);
      break;
    case 180:
      o.setRotation(QPdfDocumentRenderOptions::Rotation::Clockwise180);
      break;
    case 270:
      o.setRotation(QPdfDocumentRenderOptions::Rotation::Clockwise270);
      break;
    default:
      break;
  }
  o.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
  const QImage page = doc->render(page0, size, o);
  // A failed render comes back as the null image it is.
  if (page.isNull()) return page;
  // The engine leaves unpainted paper transparent; paper is white.
  QImage paper(page.size(), QImage::Format_RGB32);
  paper.fill(Qt::white);
  QPainter p(&paper);
  p.drawImage(0, 0, page);
  return paper;
}
