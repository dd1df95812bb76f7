// Importing 50,000 exclusion list lines next to sqlite3's ".import" of the
// same file into the same table.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "core/db/SqlDialect.h"
#include "core/db/TableProviders.h"
#include "jobs/BlacklistFile.h"

namespace {

// The count is checked after each import: an iteration whose import does not report exactly this
// many inserted rows is flagged with an error.
constexpr int kLines = 50000;

// Builds one "number;reason" line per index. The numbers are distinct because of the 1000000
// offset, and the reasons repeat every 97 lines; for example, i = 5 gives "+49301000005;Wunsch des
// Empfängers 5".
QStringList Lines() {
  QStringList lines;
  for (int i = 0; i < kLines; ++i)
    lines << QStringLiteral("+4930%1;Wunsch des Empfängers %2").arg(1000000 + i).arg(i % 97);
  return lines;
}

// Each iteration gets a fresh database in a fresh temporary directory. The timer is paused for
// setup and teardown, so only ImportBlacklistLines is measured.
void BM_ImportBlacklistLines(benchmark::State &state) {
  const QStringList lines = Lines();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    QTemporaryDir dir;
    // Qt keeps connections by name, so each iteration takes a name of its own instead of reusing
    // one that is still registered.
    const QString name = QStringLiteral("bench-%1").arg(n++);
    {
      QSqlDatabase db = DefaultDialect().OpenNew(dir.filePath(QStringLiteral("bl.db")), name, true);
      TBlacklistProvider(db).CreateTable();
      state.ResumeTiming();
      const TBlacklistImport r = ImportBlacklistLines(db, lines);
      state.PauseTiming();
      if (r.Inserted != kLines) state.SkipWithError("not every line imported");
      // The inner scope ends here so that no QSqlDatabase handle is left when removeDatabase runs;
      // otherwise Qt warns that the connection is still in use.
      db.close();
    }
    QSqlDatabase::removeDatabase(name);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_ImportBlacklistLines)->Unit(benchmark::kMillisecond)->UseRealTime();

// The CSV file is written once. Each iteration starts sqlite3 on a new database file, so the table
// it creates never already exists. The file is loaded into a side table and then copied into
// QZPBLIST, which assigns BlId through autoincrement.
void BM_Sqlite3Import(benchmark::State &state) {
  QTemporaryDir dir;
  const QString csv = dir.filePath(QStringLiteral("bl.csv"));
  {
    QFile f(csv);
    f.open(QIODevice::WriteOnly);
    f.write(Lines().join(QLatin1Char('\n')).toUtf8() + '\n');
  }
  int n = 0;
  for (auto _ : state) {
    const QString db = dir.filePath(QStringLiteral("s%1.db").arg(n++));
    QProcess p;
    p.start(
        QStringLiteral("sqlite3"),
        {db,
         QStringLiteral("create table QZPBLIST (BlId integer primary key autoincrement, "
                        "BlFax varchar(100), BlGrund varchar(40))"),
         QStringLiteral(".separator ;"), QStringLiteral(".import --skip 0 %1 QZPBLIST_in").arg(csv),
         QStringLiteral("insert into QZPBLIST (BlFax, BlGrund) select * from QZPBLIST_in")});
    // Waits at most 120 s. A timeout or a non-zero exit code ends the whole benchmark, not just
    // this iteration.
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
      state.SkipWithError("sqlite3 failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_Sqlite3Import)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Qt SQL loads its driver plugins only when a QCoreApplication instance exists, so the instance is
// created before any benchmark runs.
int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
