// Loading a journal of 100,000 lines against an address book of 100,000
// recipients, every line's recipient found by its record id. Timed next to
// the sqlite3 shell importing the same lines as tab-separated text and
// joining them to the address book by record id; the counter "ratio" of
// the load is its time over the shell's.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QTemporaryDir>

#include <memory>

#include "core/db/TableProviders.h"
#include "core/dmQZPMain.h"
#include "foundation/MsgBox.h"
#include "foundation/ini/QZIniFile.h"
#include "jobs/JournalFile.h"

using namespace Qt::StringLiterals;

namespace {

// Both the address book and the journal hold this many entries, and the check in BM_LoadJournal
// expects the last loaded line to carry the record id kLines.
constexpr int kLines = 100000;
// BM_Sqlite3ImportAndJoin writes this and BM_LoadJournal reads it. It keeps its zero start value
// when the shell benchmark did not run first, and then no ratio is reported.
double g_shellSeconds = 0;

// argc and argv are static because QCoreApplication keeps references to them for as long as it
// lives. The application is made once and never deleted.
void EnsureApplication() {
  static int argc = 1;
  static char name[] = "bench_journal_load";
  static char *argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

struct TFixture {
  QTemporaryDir root;
  std::unique_ptr<TdmQZPMainData> data;
  QString spr, tsv;
};

// The address book and the two forms of the journal, made once.
TFixture &Fixture() {
  // The static lambda builds the fixture on the first call only. MEROWIN_ROOT is set and the
  // message box hook answers IDOK before the main data object is made, so both are in place for
  // everything that object does.
  static TFixture f = [] {
    TFixture x;
    qputenv("MEROWIN_ROOT", x.root.path().toUtf8());
    MsgBoxHook = [](int, const QString &) { return IDOK; };
    x.data = std::make_unique<TdmQZPMainData>();
    x.data->TestUpdateOpenDatabase();
    QSqlDatabase &db = x.data->QZPConnection();
    // All 100,000 inserts commit as one transaction.
    db.transaction();
    TEmpfaengerProvider p(db);
    TEmpfaengerProvider::TTexts texts;
    for (int i = 0; i < kLines; ++i) {
      // The recipient text is the same string the journal lines carry, for example "+49 30
      // 1000000" for i = 0.
      texts[1] = u"+49 30 %1"_s.arg(1000000 + i);
      texts[6] = u"Name%1"_s.arg(i);
      texts[7] = u"Vorname"_s;
      p.Insert(1, texts);
    }
    db.commit();
    x.spr = x.root.path() + u"/bench.spr"_s;
    x.tsv = x.root.path() + u"/bench.tsv"_s;
    QFile spr(x.spr), tsv(x.tsv);
    spr.open(QIODevice::WriteOnly);
    tsv.open(QIODevice::WriteOnly);
    for (int i = 0; i < kLines; ++i) {
      const QByteArray to = "+49 30 " + QByteArray::number(1000000 + i);
      const QByteArray id = QByteArray::number(i + 1);
      // The fields of a journal line are separated by NUL, with an empty field between result and
      // date, and the line ends in CRLF. The id is eight zero-padded hex digits, so i = 9 gives id
      // 10 as "0000000a". The TSV line holds the same values with the id in decimal and no empty
      // field.
      spr.write(to + '\0' + QByteArray::number(i + 1, 16).rightJustified(8, '0') + '\0' +
                "OK: 4711" + '\0' + '\0' + "13.12.26" + '\0' + "10:00:00" + '\0' + "42\r\n");
      tsv.write(to + '\t' + id + "\tOK: 4711\t13.12.26\t10:00:00\t42\n");
    }
    return x;
  }();
  return f;
}

void BM_Sqlite3ImportAndJoin(benchmark::State &state) {
  EnsureApplication();
  TFixture &f = Fixture();
  const QString db = f.data->IniFile()->GetQZPDatabase();
  // The address book is attached read-only through a URI filename, so the shell cannot change it.
  const QByteArray script =
      "ATTACH 'file:" + db.toUtf8() +
      "?mode=ro' AS c;\n"
      "CREATE TEMP TABLE j(rcpt TEXT, id INTEGER, result TEXT, d TEXT, t TEXT, "
      "dur INTEGER);\n"
      ".mode tabs\n.import " +
      f.tsv.toUtf8() +
      " j\n"
      "SELECT j.rcpt, j.id, k.KdName, k.KdVorname, j.result, j.d, j.t, j.dur "
      "FROM j LEFT JOIN c.QZPKUNDEN k ON k.KdId = j.id;\n";
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    QProcess shell;
    // Standard output goes to the null device, so the join's result rows are neither kept nor
    // waited on through a pipe.
    shell.setStandardOutputFile(QProcess::nullDevice());
    shell.start(u"sqlite3"_s, {u"-cmd"_s, u".open :memory:"_s});
    shell.write(script);
    shell.closeWriteChannel();
    // The shell gets at most 120 s. On a timeout or a nonzero exit, its error text becomes the
    // skip message, and the time is still recorded.
    if (!shell.waitForFinished(120000) || shell.exitCode() != 0)
      state.SkipWithError(shell.readAllStandardError().constData());
    g_shellSeconds = double(t.nsecsElapsed()) / 1e9;
    state.SetIterationTime(g_shellSeconds);
  }
}

void BM_LoadJournal(benchmark::State &state) {
  EnsureApplication();
  TFixture &f = Fixture();
  TEmpfaengerProvider provider(f.data->QZPConnection());
  // Only the last iteration's time reaches the ratio.
  double seconds = 0;
  for (auto _ : state) {
    TClientDataSet ds;
    QElapsedTimer t;
    t.start();
    LoadJournalFile(ds, f.spr, 2026, ProviderLookup(provider), 1);
    seconds = double(t.nsecsElapsed()) / 1e9;
    state.SetIterationTime(seconds);
    if (ds.Records.size() != kLines || ds.Records.last().value(jfPrKdId).toInt() != kLines)
      state.SkipWithError("not every line was read and found");
  }
  if (g_shellSeconds > 0) state.counters["ratio"] = seconds / g_shellSeconds;
}

// With UseManualTime, the reported time is the values passed to SetIterationTime, three iterations
// each. This benchmark is registered first so that g_shellSeconds is set before the load runs.
BENCHMARK(BM_Sqlite3ImportAndJoin)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadJournal)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
