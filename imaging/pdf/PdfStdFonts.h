#pragma once
// The standard Type 1 fonts that PDF viewers carry themselves: nothing is
// embedded, the widths serve measuring only.
#include "imaging/pdf/PdfDoc.h"

#include <array>

// Keeps a table of 256 widths, in thousandths of the font size.
class TPdfType1Font : public TPdfFont {
 public:
  using TPdfFont::TPdfFont;
  // Keeps the dictionary and fills the width table from MissingWidth,
  // FirstChar, LastChar and Widths.
  void SetData(TPdfDictionary *AData) override;
  int GetCharWidth(const QByteArray &AText, int APos) const override;
  quint8 FirstChar() const { return FFirstChar; }
  quint8 LastChar() const { return FLastChar; }

 protected:
  quint8 FFirstChar = 0;
  quint8 FLastChar = 0;
  std::array<quint16, 256> FArray{};
};

// What one standard font writes: its name, descriptor values and widths.
struct TPdfStandardFontSpec {
  const char *BaseFont;
  qint32 Ascent, CapHeight, Descent, Flags, ItalicAngle, StemV, MissingWidth;
  qint32 FontBBox[4];
  const quint16 *Widths;  // codes 32 to 255; none for the fixed-width fonts (600 each)
};

// A standard font built from its description (name, flags, metrics).
class TPdfStandardFont : public TPdfType1Font {
 public:
  TPdfStandardFont(TPdfXref *AXref, const QString &AName, const TPdfStandardFontSpec &ASpec);
};

#define MEROWIN_PDF_STANDARD_FONT(ClassName)          \
  class ClassName : public TPdfStandardFont {         \
   public:                                            \
    ClassName(TPdfXref *AXref, const QString &AName); \
  };
MEROWIN_PDF_STANDARD_FONT(TPdfFixedWidth)
MEROWIN_PDF_STANDARD_FONT(TPdfFixedWidthBold)
MEROWIN_PDF_STANDARD_FONT(TPdfFixedWidthItalic)
MEROWIN_PDF_STANDARD_FONT(TPdfFixedWidthBoldItalic)
MEROWIN_PDF_STANDARD_FONT(TPdfArial)
MEROWIN_PDF_STANDARD_FONT(TPdfArialBold)
MEROWIN_PDF_STANDARD_FONT(TPdfArialItalic)
MEROWIN_PDF_STANDARD_FONT(TPdfArialBoldItalic)
MEROWIN_PDF_STANDARD_FONT(TPdfTimesRoman)
MEROWIN_PDF_STANDARD_FONT(TPdfTimesBold)
MEROWIN_PDF_STANDARD_FONT(TPdfTimesItalic)
MEROWIN_PDF_STANDARD_FONT(TPdfTimesBoldItalic)
#undef MEROWIN_PDF_STANDARD_FONT

// The constructor of a registered standard font class.
using TPdfFontClass = TPdfFont *(*)(TPdfXref *AXref, const QString &AName);

// The class registered under the name, letter case ignored; none for an
// unknown name.
TPdfFontClass FindStandardFontClass(const QString &AName);
