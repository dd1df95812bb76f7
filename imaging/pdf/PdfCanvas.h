#pragma once
// Writes the content stream of the current page (or form) of a TPdfDoc: each
// call appends one line of content-stream operators. Device coordinates
// (pixels at a resolution, origin top left, y down) convert to points
// (origin bottom left, y up).
#include "imaging/pdf/PdfDoc.h"

#include <memory>
#include <vector>

// A Windows colour value: red in the low byte, then green, then blue; zero
// and below (system colour codes) count as black.
using TPdfColor = qint32;

enum TLineCapStyle { lcButtEnd, lcRoundEnd, lcSquareEnd };
enum TLineJoinStyle { ljMiterJoin, ljRoundJoin, ljBevelJoin };
enum TTextRenderingMode {
  trFill,
  trStroke,
  trFillThenStroke,
  trInvisible,
  trFillClipping,
  trStrokeClipping,
  trFillStrokeClipping,
  trClipping
};

class TPdfCanvasAttribute {
 public:
  float WordSpace() const { return FWordSpace; }
  void SetWordSpace(float Value) { FWordSpace = Value; }
  float CharSpace() const { return FCharSpace; }
  void SetCharSpace(float Value);
  float FontSize() const { return FFontSize; }
  void SetFontSize(float Value);
  TPdfFont *Font() const { return FFont; }
  void SetFont(TPdfFont *Value) { FFont = Value; }
  float Leading() const { return FLeading; }
  void SetLeading(float Value);
  quint16 HorizontalScaling() const { return FHorizontalScaling; }
  void SetHorizontalScaling(quint16 Value);

  // The advance of the text in points; without a font every character
  // measures 0.
  float TextWidth(const QString &Text) const;
  // How many characters fit before the sum of advances exceeds Width.
  int MeasureText(const QString &Text, float Width) const;

 private:
  float Advance(const QByteArray &ansi, int index) const;
  float FWordSpace = 0;
  float FCharSpace = 0;
  float FFontSize = 0;
  TPdfFont *FFont = nullptr;
  float FLeading = 0;
  quint16 FHorizontalScaling = 100;
};

class TPdfCanvas {
 public:
  explicit TPdfCanvas(TPdfDoc *APdfDoc);
  ~TPdfCanvas();

  void SetPageAndContent(TPdfDictionary *APage, TPdfStream *AContent);
  // Forgets page, content, font and saved states when the document closes.
  void DocumentClosed();
  TPdfDictionary *Page() const;
  TPdfDoc *Doc() const;
  TPdfStream *Content() const { return FContent; }
  TPdfCanvasAttribute *Attribute() const { return FAttribute.get(); }
  void SetVirtual(bool Value) { FIsVirtual = Value; }
  bool IsVirtual() const { return FIsVirtual; }

  int PageWidth() const;
  void SetPageWidth(int Value);
  int PageHeight() const;
  void SetPageHeight(int Value);
  void SetResolution(quint32 AXDPI, quint32 AYDPI);
  quint32 XDPI() const { return FXDPI; }
  quint32 YDPI() const { return FYDPI; }
  // The size in centimetres.
  void SetPageSizeMM(double Width, double Height);

  float TransX(int X) const;
  float TransY(int Y) const;
  float TransW(int W) const;
  float TransH(int H) const;
  float TransHW(int HW) const;

  // Graphics state and paths.
  void GSave();
  void GRestore();
  void Concat(float a, float b, float c, float d, float e, float f);
  void SetFlat(quint8 flatness);
  void SetLineCap(TLineCapStyle linecap);
  void SetLineJoin(TLineJoinStyle linejoin);
  void SetDash(const std::vector<quint8> &aarray, quint8 phase);
  void SetLineWidth(float linewidth);
  void SetMiterLimit(quint8 miterlimit);
  void MoveTo(float x, float y);
  void LineTo(float x, float y);
  void CurveToC(float x1, float y1, float x2, float y2, float x3, float y3);
  void CurveToV(float x2, float y2, float x3, float y3);
  void CurveToY(float x1, float y1, float x3, float y3);
  void Rectangle(float x, float y, float width, float height);
  void Closepath();
  void NewPath();
  void Stroke();
  void ClosePathStroke();
  void Fill();
  void Eofill();
  void FillStroke();
  void ClosepathFillStroke();
  void EofillStroke();
  void ClosepathEofillStroke();
  void Clip();
  void Eoclip();
  void Ellipse(float x, float y, float width, float height);

  // Text state and showing.
  void SetCharSpace(float charSpace);
  void SetWordSpace(float wordSpace);
  void SetHorizontalScaling(quint16 hScaling);
  void SetLeading(float leading);
  void SetFontAndSize(const QString &fontname, float size);
  void SetTextRenderingMode(TTextRenderingMode mode);
  void SetTextRise(qint16 rise);
  void BeginText();
  void EndText();
  void MoveTextPoint(float tx, float ty);
  void SetTextMatrix(qint16 a, qint16 b, qint16 c, qint16 d, qint16 x, qint16 y);
  void SetTextMatrix(float a, float b, float c, float d, float x, float y);
  void MoveToNextLine();
  void ShowText(const QString &s);
  void ShowTextNextLine(const QString &s);

  void SetFont(const QString &AName, float ASize);
  void SelectFont(const QString &AName, float ASize, bool Bold, bool Italic);
  void TextOut(float X, float Y, const QString &Text);
  void TextOutGDI(float X, float Y, const QString &Text);
  // pDx holds one advance in device units per UTF-16 unit of Text.
  void TextOutDx(float X, float Y, const QString &Text, const qint32 *pDx);
  void TextRect(const TPdfRect &ARect, const QString &Text, TPdfAlignment Alignment, bool Clipping);
  void MultilineTextRect(TPdfRect ARect, const QString &Text, bool WordWrap);
  float TextWidth(const QString &Text) const { return FAttribute->TextWidth(Text); }
  int MeasureText(const QString &Text, float Width) const {
    return FAttribute->MeasureText(Text, Width);
  }
  // The next word from the 1-based Index, its delimiter included.
  static QString GetNextWord(const QString &S, int &Index);

  // Images.
  void DrawXObject(float X, float Y, float AWidth, float AHeight, const QString &AXObjectName);
  void DrawXObjectEx(float X, float Y, float AWidth, float AHeight, float ClipX, float ClipY,
                     float ClipWidth, float ClipHeight, const QString &AXObjectName);
  void ExecuteXObject(const QString &xObject);

  void SetRGBFillColor(TPdfColor Value);
  void SetRGBStrokeColor(TPdfColor Value);

 private:
  void WriteContent(const QString &S);
  TPdfDictionary *Resources(const QString &AKind) const;
  void DeclareFont(TPdfDictionary *APage, TPdfFont *AFont) const;
  void ShowClippedLine(const QString &Line, float Width);
  TPdfXObject *PlaceXObject(const QString &AXObjectName, const char *AOperation);

  quint32 FXDPI = 72;
  quint32 FYDPI = 72;
  TPdfStream *FContent = nullptr;
  TPdfDictionary *FPage = nullptr;
  TPdfDoc *FDoc;
  std::unique_ptr<TPdfCanvasAttribute> FAttribute;
  bool FIsVirtual = false;
  std::vector<std::unique_ptr<TPdfCanvasAttribute>> FAttributeStack;
};

// "r g b" of a colour, each component / 255 with at most three decimals.
QString ColorToPdf(TPdfColor Value);
