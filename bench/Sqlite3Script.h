#pragma once
// Runs the sqlite3 shell on a database with a script on its standard input,
// as the reference side of the database benchmarks. Wall-clock seconds, or
// a negative value when sqlite3 failed or reported an error.
#include <QElapsedTimer>
#include <QProcess>
#include <QString>

inline double Sqlite3ScriptSeconds(const QString &database, const QByteArray &script) {
  QElapsedTimer timer;
  timer.start();
  QProcess sqlite;
  sqlite.start(QStringLiteral("sqlite3"), {database});
  sqlite.write(script);
  sqlite.closeWriteChannel();
  sqlite.waitForFinished(-1);
  const double seconds = timer.nsecsElapsed() / 1e9;
  const bool ok = sqlite.exitStatus() == QProcess::NormalExit && sqlite.exitCode() == 0 &&
                  sqlite.readAllStandardError().isEmpty();
  return ok ? seconds : -1;
}
