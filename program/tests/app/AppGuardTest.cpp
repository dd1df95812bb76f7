// The program's application object itself: an exception thrown by an event
// handler reaches the error box through notify, and the loop runs on.
// Its own executable, since a process has one application object.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <stdexcept>

#include "core/dmQZPMain.h"
#include "foundation/MsgBox.h"
#include "program/MerowinApplication.h"

using namespace Qt::StringLiterals;

namespace {

// Throws from its event handler.
class Thrower : public QObject {
 public:
  int handled = 0;

 protected:
  bool event(QEvent *e) override {
    if (e->type() == QEvent::User) {
      ++handled;
      throw std::runtime_error("Fehler im Ereignis");
    }
    return QObject::event(e);
  }
};

TEST(ApplicationObject, ExceptionOfAnEventHandlerIsShownAndTheLoopRunsOn) {
  auto mainData = std::make_unique<TdmQZPMainData>();
  // After the data module, which installs the program's own boxes.
  QList<QString> boxes;
  MsgBoxHook = [&](int flags, const QString &text) {
    EXPECT_EQ(flags, MB_ICONERROR);
    boxes << text;
    return IDOK;
  };
  OnApplicationException = [&](QObject *sender, const std::exception &e) {
    mainData->AppException(sender, e);
  };
  Thrower thrower;
  bool later = false;
  QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
  QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
  QTimer::singleShot(0, [&] {
    later = true;
    QCoreApplication::quit();
  });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  guard.start(10000);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_TRUE(later);
  EXPECT_EQ(thrower.handled, 2);
  EXPECT_EQ(boxes, (QList<QString>{u"Fehler im Ereignis"_s, u"Fehler im Ereignis"_s}));
  OnApplicationException = nullptr;
  MsgBoxHook = nullptr;
  MsgBoxDontShowAgainHook = nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir root;
  if (!root.isValid()) return 2;
  qputenv("MEROWIN_ROOT", root.path().toUtf8());
  ::testing::InitGoogleTest(&argc, argv);
  TMerowinApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
