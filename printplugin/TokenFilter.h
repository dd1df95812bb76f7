#pragma once
// Text written between dollar signs on a printed page becomes a token: it is
// taken off the page and listed, with its place, in the job's token file.
#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace printcatch {

// Value * numerator / denominator to the nearest integer, halves away from
// zero (the rounding of the Windows routine); -1 for a zero denominator.
int MulDivRound(int value, int numerator, int denominator);

class TToken {
 public:
  TToken(const QString &AText, int APage, int ARow, int ACol, int AHeight, int AWidth,
         const QString &AFontInfo);

  QString Text() const { return FText; }
  void SetText(const QString &value) { FText = value; }
  int Page() const { return FPage; }
  int Row() const { return FRow; }
  void SetRow(int value) { FRow = value; }
  int Width() const { return FWidth; }
  void SetWidth(int value) { FWidth = value; }
  // The token file line: "<text>",page,row,col,height,width,font with the
  // four measures in fax dots (196 per 720 driver units). pageOffset is
  // added to the page number (pages of earlier printouts in the document).
  QString AsString(int pageOffset = 0) const;

 private:
  QString FText;
  int FPage;
  int FRow;
  int FCol;
  int FHeight;
  int FWidth;
  QString FFontInfo;
};

class TTokenFilter {
 public:
  TTokenFilter() = default;

  // False when the run became token text (the driver leaves it off the
  // page), true when the driver draws it.
  bool ScanToken(const QString &Text, int Page, int Row, int Col, int Height, int Width,
                 const QString &FontInfo);
  void SetDPI(int XDPI, int YDPI) {
    FXDPI = XDPI;
    FYDPI = YDPI;
  }

  int Count() const { return int(FItems.size()); }
  TToken *Get(int index) const { return FItems.at(size_t(index)).get(); }
  bool InToken() const { return FInToken; }

  // The token file's bytes: one line per token in Windows-1252, each ended
  // by CR LF.
  QByteArray FileBytes(int pageOffset = 0) const;
  // Writes the file whole (temporary name, then rename); raises EOSError.
  void SaveToFile(const QString &Filename, int pageOffset = 0) const;

 private:
  std::vector<std::unique_ptr<TToken>> FItems;
  bool FInToken = false;
  int FXDPI = 0;
  int FYDPI = 0;
};

}  // namespace printcatch
