// Inserting 100,000 recipients through the recipient provider (one
// transaction, as the bulk work of the lists does it) next to loading the
// same rows with "sqlite3 .import". The counter "ratio" is provider time
// over import time. Besides: opening the client database as every start
// and change of client does, rows saved one by one, each committed on its
// own (the engine's reads, writes, syncs and locks), and rows read one by
// one by their id, each in a read transaction of its own.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "bench/Sqlite3Script.h"
#include "core/db/ClientDatabase.h"
#include "core/db/SqlDialect.h"
#include "core/db/TableProviders.h"

using namespace Qt::StringLiterals;

namespace {

constexpr int kRows = 100000;

// Fills the text columns of one recipient, leaving entries 4 and 8 empty. For example, i = 3 gives
// t[0] "100003", t[5] "Herr" (odd i) and t[11] "10003"; the i % 89999 term keeps the postal code
// at five digits.
TEmpfaengerProvider::TTexts Row(int i) {
  TEmpfaengerProvider::TTexts t;
  t[0] = QString::number(100000 + i);
  t[1] = u"+49 30 %1"_s.arg(1000000 + i);
  t[2] = u"+49 170 %1"_s.arg(2000000 + i);
  t[3] = u"empfaenger%1@example.de"_s.arg(i);
  t[5] = i % 2 ? u"Herr"_s : u"Frau"_s;
  t[6] = u"Müller-%1"_s.arg(i);
  t[7] = u"Jürgen"_s;
  t[9] = u"Hauptstraße %1"_s.arg(i % 200);
  t[10] = u"DE"_s;
  t[11] = u"%1"_s.arg(10000 + i % 89999);
  t[12] = u"Köln"_s;
  t[13] = u"Kundengruppe A"_s;
  return t;
}

// Quotes one field CSV-style and doubles any inner quote, so a"b becomes "a""b" and an empty text
// becomes "".
QString CsvField(const QString &s) {
  QString q = s;
  return u'"' + q.replace(u'"', u"\"\""_s) + u'"';
}

// Creates a QCoreApplication only when none exists, and only on the first call. argc and argv are
// static because QCoreApplication keeps referring to them for its whole lifetime.
void EnsureApplication() {
  static int argc = 1;
  static char name[] = "bench_db_insert";
  static char *argv[] = {name, nullptr};
  static QCoreApplication *app =
      QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
}

}  // namespace

// Each iteration fills two new database files with the same rows. The provider time includes
// opening and closing the connection. The sqlite3 time is wall time and includes starting the
// process.
static void BM_Recipients100k_ProviderVsImport(benchmark::State &state) {
  EnsureApplication();
  for (auto _ : state) {
    QTemporaryDir dir;
    const QString providerDb = dir.filePath(u"provider.db"_s);
    const QString importDb = dir.filePath(u"import.db"_s);
    CreateDatabaseFile(providerDb);
    CreateDatabaseFile(importDb);

    // The same rows as CSV for sqlite3, with their ids.
    const QString csv = dir.filePath(u"rows.csv"_s);
    {
      QFile f(csv);
      f.open(QIODevice::WriteOnly);
      QByteArray out;
      for (int i = 0; i < kRows; ++i) {
        const TEmpfaengerProvider::TTexts t = Row(i);
        // Each CSV row is the id i + 1, then "1", then every entry of t, with empty entries
        // written as "".
        QStringList fields{QString::number(i + 1), u"1"_s};
        for (const QString &text : t) fields << CsvField(text);
        out += fields.join(u',').toUtf8() + '\n';
      }
      f.write(out);
    }

    QElapsedTimer timer;
    timer.start();
    {
      QSqlDatabase db = DefaultDialect().OpenNew(providerDb, u"bench"_s, false);
      {
        TEmpfaengerProvider p(db);
        TDbTransaction transaction(db);
        for (int i = 0; i < kRows; ++i) {
          // SkipWithError only marks the run. The loop goes on inserting the remaining rows.
          if (!p.Insert(1, Row(i))) state.SkipWithError("insert failed");
        }
        transaction.Commit();
      }
      // The handle is dropped before RemoveConnection so the connection is no longer in use when
      // it is removed.
      db = QSqlDatabase();
      RemoveConnection(u"bench"_s);
    }
    const double providerSeconds = timer.nsecsElapsed() / 1e9;

    const double importSeconds =
        Sqlite3ScriptSeconds(importDb, u".mode csv\n.import %1 QZPKUNDEN\n"_s.arg(csv).toUtf8());
    // A failed import gives -1 seconds, which would make ratio negative; the error flag marks that
    // case.
    if (importSeconds < 0) state.SkipWithError("sqlite3 .import failed");

    // With manual time, the reported time is the provider side alone; the import time appears only
    // in the counters.
    state.SetIterationTime(providerSeconds);
    state.counters["provider_s"] = providerSeconds;
    state.counters["import_s"] = importSeconds;
    state.counters["ratio"] = providerSeconds / importSeconds;
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}
// A single iteration, because each one writes 100,000 rows twice.
BENCHMARK(BM_Recipients100k_ProviderVsImport)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Each iteration opens the existing file, runs one count query and closes it. The inner scope
// destroys the query and handle before RemoveConnection.
static void BM_OpenReadClose(benchmark::State &state) {
  EnsureApplication();
  QTemporaryDir dir;
  const QString path = dir.filePath(u"Merowin.mdb"_s);
  CreateDatabaseFile(path);
  for (auto _ : state) {
    {
      QSqlDatabase db = DefaultDialect().OpenNew(path, u"open"_s, false);
      QSqlQuery q(db);
      if (!q.exec(u"SELECT count(*) FROM QZPKUNDEN"_s) || !q.next())
        state.SkipWithError("read failed");
    }
    RemoveConnection(u"open"_s);
  }
}
BENCHMARK(BM_OpenReadClose)->Unit(benchmark::kMicrosecond);

// One Insert per iteration with no surrounding transaction. Row(i++) gives each new row distinct
// values.
static void BM_InsertOneByOne(benchmark::State &state) {
  EnsureApplication();
  QTemporaryDir dir;
  const QString path = dir.filePath(u"Merowin.mdb"_s);
  CreateDatabaseFile(path);
  {
    QSqlDatabase db = DefaultDialect().OpenNew(path, u"single"_s, false);
    TEmpfaengerProvider p(db);
    int i = 0;
    for (auto _ : state)
      if (!p.Insert(1, Row(i++))) state.SkipWithError("insert failed");
  }
  RemoveConnection(u"single"_s);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertOneByOne)->Unit(benchmark::kMicrosecond);

// kStored rows are inserted inside one transaction before timing starts. The lookups then expect
// ids 1 to kStored, assigned in insert order.
static void BM_FindOneByOne(benchmark::State &state) {
  EnsureApplication();
  constexpr int kStored = 5000;
  QTemporaryDir dir;
  const QString path = dir.filePath(u"Merowin.mdb"_s);
  CreateDatabaseFile(path);
  {
    QSqlDatabase db = DefaultDialect().OpenNew(path, u"find"_s, false);
    TEmpfaengerProvider p(db);
    {
      TDbTransaction transaction(db);
      for (int i = 0; i < kStored; ++i)
        if (!p.Insert(1, Row(i))) state.SkipWithError("insert failed");
      transaction.Commit();
    }
    int i = 0;
    for (auto _ : state)
      if (!p.FindKdId(QString::number(1 + i++ % kStored)) || p.RecordCount() != 1)
        state.SkipWithError("find failed");
  }
  RemoveConnection(u"find"_s);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindOneByOne)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
