#pragma once
// Conversions between document forms: printed EMF pages become fax TIFF
// pages, TIFF and EMF documents are saved in the format their file name's
// extension chooses, and a stationery TIFF is laid over a TIFF document.
// Everything runs on the caller's thread; failures are exceptions.
#include <QImage>
#include <QString>

#include <cstdint>

#include "foundation/Exceptions.h"

class TNoltTIFFFile;
class TNoltTIFFGraphic;
class TMetaDoc;

// A save that cannot be done: an extension no format answers to, a document
// without pages, a file that cannot be written. The message is in the
// user's language.
class EDocConvertError : public EMerowinError {
 public:
  using EMerowinError::EMerowinError;
};

// Windows MulDiv: a * b / c rounded to the nearest, halves away from zero;
// -1 when c is 0.
int32_t MulDivRound(int32_t a, int32_t b, int32_t c);

// Appends one page per EMF page: an A4 frame at XRes x YRes, black and
// white when Mono (G4 or MH), else 24-bit deflate; FitWidth brings the page
// to the fax line width of 1728 pixels.
void MetaDocToTiff(TNoltTIFFFile &TiffFile, TMetaDoc &MetaDoc, int XRes, int YRes, bool Mono,
                   bool G4, bool FitWidth);

// ".tif"/".tiff", ".pdf", ".bmp", ".gif", ".jpg"/".jpeg", any case; one
// file per page for the pictures (PageFileName). Returns 0.
int SaveTiffAs(TNoltTIFFFile &TiffFile, const QString &FileName);
// ".emf" the MetaDoc container, ".pdf", else through a 300-dpi TIFF.
int SaveMetaDocAs(TMetaDoc &MetaDoc, const QString &FileName);
void MetaDocToPdf(TMetaDoc &MetaDoc, const QString &FileName);

// The page as a picture with square pixels: a page whose resolutions differ
// by a factor of about two is scaled to height x XRes / YRes.
void TiffPageToBitmap(QImage &Bitmap, TNoltTIFFGraphic &Page);
// doc.bmp, doc-02.bmp ... doc-99.bmp, doc-100.bmp (0-based index).
QString PageFileName(const QString &FileName, int PageIndex);

// Loads FileName (when it exists) and lays the stationery's pages over the
// document's pages of the same index. Returns true.
bool LoadTiffWithStationery(TNoltTIFFFile &TiffFile, const QString &FileName,
                            const QString &StationeryFileName);

// Writes a picture as a GIF file (giflib), whole or not at all. Colour
// pictures are reduced to 256 colours.
void SaveGifFile(const QImage &Image, const QString &FileName);
