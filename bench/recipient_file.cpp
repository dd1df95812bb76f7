// The recipient file of a large group: 100,000 members, a blacklist of
// 1,000 entries, duplicate removal on, written as the job's .dat. Set
// MEROWIN_BENCH_KEEP_DB to a path to keep the database for a comparison
// with the sqlite3 shell.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "jobs/RecipientFile.h"

using namespace Qt::StringLiterals;

namespace {

// Fills a fresh connection named bench with 100,000 members of group 1 and 1,000 blacklist
// entries.
QSqlDatabase MakeDatabase(const QString &path) {
  QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"bench"_s);
  db.setDatabaseName(path);
  db.open();
  QSqlQuery q(db);
  QStringList columns = {u"KdId INTEGER PRIMARY KEY"_s, u"KdGrId INTEGER"_s};
  for (const char *name : {"KdNr", "KdFax", "KdSMS", "KdeMail", "KdTelefon", "KdAnrede", "KdName",
                           "KdVorname", "KdNameZusatz", "KdSTRASSE", "KdLKZ", "KdPLZ", "KdOrt"}) {
    columns.append(QString::fromLatin1(name) + u" TEXT"_s);
  }
  // Thirteen named text columns, then Feld1 to Feld10.
  for (int i = 1; i <= 10; ++i) columns.append(u"Feld%1 TEXT"_s.arg(i));
  q.exec(u"CREATE TABLE QZPKUNDEN ("_s + columns.join(u',') + u')');
  q.exec(u"CREATE INDEX IDX_KdGrId ON QZPKUNDEN (KdGrId)"_s);
  q.exec(u"CREATE TABLE QZPBLIST (BlId INTEGER PRIMARY KEY, BlFax TEXT, BlGrund TEXT)"_s);
  // One transaction around all inserts, so SQLite commits once and not once per row.
  db.transaction();
  q.prepare(
      u"INSERT INTO QZPKUNDEN (KdGrId, KdNr, KdFax, KdName, KdVorname, KdSTRASSE, KdPLZ, "
      "KdOrt, Feld1) VALUES (1, ?, ?, ?, 'Jürgen', 'Hauptstraße 1', '10115', 'Berlin', "
      "'Grüße')"_s);
  for (int i = 0; i < 100000; ++i) {
    q.addBindValue(QString::number(i));
    // Every 50th number repeats an earlier one.
    q.addBindValue(u"040 %1"_s.arg(1000000 + (i % 50 == 49 ? i - 1 : i)));
    q.addBindValue(u"Müller %1"_s.arg(i));
    q.exec();
  }
  q.prepare(u"INSERT INTO QZPBLIST (BlFax, BlGrund) VALUES (?, 'x')"_s);
  for (int i = 0; i < 1000; ++i) {
    // Numbers 1000000 + 97 i, from 040 1000000 up to 040 1096903, all inside the members' range,
    // so the blacklist removes members.
    q.addBindValue(u"040 %1"_s.arg(1000000 + i * 97));
    q.exec();
  }
  db.commit();
  return db;
}

void BM_RecipientFile100k(benchmark::State &state) {
  QTemporaryDir dir;
  const QString keep = qEnvironmentVariable("MEROWIN_BENCH_KEEP_DB");
  // The .dat file still goes to the temporary folder even when the database is kept.
  QSqlDatabase db = MakeDatabase(keep.isEmpty() ? dir.filePath(u"bench.db"_s) : keep);
  const QString out = dir.filePath(u"F0000001.dat"_s);
  int written = 0;
  for (auto _ : state) {
    // A new builder each iteration, so loading the blacklist, reading and saving are all timed
    // every time; the .dat is overwritten at the same path.
    TRecipientFileBuilder builder(kRecipientJobFax, true);
    builder.LoadBlacklist(db);
    builder.ReadGroupRecipients(db, {1}, nullptr);
    builder.Save(out);
    // Holds the count from the last iteration's builder.
    written = builder.Counters.AnzE;
  }
  state.counters["lines"] = written;
  db.close();
}
BENCHMARK(BM_RecipientFile100k)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  // Created before any benchmark runs, since Qt's SQL drivers need an application object.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
