/*
 * Implements the case-insensitive text comparison and the LIKE matching. CompareTextNoCase takes a
 * fast path when both texts are pure ASCII, folding only A to Z. Otherwise it compares base
 * letters first and the case-folded texts second. LikeMatch folds one character at a time with
 * FoldChar and keeps no state between calls.
 */
#include "core/db/TextCollation.h"

namespace {

bool IsAscii(QStringView s) {
  for (QChar c : s) {
    if (c.unicode() >= 0x80) return false;
  }
  return true;
}

char16_t AsciiFold(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

int CompareAsciiFolded(QStringView a, QStringView b) {
  const qsizetype n = std::min(a.size(), b.size());
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t x = AsciiFold(a[i].unicode());
    const char16_t y = AsciiFold(b[i].unicode());
    if (x != y) return x < y ? -1 : 1;
  }
  // With equal prefixes the shorter text sorts first, so "ab" against "ABC" gives -1.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Case-folded, then decomposed with the combining marks left out.
QString BaseLetters(QStringView s) {
  const QString decomposed = s.toString().normalized(QString::NormalizationForm_D);
  QString out;
  out.reserve(decomposed.size());
  for (QChar c : decomposed) {
    const QChar::Category category = c.category();
    // All three mark categories are dropped, so "Müller" decomposes to "Mu", a combining mark and
    // "ller", and comes out as "muller".
    if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
        category == QChar::Mark_Enclosing) {
      continue;
    }
    out.append(c);
  }
  return out.toCaseFolded();
}

int CompareCodeUnits(const QString &a, const QString &b) {
  const int r = QStringView(a).compare(QStringView(b), Qt::CaseSensitive);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

QChar FoldChar(QChar c) {
  return c.toCaseFolded();
}

}  // namespace

int CompareTextNoCase(QStringView a, QStringView b) {
  if (IsAscii(a) && IsAscii(b)) return CompareAsciiFolded(a, b);
  const int primary = CompareCodeUnits(BaseLetters(a), BaseLetters(b));
  if (primary != 0) return primary;
  // This second level breaks ties between texts with equal base letters: "Müller" and "Muller"
  // differ here, while "Müller" and "MÜLLER" stay 0.
  return CompareCodeUnits(a.toString().toCaseFolded(), b.toString().toCaseFolded());
}

bool LikeMatch(QStringView pattern, QStringView text, QChar escape) {
  // Iterative matching with one back-tracking point for the last "%".
  qsizetype p = 0, t = 0;
  qsizetype starP = -1, starT = 0;
  const bool haveEscape = !escape.isNull();
  while (t < text.size()) {
    if (p < pattern.size()) {
      QChar pc = pattern[p];
      // An escape that is the last pattern character fails this test and falls through to the
      // cases below like any other character.
      if (haveEscape && pc == escape && p + 1 < pattern.size()) {
        if (FoldChar(pattern[p + 1]) == FoldChar(text[t])) {
          p += 2;
          ++t;
          continue;
        }
      } else if (pc == u'%') {
        starP = p++;
        starT = t;
        continue;
      } else if (pc == u'_' || FoldChar(pc) == FoldChar(text[t])) {
        ++p;
        ++t;
        continue;
      }
    }
    // On a mismatch, matching restarts after the last "%" with that "%" taking one more text
    // character. For "a%c" against "abbc" it retries at t=2, then at t=3, where "c" matches.
    if (starP < 0) return false;
    p = starP + 1;
    t = ++starT;
  }
  while (p < pattern.size() && pattern[p] == u'%') ++p;
  return p == pattern.size();
}
