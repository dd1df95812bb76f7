#pragma once
// A multi-page TIFF document as a PDF file: one page per TIFF page, each the
// page's picture at its physical size. Coded data a PDF reader decodes
// itself (CCITT fax coding, deflate, JPEG) goes in as it stands when it is
// one complete stream of exactly the kind the image object declares; every
// other page is written from its pixels.
#include <QString>

class TNoltTIFFFile;
class TNoltTIFFGraphic;
class TPdfDoc;

// Writes the document to FileName (created or replaced whole) and returns
// the number of pages. Errors of the TIFF pages and the PDF writer propagate
// as exceptions; nothing is written then.
int TiffToPdfFile(TNoltTIFFFile &TiffFile, const QString &FileName, bool PDFA);
// Appends one page per TIFF page to a started document whose canvas is at
// 72 x 72; returns the TIFF file's page count.
int TiffToPdf(TNoltTIFFFile &TiffFile, TPdfDoc &PdfDoc);

// The PDF page size in points of a TIFF page of Pixels at Dpi: rounded to the
// nearest point, halves away from zero. A resolution of 0 counts as 72.
int TiffPageLength(int Pixels, int Dpi);
// The same at an exact resolution (a page stored per centimetre, or with a
// fraction of a dot per inch).
int TiffPageLength(int Pixels, double Dpi);

// How a page goes into the PDF file.
enum class TTiffPdfRoad { CCITT, ZLib, Jpeg, Pixels };
TTiffPdfRoad TiffPdfRoad(TNoltTIFFGraphic &Page);
