/*
 * Each label and pattern field of a Windows filter string becomes one Qt entry: patterns are
 * trimmed, "*.*" becomes "*", duplicates are dropped, and any trailing parenthesised list on the
 * label is replaced; the entries are joined with ";;".
 */
#include "jobs/DialogFilter.h"

#include <QRegularExpression>
#include <QStringList>

using namespace Qt::StringLiterals;

QString DialogFilter(const QString &windowsFilter) {
  const QStringList parts = windowsFilter.split(u'|');
  QStringList entries;
  // A last label without a pattern field is dropped, as are empty labels.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString label = parts[i].trimmed();
    if (label.isEmpty()) continue;
    QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
    for (QString &p : patterns) {
      p = p.trimmed();
      if (p == u"*.*") p = u"*"_s;
    }
    patterns.removeDuplicates();
    // The label's own pattern list gives way to the one Qt reads.
    static const QRegularExpression kTrailing(u"\\s*\\([^()]*\\)\\s*$"_s);
    label.remove(kTrailing);
    entries << label + u" ("_s + patterns.join(u' ') + u')';
  }
  return entries.join(u";;"_s);
}
