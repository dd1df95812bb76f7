// The recipient list with 100,000 recipients in 20 groups: reloading one
// group with its four counters, and a search over the 23 searched columns.
// Each is timed next to the sqlite3 shell running the same statements on
// the same file with the database's collation loaded; the counter "ratio"
// of the shell runs is the list's time over the shell's.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QSqlDatabase>
#include <QTemporaryDir>

#include <memory>

#include "core/dmQZPMain.h"
#include "foundation/MsgBox.h"
#include "foundation/ini/QZIniFile.h"
#include "jobs/fmeEmpfaenger.h"

using namespace Qt::StringLiterals;

namespace {

constexpr int kRecipients = 100000;
constexpr int kGroups = 20;
// Matches one name in six of the generated names; see the name table below.
const QString kSearch = u"Meier"_s;

void EnsureApplication() {
  // Static, because QApplication keeps referring to argc and argv for its whole lifetime.
  static int argc = 1;
  static char name[] = "bench_recipient_list";
  static char *argv[] = {name, nullptr};
  // Only the first call creates the application; later benchmarks reuse it.
  if (QCoreApplication::instance()) return;
  // Widgets need a platform even without a display; offscreen is used unless one is already
  // chosen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  new QApplication(argc, argv);
}

TdmQZPMainData &MainData() {
  // Function-local statics build the database once, on the first benchmark that asks for it, and
  // every later benchmark shares it.
  static QTemporaryDir root;
  static std::unique_ptr<TdmQZPMainData> data = [] {
    qputenv("MEROWIN_ROOT", root.path().toUtf8());
    // Any message box during setup is answered with IDOK, so nothing waits for a user.
    MsgBoxHook = [](int, const QString &) { return IDOK; };
    auto d = std::make_unique<TdmQZPMainData>();
    d->TestUpdateOpenDatabase();
    QSqlDatabase &db = d->QZPConnection();
    db.transaction();
    TGruppenProvider g(db);
    // Names are zero-padded to two digits: Gruppe 00 to Gruppe 19.
    for (int i = 0; i < kGroups; ++i) g.InsertNew(u"Gruppe %1"_s.arg(i, 2, 10, QChar(u'0')));
    TEmpfaengerProvider p(db);
    const char *names[] = {"Müller", "Schmidt", "Meier", "O'Brien", "Weber", "García"};
    for (int i = 0; i < kRecipients; ++i) {
      TEmpfaengerProvider::TTexts t;
      t[0] = QString::number(i);
      // Fax is empty for every third recipient (i % 3 == 0), SMS for every fourth and mail for
      // every fifth, so the four counters come out different.
      t[1] = i % 3 ? u"0221 %1"_s.arg(i) : QString();
      t[2] = i % 4 ? u"0171 %1"_s.arg(i) : QString();
      t[3] = i % 5 ? u"r%1@example.com"_s.arg(i) : QString();
      // A name from the table plus i % 97: i = 2 gives Meier2, so Meier appears in one recipient
      // of six.
      t[6] = QString::fromUtf8(names[i % 6]) + QString::number(i % 97);
      t[12] = u"Köln"_s;
      // Groups are filled round-robin, 5,000 each: i = 0 goes to 1, i = 19 to 20, i = 20 to 1
      // again.
      p.Insert(1 + i % kGroups, t);
    }
    db.commit();
    return d;
  }();
  return *data;
}

QString CollationExtension() {
  const QString env = qEnvironmentVariable("MEROWIN_SQLITE_COLLATION");
  // The environment variable overrides the default path next to the test binaries.
  if (!env.isEmpty()) return env;
  return QCoreApplication::applicationDirPath() + u"/../tests/test_core_sqlite_collation.so"_s;
}

// The statements the list runs for one reload.
QString GroupStatements() {
  return u"select KdId from QZPKUNDEN where (KdGrId=7) order by KdGrId ASC;"
         u"select count(*) from QZPKUNDEN where ( KdGrId=7 );"
         u"select count(*) from QZPKUNDEN where (KdFax <> '' ) and ( KdGrId=7 );"
         u"select count(*) from QZPKUNDEN where (KdSMS <> '' ) and ( KdGrId=7 );"
         u"select count(*) from QZPKUNDEN where (KdeMail <> '' ) and ( KdGrId=7 );"_s;
}

QString SearchStatement() {
  QStringList terms;
  for (const char *c : {"KdNr",   "KdFax",     "KdSMS",        "KdeMail",   "KdTelefon", "KdAnrede",
                        "KdName", "KdVorname", "KdNameZusatz", "KdSTRASSE", "KdLKZ",     "KdPLZ",
                        "KdOrt",  "Feld1",     "Feld2",        "Feld3",     "Feld4",     "Feld5",
                        "Feld6",  "Feld7",     "Feld8",        "Feld9",     "Feld10"})
    terms << u"(%1 like '%%2%')"_s.arg(QLatin1String(c), kSearch);
  return u"select KdId from QZPKUNDEN where ("_s + terms.join(u" or "_s) +
         u") order by KdGrId ASC;"_s;
}

// Mean list times passed on to the shell benchmarks registered after them; if a list benchmark
// didn't run, its value stays 0 and no ratio is reported.
double gListGroup = 0, gListSearch = 0;

void RunList(benchmark::State &state, bool search) {
  EnsureApplication();
  TdmQZPMainData &data = MainData();
  // The frame is built and set up once; only LoadTree is timed.
  TFrameEmpfaenger frame(nullptr, data.IniFile());
  frame.Initialize(&data.QZPConnection());
  // The search runs over Alle with the filter text, the reload over Gruppe 06 with an empty
  // filter.
  frame.SetSelectedGroupname(search ? u"Alle"_s : u"Gruppe 06"_s);
  frame.edSearchFilter->setText(search ? kSearch : QString());
  double total = 0;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    frame.LoadTree();
    const double s = double(t.nsecsElapsed()) / 1e9;
    state.SetIterationTime(s);
    total += s;
    // An empty tree means nothing was found, which makes the timing meaningless.
    if (frame.vstStringTree->RootNodeCount() == 0) state.SkipWithError("nothing found");
  }
  (search ? gListSearch : gListGroup) = total / double(state.iterations());
}

void RunShell(benchmark::State &state, const QString &sql, double list) {
  EnsureApplication();
  TdmQZPMainData &data = MainData();
  const QString file = data.IniFile()->GetQZPDatabase();
  const QString extension = CollationExtension();
  // Without the collation extension the statements can't run as the list runs them, so the
  // benchmark is skipped.
  if (!QFileInfo::exists(extension)) {
    state.SkipWithError("the collation extension is not built (target test_core)");
    return;
  }
  double total = 0;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    // A new sqlite3 process each iteration, so the time includes starting it, opening the file and
    // loading the extension.
    QProcess shell;
    shell.setStandardOutputFile(QProcess::nullDevice());
    // -cmd runs .load before the SQL given as the last argument, and -readonly leaves the shared
    // database unchanged.
    shell.start(u"sqlite3"_s, {u"-readonly"_s, u"-cmd"_s, u".load "_s + extension, file, sql});
    if (!shell.waitForFinished(60000) || shell.exitCode() != 0)
      state.SkipWithError("sqlite3 failed");
    const double s = double(t.nsecsElapsed()) / 1e9;
    state.SetIterationTime(s);
    total += s;
  }
  // Ratio is list time over shell time: 0.2 s against 0.1 s gives 2.
  if (list > 0) state.counters["ratio"] = list / (total / double(state.iterations()));
}

void BM_ReloadGroupWithCounters(benchmark::State &state) {
  RunList(state, false);
}
void BM_ReloadGroupWithCounters_Sqlite3Shell(benchmark::State &state) {
  RunShell(state, GroupStatements(), gListGroup);
}
void BM_Search23Columns(benchmark::State &state) {
  RunList(state, true);
}
void BM_Search23Columns_Sqlite3Shell(benchmark::State &state) {
  RunShell(state, SearchStatement(), gListSearch);
}

BENCHMARK(BM_ReloadGroupWithCounters)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_ReloadGroupWithCounters_Sqlite3Shell)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_Search23Columns)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Search23Columns_Sqlite3Shell)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
