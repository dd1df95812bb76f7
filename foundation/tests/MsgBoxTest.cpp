// Message box and input box: flags, buttons, results, texts and sizes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>

#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/forms/QZInput.h"
#include "foundation/forms/QZMessage.h"

namespace {

// Sends a press and a release synchronously. The text is what a line edit inserts.
void Key(QWidget *target, int key, const QString &text = QString(),
         Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, mods, text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, mods, text);
  QApplication::sendEvent(target, &release);
}

void Enter(QWidget *target) {
  Key(target, Qt::Key_Return, QStringLiteral("\r"));
}
void Esc(QWidget *target) {
  Key(target, Qt::Key_Escape, QStringLiteral("\x1b"));
}

// Runs act on the next modal window once it shows (and is active).
void OnModal(std::function<void(QWidget *)> act) {
  // MsgBox blocks in the modal window's own event loop, so a timer is used. It keeps firing inside
  // that nested loop and polls every 5 ms until the window appears.
  auto *timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    QWidget *modal = QApplication::activeModalWidget();
    // A modal window may already be registered before it is shown, so the timer waits until the
    // window is visible.
    if (!modal || !modal->isVisible()) return;
    // The timer stops before act runs, so act runs once even when it closes the window.
    // deleteLater frees the heap timer afterwards.
    timer->stop();
    timer->deleteLater();
    QApplication::setActiveWindow(modal);
    act(modal);
  });
  timer->start();
}

// Keeps the hooks and the language as they were.
class MsgBoxTest : public ::testing::Test {
 protected:
  // The hooks point MsgBox and MsgBoxDontShowAgain at the program's own form, TfrmQZMessage.
  // TearDown clears them to null rather than to earlier values. With no hook, MsgBox shows a
  // QMessageBox instead.
  void SetUp() override {
    savedLanguage = CurrentLanguage;
    MsgBoxHook = ShowMessageBox;
    MsgBoxDontShowAgainHook = ShowMessageBoxDontShowAgain;
  }
  void TearDown() override {
    CurrentLanguage = savedLanguage;
    MsgBoxHook = nullptr;
    MsgBoxDontShowAgainHook = nullptr;
    MsgBoxCaption.clear();
  }
  int savedLanguage = 0;
};

struct Seen {
  QStringList buttons;
  QString focused, title, sign;
  bool signPicture = false;  // the sign is drawn, not a character
};

// Gives an empty Seen for any window that is not TfrmQZMessage, so the later comparisons fail
// instead of crashing.
Seen Inspect(QWidget *modal) {
  auto *form = qobject_cast<TfrmQZMessage *>(modal);
  Seen seen;
  if (!form) return seen;
  for (QPushButton *b : {form->btnMB1, form->btnMB2, form->btnMB3})
    if (!b->isHidden()) seen.buttons << b->text();
  // focused stays empty unless the focus is on a push button.
  if (auto *b = qobject_cast<QPushButton *>(form->focusWidget())) seen.focused = b->text();
  seen.title = form->lblMsg->text();
  seen.sign = form->lblSign->text();
  seen.signPicture = !form->lblSign->pixmap().isNull();
  return seen;
}

TEST_F(MsgBoxTest, FlagsTableInAllLanguages) {
  struct Row {
    int flags;
    // These arrays are indexed by CurrentLanguage - 1, where 1 is German, 2 is English and 3 is
    // Spanish.
    QStringList buttons[3];  // German, English, Spanish
    int enterResult;
    QString title[3];
    QString sign;
  };
  const QStringList ok = {QStringLiteral("OK")};
  const QString error[3] = {QStringLiteral("Fehlermeldung !!!"),
                            QStringLiteral("Error message !!!"),
                            QStringLiteral("¡¡¡Mensaje de error!!!")};
  const QString question[3] = {QStringLiteral("Frage?"), QStringLiteral("Question?"),
                               QStringLiteral("¿Pregunta?")};
  const QString warning[3] = {QStringLiteral("Warnung!"), QStringLiteral("Warning!"),
                              QStringLiteral("¡Atención!")};
  const QString info[3] = {QStringLiteral("Information"), QStringLiteral("Information"),
                           QStringLiteral("Información")};
  const Row rows[] = {
      {16, {ok, ok, ok}, IDOK, {error[0], error[1], error[2]}, QString()},
      {32, {ok, ok, ok}, IDOK, {question[0], question[1], question[2]}, QStringLiteral("?")},
      {35,
       {{QStringLiteral("&Ja"), QStringLiteral("&Nein"), QStringLiteral("&Abbruch")},
        {QStringLiteral("&Yes"), QStringLiteral("&No"), QStringLiteral("&Abort")},
        {QStringLiteral("&Sí"), QStringLiteral("&No"), QStringLiteral("&Cancelar")}},
       IDYES,
       {question[0], question[1], question[2]},
       QStringLiteral("?")},
      {36,
       {{QStringLiteral("&Ja"), QStringLiteral("&Nein")},
        {QStringLiteral("&Yes"), QStringLiteral("&No")},
        {QStringLiteral("&Sí"), QStringLiteral("&No")}},
       IDYES,
       {question[0], question[1], question[2]},
       QStringLiteral("?")},
      {48, {ok, ok, ok}, IDOK, {warning[0], warning[1], warning[2]}, QStringLiteral("!")},
      {64, {ok, ok, ok}, IDOK, {info[0], info[1], info[2]}, QStringLiteral("i")},
  };
  for (const Row &row : rows) {
    for (int lang = 1; lang <= 3; ++lang) {
      CurrentLanguage = lang;
      const std::string what =
          "flags " + std::to_string(row.flags) + " language " + std::to_string(lang);
      Seen seen;
      // The action has to be set up before MsgBox, because MsgBox returns only once the window has
      // been answered. The lambda then fills seen from inside that wait.
      OnModal([&](QWidget *modal) {
        seen = Inspect(modal);
        // Enter goes to the focused widget. The following check expects that to be the first shown
        // button, so enterResult is that button's result.
        Enter(modal->focusWidget());
      });
      EXPECT_EQ(MsgBox(row.flags, QStringLiteral("Text")), row.enterResult) << what;
      EXPECT_EQ(seen.buttons, row.buttons[lang - 1]) << what;
      EXPECT_EQ(seen.focused, row.buttons[lang - 1].first()) << what;
      EXPECT_EQ(seen.title, row.title[lang - 1]) << what;
      EXPECT_EQ(seen.sign, row.sign) << what;
      // The error sign is a picture: a symbol font's letter is no sign.
      EXPECT_EQ(seen.signPicture, row.sign.isEmpty()) << what;

      // Esc, and the close box, give Cancel whatever the buttons.
      OnModal([](QWidget *modal) { Esc(modal->focusWidget()); });
      EXPECT_EQ(MsgBox(row.flags, QStringLiteral("Text")), IDCANCEL) << what;
      // close() takes the close-box path, which must also give IDCANCEL.
      OnModal([](QWidget *modal) { modal->close(); });
      EXPECT_EQ(MsgBox(row.flags, QStringLiteral("Text")), IDCANCEL) << what;
    }
  }
}

// Where Enter must not take the answer that changes something, the second
// button is the default: in the program's dialog and in the platform box.
TEST_F(MsgBoxTest, TheSecondButtonIsTheDefaultWhenAskedFor) {
  const struct {
    int flags;
    int enterResult;
    QMessageBox::StandardButton platformDefault;
  } cases[] = {{MB_YESNO | MB_ICONQUESTION, IDNO, QMessageBox::No},
               {MB_YESNOCANCEL | MB_ICONQUESTION, IDNO, QMessageBox::No},
               {MB_OKCANCEL | MB_ICONWARNING, IDCANCEL, QMessageBox::Cancel}};
  for (const auto &c : cases) {
    OnModal([](QWidget *modal) { Enter(modal->focusWidget()); });
    // First the program's form: Enter on the focused button must give the second button's answer.
    EXPECT_EQ(MsgBox(c.flags | MB_DEFBUTTON2, QStringLiteral("x")), c.enterResult) << c.flags;
  }
  // With the hook removed, the same flags go to the platform box, whose defaultButton must be the
  // matching standard button.
  MsgBoxHook = nullptr;
  for (const auto &c : cases) {
    QAbstractButton *chosen = nullptr;
    OnModal([&](QWidget *modal) {
      auto *box = qobject_cast<QMessageBox *>(modal);
      // An ASSERT inside the lambda returns only from the lambda. The outer EXPECT on chosen
      // catches a box that was never inspected.
      ASSERT_NE(box, nullptr);
      chosen = box->defaultButton();
      EXPECT_EQ(chosen, box->button(c.platformDefault)) << c.flags;
      box->button(c.platformDefault)->click();
    });
    EXPECT_EQ(MsgBox(c.flags | MB_DEFBUTTON2, QStringLiteral("x")), c.enterResult) << c.flags;
    EXPECT_NE(chosen, nullptr);
  }
}

// button counts from btnMB1. From the cases, shown buttons fill the right-hand slots: for flags
// 36, button 2 gives IDYES and button 3 gives IDNO. Flags 64 has only btnMB3, which gives IDOK.
TEST_F(MsgBoxTest, EveryButtonGivesItsResult) {
  const struct {
    int flags;
    int button;  // 1..3
    int result;
  } cases[] = {{35, 1, IDYES}, {35, 2, IDNO}, {35, 3, IDCANCEL}, {36, 2, IDYES},
               {36, 3, IDNO},  {33, 2, IDOK}, {33, 3, IDCANCEL}, {64, 3, IDOK}};
  for (const auto &c : cases) {
    OnModal([&](QWidget *modal) {
      auto *form = qobject_cast<TfrmQZMessage *>(modal);
      QPushButton *b[] = {form->btnMB1, form->btnMB2, form->btnMB3};
      b[c.button - 1]->click();
    });
    EXPECT_EQ(MsgBox(c.flags, QStringLiteral("x")), c.result) << c.flags << "/" << c.button;
  }
}

TEST_F(MsgBoxTest, TextsArePlainAndLineBreaksFollowTheRules) {
  // In a Qt window title, "[*]" is the modified marker, and "[*][*]" shows a literal "[*]". The
  // caption must come through with that escaping.
  MsgBoxCaption = QStringLiteral("<i>Cap</i> [*]");
  const QString text = QStringLiteral("<b>a</b>&amp;\rb\nc\r\nd");
  QString shown, caption, tip;
  Qt::TextFormat format = Qt::RichText;
  OnModal([&](QWidget *modal) {
    auto *form = qobject_cast<TfrmQZMessage *>(modal);
    shown = form->lblMsgText->text();
    format = form->lblMsgText->textFormat();
    caption = form->windowTitle();
    tip = form->lblMsgText->toolTip();
    form->close();
  });
  MsgBox(64, text);
  EXPECT_EQ(format, Qt::PlainText);
  // The text is shown as plain text, so markup and entities stay literal. Each of \r, \n and \r\n
  // becomes one \n.
  EXPECT_EQ(shown, QStringLiteral("<b>a</b>&amp;\nb\nc\nd"));
  EXPECT_EQ(caption, QStringLiteral("<i>Cap</i> [*][*]"));  // shown as "[*]"
  // The tooltip carries the text HTML-escaped, so "&amp;" turns into "&amp;amp;".
  EXPECT_TRUE(tip.contains(QStringLiteral("&lt;b&gt;a&lt;/b&gt;&amp;amp;"))) << tip.toStdString();
  // MessageLineBreaks turns a lone \r into \r\n and leaves \n and \r\n as they are. So the
  // trailing "\r\r" becomes two \r\n.
  EXPECT_EQ(MessageLineBreaks(QStringLiteral("a\rb\nc\r\nd\r\r")),
            QStringLiteral("a\r\nb\nc\r\nd\r\n\r\n"));
}

TEST_F(MsgBoxTest, SizeFollowsTheText) {
  TfrmQZMessage one;
  one.SetupMessage(64, QStringLiteral("One line."));
  // A one-line text gets the minimum label size of 300 x 150.
  EXPECT_EQ(one.lblMsgText->size(), QSize(300, 150));

  QStringList lines;
  for (int i = 0; i < 40; ++i) lines << QStringLiteral("Line %1").arg(i);
  TfrmQZMessage many;
  many.SetupMessage(64, lines.join(QStringLiteral("\r\n")));
  // Forty lines keep the width within 300 to 600 and cap the height at 300.
  EXPECT_LE(many.lblMsgText->width(), 600);
  EXPECT_GE(many.lblMsgText->width(), 300);
  EXPECT_GE(many.lblMsgText->height(), 150);
  EXPECT_LE(many.lblMsgText->height(), 300);

  TfrmQZMessage wide;
  // Thirty words of 60 characters push the width to its 600 cap. The height then stays within
  // (1200 + 75) / 3 = 425.
  wide.SetupMessage(64, QString(60, QLatin1Char('w')).append(QLatin1Char(' ')).repeated(30));
  EXPECT_EQ(wide.lblMsgText->width(), 600);
  EXPECT_LE(wide.lblMsgText->height() * 3, 600 * 2 + 3 * 25);
  // The form's size hint grows with its label.
  EXPECT_GT(wide.sizeHint().width(), one.sizeHint().width());
  EXPECT_GE(wide.sizeHint().height(), one.sizeHint().height());
}

TEST_F(MsgBoxTest, DontShowAgainReportsTheCheckBox) {
  for (bool tick : {true, false}) {
    bool visible = false;
    OnModal([&](QWidget *modal) {
      auto *form = qobject_cast<TfrmQZMessage *>(modal);
      // isVisibleTo(form) asks about the checkbox relative to the form, whatever the form's own
      // state is.
      visible = form->cbDontShowAgain->isVisibleTo(form);
      form->cbDontShowAgain->setChecked(tick);
      // With flags 64 the single OK button is btnMB3.
      form->btnMB3->click();
    });
    // out starts as the opposite of tick, so the check proves the call wrote it.
    bool out = !tick;
    EXPECT_EQ(MsgBoxDontShowAgain(64, QStringLiteral("x"), out), IDOK);
    EXPECT_EQ(out, tick);
    EXPECT_TRUE(visible);
  }
  // The plain box never shows it.
  bool visible = true;
  OnModal([&](QWidget *modal) {
    visible = qobject_cast<TfrmQZMessage *>(modal)->cbDontShowAgain->isVisibleTo(modal);
    modal->close();
  });
  // The plain MsgBox keeps the checkbox hidden.
  MsgBox(64, QStringLiteral("x"));
  EXPECT_FALSE(visible);
}

TEST_F(MsgBoxTest, WithoutHooksThePlatformBoxAnswers) {
  MsgBoxHook = nullptr;
  MsgBoxDontShowAgainHook = nullptr;
  MsgBoxCaption = QStringLiteral("Caption");
  for (const auto &[button, result] :
       {std::pair{QMessageBox::Yes, IDYES}, std::pair{QMessageBox::No, IDNO}}) {
    QString caption;
    Qt::TextFormat format = Qt::RichText;
    bool twoButtons = false;
    OnModal([&](QWidget *modal) {
      auto *box = qobject_cast<QMessageBox *>(modal);
      ASSERT_NE(box, nullptr);
      caption = box->windowTitle();
      format = box->textFormat();
      twoButtons = box->buttons().size() == 2 && box->button(QMessageBox::Yes) &&
                   box->button(QMessageBox::No);
      box->button(button)->click();
    });
    // Flags 36 must give exactly Yes and No. The markup in the text must be shown as plain text,
    // with the caption passed through.
    EXPECT_EQ(MsgBox(36, QStringLiteral("<b>?</b>")), result);
    EXPECT_EQ(caption, QStringLiteral("Caption"));
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_TRUE(twoButtons);
  }
  bool out = true;
  OnModal(
      [](QWidget *modal) { qobject_cast<QMessageBox *>(modal)->button(QMessageBox::Ok)->click(); });
  // The platform box has no checkbox, so out comes back false.
  EXPECT_EQ(MsgBoxDontShowAgain(64, QStringLiteral("x"), out), IDOK);
  EXPECT_FALSE(out);
}

TEST_F(MsgBoxTest, InputCancelledKeepsTheTypedText) {
  // Language 2 gives the English label "Cancel" checked below.
  CurrentLanguage = 2;
  QString text = QStringLiteral("abc");
  QString caption, prompt, cancel;
  OnModal([&](QWidget *modal) {
    auto *form = qobject_cast<TfrmQZInput *>(modal);
    caption = form->windowTitle();
    prompt = form->lblPrompt->text();
    cancel = form->btnCancel->text();
    // Focus and moving the cursor to the end make the typed "d" append to the preset "abc".
    form->edEingabe->setFocus();
    form->edEingabe->end(false);
    Key(form->edEingabe, Qt::Key_D, QStringLiteral("d"));
    Esc(form->edEingabe);
  });
  // Esc cancels, so the call returns false, yet text still receives what was typed.
  EXPECT_FALSE(InputQueryEx(QStringLiteral("Name:"), text, 0, 0));
  EXPECT_EQ(text, QStringLiteral("abcd"));
  // The prompt argument is used both as the window caption and as the label.
  EXPECT_EQ(caption, QStringLiteral("Name:"));
  EXPECT_EQ(prompt, QStringLiteral("Name:"));
  EXPECT_EQ(cancel, QStringLiteral("Cancel"));

  OnModal([](QWidget *modal) {
    auto *form = qobject_cast<TfrmQZInput *>(modal);
    form->edEingabe->setText(QStringLiteral("typed"));
    form->btnCancel->click();
  });
  // On Cancel, InputBoxEx returns an empty string, dropping both the default and the typed text.
  EXPECT_EQ(InputBoxEx(QStringLiteral("p"), QStringLiteral("def"), 0, 0), QString());
}

TEST_F(MsgBoxTest, InputEnterClosesWithOkAndFlagsApply) {
  QLineEdit::EchoMode echo = QLineEdit::Normal;
  int maxLength = 0;
  OnModal([&](QWidget *modal) {
    auto *form = qobject_cast<TfrmQZInput *>(modal);
    echo = form->edEingabe->echoMode();
    maxLength = form->edEingabe->maxLength();
    form->edEingabe->setFocus();
    form->edEingabe->end(false);
    Key(form->edEingabe, Qt::Key_X, QStringLiteral("x"));
    Enter(form->edEingabe);
  });
  // A maximum of 8 and ibPassword show up as maxLength and Password echo. Enter accepts, giving
  // "se" plus the typed "x".
  EXPECT_EQ(InputBoxEx(QStringLiteral("Passwort"), QStringLiteral("se"), 8, ibPassword),
            QStringLiteral("sex"));
  EXPECT_EQ(echo, QLineEdit::Password);
  EXPECT_EQ(maxLength, 8);

  // A preset longer than the limit is not cut.
  QString text = QStringLiteral("0123456789");
  OnModal([](QWidget *modal) { qobject_cast<TfrmQZInput *>(modal)->btnOK->click(); });
  // The limit of 4 applies to typing only: the 10-character preset comes back unchanged.
  EXPECT_TRUE(InputQueryEx(QStringLiteral("p"), text, 4, 0));
  EXPECT_EQ(text, QStringLiteral("0123456789"));
}

}  // namespace
