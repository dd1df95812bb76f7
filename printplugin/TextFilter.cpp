#include "printplugin/TextFilter.h"

namespace printcatch {

void TTextFilter::AddParamTag(const QString &Prefix, const QString &Suffix) {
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
}

}  // namespace printcatch
