#pragma once
// Helpers of the import source tests: scratch files below the test root and
// the Python interpreter that reads the same files as an outside judge.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "foundation/Language.h"
#include "jobs/import/RecordSource.h"
#include "tests/support/TestSupport.h"

namespace importtest {

// Sets the interface language for one test.
struct LanguageGuard {
  std::int32_t saved = CurrentLanguage;
  explicit LanguageGuard(std::int32_t language) { CurrentLanguage = language; }
  ~LanguageGuard() { CurrentLanguage = saved; }
};

inline QString ScratchDir(const QString &name) {
  const QString dir = QDir(testsupport::TestRoot()).filePath(QStringLiteral("import/") + name);
  QDir(dir).removeRecursively();
  QDir().mkpath(dir);
  return dir;
}

inline QString WriteFile(const QString &dir, const QString &name, const QByteArray &bytes) {
  const QString path = QDir(dir).filePath(name);
  QFile f(path);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  f.write(bytes);
  return path;
}

// The system's Python 3, whose csv module and the Debian python3-dbfread
// and python3-vobject packages judge our readers.
inline QString Python() {
  return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                               : QStringLiteral("python3");
}

// Runs a Python script with arguments; its standard output parsed as JSON.
inline QJsonDocument RunPythonJson(const QString &script, const QStringList &args,
                                   QString *error = nullptr) {
  QProcess p;
  p.start(Python(), QStringList{QStringLiteral("-c"), script} + args);
  p.waitForFinished(60000);
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    if (error) *error = QString::fromUtf8(p.readAllStandardError());
    return {};
  }
  return QJsonDocument::fromJson(p.readAllStandardOutput());
}

// Judges pages the HTML editor imported by data/webarchive/judge-pages.py
// (see there): for each page of the list a row telling for each picture
// whether the page shows it.
inline QJsonArray JudgePages(const QString &pageList, QString *error = nullptr) {
  QFile judge(QStringLiteral(MEROWIN_TEST_DATA "/webarchive/judge-pages.py"));
  if (!judge.open(QIODevice::ReadOnly)) return {};
  return RunPythonJson(QString::fromUtf8(judge.readAll()), {pageList}, error).array();
}

// Every record of an open source as texts (Value converted to text).
inline QList<QStringList> ReadAll(TRecordSource &source, const QLocale &locale = QLocale::c()) {
  QList<QStringList> rows;
  for (bool ok = source.First(); ok; ok = source.Next()) {
    QStringList row;
    for (int i = 0; i < source.FieldCount(); ++i) row << source.DisplayText(i, locale);
    rows << row;
  }
  return rows;
}

inline QStringList FieldNames(const TRecordSource &source) {
  QStringList names;
  for (int i = 0; i < source.FieldCount(); ++i) names << source.Field(i).Name;
  return names;
}

}  // namespace importtest
