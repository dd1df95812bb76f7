/*
 * Supplies the default font factory: a standard font comes from the class registered under its
 * name, or none when no class matches, and a TrueType font is built directly, from a name alone or
 * with a logical font.
 */
#include "imaging/pdf/PdfDoc.h"
#include "imaging/pdf/PdfStdFonts.h"
#include "imaging/pdf/PdfTrueTypeFont.h"

namespace {

class TPdfDefaultFontFactory : public TPdfFontFactory {
 public:
  TPdfFont *CreateStandardFont(TPdfXref *AXref, const QString &AName) override {
    const TPdfFontClass cls = FindStandardFontClass(AName);
    return cls ? cls(AXref, AName) : nullptr;
  }
  TPdfFont *CreateTrueTypeFont(TPdfXref *AXref, const QString &AName, bool AEmbed) override {
    return new TPdfTrueTypeFont(AXref, AName, AEmbed);
  }
  TPdfFont *CreateTrueTypeFontIndirect(TPdfXref *AXref, const QString &AName, TPdfLogFont &ALogFont,
                                       bool AEmbed) override {
    return new TPdfTrueTypeFont(AXref, AName, ALogFont, AEmbed);
  }
};

}  // namespace

TPdfFontFactory &DefaultPdfFontFactory() {
  // One shared instance for all callers, built on the first call.
  static TPdfDefaultFontFactory factory;
  return factory;
}
