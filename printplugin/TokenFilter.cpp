/*
 * Turns dollar-delimited text from the driver's runs into tokens and writes them out as the token
 * file's lines. ScanToken keeps one flag across calls. An odd count of dollars opens a token, and
 * runs on the same row are appended to the open token until a run with an odd count closes it. A
 * run on another row also ends the token. AsString converts the driver measures to fax dots with
 * MulDivRound, and FileBytes joins one line per token.
 */
#include "printplugin/TokenFilter.h"

#include <cstdint>

#include "foundation/AnsiText.h"
#include "foundation/Exceptions.h"
#include "printplugin/PluginLog.h"

namespace printcatch {

int MulDivRound(int value, int numerator, int denominator) {
  if (denominator == 0) return -1;
  const int64_t product = int64_t(value) * numerator;
  // Half the denominator is added before dividing, so halves round away from zero: 7*1/2 gives
  // (7+1)/2 = 4, and -7*1/2 gives -4.
  int64_t half = denominator / 2;
  if (half < 0) half = -half;
  // The sign is worked out apart and the magnitudes are divided, because integer division
  // truncates toward zero.
  const bool negative = (product < 0) != (denominator < 0);
  int64_t magnitude = (product < 0 ? -product : product) + half;
  magnitude /= (denominator < 0 ? -int64_t(denominator) : int64_t(denominator));
  const int64_t result = negative ? -magnitude : magnitude;
  // A result outside the int range also gives -1, the same value as a zero denominator.
  if (result > INT32_MAX || result < INT32_MIN) return -1;
  return int(result);
}

TToken::TToken(const QString &AText, int APage, int ARow, int ACol, int AHeight, int AWidth,
               const QString &AFontInfo)
    : FText(AText),
      FPage(APage),
      FRow(ARow),
      FCol(ACol),
      FHeight(AHeight),
      FWidth(AWidth),
      FFontInfo(AFontInfo) {}

QString TToken::AsString(int pageOffset) const {
  // 720 driver units become 196 dots, e.g. a row of 360 becomes 98.
  const auto dots = [](int v) { return QString::number(MulDivRound(v, 196, 720)); };
  return QLatin1Char('"') + FText + QStringLiteral("\",") + QString::number(FPage + pageOffset) +
         QLatin1Char(',') + dots(FRow) + QLatin1Char(',') + dots(FCol) + QLatin1Char(',') +
         dots(FHeight) + QLatin1Char(',') + dots(FWidth) + QLatin1Char(',') + FFontInfo;
}

bool TTokenFilter::ScanToken(const QString &Text, int Page, int Row, int Col, int Height, int Width,
                             const QString &FontInfo) {
  const qsizetype dollars = Text.count(QLatin1Char('$'));
  // A token still open takes this run only when the run lies on the token's row.
  if (FInToken && !FItems.empty()) {
    TToken *last = FItems.back().get();
    if (Row != last->Row()) {
      // The token ends at the line; this run is ordinary text.
      FInToken = false;
      // The run is returned as drawable, and it does not start a new token even if it holds
      // dollars.
      return true;
    }
    last->SetText(last->Text() + Text);
    last->SetWidth(last->Width() + Width);
    PluginLog(5, QStringLiteral("ScanText"), QStringLiteral("Modified: ") + last->AsString());
    // An odd count closes the token, e.g. "$AB" and then "C$" make one closed token "$ABC$".
    FInToken = (dollars % 2) == 0;
    return false;
  }
  FInToken = false;
  // Runs without a dollar sign are drawn normally.
  if (dollars == 0) return true;
  FItems.push_back(std::make_unique<TToken>(Text, Page, Row, Col, Height, Width, FontInfo));
  PluginLog(5, QStringLiteral("ScanText"), QStringLiteral("Added: ") + FItems.back()->AsString());
  // "$X$" has two dollars and is closed at once. "$X" has one and stays open for the next run.
  FInToken = (dollars % 2) == 1;
  return false;
}

QByteArray TTokenFilter::FileBytes(int pageOffset) const {
  QByteArray out;
  for (const auto &token : FItems) out += StringToAnsi(token->AsString(pageOffset)) + "\r\n";
  return out;
}

void TTokenFilter::SaveToFile(const QString &Filename, int pageOffset) const {
  WriteFileWhole(Filename, FileBytes(pageOffset));
}

}  // namespace printcatch
