// The status window of a short import on a private Xvfb display (the xcb
// platform, as the user's desktop paints it) under a window manager that
// maps windows as a desktop's does, a while after they asked for it: when
// the import's first record is done, the window must already show its
// title, text and Abort button on the screen, not an empty frame.
#include <gtest/gtest.h>

#include <poll.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "foundation/Status.h"
#include "foundation/forms/FormStyle.h"
#include "foundation/forms/QZStatus.h"
#include "jobs/ImportRun.h"
#include "jobs/import/DelimiterTable.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

constexpr char kStatusShotDir[] = "MEROWIN_STATUS_SHOTS";

// The least a window manager does, on its own connection and thread: it
// takes the map and configure requests of the top-level windows and grants
// them, a map only after the pause a desktop's manager takes to frame and
// place a window. A window's first paint comes with its first expose,
// which follows that map.
class TLateMappingWindowManager {
 public:
  TLateMappingWindowManager(const QString &display, std::chrono::milliseconds pause)
      : FPause(pause) {
    FConnection = xcb_connect(display.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(FConnection)) return;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    xcb_generic_error_t *error = xcb_request_check(
        FConnection, xcb_change_window_attributes_checked(FConnection, screen->root,
                                                          XCB_CW_EVENT_MASK, &mask));
    if (error) {
      std::free(error);
      return;
    }
    FThread = std::thread([this] { Run(); });
  }
  ~TLateMappingWindowManager() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    if (FConnection) xcb_disconnect(FConnection);
  }
  bool Running() const { return FThread.joinable(); }

 private:
  void Run() {
    pollfd fd{xcb_get_file_descriptor(FConnection), POLLIN, 0};
    while (!FStop) {
      xcb_generic_event_t *event = xcb_poll_for_event(FConnection);
      if (!event) {
        if (xcb_connection_has_error(FConnection)) return;
        poll(&fd, 1, 50);
        continue;
      }
      switch (event->response_type & 0x7f) {
        case XCB_MAP_REQUEST: {
          const auto *map = reinterpret_cast<xcb_map_request_event_t *>(event);
          std::this_thread::sleep_for(FPause);
          xcb_map_window(FConnection, map->window);
          break;
        }
        case XCB_CONFIGURE_REQUEST: {
          const auto *c = reinterpret_cast<xcb_configure_request_event_t *>(event);
          uint32_t values[7];
          int n = 0;
          if (c->value_mask & XCB_CONFIG_WINDOW_X) values[n++] = uint32_t(c->x);
          if (c->value_mask & XCB_CONFIG_WINDOW_Y) values[n++] = uint32_t(c->y);
          if (c->value_mask & XCB_CONFIG_WINDOW_WIDTH) values[n++] = c->width;
          if (c->value_mask & XCB_CONFIG_WINDOW_HEIGHT) values[n++] = c->height;
          if (c->value_mask & XCB_CONFIG_WINDOW_BORDER_WIDTH) values[n++] = c->border_width;
          if (c->value_mask & XCB_CONFIG_WINDOW_SIBLING) values[n++] = c->sibling;
          if (c->value_mask & XCB_CONFIG_WINDOW_STACK_MODE) values[n++] = c->stack_mode;
          xcb_configure_window(FConnection, c->window, c->value_mask, values);
          break;
        }
        default:
          break;
      }
      std::free(event);
      xcb_flush(FConnection);
    }
  }

  xcb_connection_t *FConnection = nullptr;
  std::chrono::milliseconds FPause;
  std::atomic<bool> FStop = false;
  std::thread FThread;
};

// Passes every call on to the real window and takes what the screen shows
// of it at the import's first step (before the step's messages are
// processed) and at its close.
class TStatusOnScreen final : public IStatus {
 public:
  TStatusOnScreen(TfrmQZStatus *window, QString dir) : FWindow(window), FDir(std::move(dir)) {}
  void SetTitle(const QString &title) override { FWindow->SetTitle(title); }
  void SetMessage(const QString &message) override { FWindow->SetMessage(message); }
  void InitProgress(int min, int max) override { FWindow->InitProgress(min, max); }
  void InitAbort(bool abortable, TStatusAbortHandler handler) override {
    FWindow->InitAbort(abortable, std::move(handler));
  }
  void IncProgress(int step) override {
    if (FSteps++ == 0) Take(u"first-step"_s);
    FWindow->IncProgress(step);
  }
  void SetProgress(int value) override { FWindow->SetProgress(value); }
  bool Aborted() override { return FWindow->Aborted(); }
  void SetLanguage(int language) override { FWindow->SetLanguage(language); }
  void SetTopMost() override { FWindow->SetTopMost(); }
  void Show() override { FWindow->Show(); }
  void Close() override {
    Take(u"close"_s);
    FWindow->Close();
  }
  void Free() override {
    FWindow->Free();
    delete this;
  }

 private:
  void Take(const QString &name) {
    const QPixmap shot = testsupport::GrabFromScreen(*FWindow);
    shot.save(QDir(FDir).filePath(u"status-"_s + name + u".png"_s), "PNG");
    std::printf("%s %dx%d steps %d\n", qPrintable(name), shot.width(), shot.height(), FSteps);
  }
  TfrmQZStatus *FWindow;
  QString FDir;
  int FSteps = 0;
};

TEST_CHILD_ROUTINE(ShortImportStatusWindow) {
  const QString dir = qEnvironmentVariable(kStatusShotDir);
  if (dir.isEmpty()) return 5;
  ApplyVisualStyle(*qApp);
  StatusFactory = [dir]() -> IStatus * {
    return new TStatusOnScreen(new TfrmQZStatus(nullptr), dir);
  };
  // 150 records: a short import, above the threshold of the window.
  QByteArray csv = "Name;Fax\n";
  for (int i = 0; i < 150; ++i) csv += "Kunde " + QByteArray::number(i) + ";030" +
                                       QByteArray::number(1000000 + i) + "\n";
  const QString file = QDir(dir).filePath(u"kunden.csv"_s);
  testsupport::WriteAll(file, csv);
  TDelimiterTable source;
  source.Filename = file;
  source.Delimiter = u';';
  source.HeaderLine = 1;
  source.FirstDataLine = 2;
  source.Open();
  TImportAssignments rows = BuildAssignmentRows(nullptr);
  for (TImportAssignment &row : rows)
    if (row.Target == u"KdFax"_s) row.SourceColumn = u"Fax"_s;
  const TImportCounters counters = RunImport(source, rows, {}, nullptr, 1);
  StatusFactory = nullptr;
  return counters.Processed == 150 ? 0 : 6;
}

TEST(ImportStatusWindow, AShortImportsWindowIsPaintedBeforeTheWorkGoesOn) {
  if (!testsupport::HaveProgram(u"Xvfb"_s))
    GTEST_SKIP() << "Xvfb is not installed (package xvfb, tools/bootstrap)";
  const QString dir = QDir(testsupport::TestRoot()).filePath(u"status-window"_s);
  QDir(dir).removeRecursively();
  ASSERT_TRUE(QDir().mkpath(dir));
  testsupport::TXvfb xvfb(u"1024x768x24"_s);
  ASSERT_FALSE(xvfb.Display().isEmpty()) << "Xvfb did not start";
  const TLateMappingWindowManager manager(xvfb.Display(), std::chrono::milliseconds(250));
  ASSERT_TRUE(manager.Running()) << "the window manager did not start";
  const testsupport::TChildRun run = testsupport::RunChildOnDisplay(
      u"ShortImportStatusWindow"_s, xvfb.Display(), {{QString::fromLatin1(kStatusShotDir), dir}},
      120000);
  ASSERT_TRUE(run.Finished) << "the import process did not end";
  ASSERT_EQ(run.ExitCode, 0) << run.Output.toStdString();

  for (const QString &name : {u"first-step"_s, u"close"_s}) {
    SCOPED_TRACE(name.toStdString());
    const QImage image(QDir(dir).filePath(u"status-"_s + name + u".png"_s));
    ASSERT_FALSE(image.isNull()) << run.Output.toStdString();
    // Drawn: the panels, the white message panel with its bold text, the
    // button; an unpainted window is one colour or the screen's pattern.
    QString why;
    EXPECT_TRUE(testsupport::NotBlank(image, &why, 16, 1)) << why.toStdString();
    const testsupport::TColourCounts colours = testsupport::CountColours(image);
    EXPECT_GT(colours.Counts.value(0xffffff), 320 * 110 / 2) << "no white message panel";
    EXPECT_GT(colours.Counts.value(VelmoraColors().Panel.rgb() & 0xffffff), 1000)
        << "no panel colour";
  }
}

}  // namespace
