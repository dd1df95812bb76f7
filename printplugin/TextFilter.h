#pragma once
// The job's second text scanner, for tags in printed text. The plug-in
// creates it empty with every job and never feeds it: no printout carries
// tags that the program acts on.
//
// A scan goes through the text one character at a time, compared in upper
// case with the tags' prefixes. A tag whose prefix is met counts as found;
// with Grab the text after a parameter tag's prefix, up to its suffix, is
// collected (trimmed, ";" between repeated finds); a flag tag's parameter
// becomes "1". A prefix or a suffix split over two runs of text is still
// met: the part seen so far is kept until the next scan.
#include <QString>
#include <QStringList>

namespace printcatch {

class TTextFilter {
 public:
  // A parameter tag (prefix, tab, suffix) and a flag tag, in upper case.
  void AddParamTag(const QString &Prefix, const QString &Suffix);
  void AddFlagTag(const QString &Flag);
  int Count() const { return int(FTags.size()); }
  QString Param(int Index) const { return FParams.value(Index).trimmed(); }
  bool TestFlag(int Index) const { return FFound.value(Index, false); }
  void ClearParams();
  bool HasParams() const { return FFound.contains(true); }

  // Text in Windows-1252 and in UTF-16, Textlen characters (no terminator
  // needed). True while a tag is being matched (a prefix partly met or a
  // parameter being collected).
  bool ScanParams(const char *Text, int Textlen, bool Grab);
  bool ScanParamsW(const char16_t *Text, int Textlen, bool Grab);

  // -1 searching, -2 while a prefix is partly met, else the index of the
  // tag whose parameter is being collected.
  int CurrentMode() const { return FCurrentMode; }

 private:
  bool Scan(const QString &Text, bool Grab);
  QString Prefix(int Index) const { return FTags[Index].section(QLatin1Char('\t'), 0, 0); }
  bool IsParamTag(int Index) const { return FTags[Index].contains(QLatin1Char('\t')); }
  QString Suffix(int Index) const { return FTags[Index].section(QLatin1Char('\t'), 1); }
  void Found(int Index, bool Grab);
  void EndParam();

  QStringList FTags;
  QStringList FParams;
  QList<bool> FFound;
  // The text of a prefix met partly (upper case), of a suffix met partly
  // (as printed), and the parameter collected so far.
  QString FPartialPrefix;
  QString FPartialSuffix;
  QString FGrabbed;
  int FCurrentMode = -1;
};

}  // namespace printcatch
