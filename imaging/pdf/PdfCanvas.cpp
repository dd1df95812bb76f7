/*
 * Turns drawing calls into PDF content-stream operators, appended to the current page's content
 * stream. A TPdfCanvasAttribute holds the text state (font, size, spacing, scaling), so text can
 * be measured and setters whose value is unchanged write nothing. GSave and GRestore keep a stack
 * of attribute copies matching the q/Q operators. SetPageAndContent must come before any drawing:
 * Page() throws without a page. Writing is dropped while the canvas is virtual or has no content
 * stream. Device coordinates at FXDPI/FYDPI become points, with y counted from the page's top.
 */
#include "imaging/pdf/PdfCanvas.h"

#include "foundation/AnsiText.h"

#include <cfenv>
#include <cmath>

namespace {

// Path, text-state and font-size operands go through N2; only the cm operands go through F2.
QString N2(double v) {
  return FormatNumber2(v);
}
QString F2(double v) {
  return FormatFixed2(v);
}

// One Windows-1252 byte per UTF-16 unit, so that positions and advances stay
// aligned with the text.
QByteArray AnsiPerUnit(const QString &Text) {
  // The result has one byte per UTF-16 unit, so a surrogate pair gives two bytes. It starts filled
  // with AnsiReplacement, and characters CharToAnsi cannot map (negative result) keep that byte.
  QByteArray result(Text.size(), AnsiReplacement);
  for (int i = 0; i < Text.size(); ++i) {
    const int b = CharToAnsi(Text.at(i).unicode());
    if (b >= 0) result[i] = char(b);
  }
  return result;
}

// Rounding to the nearest integer, ties to even.
double RoundEven(double v) {
  // nearbyint rounds by the current floating-point rounding mode. Under the default mode ties go
  // to even: 2.5 gives 2, 3.5 gives 4.
  return std::nearbyint(v);
}

}  // namespace

// ---------------------------------------------------------------- attribute

void TPdfCanvasAttribute::SetCharSpace(float Value) {
  // Out-of-range values throw EPdfInvalidValue and leave the stored value as it was.
  if (Value < -30 || Value > 300)
    throw EPdfInvalidValue(QStringLiteral("SetCharSpace --invalid char space"));
  FCharSpace = Value;
}

void TPdfCanvasAttribute::SetFontSize(float Value) {
  if (Value < 0 || Value > 300)
    throw EPdfInvalidValue(QStringLiteral("SetFontSize --invalid font size"));
  FFontSize = Value;
}

void TPdfCanvasAttribute::SetLeading(float Value) {
  if (Value < 0 || Value > 300)
    throw EPdfInvalidValue(QStringLiteral("SetLeading --invalid font size"));
  FLeading = Value;
}

// A percentage. Advance treats 100 as unscaled.
void TPdfCanvasAttribute::SetHorizontalScaling(quint16 Value) {
  if (Value < 10 || Value > 300)
    throw EPdfInvalidValue(QStringLiteral("SetHorizontalScaling --invalid font size"));
  FHorizontalScaling = Value;
}

// The font width is in thousandths of the font size and is looked up with index + 1. For example,
// width 500 at size 12 gives 6, and 3 at scaling 50. Char space is added only to glyphs of
// positive width. Word space is added to a space unless it is the last byte.
float TPdfCanvasAttribute::Advance(const QByteArray &ansi, int index) const {
  const int w = FFont ? FFont->GetCharWidth(ansi, index + 1) : 0;
  float d = float(w) * FFontSize / 1000;
  if (FHorizontalScaling != 100) d = d * FHorizontalScaling / 100;
  float advance = d > 0 ? d + FCharSpace : 0;
  if (ansi.at(index) == ' ' && index != ansi.size() - 1 && FWordSpace > 0) advance += FWordSpace;
  return advance;
}

float TPdfCanvasAttribute::TextWidth(const QString &Text) const {
  const QByteArray ansi = AnsiPerUnit(Text);
  float result = 0;
  for (int i = 0; i < ansi.size(); ++i) result += Advance(ansi, i);
  // One char space is taken off so the gap after the last character is not counted. With "AB",
  // advances 6 each and char space 1, the result is 7 + 7 - 1 = 13.
  return result - FCharSpace;
}

// Returns how many leading units fit. With advances 5, 5, 5 and Width 12, the sum reaches 15 at i
// = 2, so the result is 2. Text that fits whole returns its length.
int TPdfCanvasAttribute::MeasureText(const QString &Text, float Width) const {
  const QByteArray ansi = AnsiPerUnit(Text);
  float sum = 0;
  for (int i = 0; i < ansi.size(); ++i) {
    sum += Advance(ansi, i);
    if (sum > Width) return i;
  }
  return int(ansi.size());
}

// ---------------------------------------------------------------- canvas

TPdfCanvas::TPdfCanvas(TPdfDoc *APdfDoc)
    : FDoc(APdfDoc), FAttribute(std::make_unique<TPdfCanvasAttribute>()) {}

TPdfCanvas::~TPdfCanvas() = default;

// A fresh attribute makes the next document start from default text state. GSave copies still on
// the stack are discarded.
void TPdfCanvas::DocumentClosed() {
  FPage = nullptr;
  FContent = nullptr;
  FIsVirtual = false;
  FAttribute = std::make_unique<TPdfCanvasAttribute>();
  FAttributeStack.clear();
}

// Returns null when the page has no Resources dictionary or no entry of that kind.
TPdfDictionary *TPdfCanvas::Resources(const QString &AKind) const {
  const TPdfDictionary *resources = Page()->PdfDictionaryByName(QStringLiteral("Resources"));
  return resources ? resources->PdfDictionaryByName(AKind) : nullptr;
}

// Adds the font's dictionary under its /Name to the page's Font resources unless that name is
// already there. Does nothing when the Font dictionary or the name is missing.
void TPdfCanvas::DeclareFont(TPdfDictionary *APage, TPdfFont *AFont) const {
  const TPdfDictionary *resources = APage->PdfDictionaryByName(QStringLiteral("Resources"));
  TPdfDictionary *fonts =
      resources ? resources->PdfDictionaryByName(QStringLiteral("Font")) : nullptr;
  const TPdfName *name = AFont->Data()->PdfNameByName(QStringLiteral("Name"));
  if (!fonts || !name) return;
  if (!fonts->ValueByName(name->Value)) fonts->AddItem(name->Value, AFont->Data());
}

// SetFont returns early when font and size are unchanged. The Tf written here therefore gives the
// new stream the font the attribute already records.
void TPdfCanvas::SetPageAndContent(TPdfDictionary *APage, TPdfStream *AContent) {
  FPage = APage;
  FContent = AContent;
  TPdfFont *font = FAttribute->Font();
  if (APage && font) {
    DeclareFont(APage, font);
    const TPdfName *name = font->Data()->PdfNameByName(QStringLiteral("Name"));
    if (name)
      WriteContent(QStringLiteral("/%1 %2 Tf\n").arg(name->Value, N2(FAttribute->FontSize())));
  }
}

// All page-size, resource and TransY calls go through here, so they throw when no page is set.
TPdfDictionary *TPdfCanvas::Page() const {
  if (!FPage) throw EPdfInvalidOperation(QStringLiteral("GetPage --the Page is nil"));
  return FPage;
}

TPdfDoc *TPdfCanvas::Doc() const {
  if (!FDoc) throw EPdfInvalidOperation(QStringLiteral("ERROR: GetDoc documant is nil."));
  return FDoc;
}

// Setters still update the attribute while output is dropped, so a virtual canvas can still
// measure text.
void TPdfCanvas::WriteContent(const QString &S) {
  if (FIsVirtual || !FContent) return;
  WriteAnsiText(S, FContent->Stream());
}

// ---------------------------------------------------------------- page size

namespace {

// MediaBox is [llx lly urx ury]. Index 2 and 3 read the upper-right corner. Returns null for a
// missing or short box, or for an item that is not a number.
TPdfNumber *MediaBoxValue(const TPdfDictionary *page, int index) {
  const TPdfArray *box = page->PdfArrayByName(QStringLiteral("MediaBox"));
  if (!box || box->ItemCount() < 4) return nullptr;
  return dynamic_cast<TPdfNumber *>(box->GetItems(index));
}

}  // namespace

// Falls back to the document's default when the page's MediaBox gives no usable value.
int TPdfCanvas::PageWidth() const {
  const TPdfNumber *width = MediaBoxValue(Page(), 2);
  return width ? width->Value : Doc()->DefaultPageWidth;
}

int TPdfCanvas::PageHeight() const {
  const TPdfNumber *height = MediaBoxValue(Page(), 3);
  return height ? height->Value : Doc()->DefaultPageHeight;
}

// A page without a usable MediaBox throws; no box is created.
void TPdfCanvas::SetPageWidth(int Value) {
  TPdfNumber *width = MediaBoxValue(Page(), 2);
  if (!width) throw EPdfInvalidOperation(QStringLiteral("Can not change width of this page.."));
  width->Value = Value;
}

void TPdfCanvas::SetPageHeight(int Value) {
  TPdfNumber *height = MediaBoxValue(Page(), 3);
  if (!height) throw EPdfInvalidOperation(QStringLiteral("Can not change width of this page.."));
  height->Value = Value;
}

void TPdfCanvas::SetResolution(quint32 AXDPI, quint32 AYDPI) {
  FXDPI = AXDPI;
  FYDPI = AYDPI;
}

// Each value is multiplied by 72/2.54 and rounded. For example, 21 gives 595.28, which rounds to
// 595.
void TPdfCanvas::SetPageSizeMM(double Width, double Height) {
  TPdfNumber *width = MediaBoxValue(Page(), 2);
  TPdfNumber *height = MediaBoxValue(Page(), 3);
  if (!width || !height)
    throw EPdfInvalidOperation(QStringLiteral("Can not change width of this page.."));
  width->Value = qint32(RoundEven(Width * 72 / 2.54));
  height->Value = qint32(RoundEven(Height * 72 / 2.54));
}

// Device units become points: at 300 dpi, X = 300 gives 72. The qint64 product keeps large
// coordinates from overflowing int.
float TPdfCanvas::TransX(int X) const {
  return float(qint64(X) * 72) / float(FXDPI);
}
float TPdfCanvas::TransY(int Y) const {
  // Also flips the axis, so Y = 0 maps to the page height. Needs a page.
  return float(PageHeight()) - float(qint64(Y) * 72) / float(FYDPI);
}
float TPdfCanvas::TransW(int W) const {
  return float(qint64(W) * 72) / float(FXDPI);
}
float TPdfCanvas::TransH(int H) const {
  return float(qint64(H) * 72) / float(FYDPI);
}
// Divides by the mean of the two resolutions. At 300 and 600 dpi, 450 gives 450 * 144 / 900 = 72.
float TPdfCanvas::TransHW(int HW) const {
  return float(qint64(HW) * 144) / float(FXDPI + FYDPI);
}

// ---------------------------------------------------------------- state, paths

void TPdfCanvas::GSave() {
  WriteContent(QStringLiteral("q\n"));
  FAttributeStack.push_back(std::make_unique<TPdfCanvasAttribute>(*FAttribute));
}

// Q is written before the stack is checked. An unmatched call throws.
void TPdfCanvas::GRestore() {
  WriteContent(QStringLiteral("Q\n"));
  if (FAttributeStack.empty())
    throw EPdfInvalidOperation(QStringLiteral("GRestore --graphic state stack empty."));
  FAttribute = std::move(FAttributeStack.back());
  FAttributeStack.pop_back();
}

void TPdfCanvas::Concat(float a, float b, float c, float d, float e, float f) {
  WriteContent(
      QStringLiteral("%1 %2 %3 %4 %5 %6 cm\n").arg(F2(a), F2(b), F2(c), F2(d), F2(e), F2(f)));
}

void TPdfCanvas::SetFlat(quint8 flatness) {
  WriteContent(QStringLiteral("%1 i\n").arg(flatness));
}

void TPdfCanvas::SetLineCap(TLineCapStyle linecap) {
  WriteContent(QStringLiteral("%1 J\n").arg(int(linecap)));
}

void TPdfCanvas::SetLineJoin(TLineJoinStyle linejoin) {
  WriteContent(QStringLiteral("%1 j\n").arg(int(linejoin)));
}

// An empty array, or one whose first entry is 0, gives "[] phase d", a solid line. {3, 2} with
// phase 0 gives "[3 2 ] 0 d".
void TPdfCanvas::SetDash(const std::vector<quint8> &aarray, quint8 phase) {
  QString s = QStringLiteral("[");
  if (!aarray.empty() && aarray.front() != 0)
    for (quint8 v : aarray) s += QString::number(v) + QLatin1Char(' ');
  s += QStringLiteral("] %1 d\n").arg(phase);
  WriteContent(s);
}

void TPdfCanvas::SetLineWidth(float linewidth) {
  WriteContent(N2(linewidth) + " w\n");
}

void TPdfCanvas::SetMiterLimit(quint8 miterlimit) {
  WriteContent(QStringLiteral("%1 M\n").arg(miterlimit));
}

void TPdfCanvas::MoveTo(float x, float y) {
  WriteContent(N2(x) + ' ' + N2(y) + " m\n");
}
void TPdfCanvas::LineTo(float x, float y) {
  WriteContent(N2(x) + ' ' + N2(y) + " l\n");
}

void TPdfCanvas::CurveToC(float x1, float y1, float x2, float y2, float x3, float y3) {
  WriteContent(
      QStringLiteral("%1 %2 %3 %4 %5 %6 c\n").arg(N2(x1), N2(y1), N2(x2), N2(y2), N2(x3), N2(y3)));
}

void TPdfCanvas::CurveToV(float x2, float y2, float x3, float y3) {
  WriteContent(QStringLiteral("%1 %2 %3 %4 v\n").arg(N2(x2), N2(y2), N2(x3), N2(y3)));
}

void TPdfCanvas::CurveToY(float x1, float y1, float x3, float y3) {
  WriteContent(QStringLiteral("%1 %2 %3 %4 y\n").arg(N2(x1), N2(y1), N2(x3), N2(y3)));
}

void TPdfCanvas::Rectangle(float x, float y, float width, float height) {
  WriteContent(QStringLiteral("%1 %2 %3 %4 re\n").arg(N2(x), N2(y), N2(width), N2(height)));
}

void TPdfCanvas::Closepath() {
  WriteContent(QStringLiteral("h\n"));
}
void TPdfCanvas::NewPath() {
  WriteContent(QStringLiteral("n\n"));
}
void TPdfCanvas::Stroke() {
  WriteContent(QStringLiteral("S\n"));
}
void TPdfCanvas::ClosePathStroke() {
  WriteContent(QStringLiteral("s\n"));
}
void TPdfCanvas::Fill() {
  WriteContent(QStringLiteral("f\n"));
}
void TPdfCanvas::Eofill() {
  WriteContent(QStringLiteral("f*\n"));
}
void TPdfCanvas::FillStroke() {
  WriteContent(QStringLiteral("B\n"));
}
void TPdfCanvas::ClosepathFillStroke() {
  WriteContent(QStringLiteral("b\n"));
}
void TPdfCanvas::EofillStroke() {
  WriteContent(QStringLiteral("B*\n"));
}
void TPdfCanvas::ClosepathEofillStroke() {
  WriteContent(QStringLiteral("b*\n"));
}
void TPdfCanvas::Clip() {
  WriteContent(QStringLiteral("W\n"));
}
void TPdfCanvas::Eoclip() {
  WriteContent(QStringLiteral("W*\n"));
}

// Builds the ellipse inscribed in the box from four Bézier quadrants, starting at the left
// midpoint. k scales the control points' distance along each tangent. The path is not closed or
// painted; the caller fills or strokes it.
void TPdfCanvas::Ellipse(float x, float y, float width, float height) {
  const float w = width, h = height, k = 11.0f / 20.0f;
  MoveTo(x, y + h / 2);
  CurveToC(x, y + h / 2 - h / 2 * k, x + w / 2 - w / 2 * k, y, x + w / 2, y);
  CurveToC(x + w / 2 + w / 2 * k, y, x + w, y + h / 2 - h / 2 * k, x + w, y + h / 2);
  CurveToC(x + w, y + h / 2 + h / 2 * k, x + w / 2 + w / 2 * k, y + h, x + w / 2, y + h);
  CurveToC(x + w / 2 - w / 2 * k, y + h, x, y + h / 2 + h / 2 * k, x, y + h / 2);
}

// ---------------------------------------------------------------- text state

void TPdfCanvas::SetCharSpace(float charSpace) {
  // Skips the operator when the value is unchanged. The attribute setter runs first, so a value it
  // rejects throws before anything is written.
  if (charSpace == FAttribute->CharSpace()) return;
  FAttribute->SetCharSpace(charSpace);
  WriteContent(N2(charSpace) + " Tc\n");
}

void TPdfCanvas::SetWordSpace(float wordSpace) {
  if (wordSpace == FAttribute->WordSpace()) return;
  FAttribute->SetWordSpace(wordSpace);
  WriteContent(N2(wordSpace) + " Tw\n");
}

void TPdfCanvas::SetHorizontalScaling(quint16 hScaling) {
  if (hScaling == FAttribute->HorizontalScaling()) return;
  FAttribute->SetHorizontalScaling(hScaling);
  WriteContent(QStringLiteral("%1 Tz\n").arg(hScaling));
}

void TPdfCanvas::SetLeading(float leading) {
  if (leading == FAttribute->Leading()) return;
  FAttribute->SetLeading(leading);
  WriteContent(N2(leading) + " TL\n");
}

// Writes the name as given, without the '/' SetFont adds. The attribute and the page resources are
// not touched, so measuring still uses the previous font.
void TPdfCanvas::SetFontAndSize(const QString &fontname, float size) {
  WriteContent(fontname + ' ' + N2(size) + " Tf\n");
}

void TPdfCanvas::SetTextRenderingMode(TTextRenderingMode mode) {
  WriteContent(QStringLiteral("%1 Tr\n").arg(int(mode)));
}

void TPdfCanvas::SetTextRise(qint16 rise) {
  WriteContent(QStringLiteral("%1 Ts\n").arg(rise));
}
void TPdfCanvas::BeginText() {
  WriteContent(QStringLiteral("BT\n"));
}
void TPdfCanvas::EndText() {
  WriteContent(QStringLiteral("ET\n"));
}

void TPdfCanvas::MoveTextPoint(float tx, float ty) {
  WriteContent(N2(tx) + ' ' + N2(ty) + " Td\n");
}

// The integer overload writes the values as integers rather than through N2.
void TPdfCanvas::SetTextMatrix(qint16 a, qint16 b, qint16 c, qint16 d, qint16 x, qint16 y) {
  WriteContent(QStringLiteral("%1 %2 %3 %4 %5 %6 Tm\n").arg(a).arg(b).arg(c).arg(d).arg(x).arg(y));
}

void TPdfCanvas::SetTextMatrix(float a, float b, float c, float d, float x, float y) {
  WriteContent(
      QStringLiteral("%1 %2 %3 %4 %5 %6 Tm\n").arg(N2(a), N2(b), N2(c), N2(d), N2(x), N2(y)));
}

void TPdfCanvas::MoveToNextLine() {
  WriteContent(QStringLiteral("T*\n"));
}

namespace {

// Text holding surrogates goes out as a hex string of its characters. Other text goes out as an
// escaped literal in parentheses.
QString TextOperand(const QString &s) {
  if (HasSurrogates(s)) return QLatin1Char('<') + CharsToHex(s) + QLatin1Char('>');
  return QLatin1Char('(') + EscapeLiteral(s) + QLatin1Char(')');
}

}  // namespace

void TPdfCanvas::ShowText(const QString &s) {
  WriteContent(TextOperand(s) + " Tj\n");
}
void TPdfCanvas::ShowTextNextLine(const QString &s) {
  WriteContent(TextOperand(s) + " '\n");
}

// ---------------------------------------------------------------- fonts, text

void TPdfCanvas::SetFont(const QString &AName, float ASize) {
  TPdfFont *font = Doc()->GetFont(AName);
  // A repeated call with the same font and size writes nothing.
  if (font == FAttribute->Font() && ASize == FAttribute->FontSize()) return;
  DeclareFont(Page(), font);
  const TPdfName *name = font->Data()->PdfNameByName(QStringLiteral("Name"));
  if (name) WriteContent(QStringLiteral("/%1 %2 Tf\n").arg(name->Value, N2(ASize)));
  FAttribute->SetFont(font);
  FAttribute->SetFontSize(ASize);
}

// Style goes into the name: "X" with Bold and Italic asks the document for "X,BoldItalic".
void TPdfCanvas::SelectFont(const QString &AName, float ASize, bool Bold, bool Italic) {
  QString name = AName;
  if (Bold || Italic) {
    name += QLatin1Char(',');
    if (Bold) name += QStringLiteral("Bold");
    if (Italic) name += QStringLiteral("Italic");
  }
  SetFont(name, ASize);
}

void TPdfCanvas::TextOut(float X, float Y, const QString &Text) {
  BeginText();
  MoveTextPoint(X, Y);
  ShowText(Text);
  EndText();
}

void TPdfCanvas::TextOutGDI(float X, float Y, const QString &Text) {
  float ascentFactor = 0.92f;
  if (const TPdfFont *font = FAttribute->Font()) {
    const TPdfDictionary *descriptor =
        font->Data()->PdfDictionaryByName(QStringLiteral("FontDescriptor"));
    const TPdfNumber *descent =
        descriptor ? descriptor->PdfNumberByName(QStringLiteral("Descent")) : nullptr;
    if (descent && descent->Value != 0) ascentFactor = 1 - std::abs(descent->Value) / 1000.0f;
  }
  TextOut(X, Y - ascentFactor * FAttribute->FontSize(), Text);
}

// When given, pDx must hold one device-unit advance per UTF-16 unit, and TransW turns each into
// points.
void TPdfCanvas::TextOutDx(float X, float Y, const QString &Text, const qint32 *pDx) {
  BeginText();
  MoveTextPoint(X, Y);
  const QByteArray ansi = AnsiPerUnit(Text);
  const TPdfFont *font = FAttribute->Font();
  const float size = FAttribute->FontSize();
  QString runs;
  bool open = false, adjusted = false;
  for (int i = 0; i < Text.size(); ++i) {
    const int w = font ? font->GetCharWidth(ansi, i + 1) : 0;
    const float a = pDx ? TransW(pDx[i]) : 0;
    // Without advances the font's own widths place the characters.
    const long k = pDx && size > 0 ? long(RoundEven(w - double(a) * 1000 / size)) : 0;
    if (!open) {
      runs += QLatin1Char('(');
      open = true;
    }
    runs += EscapeLiteral(Text.mid(i, 1));
    // A non-zero adjustment closes the current string, so the next character starts a new one
    // after the number.
    if (k != 0) {
      runs += QLatin1Char(')') + QString::number(k);
      open = false;
      adjusted = true;
    }
  }
  if (open) runs += QLatin1Char(')');
  if (runs.isEmpty()) runs = QStringLiteral("()");  // the show operators need a string operand
  // TJ is used only when some character needed an adjustment; otherwise the single string goes out
  // with Tj.
  if (adjusted)
    WriteContent(QLatin1Char('[') + runs + "] TJ\n");
  else
    WriteContent(runs + " Tj\n");
  EndText();
}

void TPdfCanvas::TextRect(const TPdfRect &ARect, const QString &Text, TPdfAlignment Alignment,
                          bool Clipping) {
  // The offset is rounded. Centering 31 points of text in a 100-wide rectangle gives 69 / 2 =
  // 34.5, which rounds to 34.
  const float w = TextWidth(Text);
  float offset = 0;
  if (Alignment == paRightJustify)
    offset = ARect.Right - ARect.Left - float(RoundEven(w));
  else if (Alignment == paCenter)
    offset = float(RoundEven((ARect.Right - ARect.Left - w) / 2));
  // The clip lives inside GSave/GRestore so it ends with the text. NewPath ends the rectangle
  // without painting, which W needs to take effect.
  if (Clipping) {
    GSave();
    MoveTo(ARect.Left, ARect.Top);
    LineTo(ARect.Left, ARect.Bottom);
    LineTo(ARect.Right, ARect.Bottom);
    LineTo(ARect.Right, ARect.Top);
    Closepath();
    Clip();
    NewPath();
  }
  BeginText();
  // The baseline is placed 0.85 of the font size below Top.
  MoveTextPoint(ARect.Left + offset, ARect.Top - FAttribute->FontSize() * 0.85f);
  ShowText(Text);
  EndText();
  if (Clipping) GRestore();
}

// Index is 1-based. Returns the text from Index through the next space, or through the LF of a
// CRLF, including it, or to the end. With "ab cd" and Index 1 it returns "ab " and sets Index to
// 4, then returns "cd" with Index 6. An out-of-range Index returns an empty string and leaves
// Index unchanged.
QString TPdfCanvas::GetNextWord(const QString &S, int &Index) {
  if (Index > S.size() || Index < 1) return QString();
  int j = Index;  // 1-based
  while (j < S.size()) {
    const QChar c = S.at(j - 1);
    if (c == QLatin1Char(' ')) break;
    if (c == QLatin1Char('\n') && j >= 2 && S.at(j - 2) == QLatin1Char('\r')) break;
    ++j;
  }
  const QString result = S.mid(Index - 1, j - Index + 1);
  Index = j + 1;
  return result;
}

// Drops a trailing CRLF and shows only the units MeasureText lets fit in Width, so a long word is
// cut rather than wrapped.
void TPdfCanvas::ShowClippedLine(const QString &Line, float Width) {
  QString line = Line;
  if (line.endsWith(QStringLiteral("\r\n"))) line.chop(2);
  if (line.isEmpty()) return;
  ShowText(line.left(MeasureText(line, Width)));
}

// x tracks the right end of the line being built. A line is shown when its text ended in CRLF or,
// with WordWrap, when the next word would pass Right. The first word always starts the first line.
void TPdfCanvas::MultilineTextRect(TPdfRect ARect, const QString &Text, bool WordWrap) {
  const float width = ARect.Right - ARect.Left;
  BeginText();
  MoveTextPoint(ARect.Left, ARect.Top - FAttribute->FontSize() * 0.85f);
  int index = 1;
  QString line = GetNextWord(Text, index);
  float x = ARect.Left + TextWidth(line);
  if (line.endsWith(QLatin1Char(' '))) x += FAttribute->WordSpace();
  bool stopped = false;
  while (index <= Text.size()) {
    bool forced = false;
    if (line.endsWith(QStringLiteral("\r\n"))) {
      line.chop(2);
      forced = true;
    }
    const QString word = GetNextWord(Text, index);
    const float ww = TextWidth(word);
    if (forced || (WordWrap && x + ww > ARect.Right)) {
      ShowClippedLine(line, width);
      line.clear();
      MoveToNextLine();
      ARect.Top -= FAttribute->Leading();
      // Stops once less than one font size is left above Bottom. With Bottom 100, size 12 and Top
      // now 110, 112 > 110 stops, and the rest of the text is not shown.
      if (ARect.Bottom + FAttribute->FontSize() > ARect.Top) {
        stopped = true;
        break;
      }
      x = ARect.Left;
    }
    x += ww;
    if (word.endsWith(QLatin1Char(' '))) x += FAttribute->WordSpace();
    line += word;
  }
  if (!stopped) ShowClippedLine(line, width);
  EndText();
}

// ---------------------------------------------------------------- images

TPdfXObject *TPdfCanvas::PlaceXObject(const QString &AXObjectName, const char *AOperation) {
  // Throws when the document has no such XObject. Otherwise adds it once to the page's XObject
  // resources, when the page has that dictionary.
  TPdfXObject *xobject = Doc()->GetXObject(AXObjectName);
  if (!xobject)
    throw EPdfInvalidValue(
        QStringLiteral("%1 --XObject not found: %2").arg(QLatin1String(AOperation), AXObjectName));
  TPdfDictionary *xobjects = Resources(QStringLiteral("XObject"));
  if (xobjects && !xobjects->ValueByName(AXObjectName)) xobjects->AddItem(AXObjectName, xobject);
  return xobject;
}

void TPdfCanvas::DrawXObject(float X, float Y, float AWidth, float AHeight,
                             const QString &AXObjectName) {
  TPdfXObject *xobject = PlaceXObject(AXObjectName, "DrawXObject");
  GSave();
  // An XObject drawn this way is painted into the unit square, so cm scales that square to AWidth
  // by AHeight at X, Y.
  Concat(AWidth, 0, 0, AHeight, X, Y);
  ExecuteXObject(xobject->Attributes()->PdfNameByName(QStringLiteral("Name"))->Value);
  GRestore();
}

void TPdfCanvas::DrawXObjectEx(float X, float Y, float AWidth, float AHeight, float ClipX,
                               float ClipY, float ClipWidth, float ClipHeight,
                               const QString &AXObjectName) {
  TPdfXObject *xobject = PlaceXObject(AXObjectName, "DrawXObjectEx");
  GSave();
  // The clip is set before cm, so the clip rectangle is in unscaled page coordinates.
  Rectangle(ClipX, ClipY, ClipWidth, ClipHeight);
  Clip();
  NewPath();
  Concat(AWidth, 0, 0, AHeight, X, Y);
  ExecuteXObject(xobject->Attributes()->PdfNameByName(QStringLiteral("Name"))->Value);
  GRestore();
}

void TPdfCanvas::ExecuteXObject(const QString &xObject) {
  WriteContent(QLatin1Char('/') + EscapeName(xObject) + " Do\n");
}

// ---------------------------------------------------------------- colours

QString ColorToPdf(TPdfColor Value) {
  // Zero or negative values give black. The low byte is red, the next green and the third blue.
  // For example, 0x0080FF gives red 1, green about 0.502 and blue 0.
  if (Value <= 0) return QStringLiteral("0 0 0");
  const quint32 v = quint32(Value);
  return FormatNumber3((v & 0xFF) / 255.0) + ' ' + FormatNumber3(((v >> 8) & 0xFF) / 255.0) + ' ' +
         FormatNumber3(((v >> 16) & 0xFF) / 255.0);
}

// rg sets the fill colour and RG the stroke colour.
void TPdfCanvas::SetRGBFillColor(TPdfColor Value) {
  WriteContent(ColorToPdf(Value) + " rg\n");
}
void TPdfCanvas::SetRGBStrokeColor(TPdfColor Value) {
  WriteContent(ColorToPdf(Value) + " RG\n");
}
