#pragma once
// Helpers of the INI tests: what crudini, an ordinary editing tool, reads
// from a file, a fresh folder per test, and a fresh set of roots.
#include <gtest/gtest.h>

#include <QDir>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QCoreApplication>

#include <atomic>
#include <cstdint>

#include "foundation/Language.h"
#include "tests/support/TestSupport.h"

namespace initest {

// Every value of the file as crudini reads it, by "section/key" with the key
// in lower case (crudini compares keys without case). Empty map and *ok false
// when crudini fails.
inline QMap<QString, QString> CrudiniValues(const QString &file, bool *ok) {
  QProcess p;
  p.start(QStringLiteral("crudini"),
          {QStringLiteral("--get"), QStringLiteral("--format=lines"), file});
  *ok = p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  QMap<QString, QString> out;
  if (!*ok) return out;
  static const QRegularExpression line(QStringLiteral("^\\[ (.*) \\] (.*?)(?: = (.*))?$"));
  for (const QString &l : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
    if (l.isEmpty()) continue;
    const auto m = line.match(l);
    if (!m.hasMatch()) {
      *ok = false;
      continue;
    }
    out.insert(m.captured(1) + QLatin1Char('/') + m.captured(2).toLower(), m.captured(3));
  }
  return out;
}

// A new empty folder below the test root. Its name stays short (the process
// and a count), so that sockets below it fit an address wherever the test
// root lies.
inline QString FreshDir(const QString &name) {
  static std::atomic<int> count{0};
  const QString dir = testsupport::TestRoot() + QStringLiteral("/t/") + name +
                      QStringLiteral("-%1-%2").arg(QCoreApplication::applicationPid()).arg(++count);
  QDir().mkpath(dir);
  return dir;
}

// Moves every root (MEROWIN_ROOT) to a new empty folder for the time of a
// test and keeps the interface language of the process.
class FreshRoots : public ::testing::Test {
 protected:
  void SetUp() override {
    oldRoot_ = qgetenv("MEROWIN_ROOT");
    oldLanguage_ = CurrentLanguage;
    root_ = FreshDir(QStringLiteral("root"));
    qputenv("MEROWIN_ROOT", root_.toUtf8());
  }
  void TearDown() override {
    qputenv("MEROWIN_ROOT", oldRoot_);
    CurrentLanguage = oldLanguage_;
  }
  QString root_;

 private:
  QByteArray oldRoot_;
  std::int32_t oldLanguage_ = 0;
};

}  // namespace initest
