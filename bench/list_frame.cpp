// The list frame with 100,000 recipients: opening the list until its first
// rows are painted, scrolling it through to the last row, and restoring a
// tree state with 50,000 selected rows after a reload. Each is timed next to
// a plain SQLite query that reads the same rows; the counter "ratio" is the
// list's time over the query's.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <memory>

#include "foundation/lists/FrameStringTree.h"
#include "foundation/lists/TreeState.h"

using namespace Qt::StringLiterals;

namespace {

constexpr int kRows = 100000;
const QString kConnection = u"bench_list"_s;
const QString kSelect =
    u"SELECT id, name, firstname, fax, mail, city FROM recipients ORDER BY id"_s;

void EnsureApplication() {
  static int argc = 1;
  static char name[] = "bench_list_frame";
  static char *argv[] = {name, nullptr};
  if (QCoreApplication::instance()) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  new QApplication(argc, argv);
}

// A database of kRows recipients, made once.
QSqlDatabase &Database() {
  static QTemporaryDir dir;
  static QSqlDatabase db = [] {
    QSqlDatabase d = QSqlDatabase::addDatabase(u"QSQLITE"_s, kConnection);
    d.setDatabaseName(dir.filePath(u"recipients.db"_s));
    d.open();
    QSqlQuery q(d);
    q.exec(
        u"CREATE TABLE recipients (id INTEGER PRIMARY KEY, name TEXT, firstname TEXT, "
        u"fax TEXT, mail TEXT, city TEXT)"_s);
    d.transaction();
    q.prepare(u"INSERT INTO recipients VALUES (?, ?, ?, ?, ?, ?)"_s);
    for (int i = 1; i <= kRows; ++i) {
      q.addBindValue(i);
      q.addBindValue(u"Müller-%1"_s.arg(i));
      q.addBindValue(u"Jürgen"_s);
      q.addBindValue(u"+49 30 %1"_s.arg(1000000 + i));
      q.addBindValue(u"empfaenger%1@example.de"_s.arg(i));
      q.addBindValue(u"Köln"_s);
      q.exec();
    }
    d.commit();
    return d;
  }();
  return db;
}

// The plain query: every row read, every value taken.
double PlainQuerySeconds() {
  QElapsedTimer timer;
  timer.start();
  QSqlQuery q(Database());
  q.setForwardOnly(true);
  q.exec(kSelect);
  qint64 sum = 0;
  while (q.next()) {
    sum += q.value(0).toInt();
    for (int c = 1; c < 6; ++c) sum += q.value(c).toString().size();
  }
  benchmark::DoNotOptimize(sum);
  return timer.nsecsElapsed() / 1e9;
}

struct TRecipientData {
  qint32 Id;
};

// A recipient list as the program's lists are built: the query runs in
// LoadTree and hands its rows to the tree as the view asks for them.
class TRecipientFrame : public TFrameStringTree {
 public:
  TRecipientFrame() {
    vstStringTree->SetNodeDataSize(sizeof(TRecipientData));
    vstStringTree->SetColumns(
        {{u"Nr"_s}, {u"Name"_s}, {u"Vorname"_s}, {u"Fax"_s}, {u"E-Mail"_s}, {u"Ort"_s}});
  }
  int painted = 0;

 protected:
  void LoadTree() override {
    vstStringTree->Clear();
    auto query = std::make_shared<QSqlQuery>(Database());
    query->setForwardOnly(true);
    query->exec(kSelect);
    TVirtualStringTree *tree = vstStringTree;
    tree->Model()->SetRowSource([query, tree](int count) {
      for (int i = 0; i < count; ++i) {
        if (!query->next()) return false;
        QStringList texts;
        texts.reserve(6);
        for (int c = 0; c < 6; ++c) texts << query->value(c).toString();
        tree->AddChild(nullptr, TRecipientData{query->value(0).toInt()}, texts);
      }
      return true;
    });
  }
};

void Paint(QWidget *w) {
  w->repaint();
  QApplication::processEvents();
}

}  // namespace

// Milliseconds per page of Page Down over `pages` pages.
double PageDownMs(TVirtualStringTree *tree, int pages) {
  QElapsedTimer timer;
  timer.start();
  for (int i = 0; i < pages; ++i) {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
    QApplication::sendEvent(tree, &key);
    Paint(tree->viewport());
  }
  return timer.nsecsElapsed() / 1e6 / pages;
}

static void BM_List100k_OpenAndScroll(benchmark::State &state) {
  EnsureApplication();
  Database();
  for (auto _ : state) {
    const double plain = PlainQuerySeconds();
    TRecipientFrame frame;
    frame.resize(900, 600);
    frame.show();
    QApplication::processEvents();
    TVirtualStringTree *tree = frame.vstStringTree;

    // Opening: the query runs and the first page is painted.
    QElapsedTimer timer;
    timer.start();
    frame.SetActive(true);
    Paint(tree->viewport());
    const double open = timer.nsecsElapsed() / 1e9;
    const int rowsAfterOpen = tree->RootNodeCount();
    tree->SetFocusedNode(tree->GetFirst());
    const double pageAtStart = PageDownMs(tree, 50);

    // End: to the last of the 100,000 rows, painted.
    timer.restart();
    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
    QApplication::sendEvent(tree, &end);
    Paint(tree->viewport());
    const double toEnd = timer.nsecsElapsed() / 1e9;
    if (tree->RootNodeCount() != kRows) state.SkipWithError("rows missing");
    tree->SetFocusedNode(tree->Model()->TopLevel(kRows / 2));
    const double pageInTheMiddle = PageDownMs(tree, 50);

    state.SetIterationTime(open + toEnd);
    state.counters["plain_query_ms"] = plain * 1e3;
    state.counters["open_ms"] = open * 1e3;
    state.counters["rows_after_open"] = rowsAfterOpen;
    state.counters["end_ms"] = toEnd * 1e3;
    state.counters["page_first_ms"] = pageAtStart;
    state.counters["page_full_ms"] = pageInTheMiddle;
    state.counters["open_ratio"] = open / plain;
    state.counters["ratio"] = (open + toEnd) / plain;
  }
}
BENCHMARK(BM_List100k_OpenAndScroll)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// 50,000 selected rows in runs of state.range(0) rows (1: every other row,
// the most fragmented selection).
static void BM_List100k_Restore50kSelected(benchmark::State &state) {
  EnsureApplication();
  Database();
  const int run = int(state.range(0));
  for (auto _ : state) {
    const double plain = PlainQuerySeconds();
    TRecipientFrame frame;
    frame.resize(900, 600);
    frame.show();
    frame.SetActive(true);
    TVirtualStringTree *tree = frame.vstStringTree;
    tree->Model()->FetchAll();
    std::vector<TTreeNode *> nodes;
    for (int i = 0; i < kRows; ++i)
      if ((i / run) % 2 == 0) nodes.push_back(tree->Model()->TopLevel(i));
    tree->SelectNodes(nodes);
    tree->SetFocusedNode(tree->Model()->TopLevel(kRows - 2));
    TTreeStateList list;
    SaveTreeState(list, tree);

    // The reload: the list is emptied and the query runs again.
    QElapsedTimer timer;
    timer.start();
    frame.ReloadTree();
    const double reload = timer.nsecsElapsed() / 1e9;
    RestoreTreeState(list, tree);
    const double restored = timer.nsecsElapsed() / 1e9;
    Paint(tree->viewport());
    const double total = timer.nsecsElapsed() / 1e9;
    if (tree->SelectedCount() != int(nodes.size())) state.SkipWithError("selection not restored");

    state.SetIterationTime(total);
    state.counters["plain_query_ms"] = plain * 1e3;
    state.counters["reload_ms"] = reload * 1e3;
    state.counters["restore_ms"] = (restored - reload) * 1e3;
    state.counters["paint_ms"] = (total - restored) * 1e3;
    state.counters["ratio"] = total / plain;
  }
}
BENCHMARK(BM_List100k_Restore50kSelected)
    ->Arg(1)
    ->Arg(100)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
