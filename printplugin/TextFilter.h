#pragma once
// The job's second text scanner, for tags in printed text. The plug-in
// creates it empty with every job and never feeds it: no printout carries
// tags that the program acts on.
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

 private:
  QStringList FTags;
  QStringList FParams;
  QList<bool> FFound;
};

}  // namespace printcatch
