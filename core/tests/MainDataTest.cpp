// The main data module: the relay of the notification to the forms, the
// end of the program on "QZPTerminate", the message of an unhandled
// exception, and the database of the active client.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <stdexcept>

#include "core/dmQZPMain.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/SystemTools.h"
#include "foundation/forms/VelmoraScaledForm.h"

using namespace Qt::StringLiterals;

namespace {

// A top-level window that notes the notifications it receives, with the
// interface language at the moment each arrived.
class RecordingForm : public QWidget {
 public:
  struct Received {
    quint16 code;
    qint64 parameter;
    std::int32_t language;
  };
  QList<Received> received;

 protected:
  bool event(QEvent *e) override {
    if (e->type() == TWindowMessageEvent::EventType()) {
      const TWindowMessage &m = static_cast<TWindowMessageEvent *>(e)->Message;
      if (m.Msg == NotificationMessage) {
        received.append({quint16(m.WParam), m.LParam, CurrentLanguage});
      }
      return true;
    }
    return QWidget::event(e);
  }
};

void RunLoop(int ms = 50) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

class MainDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedLanguage_ = CurrentLanguage;
    dm_ = std::make_unique<TdmQZPMainData>();
    MsgBoxHook = [this](int flags, const QString &text) {
      boxes_.append({flags, text});
      return IDOK;
    };
  }
  void TearDown() override {
    OnApplicationMessage = nullptr;
    dm_.reset();
    MsgBoxHook = nullptr;
    MsgBoxDontShowAgainHook = nullptr;
    CurrentLanguage = savedLanguage_;
  }

  struct Box {
    int flags;
    QString text;
  };
  std::unique_ptr<TdmQZPMainData> dm_;
  QList<Box> boxes_;
  std::int32_t savedLanguage_ = 0;
};

TWindowMessage Notification(quint16 code, qint64 parameter) {
  return {NotificationMessage, code, parameter};
}

}  // namespace

TEST_F(MainDataTest, CreationInstallsTheProgramsMessageBoxAndConfiguration) {
  TdmQZPMainData other;
  EXPECT_TRUE(bool(MsgBoxHook));
  EXPECT_TRUE(bool(MsgBoxDontShowAgainHook));
  ASSERT_NE(other.IniFile(), nullptr);
  EXPECT_EQ(other.IniFile()->GetAktMandant(), 0);
  EXPECT_EQ(dmQZPMainData, &other);
  EXPECT_FALSE(other.DatabaseActive());
}

TEST_F(MainDataTest, RelayTable) {
  RecordingForm form;
  const std::int32_t own = NotificationSenderToken();
  const std::int32_t foreign = own ^ 0x5A5A;
  dm_->IniFile()->SetSprache(kLangSpanish);
  CurrentLanguage = kLangGerman;

  struct Case {
    quint16 code;
    qint64 parameter;
    bool relayed;
  } cases[] = {
      {0x0001, 0, true},   {0x0003, 7, true},        {0x0104, -42, true}, {0x0203, 0, true},
      {0x2001, own, true}, {0x2001, foreign, false}, {0x2002, own, true}, {0x2002, 0, false},
      {0x3003, 0, true},   {0x1001, 0, false},       {0x4001, 0, false},  {0xFF01, 0, false},
  };
  QList<quint16> expected;
  for (const Case &c : cases) {
    dm_->AppMessage(Notification(c.code, c.parameter));
    if (c.relayed) expected << c.code;
  }
  RunLoop();
  QList<quint16> got;
  for (const auto &r : form.received) got << r.code;
  EXPECT_EQ(got, expected);
  ASSERT_EQ(form.received.size(), expected.size());
  EXPECT_EQ(form.received[2].parameter, -42);
  // 0x3003 does not read the language again; 0x3001 does, before the forms
  // receive it.
  EXPECT_EQ(CurrentLanguage, kLangGerman);
  form.received.clear();
  dm_->AppMessage(Notification(0x3001, 0));
  EXPECT_EQ(CurrentLanguage, kLangSpanish);
  RunLoop();
  ASSERT_EQ(form.received.size(), 1);
  EXPECT_EQ(form.received[0].code, 0x3001);
  EXPECT_EQ(form.received[0].language, kLangSpanish);
}

TEST_F(MainDataTest, TerminateMessageEndsTheProgramsLoop) {
  bool timedOut = false;
  QTimer::singleShot(0, [&] { dm_->AppMessage({TerminateMessage, 0, 0}); });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    timedOut = true;
    QCoreApplication::quit();
  });
  guard.start(5000);
  QCoreApplication::exec();
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(RegisteredMessageName(TerminateMessage), u"QZPTerminate"_s);
}

// A modal window open when the program is asked to end: the program ends
// anyway, and the window's close query, which would ask its user (here:
// who keeps it open), does not run.
TEST_F(MainDataTest, TerminateMessageEndsTheProgramPastAModalWindow) {
  class TAskingForm : public TVelmoraScaledForm {
   public:
    int asked = 0;
    void done(int) override { ++asked; }
  };
  TAskingForm form;
  int result = -1;
  QTimer::singleShot(0, [&] {
    QTimer::singleShot(0, [&] { dm_->AppMessage({TerminateMessage, 0, 0}); });
    result = form.exec();
  });
  bool timedOut = false;
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    timedOut = true;
    QCoreApplication::exit(1);
  });
  guard.start(5000);
  QCoreApplication::exec();
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(result, mrCancel);
  EXPECT_EQ(form.asked, 0);
  EXPECT_FALSE(form.isVisible());
  // Once the loop has returned, modal windows work as before.
  EXPECT_FALSE(ApplicationTerminating());
}

TEST_F(MainDataTest, UnhandledExceptionsAreShown) {
  errno = 0;
  dm_->AppException(nullptr, std::runtime_error("Etwas ging schief"));
  // errno left over from some earlier call is no cause of this error.
  errno = ENOENT;
  dm_->AppException(nullptr, EMerowinError(u"Datei fehlt"_s));
  errno = 0;
  dm_->AppException(nullptr, EOSError(ENOENT, u"Datei fehlt"_s));
  ASSERT_EQ(boxes_.size(), 3);
  EXPECT_EQ(boxes_[0].flags, MB_ICONERROR);
  EXPECT_EQ(boxes_[0].text, u"Etwas ging schief"_s);
  EXPECT_EQ(boxes_[1].text, u"Datei fehlt"_s);
  EXPECT_TRUE(boxes_[2].text.startsWith(u"Datei fehlt:\r"_s)) << boxes_[2].text.toStdString();
  EXPECT_GT(boxes_[2].text.size(), u"Datei fehlt:\r"_s.size());
}

TEST_F(MainDataTest, FirstStartCreatesAndOpensTheClientsDatabase) {
  RecordingForm form;
  OnApplicationMessage = [this](const TWindowMessage &m) { dm_->AppMessage(m); };
  TQZIniFile *ini = dm_->IniFile();
  ASSERT_EQ(ini->GetDBVersion(), 0);
  EXPECT_TRUE(dm_->TestUpdateOpenDatabase());
  EXPECT_TRUE(boxes_.isEmpty());
  EXPECT_EQ(ini->GetDBVersion(), 600);
  EXPECT_TRUE(QFileInfo::exists(ini->GetQZPDatabase()));
  EXPECT_TRUE(dm_->DatabaseActive());
  TGruppenProvider groups(dm_->QZPConnection());
  EXPECT_TRUE(groups.InsertNew(u"Gruppe"_s));
  UpdateGroupCounters(dm_->QZPConnection(), groups.RecId());
  dm_->CloseDatabase();
  RunLoop();
  QList<quint16> got;
  for (const auto &r : form.received) got << r.code;
  // Opened, then closed (the hub may hand a form the broadcast itself as
  // well as the relayed copy).
  got.removeAll(0);
  ASSERT_FALSE(got.isEmpty());
  EXPECT_EQ(got.first(), 0x2001);
  EXPECT_EQ(got.last(), 0x2002);
  for (const auto &r : form.received) EXPECT_EQ(r.parameter, NotificationSenderToken());
}
