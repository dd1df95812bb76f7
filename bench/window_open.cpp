// How long the user waits for two windows: the fax job wizard and the
// journal window of a job of four lines, each from its creation until it
// is shown and its after-show steps have run (offscreen). Beside the wizard
// the SANE device listing is timed on its own, with the machine's SANE
// configuration as a user has it (every installed backend asked): the
// wizard used to wait for it before it opened and now lists on a thread of
// its own, so the counter "listing_ms" shows what the user no longer waits
// for. "devices" counts the scanners found.
#include <benchmark/benchmark.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

#include "core/db/TableProviders.h"
#include "core/dmQZPMain.h"
#include "foundation/MsgBox.h"
#include "foundation/Status.h"
#include "foundation/ini/QZIniFile.h"
#include "imaging/scanner/TwainScanner.h"
#include "jobs/fmFaxPage.h"
#include "jobs/fmNewJob.h"
#include "jobs/fmQZPProtokoll.h"
#include "jobs/fmeAuftraege.h"
#include "jobs/fmeProtokoll.h"

using namespace Qt::StringLiterals;

namespace {

void EnsureApplication() {
  static int argc = 1;
  static char name[] = "bench_window_open";
  static char *argv[] = {name, nullptr};
  if (QCoreApplication::instance()) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  new QApplication(argc, argv);
}

struct TFixture {
  QTemporaryDir root;
  std::unique_ptr<TdmQZPMainData> data;
  std::int32_t jobId = 0;
};

// A fresh root with its database and one finished fax job with a journal
// of four lines, two of whose recipients are in the address book.
TFixture &Fixture() {
  static TFixture f = [] {
    TFixture x;
    qputenv("MEROWIN_ROOT", x.root.path().toUtf8());
    MsgBoxHook = [](int, const QString &) { return IDOK; };
    x.data = std::make_unique<TdmQZPMainData>();
    x.data->TestUpdateOpenDatabase();
    TQZIniFile &ini = *x.data->IniFile();
    QDir().mkpath(ini.GetAufVerz());
    QDir().mkpath(ini.GetProtVerz());
    TEmpfaengerProvider recipients(x.data->QZPConnection());
    TEmpfaengerProvider::TTexts texts;
    for (int i = 1; i <= 2; ++i) {
      texts[1] = u"+49 30 100%1"_s.arg(i);
      texts[6] = u"Name%1"_s.arg(i);
      texts[7] = u"Vorname"_s;
      recipients.Insert(1, texts);
    }
    TAuftragProvider jobs(x.data->QZPConnection());
    jobs.Insert(u"4711"_s, u"13122200"_s, QDateTime(QDate(2026, 12, 13), QTime(9, 0)),
                u"Rundschreiben"_s, QDateTime(QDate(2026, 12, 13), QTime(10, 0)), 1, 4, 100, 0, 2,
                0);
    x.jobId = jobs.RecId();
    QFile spr(ini.GetProtVerz() + u"/13122200.spr"_s);
    spr.open(QIODevice::WriteOnly);
    const char *results[] = {"OK: 4711", "* Busy *", "OK: 4712", "* No Answer *"};
    for (int i = 0; i < 4; ++i)
      spr.write("+49 30 100" + QByteArray::number(i + 1) + '\0' +
                QByteArray::number(i + 1, 16).rightJustified(8, '0') + '\0' + results[i] + '\0' +
                '\0' + "13.12.26" + '\0' + "10:0" + QByteArray::number(i) + ":00" + '\0' +
                "42\r\n");
    RegisterFaxPage();
    return x;
  }();
  return f;
}

// Runs the event loop until it has gone idle three times: the after-show
// action (which waits for an idle loop) has run and the window is painted.
void Settle() {
  QEventLoop loop;
  int idle = 0;
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                   &loop, [&] {
                     if (++idle == 3) loop.quit();
                     // Wake the loop again so it can go idle once more.
                     QTimer::singleShot(0, &loop, [] {});
                   });
  loop.exec();
}

void BM_FaxWizardShown(benchmark::State &state) {
  EnsureApplication();
  TFixture &f = Fixture();
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    auto wizard = std::make_unique<TfrmNewJob>(nullptr, f.data->IniFile(), f.data->QZPConnection(),
                                               0, QString());
    wizard->show();
    Settle();
    state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    if (!wizard->isVisible() || !wizard->findChild<TframeFaxbox *>())
      state.SkipWithError("the wizard did not open");
    wizard.reset();
    // The listing it started ends before the next one is timed.
    while (TwainScannerListing()) Settle();
  }
}

void BM_ScannerListing(benchmark::State &state) {
  EnsureApplication();
  Fixture();
  int devices = 0;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    const int result = InitTwainScanner(nullptr, u"Merowin"_s);
    state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    if (result == 1) state.SkipWithError("SANE is not installed");
    devices = TwainScanner ? TwainScanner->Count() : 0;
    // The program lists once per run: each round is a run's first.
    EndSane();
  }
  state.counters["devices"] = devices;
}

void BM_JournalWindowShown(benchmark::State &state) {
  EnsureApplication();
  TFixture &f = Fixture();
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    auto form = std::make_unique<TfrmDispProtokoll>(nullptr, f.data->IniFile(), f.jobId);
    form->FormShow();
    form->show();
    Settle();
    state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    if (form->Journal().Records.size() != 4) state.SkipWithError("not every line was read");
    form->hide();
  }
}

void BM_JournalFromJobList(benchmark::State &state) {
  EnsureApplication();
  TFixture &f = Fixture();
  // As the program runs: long work shows the status window (counted).
  InstallStatusWindowFactory();
  int statusWindows = 0;
  StatusFactory = [base = StatusFactory, &statusWindows]() -> IStatus * {
    ++statusWindows;
    return base();
  };
  TFrameAuftraege list(nullptr, f.data->IniFile());
  list.Initialize(&f.data->QZPConnection());
  list.LoadTree();
  TTreeNode *node = list.vstStringTree->GetFirst();
  if (!node) {
    state.SkipWithError("the job list shows no job");
    StatusFactory = nullptr;
    return;
  }
  list.vstStringTree->SetFocusedNode(node);
  list.vstStringTree->SetSelected(node, true);
  int rows = 0;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    qint64 shown = -1;
    // Once the journal window is the modal window, its after-show steps
    // have run and the loop is idle, the time is taken and it is closed.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto *form = qobject_cast<TfrmDispProtokoll *>(QApplication::activeModalWidget());
      if (!form || shown >= 0 || !form->isVisible()) return;
      poll.stop();
      Settle();
      shown = t.nsecsElapsed();
      rows = int(form->Frame()->vstStringTree->RootNodeCount());
      form->reject();
    });
    poll.start(0);
    list.acDblClick->trigger();
    poll.stop();
    if (shown < 0) {
      state.SkipWithError("the journal window did not open");
      break;
    }
    state.SetIterationTime(double(shown) / 1e9);
  }
  if (rows != 4) state.SkipWithError("not every line was shown");
  state.counters["status_windows"] =
      benchmark::Counter(statusWindows, benchmark::Counter::kAvgIterations);
  StatusFactory = nullptr;
}

BENCHMARK(BM_FaxWizardShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScannerListing)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_JournalWindowShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_JournalFromJobList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
