/*
 * Scans printed text for the tags registered through AddParamTag and AddFlagTag, and keeps its
 * state across calls so that a tag split over several runs still matches. Both entry points turn
 * their text into a QString and hand it to Scan, which calls Found when a prefix completes and
 * EndParam when a parameter's suffix or the end of the run is reached. Three parallel lists (tags,
 * parameters and found flags) share one index per tag. ClearParams resets them together with the
 * partial-match state.
 */
#include "printplugin/TextFilter.h"

#include "foundation/AnsiText.h"
#include "printplugin/PluginLog.h"

namespace printcatch {

void TTextFilter::AddParamTag(const QString &Prefix, const QString &Suffix) {
  // The tab splits prefix from suffix for Prefix, Suffix and IsParamTag, so the prefix of a
  // parameter tag ends at its first tab.
  FTags << Prefix.toUpper() + QLatin1Char('\t') + Suffix.toUpper();
  FParams << QString();
  FFound << false;
}

void TTextFilter::AddFlagTag(const QString &Flag) {
  FTags << Flag.toUpper();
  FParams << QString();
  FFound << false;
}

void TTextFilter::ClearParams() {
  for (auto &p : FParams) p.clear();
  for (auto &f : FFound) f = false;
  FPartialPrefix.clear();
  FPartialSuffix.clear();
  FGrabbed.clear();
  FCurrentMode = -1;
}

bool TTextFilter::ScanParams(const char *Text, int Textlen, bool Grab) {
  return Scan(Text && Textlen > 0 ? AnsiToString(Text, Textlen) : QString(), Grab);
}

bool TTextFilter::ScanParamsW(const char16_t *Text, int Textlen, bool Grab) {
  return Scan(Text && Textlen > 0 ? QString::fromUtf16(Text, Textlen) : QString(), Grab);
}

void TTextFilter::Found(int Index, bool Grab) {
  FFound[Index] = true;
  FPartialPrefix.clear();
  FCurrentMode = -1;
  // A flag tag's parameter becomes "1". A parameter tag found without Grab is only marked found,
  // and nothing is collected for it.
  if (!IsParamTag(Index)) {
    FParams[Index] = QStringLiteral("1");
  } else if (Grab) {
    FCurrentMode = Index;
    FGrabbed.clear();
    FPartialSuffix.clear();
  }
}

void TTextFilter::EndParam() {
  const QString value = FGrabbed.trimmed();
  PluginLog(7, QStringLiteral("Grab"), FTags[FCurrentMode] + QStringLiteral(": ") + value);
  QString &param = FParams[FCurrentMode];
  // Repeated finds of the same tag are joined, e.g. "A" and then "B" give "A;B".
  if (!param.isEmpty()) param += QLatin1Char(';');
  param += value;
  FGrabbed.clear();
  FPartialSuffix.clear();
  FCurrentMode = -1;
}

bool TTextFilter::Scan(const QString &Text, bool Grab) {
  PluginLog(7, QStringLiteral("Scan"), Text);
  for (const QChar c : Text) {
    const QString upper = QString(c).toUpper();
    if (FCurrentMode >= 0) {
      // Inside a parameter: up to the suffix; a suffix that turns out not
      // to be one is parameter text, and its last character may begin it.
      const QString suffix = Suffix(FCurrentMode);
      QString candidate = FPartialSuffix + c;
      // Moves characters from the front of the pending suffix text into the parameter until the
      // rest begins the suffix. E.g. with suffix "]]", a pending "]" followed by "x" gives "]x":
      // first "]" is moved, then "x", and nothing stays pending.
      while (!candidate.isEmpty() && !suffix.startsWith(candidate.toUpper())) {
        FGrabbed += candidate.front();
        candidate.remove(0, 1);
      }
      FPartialSuffix = candidate;
      // An empty suffix never completes here; such a parameter ends only after the loop.
      if (!suffix.isEmpty() && FPartialSuffix.size() == suffix.size()) EndParam();
      continue;
    }
    // Searching: the longest end of what was seen that begins a prefix.
    QString candidate = FPartialPrefix + upper;
    for (;;) {
      int full = -1;
      bool partial = false;
      for (int i = 0; i < FTags.size(); ++i) {
        const QString prefix = Prefix(i);
        if (prefix.isEmpty() || !prefix.startsWith(candidate)) continue;
        // On exact matches the lowest index wins, and a full match is taken even if a longer
        // prefix could still match.
        if (prefix.size() == candidate.size()) {
          if (full < 0) full = i;
        } else {
          partial = true;
        }
      }
      if (full >= 0) {
        Found(full, Grab);
        break;
      }
      if (partial) {
        FPartialPrefix = candidate;
        FCurrentMode = -2;
        break;
      }
      // No prefix begins with the candidate, so its first character is dropped and the shorter
      // tail is tried. E.g. with prefix "AB", a seen "A" followed by "A" gives "AA", then "A",
      // which is kept as partial.
      candidate.remove(0, 1);
      if (candidate.isEmpty()) {
        FPartialPrefix.clear();
        FCurrentMode = -1;
        break;
      }
    }
  }
  // A parameter without a suffix ends with its run of text.
  if (FCurrentMode >= 0 && Suffix(FCurrentMode).isEmpty()) EndParam();
  // True both for a partly met prefix (-2) and for a parameter being collected.
  return FCurrentMode != -1;
}

}  // namespace printcatch
