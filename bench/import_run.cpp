// Importing 100,000 records of a CSV file into a new group through the
// import run (delimited text source, classification, one transaction) next
// to "sqlite3 .import" of the same file into a plain table. The counter
// "ratio" is import-run time over sqlite3 time.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "bench/Sqlite3Script.h"
#include "core/db/ClientDatabase.h"
#include "core/db/SqlDialect.h"
#include "jobs/ImportRun.h"
#include "jobs/import/DelimiterTable.h"

using namespace Qt::StringLiterals;

namespace {

// Also the count RunImport must report as processed and the basis of items processed.
constexpr int kRows = 100000;

void EnsureApplication() {
  static int argc = 1;
  static char name[] = "bench_import_run";
  static char *argv[] = {name, nullptr};
  // The static pointer makes this run once; when an application already exists, none is created.
  static QCoreApplication *app =
      QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
}

void WriteCsv(const QString &path) {
  // The header names are the source columns the assignment rows name below.
  QByteArray out = "Name;Vorname;Fax;Mobil;eMail;Strasse;PLZ;Ort\n";
  for (int i = 0; i < kRows; ++i) {
    // For i = 7 the record is name suffix 7, fax number 1000007, mobile 2000007, house number 7
    // and postal code 10007.
    out +=
        u"Müller-%1;Jürgen;+49 (30) %2;0170 %3;empfaenger%1@example.de;Hauptstraße %4;%5;"
        u"Köln\n"_s.arg(i)
            .arg(1000000 + i)
            .arg(2000000 + i)
            .arg(i % 200)
            .arg(10000 + i % 89999)
            .toUtf8();
  }
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(out);
}

}  // namespace

static void BM_Import100kCsv_RunVsSqliteImport(benchmark::State &state) {
  EnsureApplication();
  for (auto _ : state) {
    QTemporaryDir dir;
    const QString csv = dir.filePath(u"liste.csv"_s);
    WriteCsv(csv);
    const QString clientDb = dir.filePath(u"client.db"_s);
    CreateDatabaseFile(clientDb);

    // Assignment rows are taken by position; an empty entry in sources sets an empty source column
    // for that row.
    TImportAssignments rows = BuildAssignmentRows(nullptr);
    const QStringList sources = {u"Fax"_s, u"Mobil"_s,   u"eMail"_s, {}, {},
                                 {},       u"Vorname"_s, u"Name"_s,  {}, u"Strasse"_s,
                                 {},       u"PLZ"_s,     u"Ort"_s};
    for (int i = 0; i < sources.size(); ++i) rows[i].SourceColumn = sources[i];

    // Started after the CSV and database are written, so only the import and closing the database
    // are timed.
    QElapsedTimer timer;
    timer.start();
    TImportCounters counters;
    {
      QSqlDatabase db = DefaultDialect().OpenNew(clientDb, u"bench"_s, false);
      {
        TDelimiterTable table;
        table.Filename = csv;
        table.Delimiter = u';';
        table.HeaderLine = 1;
        table.FirstDataLine = 2;
        table.Open();
        const TImportTarget target{db, 0, u"Liste"_s};
        counters = RunImport(table, rows, {}, &target, 1);
      }
      // The handle is dropped before the connection is removed, so no copy of it is still alive.
      db = QSqlDatabase();
      RemoveConnection(u"bench"_s);
    }
    const double runSeconds = timer.nsecsElapsed() / 1e9;
    timer.restart();
    {
      TDelimiterTable table;
      table.Filename = csv;
      table.Delimiter = u';';
      table.HeaderLine = 1;
      table.FirstDataLine = 2;
      table.Open();
      RunImport(table, rows, {}, nullptr, 1);
    }
    state.counters["testrun_s"] = timer.nsecsElapsed() / 1e9;
    // Only the first pass's counters are checked.
    if (counters.Processed != kRows || counters.Unusable != 0)
      state.SkipWithError("not every record was imported");

    const QString plainDb = dir.filePath(u"plain.db"_s);
    const double importSeconds = Sqlite3ScriptSeconds(
        plainDb, u".mode csv\n.separator ;\n.import %1 liste\n"_s.arg(csv).toUtf8());
    if (importSeconds < 0) state.SkipWithError("sqlite3 .import failed");

    // With manual time, the reported iteration time is the import run alone, not the file setup or
    // sqlite3.
    state.SetIterationTime(runSeconds);
    state.counters["run_s"] = runSeconds;
    state.counters["sqlite_import_s"] = importSeconds;
    // Above 1 means the import run is slower than sqlite3.
    state.counters["ratio"] = runSeconds / importSeconds;
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}
// One iteration, since each writes a new CSV of 100,000 rows and runs both imports.
BENCHMARK(BM_Import100kCsv_RunVsSqliteImport)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
