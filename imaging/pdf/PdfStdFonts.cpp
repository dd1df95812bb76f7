/*
 * Describes the fourteen standard PDF Type 1 fonts minus Symbol and ZapfDingbats, and builds font
 * objects for them. Each font has a spec that holds its descriptor values and a width table for
 * codes 32 to 255; the Courier fonts have no table and use 600 for every code. A case-insensitive
 * registry maps font names, including comma-style aliases, to constructor functions.
 * TPdfStandardFont writes the Font dictionary, its Widths array and its FontDescriptor from a
 * spec, then hands the dictionary to TPdfType1Font::SetData. SetData rebuilds the 256-entry width
 * table that GetCharWidth reads.
 */
#include "imaging/pdf/PdfStdFonts.h"

#include <QHash>

namespace {

// Helvetica, codes 32 to 255.
const quint16 kHelveticaWidths[224] = {
    278,  278, 355, 556, 556,  889, 667, 191, 333, 333, 389, 584,  278, 333,  278,  278,  556, 556,
    556,  556, 556, 556, 556,  556, 556, 556, 278, 278, 584, 584,  584, 556,  1015, 667,  667, 722,
    722,  667, 611, 778, 722,  278, 500, 667, 556, 833, 722, 778,  667, 778,  722,  667,  611, 722,
    667,  944, 667, 667, 611,  278, 278, 278, 469, 556, 333, 556,  556, 500,  556,  556,  278, 556,
    556,  222, 222, 500, 222,  833, 556, 556, 556, 556, 333, 500,  278, 556,  500,  722,  500, 500,
    500,  334, 260, 334, 584,  0,   556, 0,   222, 556, 333, 1000, 556, 556,  333,  1000, 667, 333,
    1000, 0,   611, 0,   0,    222, 222, 333, 333, 350, 556, 1000, 333, 1000, 500,  333,  944, 0,
    500,  667, 0,   333, 556,  556, 556, 556, 260, 556, 333, 737,  370, 556,  584,  0,    737, 333,
    400,  584, 333, 333, 333,  556, 537, 278, 333, 333, 365, 556,  834, 834,  834,  611,  667, 667,
    667,  667, 667, 667, 1000, 722, 667, 667, 667, 667, 278, 278,  278, 278,  722,  722,  778, 778,
    778,  778, 778, 584, 778,  722, 722, 722, 722, 667, 667, 611,  556, 556,  556,  556,  556, 556,
    889,  500, 556, 556, 556,  556, 278, 278, 278, 278, 556, 556,  556, 556,  556,  556,  556, 584,
    611,  556, 556, 556, 556,  500, 556, 500,
};

// Helvetica-Bold, codes 32 to 255.
const quint16 kHelveticaBoldWidths[224] = {
    278,  333, 474, 556, 556,  889, 722, 238, 333, 333, 389, 584,  278, 333,  278, 278,  556, 556,
    556,  556, 556, 556, 556,  556, 556, 556, 333, 333, 584, 584,  584, 611,  975, 722,  722, 722,
    722,  667, 611, 778, 722,  278, 556, 722, 611, 833, 722, 778,  667, 778,  722, 667,  611, 722,
    667,  944, 667, 667, 611,  333, 278, 333, 584, 556, 333, 556,  611, 556,  611, 556,  333, 611,
    611,  278, 278, 556, 278,  889, 611, 611, 611, 611, 389, 556,  333, 611,  556, 778,  556, 556,
    500,  389, 280, 389, 584,  0,   556, 0,   278, 556, 500, 1000, 556, 556,  333, 1000, 667, 333,
    1000, 0,   611, 0,   0,    278, 278, 500, 500, 350, 556, 1000, 333, 1000, 556, 333,  944, 0,
    500,  667, 0,   333, 556,  556, 556, 556, 280, 556, 333, 737,  370, 556,  584, 0,    737, 333,
    400,  584, 333, 333, 333,  611, 556, 278, 333, 333, 365, 556,  834, 834,  834, 611,  722, 722,
    722,  722, 722, 722, 1000, 722, 667, 667, 667, 667, 278, 278,  278, 278,  722, 722,  778, 778,
    778,  778, 778, 584, 778,  722, 722, 722, 722, 667, 667, 611,  556, 556,  556, 556,  556, 556,
    889,  556, 556, 556, 556,  556, 278, 278, 278, 278, 611, 611,  611, 611,  611, 611,  611, 584,
    611,  611, 611, 611, 611,  556, 611, 556,
};

// Times-Roman, codes 32 to 255.
const quint16 kTimesRomanWidths[224] = {
    250, 333, 408, 500, 500, 833, 778, 180, 333, 333, 500, 564,  250, 333, 250, 278,  500, 500,
    500, 500, 500, 500, 500, 500, 500, 500, 278, 278, 564, 564,  564, 444, 921, 722,  667, 667,
    722, 611, 556, 722, 722, 333, 389, 722, 611, 889, 722, 722,  556, 722, 667, 556,  611, 722,
    722, 944, 722, 722, 611, 333, 278, 333, 469, 500, 333, 444,  500, 444, 500, 444,  333, 500,
    500, 278, 278, 500, 278, 778, 500, 500, 500, 500, 333, 389,  278, 500, 500, 722,  500, 500,
    444, 480, 200, 480, 541, 0,   500, 0,   333, 500, 444, 1000, 500, 500, 333, 1000, 556, 333,
    889, 0,   611, 0,   0,   333, 333, 444, 444, 350, 500, 1000, 333, 980, 389, 333,  722, 0,
    444, 722, 0,   333, 500, 500, 500, 500, 200, 500, 333, 760,  276, 500, 564, 0,    760, 333,
    400, 564, 300, 300, 333, 500, 453, 250, 333, 300, 310, 500,  750, 750, 750, 444,  722, 722,
    722, 722, 722, 722, 889, 667, 611, 611, 611, 611, 333, 333,  333, 333, 722, 722,  722, 722,
    722, 722, 722, 564, 722, 722, 722, 722, 722, 722, 556, 500,  444, 444, 444, 444,  444, 444,
    667, 444, 444, 444, 444, 444, 278, 278, 278, 278, 500, 500,  500, 500, 500, 500,  500, 564,
    500, 500, 500, 500, 500, 500, 500, 500,
};

// Times-Bold, codes 32 to 255.
const quint16 kTimesBoldWidths[224] = {
    250,  333,  555, 500, 500,  1000, 833, 278, 333, 333, 500, 570,  250, 333,  250, 278,  500, 500,
    500,  500,  500, 500, 500,  500,  500, 500, 333, 333, 570, 570,  570, 500,  930, 722,  667, 722,
    722,  667,  611, 778, 778,  389,  500, 778, 667, 944, 722, 778,  611, 778,  722, 556,  667, 722,
    722,  1000, 722, 722, 667,  333,  278, 333, 581, 500, 333, 500,  556, 444,  556, 444,  333, 500,
    556,  278,  333, 556, 278,  833,  556, 500, 556, 556, 444, 389,  333, 556,  500, 722,  500, 500,
    444,  394,  220, 394, 520,  0,    500, 0,   333, 500, 500, 1000, 500, 500,  333, 1000, 556, 333,
    1000, 0,    667, 0,   0,    333,  333, 500, 500, 350, 500, 1000, 333, 1000, 389, 333,  722, 0,
    444,  722,  0,   333, 500,  500,  500, 500, 220, 500, 333, 747,  300, 500,  570, 0,    747, 333,
    400,  570,  300, 300, 333,  556,  540, 250, 333, 300, 330, 500,  750, 750,  750, 500,  722, 722,
    722,  722,  722, 722, 1000, 722,  667, 667, 667, 667, 389, 389,  389, 389,  722, 722,  778, 778,
    778,  778,  778, 570, 778,  722,  722, 722, 722, 722, 611, 556,  500, 500,  500, 500,  500, 500,
    722,  444,  444, 444, 444,  444,  278, 278, 278, 278, 500, 556,  500, 500,  500, 500,  500, 570,
    500,  556,  556, 556, 556,  500,  556, 500,
};

// Times-Italic, codes 32 to 255.
const quint16 kTimesItalicWidths[224] = {
    250, 333, 420, 500, 500, 833, 778, 214, 333, 333, 500,  675, 250, 333, 250, 278, 500, 500, 500,
    500, 500, 500, 500, 500, 500, 500, 333, 333, 675, 675,  675, 500, 920, 611, 611, 667, 722, 611,
    611, 722, 722, 333, 444, 667, 556, 833, 667, 722, 611,  722, 611, 500, 556, 722, 611, 833, 611,
    556, 556, 389, 278, 389, 422, 500, 333, 500, 500, 444,  500, 444, 278, 500, 500, 278, 278, 444,
    278, 722, 500, 500, 500, 500, 389, 389, 278, 500, 444,  667, 444, 444, 389, 400, 275, 400, 541,
    0,   500, 0,   333, 500, 556, 889, 500, 500, 333, 1000, 500, 333, 944, 0,   556, 0,   0,   333,
    333, 556, 556, 350, 500, 889, 333, 980, 389, 333, 667,  0,   389, 556, 0,   389, 500, 500, 500,
    500, 275, 500, 333, 760, 276, 500, 675, 0,   760, 333,  400, 675, 300, 300, 333, 500, 523, 250,
    333, 300, 310, 500, 750, 750, 750, 500, 611, 611, 611,  611, 611, 611, 889, 667, 611, 611, 611,
    611, 333, 333, 333, 333, 722, 667, 722, 722, 722, 722,  722, 675, 722, 722, 722, 722, 722, 556,
    611, 500, 500, 500, 500, 500, 500, 500, 667, 444, 444,  444, 444, 444, 278, 278, 278, 278, 500,
    500, 500, 500, 500, 500, 500, 675, 500, 500, 500, 500,  500, 444, 500, 444,
};

// Times-BoldItalic, codes 32 to 255.
const quint16 kTimesBoldItalicWidths[224] = {
    250, 389, 555, 500, 500, 833, 778, 278, 333, 333, 500, 570,  250, 333,  250, 278,  500, 500,
    500, 500, 500, 500, 500, 500, 500, 500, 333, 333, 570, 570,  570, 500,  832, 667,  667, 667,
    722, 667, 667, 722, 778, 389, 500, 667, 611, 889, 722, 722,  611, 722,  667, 556,  611, 722,
    667, 889, 667, 611, 611, 333, 278, 333, 570, 500, 333, 500,  500, 444,  500, 444,  333, 500,
    556, 278, 278, 500, 278, 778, 556, 500, 500, 500, 389, 389,  278, 556,  444, 667,  500, 444,
    389, 348, 220, 348, 570, 0,   500, 0,   333, 500, 500, 1000, 500, 500,  333, 1000, 556, 333,
    944, 0,   611, 0,   0,   333, 333, 500, 500, 350, 500, 1000, 333, 1000, 389, 333,  722, 0,
    389, 611, 0,   389, 500, 500, 500, 500, 220, 500, 333, 747,  266, 500,  606, 0,    747, 333,
    400, 570, 300, 300, 333, 576, 500, 250, 333, 300, 300, 500,  750, 750,  750, 500,  667, 667,
    667, 667, 667, 667, 944, 667, 667, 667, 667, 667, 389, 389,  389, 389,  722, 722,  722, 722,
    722, 722, 722, 570, 722, 722, 722, 722, 722, 611, 611, 500,  500, 500,  500, 500,  500, 500,
    722, 444, 444, 444, 444, 444, 278, 278, 278, 278, 500, 556,  500, 500,  500, 500,  500, 570,
    500, 556, 556, 556, 556, 444, 500, 444,
};

// Flags: 1 fixed pitch, 2 serif, 32 nonsymbolic, 64 italic, 262144 force bold.
const TPdfStandardFontSpec kCourier = {
    "Courier", 833, 833, -300, 33, -15, 78, 600, {-103, -300, 836, 833}, nullptr};
// Fields run BaseFont, Ascent, CapHeight, Descent, Flags, ItalicAngle, StemV, MissingWidth,
// FontBBox, Widths. Flags 262177 is 262144 + 32 + 1 (force bold, nonsymbolic, fixed pitch), where
// plain Courier has 33.
const TPdfStandardFontSpec kCourierBold = {
    "Courier-Bold", 833, 833, -300, 262177, 0, 156, 600, {-46, -300, 702, 833}, nullptr};
const TPdfStandardFontSpec kCourierOblique = {
    "Courier-Oblique", 833, 833, -300, 33, -15, 78, 600, {-67, -300, 800, 833}, nullptr};
const TPdfStandardFontSpec kCourierBoldOblique = {
    "Courier-BoldOblique", 833, 833, -300, 262177, -15, 156, 600, {-103, -300, 836, 833}, nullptr};
const TPdfStandardFontSpec kHelvetica = {
    "Helvetica", 905, 905, -212, 32, 0, 78, 750, {-166, -225, 1000, 931}, kHelveticaWidths};
const TPdfStandardFontSpec kHelveticaBold = {
    "Helvetica-Bold",    905, 905, -212, 262176, 0, 156, 750, {-170, -228, 1003, 962},
    kHelveticaBoldWidths};
// The oblique Helvetica specs reuse the upright width tables and differ only in angle and bounding
// box.
const TPdfStandardFontSpec kHelveticaOblique = {
    "Helvetica-Oblique", 905, 905, -212, 32, -15, 78, 750, {-170, -225, 1116, 931},
    kHelveticaWidths};
const TPdfStandardFontSpec kHelveticaBoldOblique = {
    "Helvetica-BoldOblique", 905, 905, -212, 262176, -15, 156, 750, {-174, -228, 1114, 962},
    kHelveticaBoldWidths};
// Flags 34 is 32 + 2, nonsymbolic serif. The Times-Italic spec adds 64 for 98.
const TPdfStandardFontSpec kTimesRoman = {
    "Times-Roman", 891, 891, -216, 34, 0, 78, 778, {-168, -218, 1000, 898}, kTimesRomanWidths};
const TPdfStandardFontSpec kTimesBold = {
    "Times-Bold", 891, 891, -216, 262178, 0, 156, 778, {-168, -218, 1000, 935}, kTimesBoldWidths};
const TPdfStandardFontSpec kTimesItalic = {
    "Times-Italic", 891, 891, -216, 98, -15, 78, 778, {-169, -217, 1010, 883}, kTimesItalicWidths};
const TPdfStandardFontSpec kTimesBoldItalic = {
    "Times-BoldItalic",    891, 891, -216, 262178, -15, 156, 778, {-200, -218, 996, 921},
    kTimesBoldItalicWidths};

// Gives each font class a plain function matching TPdfFontClass, so the registry can store one
// pointer per class. The caller owns the returned font.
template <class T>
TPdfFont *Construct(TPdfXref *AXref, const QString &AName) {
  return new T(AXref, AName);
}

const QHash<QString, TPdfFontClass> &Registry() {
  // The function-local static is built once, on the first lookup, and shared by all later calls.
  static const QHash<QString, TPdfFontClass> registry = [] {
    QHash<QString, TPdfFontClass> r;
    auto add = [&r](std::initializer_list<const char *> names, TPdfFontClass cls) {
      // Keys are stored lowercased, which is why FindStandardFontClass lowercases its argument
      // too. An alias inserted under an existing key would replace the earlier class.
      for (const char *name : names) r.insert(QString::fromLatin1(name).toLower(), cls);
    };
    add({"Courier"}, &Construct<TPdfFixedWidth>);
    add({"Courier-Bold", "Courier,Bold"}, &Construct<TPdfFixedWidthBold>);
    add({"Courier-Oblique", "Courier,Italic"}, &Construct<TPdfFixedWidthItalic>);
    add({"Courier-BoldOblique", "Courier,BoldItalic"}, &Construct<TPdfFixedWidthBoldItalic>);
    add({"Helvetica"}, &Construct<TPdfArial>);
    add({"Helvetica-Bold", "Helvetica,Bold"}, &Construct<TPdfArialBold>);
    add({"Helvetica-Oblique", "Helvetica,Italic"}, &Construct<TPdfArialItalic>);
    add({"Helvetica-BoldOblique", "Helvetica,BoldItalic"}, &Construct<TPdfArialBoldItalic>);
    // "Times Roman" with a space is an accepted alias next to the hyphenated "Times-Roman". Plain
    // Courier and Helvetica have no comma alias.
    add({"Times-Roman", "Times Roman"}, &Construct<TPdfTimesRoman>);
    add({"Times-Bold", "Times Roman,Bold"}, &Construct<TPdfTimesBold>);
    add({"Times-Italic", "Times Roman,Italic"}, &Construct<TPdfTimesItalic>);
    add({"Times-BoldItalic", "Times Roman,BoldItalic"}, &Construct<TPdfTimesBoldItalic>);
    return r;
  }();
  return registry;
}

}  // namespace

TPdfFontClass FindStandardFontClass(const QString &AName) {
  // Example: "HELVETICA,BOLD" becomes "helvetica,bold" and yields the TPdfArialBold constructor.
  // "Arial" is not a key here, so it yields nullptr.
  return Registry().value(AName.toLower(), nullptr);
}

// ---------------------------------------------------------------- base

void TPdfType1Font::SetData(TPdfDictionary *AData) {
  // The base class keeps the dictionary first; the rest only rebuilds the width table from it.
  TPdfFont::SetData(AData);
  const TPdfNumber *missing = AData->PdfNumberByName(QStringLiteral("MissingWidth"));
  // All 256 slots start at MissingWidth, or 0 without one. Codes that the Widths array does not
  // reach keep this value.
  FArray.fill(missing ? quint16(missing->Value) : 0);
  const TPdfNumber *first = AData->PdfNumberByName(QStringLiteral("FirstChar"));
  const TPdfNumber *last = AData->PdfNumberByName(QStringLiteral("LastChar"));
  // Only the low byte of FirstChar and LastChar is kept. Example: 288 becomes 32.
  FFirstChar = first ? quint8(first->Value & 0xFF) : 0;
  FLastChar = last ? quint8(last->Value & 0xFF) : 0;
  if (const TPdfArray *widths = AData->PdfArrayByName(QStringLiteral("Widths"))) {
    // LastChar is only stored; the loop is bounded by the array length and code 255. Example:
    // FirstChar 32 with 224 widths fills codes 32 to 255. FirstChar 200 with 100 widths stops
    // after 56 items, at code 255.
    for (int i = 0; i < widths->ItemCount() && FFirstChar + i <= 255; ++i) {
      // An item that is not a TPdfNumber is skipped, and its code keeps the missing width.
      const auto *w = dynamic_cast<const TPdfNumber *>(widths->GetItems(i));
      if (w) FArray[FFirstChar + i] = quint16(w->Value);
    }
  }
}

int TPdfType1Font::GetCharWidth(const QByteArray &AText, int APos) const {
  // APos is 1-based. A position of 0, a position past the end, or empty text measures 0.
  if (APos < 1 || APos > AText.size()) return 0;
  // The uchar cast maps bytes 128 to 255 to their slots instead of to negative indexes.
  return FArray[uchar(AText.at(APos - 1))];
}

// ---------------------------------------------------------------- standard fonts

TPdfStandardFont::TPdfStandardFont(TPdfXref *AXref, const QString &AName,
                                   const TPdfStandardFontSpec &ASpec)
    : TPdfType1Font(AXref, AName) {
  auto *font = new TPdfDictionary(AXref);
  // Registered with the xref, the font dictionary becomes an indirect object. The widths array and
  // the descriptor below are not registered and go in through AddInternalItem.
  AXref->AddObject(font);
  SetNameTable(font, {{"Type", "Font"}, {"Subtype", "Type1"}, {"Encoding", "WinAnsiEncoding"}});
  // FirstChar 32 and LastChar 255 span exactly the 224 widths written below (255 - 32 + 1).
  SetNumberTable(font, {{"FirstChar", 32}, {"LastChar", 255}});
  font->AddNameItem(QStringLiteral("BaseFont"), QString::fromLatin1(ASpec.BaseFont));

  auto *widths = new TPdfArray(AXref);
  // Index i holds the width of code 32 + i. Specs without a table, the Courier fonts, get 600 for
  // every code.
  for (int i = 0; i < 224; ++i)
    widths->AddItem(new TPdfNumber(ASpec.Widths ? ASpec.Widths[i] : 600));
  font->AddInternalItem(QStringLiteral("Widths"), widths);

  auto *descriptor = new TPdfDictionary(AXref);
  SetNameTable(
      descriptor,
      {{"Type", "FontDescriptor"}, {"FontName", "Type1"}, {"Encoding", "WinAnsiEncoding"}});
  // MissingWidth is written into the descriptor, not the font dictionary that SetData reads at the
  // end.
  SetNumberTable(descriptor, {{"Ascent", ASpec.Ascent},
                              {"CapHeight", ASpec.CapHeight},
                              {"Descent", ASpec.Descent},
                              {"Flags", ASpec.Flags},
                              {"ItalicAngle", ASpec.ItalicAngle},
                              {"StemV", ASpec.StemV},
                              {"MissingWidth", ASpec.MissingWidth}});
  descriptor->AddItem(QStringLiteral("FontBBox"),
                      TPdfArray::CreateNumArray(AXref, {ASpec.FontBBox[0], ASpec.FontBBox[1],
                                                        ASpec.FontBBox[2], ASpec.FontBBox[3]}));
  font->AddInternalItem(QStringLiteral("FontDescriptor"), descriptor);
  // Runs the overriding SetData, so FArray is filled from FirstChar 32 and the 224 Widths just
  // written.
  SetData(font);
}

// Each generated constructor forwards to TPdfStandardFont with its static spec. The header's macro
// declares the matching classes.
#define MEROWIN_PDF_STANDARD_FONT_IMPL(ClassName, Spec)       \
  ClassName::ClassName(TPdfXref *AXref, const QString &AName) \
      : TPdfStandardFont(AXref, AName, Spec) {}
// The FixedWidth classes use the Courier specs, and the Arial classes use the Helvetica specs.
MEROWIN_PDF_STANDARD_FONT_IMPL(TPdfFixedWidth, kCourier)
MEROWIN_PDF_STANDARD_FONT_IMPL(TPdfFixedWidthBold, kCourierBold)
MEROWIN_PDF_STANDARD_FONT_IMPL(TPdfFixedWidthItalic, kCourierOblique)
MEROWIN_PDF_STANDARD_FONT_IMPL(TPdfFixedWidthBoldItalic, kCourierBoldOblique)
MEROWIN_PDF_STANDARD_FONT_IMPL(TPdfArial, kHelvetica)
MEROWIN_PDF_STANDARD_FONT_IMPL(TPdfArialBold, kHelveticaBold)
MEROWIN_PDF_STANDARD_FONT_IMPL(TPdfArialItalic, kHelveticaOblique)
MEROWIN_PDF_STANDARD_FONT_IMPL(TPdfArialBoldItalic, kHelveticaBoldOblique)
MEROWIN_PDF_STANDARD_FONT_IMPL(TPdfTimesRoman, kTimesRoman)
MEROWIN_PDF_STANDARD_FONT_IMPL(TPdfTimesBold, kTimesBold)
MEROWIN_PDF_STANDARD_FONT_IMPL(TPdfTimesItalic, kTimesItalic)
MEROWIN_PDF_STANDARD_FONT_IMPL(TPdfTimesBoldItalic, kTimesBoldItalic)
#undef MEROWIN_PDF_STANDARD_FONT_IMPL
