// The fax-printer and proxy settings, offscreen, over a recording system
// layer and the test's own configuration.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <memory>

#include "core/SystemLayer.h"
#include "core/dialogs/SettingsDialogs.h"
#include "core/tests/ClientApiTestTools.h"
#include "core/tests/DialogTestTools.h"
#include "core/tests/RecordingSystemLayer.h"
#include "foundation/MsgBox.h"
#include "foundation/forms/QZInput.h"
#include "foundation/ini/QZIniFile.h"

using namespace Qt::StringLiterals;

namespace {

// A result of 0 means refused. Refused texts are those outside 1..65535, those with a sign or
// trailing characters, the empty text, a number too long for int, and the last case. Surrounding
// spaces are accepted, as " 8080 " shows.
TEST(PortText, WholeNumbersFromOneTo65535) {
  struct Case {
    QString text;
    int port;
  };
  const Case cases[] = {{u"80"_s, 80}, {u" 8080 "_s, 8080}, {u"65535"_s, 65535},   {u"1"_s, 1},
                        {u"0"_s, 0},   {u"65536"_s, 0},     {u"-1"_s, 0},          {u"+80"_s, 0},
                        {u"12x"_s, 0}, {u""_s, 0},          {u"99999999999"_s, 0}, {u"٨٠"_s, 0}};
  for (const Case &c : cases) {
    // Labels any failure with the text under test.
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(PortFromText(c.text), c.port);
  }
}

class SettingsDialogs : public servertest::ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    // Every dialog under test reaches this recording layer. Language 2 is the one the main
    // settings test finds checked as English.
    SetSystemLayer(&Layer);
    Ini->SetSprache(2);
  }
  void TearDown() override {
    // Clears the global pointer before Layer is destroyed, so no later code reaches a dead layer.
    SetSystemLayer(nullptr);
    ServerFixture::TearDown();
  }
  RecordingSystemLayer Layer;
};

TEST_F(SettingsDialogs, FaxPrinterLoadsSavesAndReportsAFailedWrite) {
  struct Case {
    const char *what;
    bool color, fine, readable, writable;
    const char *loaded;  // the radio button checked after loading
    const char *choose;  // the one the user clicks (or "")
    QStringList calls;   // after loading: what OK does (it saves, changed or not)
    int boxes;
  };
  // When colour and fine are both set, colour wins on loading. OK then writes colour on and fine
  // off. An unreadable printer falls back to the 200x200 button and OK writes nothing.
  const Case cases[] = {
      {"colour and fine loads as colour",
       true,
       true,
       true,
       true,
       "rbPrintColor",
       "",
       {u"SetPrinterDocMode 1 1 0"_s},
       0},
      {"fine chosen",
       false,
       false,
       true,
       true,
       "rbPrintBW200x200",
       "rbPrintBW200x400",
       {u"SetPrinterDocMode 1 0 1"_s},
       0},
      {"failed write is reported",
       false,
       true,
       true,
       false,
       "rbPrintBW200x400",
       "rbPrintColor",
       {u"SetPrinterDocMode 1 1 0"_s},
       1},
      {"unreadable printer", false, false, false, true, "rbPrintBW200x200", "", {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Every field the dialog reads is reset, so no case inherits the previous one's state.
    Layer.Calls.clear();
    Boxes.clear();
    Layer.Color = c.color;
    Layer.Fine = c.fine;
    Layer.DocModeReadable = c.readable;
    Layer.DocModeWritable = c.writable;
    auto form = std::make_unique<TfrmFaxprinterSetup>();
    form->SetIniFile(Ini.get());
    form->show();
    // Showing the form reads the mode once, for row 1.
    EXPECT_EQ(Layer.Calls, QStringList{u"GetPrinterDocMode 1"_s});
    Layer.Calls.clear();
    auto *loaded = form->findChild<QRadioButton *>(QString::fromLatin1(c.loaded));
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->isChecked());
    // The print panel is enabled only when the mode could be read.
    EXPECT_EQ(form->pnlPrint->isEnabled(), c.readable);
    EXPECT_TRUE(form->SettingsUnchanged());
    // An empty choose string means nothing is clicked. *c.choose tests its first character.
    if (*c.choose) form->findChild<QRadioButton *>(QString::fromLatin1(c.choose))->click();
    EXPECT_EQ(form->SettingsUnchanged(), !*c.choose);
    // OK saves even without a change, except for the unreadable printer. A failed write shows
    // exactly one box, and the form still closes.
    form->btnSaveAndExit->click();
    EXPECT_EQ(Layer.Calls, c.calls);
    EXPECT_EQ(Boxes.size(), c.boxes);
    EXPECT_FALSE(form->isVisible());
  }
}

// Cancel on an unchanged form closes without asking. After cbPreview is toggled, Cancel asks
// Yes/No/Cancel. Preview starts true, so a saved change stores false and GetFaxprinterPreview
// equals !saved.
TEST_F(SettingsDialogs, ClosingAfterAChangeAsks) {
  struct Case {
    const char *what;
    int answer;
    bool stillOpen, saved;
  };
  const Case cases[] = {{"cancel keeps it open", IDCANCEL, true, false},
                        {"no drops the change", IDNO, false, false},
                        {"yes saves", IDYES, false, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Ini->SetFaxprinterPreview(true);
    Boxes.clear();
    Answer = c.answer;
    auto form = std::make_unique<TfrmFaxprinterSetup>();
    form->SetIniFile(Ini.get());
    form->show();
    form->btnCancel->click();
    EXPECT_TRUE(Boxes.isEmpty());  // unchanged: no question
    // The first Cancel only hid the form, so show() brings back the same instance for the changed
    // round.
    form->show();
    form->cbPreview->click();
    form->btnCancel->click();
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_EQ(Boxes[0].Flags, MB_YESNOCANCEL | MB_ICONQUESTION);
    EXPECT_EQ(Boxes[0].Text, u"Save changes?"_s);
    EXPECT_EQ(form->isVisible(), c.stillOpen);
    EXPECT_EQ(Ini->GetFaxprinterPreview(), !c.saved);
  }
}

// Alt+D asks for a level, proposing 0 with at most 4 characters. The level comes from the leading
// number: "x1" and "" give 0, and "-1" gives -1. "123456" becomes 1234 because setText on an edit
// with maxLength 4 cuts it.
TEST_F(SettingsDialogs, AltDSetsThePrintersDebugLevel) {
  struct Case {
    const char *what;
    QString typed;  // nothing typed when null
    bool ok;        // OK, else Cancel
    bool writable;
    QStringList calls;
    int boxes;
  };
  const Case cases[] = {
      {"proposal taken", QString(), true, true, {u"SetPrinterDebugLevel 1 0"_s}, 0},
      {"a number", u"255"_s, true, true, {u"SetPrinterDebugLevel 1 255"_s}, 0},
      {"at most four characters", u"123456"_s, true, true, {u"SetPrinterDebugLevel 1 1234"_s}, 0},
      {"negative", u"-1"_s, true, true, {u"SetPrinterDebugLevel 1 -1"_s}, 0},
      {"no number is 0", u"x1"_s, true, true, {u"SetPrinterDebugLevel 1 0"_s}, 0},
      {"empty is 0", u""_s, true, true, {u"SetPrinterDebugLevel 1 0"_s}, 0},
      {"cancel sets nothing", u"7"_s, false, true, {}, 0},
      {"a failure is reported", u"7"_s, true, false, {u"SetPrinterDebugLevel 1 7"_s}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Boxes.clear();
    Layer.DebugLevelWritable = c.writable;
    auto form = std::make_unique<TfrmFaxprinterSetup>();
    form->SetIniFile(Ini.get());
    form->show();
    // Focus is placed inside the form so the key goes to a focused child, as real typing would.
    form->cbPreview->setFocus();
    Layer.Calls.clear();
    QString prompt, proposal;
    int maxLength = -1;
    dialogtest::OnModal<TfrmQZInput>([&](TfrmQZInput *box) {
      prompt = box->lblPrompt->text();
      proposal = box->edEingabe->text();
      maxLength = box->edEingabe->maxLength();
      // A null typed string leaves the proposal "0" in the edit.
      if (!c.typed.isNull()) box->edEingabe->setText(c.typed);
      (c.ok ? box->btnOK : box->btnCancel)->click();
    });
    QWidget *focus = QApplication::focusWidget();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_D, Qt::AltModifier, u"d"_s);
    // The event goes to the focused widget when that widget is in this form, and to the form
    // otherwise.
    QApplication::sendEvent(focus && focus->window() == form.get() ? focus : form.get(), &press);
    EXPECT_EQ(prompt, u"Debugmode"_s);
    EXPECT_EQ(proposal, u"0"_s);
    EXPECT_EQ(maxLength, 4);
    EXPECT_EQ(Layer.Calls, c.calls);
    ASSERT_EQ(Boxes.size(), c.boxes);
    if (c.boxes) {
      EXPECT_EQ(Boxes[0].Flags, MB_ICONERROR);
    }
    // The dialog itself stays open and unchanged.
    EXPECT_TRUE(form->isVisible());
    // The level goes straight to the layer, so the form's own settings stay unchanged.
    EXPECT_TRUE(form->SettingsUnchanged());
  }
}

TEST_F(SettingsDialogs, OtherKeysAskForNoDebugLevel) {
  auto form = std::make_unique<TfrmFaxprinterSetup>();
  form->SetIniFile(Ini.get());
  form->show();
  Layer.Calls.clear();
  // Should an input box come up after all, it is noted and cancelled.
  bool asked = false;
  // A modal box would block sendEvent inside its own event loop. Every 5 ms this timer notes such
  // a box and cancels it, so a wrong key leads to a failed check, not a hang.
  QTimer guard;
  guard.setInterval(5);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    if (auto *box = qobject_cast<TfrmQZInput *>(QApplication::activeModalWidget())) {
      asked = true;
      box->btnCancel->click();
    }
  });
  guard.start();
  // Plain D, Ctrl+D and Alt+Shift+D do not count as Alt+D, and neither does Alt+E below.
  for (const auto mods :
       {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ControlModifier),
        Qt::KeyboardModifiers(Qt::AltModifier | Qt::ShiftModifier)}) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_D, mods, u"d"_s);
    QApplication::sendEvent(form.get(), &press);
  }
  QKeyEvent other(QEvent::KeyPress, Qt::Key_E, Qt::AltModifier, u"e"_s);
  QApplication::sendEvent(form.get(), &other);
  EXPECT_FALSE(asked);
  EXPECT_TRUE(Layer.Calls.isEmpty());
}

// Transport 1 offers only "no proxy" and "https Proxy". Entry 1 with a good port stores version 4
// with the server and port. A bad port shows one box and stores nothing. With entry 0 the port
// text is not checked at all.
TEST_F(SettingsDialogs, ProxyRefusesABadPortBeforeStoringAnything) {
  struct Case {
    const char *what;
    int entry;  // index in the list
    QString port;
    bool stored;
  };
  const Case cases[] = {
      {"no number", 1, u"80a"_s, false},   {"zero", 1, u"0"_s, false},
      {"too large", 1, u"70000"_s, false}, {"empty", 1, u""_s, false},
      {"good", 1, u"3129"_s, true},        {"no proxy ignores the port", 0, u"junk"_s, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Version 0 is set before each case, so the check below can tell a stored 4 from nothing
    // stored.
    Ini->SetProxyVersion(0);
    Boxes.clear();
    TfrmProxySettings form(*Ini, 1);
    ASSERT_EQ(form.cbProxyVersion->count(), 2);
    EXPECT_EQ(form.cbProxyVersion->itemText(1), u"https Proxy"_s);
    form.cbProxyVersion->setCurrentIndex(c.entry);
    form.edProxyServer->setText(u"proxy.test"_s);
    form.edProxyPort->setText(c.port);
    // Calls the save slot directly instead of clicking a button.
    form.SaveAndExitClick();
    EXPECT_EQ(Boxes.size(), c.stored ? 0 : 1);
    // Only entry 1 with a good port stores version 4. Every other case leaves the 0 set above.
    const int expectedVersion = c.stored && c.entry == 1 ? 4 : 0;
    EXPECT_EQ(Ini->GetProxyVersion(), expectedVersion);
    if (c.stored && c.entry == 1) {
      EXPECT_EQ(Ini->GetProxyPort(), 3129);
      EXPECT_EQ(Ini->GetProxyServer(), u"proxy.test"_s);
    } else {
      EXPECT_EQ(Ini->GetProxyPort(), 0);
    }
  }
}

// Transport 0 lists the SOCKS kinds. The server edit is disabled under "no proxy" and enabled at
// index 3, and the port edit then holds text.
TEST_F(SettingsDialogs, ProxyKindsByTransport) {
  TfrmProxySettings tcp(*Ini, 0);
  QStringList items;
  for (int i = 0; i < tcp.cbProxyVersion->count(); ++i) items << tcp.cbProxyVersion->itemText(i);
  EXPECT_EQ(items, (QStringList{u"ohne Proxy"_s, u"Socks V4"_s, u"Socks V4A"_s, u"Socks V5"_s}));
  EXPECT_FALSE(tcp.edProxyServer->isEnabled());
  tcp.cbProxyVersion->setCurrentIndex(3);
  EXPECT_TRUE(tcp.edProxyServer->isEnabled());
  EXPECT_FALSE(tcp.edProxyPort->text().isEmpty());
}

}  // namespace

namespace {

class MainSettings : public SettingsDialogs {
 protected:
  // Builds a main settings form bound to the fixture's configuration and shows it, so its loading
  // has already run.
  std::unique_ptr<TfrmSetup> Open() {
    auto form = std::make_unique<TfrmSetup>();
    form->SetIniFile(Ini.get());
    form->show();
    return form;
  }
};

// Save stays disabled until an edit, and saving disables it again. edPers[1] is stored as
// Personalisierung 2, one above the edit's index. After the save, Cancel asks nothing.
TEST_F(MainSettings, UnchangedClosesQuietlyAChangeEnablesSave) {
  Ini->SetQZHost(u"provider.test"_s);
  Ini->SetQZPort(10010);
  auto form = Open();
  EXPECT_EQ(form->edQZPServer->text(), u"provider.test"_s);
  EXPECT_EQ(form->edQZPPort->text(), u"10010"_s);
  EXPECT_TRUE(form->mblangEnglish->isChecked());
  EXPECT_FALSE(form->btnSave->isEnabled());
  form->edPers[1]->setText(u"Abteilung"_s);
  EXPECT_TRUE(form->btnSave->isEnabled());
  form->btnSave->click();
  EXPECT_FALSE(form->btnSave->isEnabled());
  EXPECT_EQ(Ini->GetPersonalisierung(2), u"Abteilung"_s);
  form->btnCancel->click();
  EXPECT_TRUE(Boxes.isEmpty());
  EXPECT_FALSE(form->isVisible());
}

// The edit shows the placeholder "[hidden]" instead of the password. Saving the placeholder keeps
// the stored password, an emptied edit clears it to a null string, and new text replaces it.
TEST_F(MainSettings, PasswordHiddenKeptEmptyClearedNewStored) {
  struct Case {
    const char *what;
    QString typed;  // null: the edit is left as loaded
    QString stored;
  };
  const Case cases[] = {{"left hidden", QString(), u"secret12"_s},
                        {"emptied", u""_s, QString()},
                        {"new", u"neu12345"_s, u"neu12345"_s}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Ini->SetQZPassword(u"secret12"_s);
    auto form = Open();
    EXPECT_EQ(form->edPassword->text(), u"[hidden]"_s);
    if (!c.typed.isNull()) form->edPassword->setText(c.typed);
    form->btnSaveAndExit->click();
    EXPECT_EQ(Ini->GetQZPassword(), c.stored);
  }
}

// Each bad port shows one error box and keeps the form open. Host and port stay as stored, even
// though the server text was changed too.
TEST_F(MainSettings, APortOutsideTheRangeIsRefusedBeforeSaving) {
  for (const QString &port : {u"abc"_s, u"0"_s, u"65536"_s, u""_s}) {
    SCOPED_TRACE(port.toStdString());
    Ini->SetQZHost(u"provider.test"_s);
    Ini->SetQZPort(10010);
    Boxes.clear();
    auto form = Open();
    form->edQZPServer->setText(u"other.test"_s);
    form->edQZPPort->setText(port);
    form->btnSaveAndExit->click();
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_EQ(Boxes[0].Flags, MB_ICONERROR);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(Ini->GetQZHost(), u"provider.test"_s);
    EXPECT_EQ(Ini->GetQZPort(), 10010);
    // No answers the save question, so Cancel closes without saving. Answer is then reset to IDOK
    // for the next round.
    Answer = IDNO;
    form->btnCancel->click();
    Answer = IDOK;
  }
}

// Types the text key by key into the edit, as the keyboard would.
void TypeIntoSettingsEdit(QLineEdit *edit, const QString &text) {
  edit->setFocus();
  for (const QChar c : text) {
    // Key code 0 with text: the edit inserts the event's text, so each character goes through the
    // edit's key handling, which setText bypasses.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(edit, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(edit, &release);
  }
}

// Refused: letters, zero, a negative number, a blank, more than six digits and "+-1". Taken:
// empty, trimmed, a leading plus dropped, leading zeros dropped. A refusal shows
// messages[language-1], keeps the form and the typed text, and leaves 4711 stored.
TEST_F(MainSettings, ACustomerNumberIsStoredAsTheMainWindowReadsItOrRefusedWithTheDialogOpen) {
  // CurrentLanguage is global, so it is restored at the end for the tests that follow.
  const std::int32_t savedLanguage = CurrentLanguage;
  const QString messages[] = {
      u"Die KundenId muss eine ganze Zahl größer als 0 sein. Lassen Sie das Feld leer, solange "
      u"Sie nicht registriert sind."_s,
      u"The UserId must be a whole number greater than 0. Leave it empty while you are not "
      u"registered."_s,
      u"El UserId debe ser un número entero mayor que 0. Déjelo vacío mientras no esté "
      u"registrado."_s};
  struct Case {
    QString typed;
    int language;
    bool refused;
    QString stored;  // when taken: the number as the main window reads it
  };
  const Case cases[] = {{u"abc12"_s, 1, true},  {u"abc12"_s, 2, true},
                        {u"abc12"_s, 3, true},  {u"12x"_s, 2, true},
                        {u"0"_s, 2, true},      {u"-5"_s, 2, true},
                        {u" "_s, 2, true},      {u"+-1"_s, 3, true},
                        {u"1234567"_s, 1, true},
                        {u"123456789012345678901234567890"_s, 3, true},
                        {u"123456"_s, 2, false, u"123456"_s},
                        {u"12345"_s, 1, false, u"12345"_s},
                        {u""_s, 2, false, u""_s},
                        {u" 4712 "_s, 1, false, u"4712"_s},
                        {u"+12"_s, 2, false, u"12"_s},
                        {u"0047"_s, 3, false, u"47"_s}};
  for (const Case &c : cases) {
    SCOPED_TRACE((c.typed + u" in "_s + QString::number(c.language)).toStdString());
    Ini->SetQZUserId(u"4711"_s);
    Ini->SetSprache(c.language);
    CurrentLanguage = c.language;
    Boxes.clear();
    auto form = Open();
    form->edKundenId->clear();
    TypeIntoSettingsEdit(form->edKundenId, c.typed);
    // Checks that the typing arrived intact, so a refusal comes from the save and not from the
    // edit.
    ASSERT_EQ(form->edKundenId->text(), c.typed);
    form->btnSaveAndExit->click();
    if (c.refused) {
      ASSERT_EQ(Boxes.size(), 1);
      EXPECT_EQ(Boxes[0].Flags, MB_ICONERROR);
      EXPECT_EQ(Boxes[0].Text, messages[c.language - 1]);
      EXPECT_TRUE(form->isVisible());
      EXPECT_EQ(form->edKundenId->text(), c.typed);
      EXPECT_EQ(Ini->GetQZUserId(), u"4711"_s);
      Answer = IDNO;
      form->btnCancel->click();
      Answer = IDOK;
    } else {
      EXPECT_TRUE(Boxes.isEmpty()) << (Boxes.isEmpty() ? "" : Boxes[0].Text.toStdString());
      EXPECT_FALSE(form->isVisible());
      EXPECT_EQ(Ini->GetQZUserId(), c.stored);
    }
  }
  // The save question's Yes checks the same way and keeps the dialog open.
  Ini->SetQZUserId(u"4711"_s);
  Ini->SetSprache(2);
  CurrentLanguage = 2;
  Boxes.clear();
  auto form = Open();
  form->edKundenId->clear();
  TypeIntoSettingsEdit(form->edKundenId, u"abc12"_s);
  Answer = IDYES;
  form->btnCancel->click();
  ASSERT_EQ(Boxes.size(), 2);
  EXPECT_EQ(Boxes[1].Text, messages[1]);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->edKundenId->text(), u"abc12"_s);
  EXPECT_EQ(Ini->GetQZUserId(), u"4711"_s);
  Answer = IDNO;
  form->btnCancel->click();
  Answer = IDOK;
  CurrentLanguage = savedLanguage;
}

TEST_F(MainSettings, UnsavedLanguageChoiceIsDropped) {
  Ini->SetSprache(2);
  CurrentLanguage = 2;
  auto form = Open();
  // The language changes at once, so the save question below is asked in Spanish.
  form->mblangSpanish->click();
  EXPECT_EQ(CurrentLanguage, 3);
  EXPECT_TRUE(form->btnSave->isEnabled());
  Answer = IDNO;
  form->btnCancel->click();
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Text, u"¿Gurardar cambios?"_s);
  EXPECT_FALSE(form->isVisible());
  // No drops the choice both in the global language and in the file.
  EXPECT_EQ(CurrentLanguage, 2);
  EXPECT_EQ(Ini->GetSprache(), 2);

  // Saved, it stays.
  form = Open();
  form->mblangGerman->click();
  form->btnSaveAndExit->click();
  EXPECT_EQ(Ini->GetSprache(), 1);
  EXPECT_EQ(CurrentLanguage, 1);
}

}  // namespace
