// The job list with 50,000 jobs: loading the list and selecting all rows,
// whose enabling of the actions walks every selected row. Timed next to the
// sqlite3 shell reading the same rows of the same file; the counter "ratio"
// is the list's time over the shell's.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlDatabase>
#include <QTemporaryDir>

#include <memory>

#include "core/dmQZPMain.h"
#include "foundation/MsgBox.h"
#include "foundation/ini/QZIniFile.h"
#include "jobs/fmeAuftraege.h"

using namespace Qt::StringLiterals;

namespace {

constexpr int kJobs = 50000;

void EnsureApplication() {
  static int argc = 1;
  static char name[] = "bench_job_list";
  static char *argv[] = {name, nullptr};
  if (QCoreApplication::instance()) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  new QApplication(argc, argv);
}

// The program's data module on a client database of kJobs jobs, made once:
// active jobs started two days ago and finished ones without a journal, so
// status and delete stay allowed and the enabling looks at every row.
TdmQZPMainData &MainData() {
  static QTemporaryDir root;
  static std::unique_ptr<TdmQZPMainData> data = [] {
    qputenv("MEROWIN_ROOT", root.path().toUtf8());
    MsgBoxHook = [](int, const QString &) { return IDOK; };
    auto d = std::make_unique<TdmQZPMainData>();
    d->TestUpdateOpenDatabase();
    QSqlDatabase &db = d->QZPConnection();
    db.transaction();
    TAuftragProvider p(db);
    const QDateTime start = QDateTime::currentDateTime().addDays(-2);
    for (int i = 0; i < kJobs; ++i)
      p.Insert(QString::number(100000 + i), u"%1"_s.arg(10000000 + i), start, u"Rundschreiben"_s,
               {}, 2, 100, 4096, i % 2 ? 0 : 1, 0, i % 3);
    db.commit();
    return d;
  }();
  return *data;
}

void BM_LoadAndSelectAll(benchmark::State &state) {
  EnsureApplication();
  TdmQZPMainData &data = MainData();
  TFrameAuftraege frame(nullptr, data.IniFile());
  frame.Initialize(&data.QZPConnection());
  frame.resize(900, 600);
  frame.show();
  QCoreApplication::processEvents();
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    frame.LoadTree();
    frame.vstStringTree->Model()->FetchAll();
    // The selection change enables the actions (walking every row).
    frame.vstStringTree->selectAll();
    QCoreApplication::processEvents();
    state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    if (!frame.acStatus->isEnabled() || frame.vstStringTree->SelectedCount() != kJobs)
      state.SkipWithError("not every row was selected and allowed");
    frame.vstStringTree->clearSelection();
    QCoreApplication::processEvents();
  }
}

void BM_Sqlite3Shell(benchmark::State &state) {
  EnsureApplication();
  TdmQZPMainData &data = MainData();
  const QString file = data.IniFile()->GetQZPDatabase();
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    QProcess shell;
    shell.setStandardOutputFile(QProcess::nullDevice());
    shell.start(u"sqlite3"_s,
                {u"-readonly"_s, file,
                 u"select AuId, AuVerwModus, AuStatus, AuADatum, AuTitel from QZPAUFTRAG"_s});
    if (!shell.waitForFinished(60000) || shell.exitCode() != 0)
      state.SkipWithError("sqlite3 failed");
    state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
  }
}

BENCHMARK(BM_LoadAndSelectAll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Sqlite3Shell)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
