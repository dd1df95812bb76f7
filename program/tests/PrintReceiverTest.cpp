// merowin's side of the print receiver: the receiver started once per user
// and left running, and its and the player's message lines shown in the
// user's language, each once.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include "foundation/Language.h"
#include "foundation/tests/IniTestTools.h"
#include "platform/spooler/PrintMessages.h"
#include "platform/spooler/PrintSpool.h"
#include "program/PrintReceiver.h"
#include "program/tests/ReceiverTestTools.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

// Path of the receiver program in the build tree; the preprocessor joins MEROWIN_BUILD_DIR with
// the literal, so every test in this file that starts the built receiver runs that one file.
QString ReceiverBuilt() {
  return QStringLiteral(MEROWIN_BUILD_DIR "/bin/merowin-printreceiver");
}

using receivertest::AnsweringReceiver;
using receivertest::StopAnsweringReceiver;

// Fixture for the receiver start: the fresh roots of FreshRoots plus the folders the receiver
// start works in below root_, and a receiver left running is stopped after each test.
class ReceiverStart : public initest::FreshRoots {
 protected:
  void SetUp() override {
    // The base SetUp runs first so that root_ is set before the paths below are built from it.
    FreshRoots::SetUp();
    // The machine root, as the installation makes it.
    ASSERT_TRUE(QDir().mkpath(root_ + u"/machine"_s));
    ASSERT_TRUE(QDir().mkpath(root_ + u"/rootdata"_s));
  }
  void TearDown() override {
    // Stops whatever receiver now answers, whether this test's own or one it started by accident,
    // before the base fixture's own cleanup runs.
    StopAnsweringReceiver();
    FreshRoots::TearDown();
  }
};

TEST_F(ReceiverStart, StartedOnceAndFoundRunningAfterwards) {
  // Precondition: nothing answers yet, so the Started result below comes from this call and not
  // from an earlier receiver.
  ASSERT_FALSE(PrintReceiverRunning());
  EXPECT_EQ(StartPrintReceiver(ReceiverBuilt()), TReceiverStart::Started);
  // The receiver may not answer at once, so the test polls for up to 30000 ms until
  // PrintReceiverRunning turns true.
  ASSERT_TRUE(testsupport::WaitUntil([] { return PrintReceiverRunning(); }, 30000));
  // The pid of the answering receiver is kept so that later starts can be shown not to replace it;
  // a value above 0 means one answered.
  const pid_t first = AnsweringReceiver();
  ASSERT_GT(first, 0);

  // merowin started again leaves it alone ...
  EXPECT_EQ(StartPrintReceiver(ReceiverBuilt()), TReceiverStart::Running);
  // ... and a receiver started anyway (the session's autostart) ends
  // quietly, without a message for the user.
  QProcess second;
  // Runs the binary directly with no arguments, bypassing StartPrintReceiver and its running
  // check, as an autostart would.
  second.start(ReceiverBuilt(), {});
  ASSERT_TRUE(second.waitForFinished(30000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  // The same pid as before: the first receiver kept running and the second one did not take over.
  EXPECT_EQ(AnsweringReceiver(), first);
  // No messages.log in the spool folder means the second receiver left no message line for the
  // user.
  EXPECT_FALSE(QFile::exists(PrintSpoolFolder() + u"/messages.log"_s));
}

// Two receivers launched back to back race for the one socket; which one wins is not fixed, so the
// ended and the kept process are worked out afterwards.
TEST_F(ReceiverStart, TwoStartedAtOnceLeaveOne) {
  QProcess a, b;
  a.start(ReceiverBuilt(), {});
  b.start(ReceiverBuilt(), {});
  ASSERT_TRUE(a.waitForStarted(testsupport::kChildWaitMs));
  ASSERT_TRUE(b.waitForStarted(testsupport::kChildWaitMs));
  // One of them ends by itself; the other keeps the socket.
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return a.state() == QProcess::NotRunning || b.state() == QProcess::NotRunning; },
      30000));
  QProcess &ended = a.state() == QProcess::NotRunning ? a : b;
  // kept is bound to whichever process ended is not, by comparing addresses.
  QProcess &kept = &ended == &a ? b : a;
  // The loser exits with code 0, the same quiet end as the extra start in the test above.
  EXPECT_EQ(ended.exitCode(), 0);
  ASSERT_TRUE(testsupport::WaitUntil([] { return PrintReceiverRunning(); }, 30000));
  // The answering pid must be the surviving child's, so it is this winner, not some other
  // receiver, that holds the socket.
  EXPECT_EQ(AnsweringReceiver(), kept.processId());
  EXPECT_EQ(kept.state(), QProcess::Running);
  StopAnsweringReceiver();
  // The state check first covers a kept process that already finished before waitForFinished would
  // be called; either way it must end normally with code 0.
  EXPECT_TRUE(kept.state() == QProcess::NotRunning || kept.waitForFinished(30000));
  EXPECT_EQ(kept.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(kept.exitCode(), 0);
}

TEST_F(ReceiverStart, AMissingReceiverIsNoFailure) {
  // A path below root_ where no file was made: StartPrintReceiver reports Missing instead of
  // failing, and no receiver comes up.
  EXPECT_EQ(StartPrintReceiver(root_ + u"/bin/merowin-printreceiver"_s), TReceiverStart::Missing);
  EXPECT_FALSE(PrintReceiverRunning());
}

// Without a spool folder (a file has its name) the receiver could neither
// work nor leave its message beside the jobs: it is not started, and
// merowin gets the reason, with the folder, in the user's language.
TEST_F(ReceiverStart, WithoutItsFolderTheReceiverIsNotStartedAndTheUserToldWhy) {
  // Makes the spool folder's parent, then a regular file at the spool folder's own path, so no
  // folder can be made there.
  ASSERT_TRUE(QDir().mkpath(QFileInfo(PrintSpoolFolder()).path()));
  testsupport::WriteAll(PrintSpoolFolder(), "not a folder");
  // CurrentLanguage is a global: it is saved, set to German so that the reason can be matched
  // literally, and restored afterwards.
  const std::int32_t saved = CurrentLanguage;
  CurrentLanguage = kLangGerman;
  QString why;
  EXPECT_EQ(StartPrintReceiver(ReceiverBuilt(), &why), TReceiverStart::NoSpool);
  // Restored before the checks, so a failing check below still leaves the global as it was for
  // later tests.
  CurrentLanguage = saved;
  // The reason must begin with the German sentence followed by the spool folder path after a
  // quote; the rest of the text is not checked.
  EXPECT_TRUE(why.startsWith(u"Der Druckempfänger von Merowin kann nicht starten: \""_s +
                             PrintSpoolFolder()))
      << why.toStdString();
  // Half a second gives a receiver that was started anyway time to answer; none may.
  QThread::msleep(500);
  EXPECT_FALSE(PrintReceiverRunning());
}

// ---- Message lines and their texts ----------------------------------------------------

QByteArray MessageLineOf(const char *code, std::initializer_list<std::string> args) {
  // Builds the line with spool::MessageLine, the writer of message lines, so that writer and
  // ParsePrintMessage are checked together.
  return QByteArray::fromStdString(spool::MessageLine(code, args));
}

// Besides plain cases, the lines carry edge input through the writer: an empty title shown as the
// language's untitled word, "%1 und %2" kept as typed with no argument filled in, newline and tab
// turned into spaces with a trailing backslash kept, and an error text passed on untranslated.
TEST(PrintMessages, EachCodeInTheThreeLanguages) {
  struct Case {
    QByteArray line;
    QString de, en, es;
  };
  const Case cases[] = {
      {MessageLineOf(spool::kMsgNotConverted, {"Brief.odt"}),
       u"Das Dokument \"Brief.odt\" konnte für den Faxdrucker nicht umgewandelt werden. Der "
       u"Druckauftrag ist angehalten und bleibt in der Druckerwarteschlange \"Merowin Fax\"; es "
       u"ist nichts verloren gegangen. Brechen Sie ihn dort ab, wenn Sie ihn nicht mehr "
       u"brauchen."_s,
       u"The document \"Brief.odt\" could not be converted for the fax printer. The print job "
       u"is held and stays in the printer queue \"Merowin Fax\"; nothing has been lost. Cancel "
       u"it there once you no longer need it."_s,
       u"El documento \"Brief.odt\" no se pudo convertir para la impresora de fax. El trabajo "
       u"de impresión está retenido y permanece en la cola de la impresora \"Merowin Fax\"; no "
       u"se ha perdido nada. Cancélelo allí cuando ya no lo necesite."_s},
      {MessageLineOf(spool::kMsgNotConvertedKept,
                     {"Brief.pdf", "/var/lib/merowin/Nicht umgewandelt/Brief.pdf"}),
       u"Das Dokument \"Brief.pdf\" konnte für den Faxdrucker nicht umgewandelt werden; es ist "
       u"beschädigt oder hat kein lesbares Format. Der Druckauftrag wurde abgebrochen. Eine "
       u"Kopie des Dokuments ist als \"/var/lib/merowin/Nicht umgewandelt/Brief.pdf\" "
       u"aufbewahrt."_s,
       u"The document \"Brief.pdf\" could not be converted for the fax printer; it is damaged "
       u"or in no readable format. The print job has been cancelled. A copy of the document is "
       u"kept as \"/var/lib/merowin/Nicht umgewandelt/Brief.pdf\"."_s,
       u"El documento \"Brief.pdf\" no se pudo convertir para la impresora de fax; está dañado "
       u"o no tiene un formato legible. El trabajo de impresión se ha cancelado. Se conserva una "
       u"copia del documento como \"/var/lib/merowin/Nicht umgewandelt/Brief.pdf\"."_s},
      {MessageLineOf(spool::kMsgPlayFailed, {"Angebot", "/home/u/PrintSpool/job-7.pdf"}),
       u"Der Faxdrucker konnte den Druckauftrag \"Angebot\" nicht verarbeiten. Das Dokument ist "
       u"als \"/home/u/PrintSpool/job-7.pdf\" aufbewahrt; es ist nichts verloren gegangen."_s,
       u"The fax printer could not process the print job \"Angebot\". The document is kept as "
       u"\"/home/u/PrintSpool/job-7.pdf\"; nothing has been lost."_s,
       u"La impresora de fax no pudo procesar el trabajo de impresión \"Angebot\". El "
       u"documento se conserva como \"/home/u/PrintSpool/job-7.pdf\"; no se ha perdido nada."_s},
      {MessageLineOf(spool::kMsgPageDamaged, {"Übersicht 100%", "3"}),
       u"Seite 3 des Druckauftrags \"Übersicht 100%\" ist beschädigt; was lesbar war, wurde "
       u"gedruckt."_s,
       u"Page 3 of the print job \"Übersicht 100%\" is damaged; what could be read has been "
       u"printed."_s,
       u"La página 3 del trabajo de impresión \"Übersicht 100%\" está dañada; se ha impreso lo "
       u"que se pudo leer."_s},
      {MessageLineOf(spool::kMsgSheetRefused, {"Plan", "2"}),
       u"Der Faxdrucker hat das Papierformat von Seite 2 des Druckauftrags \"Plan\" nicht "
       u"angenommen; die Seite wurde im Format der Seite davor gedruckt."_s,
       u"The fax printer did not accept the paper size of page 2 of the print job \"Plan\"; the "
       u"page was printed on the size of the page before it."_s,
       u"La impresora de fax no aceptó el tamaño de papel de la página 2 del trabajo de "
       u"impresión \"Plan\"; la página se imprimió en el tamaño de la página anterior."_s},
      {MessageLineOf(spool::kMsgNoDocument, {""}),
       u"Der Druckauftrag \"(ohne Titel)\" enthält kein lesbares Dokument."_s,
       u"The print job \"(untitled)\" holds no readable document."_s,
       u"El trabajo de impresión \"(sin título)\" no contiene ningún documento legible."_s},
      {MessageLineOf(spool::kMsgDriverFailed, {"%1 und %2", ""}),
       u"Der Treiber des Faxdruckers konnte für den Druckauftrag \"%1 und %2\" nicht gestartet "
       u"werden."_s,
       u"The fax printer's driver could not be started for the print job \"%1 und %2\"."_s,
       u"No se pudo iniciar el controlador de la impresora de fax para el trabajo de impresión "
       u"\"%1 und %2\"."_s},
      {MessageLineOf(spool::kMsgDriverRefused, {"Zeile 1\nZeile 2\tTab\\"}),
       u"Der Faxdrucker hat den Druckauftrag \"Zeile 1 Zeile 2 Tab\\\" nicht angenommen."_s,
       u"The fax printer did not accept the print job \"Zeile 1 Zeile 2 Tab\\\"."_s,
       u"La impresora de fax no aceptó el trabajo de impresión \"Zeile 1 Zeile 2 Tab\\\"."_s},
      {MessageLineOf(spool::kMsgNotStored, {"Rechnung", "No space left on device"}),
       u"Der Druckauftrag \"Rechnung\" konnte nicht im Druckordner gespeichert werden (No space "
       u"left on device). Er wartet angehalten in der Druckerwarteschlange \"Merowin Fax\" und "
       u"wird beim nächsten Start des Druckempfängers wieder übernommen; es ist nichts verloren "
       u"gegangen."_s,
       u"The print job \"Rechnung\" could not be stored in the print folder (No space left on "
       u"device). It waits, held, in the printer queue \"Merowin Fax\" and is taken again when "
       u"the print receiver next starts; nothing has been lost."_s,
       u"El trabajo de impresión \"Rechnung\" no se pudo guardar en la carpeta de impresión (No "
       u"space left on device). Espera retenido en la cola de la impresora \"Merowin Fax\" y se "
       u"recogerá de nuevo la próxima vez que se inicie el receptor de impresión; no se ha "
       u"perdido nada."_s},
      {MessageLineOf(spool::kMsgReceiverFailed,
                     {"/var/lib/merowin/print/1000.sock belongs to another user"}),
       u"Der Druckempfänger von Merowin konnte nicht starten (/var/lib/merowin/print/1000.sock "
       u"belongs to another user). Druckaufträge an \"Merowin Fax\" warten angehalten in der "
       u"Druckerwarteschlange, bis er läuft; es geht nichts verloren."_s,
       u"Merowin's print receiver could not start (/var/lib/merowin/print/1000.sock belongs to "
       u"another user). Print jobs for \"Merowin Fax\" wait, held, in the printer queue until "
       u"it runs; nothing is lost."_s,
       u"El receptor de impresión de Merowin no pudo iniciarse (/var/lib/merowin/print/1000.sock "
       u"belongs to another user). Los trabajos de impresión para \"Merowin Fax\" esperan "
       u"retenidos en la cola de la impresora hasta que funcione; no se pierde nada."_s},
  };
  for (const Case &c : cases) {
    // Labels each failure with the raw line, so a mismatch names its case.
    SCOPED_TRACE(c.line.toStdString());
    const std::optional<TPrintMessage> m = ParsePrintMessage(c.line);
    // A fatal assert, because *m below needs a parsed message.
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(PrintMessageText(*m, kLangGerman), c.de);
    EXPECT_EQ(PrintMessageText(*m, kLangEnglish), c.en);
    EXPECT_EQ(PrintMessageText(*m, kLangSpanish), c.es);
  }
}

// Each line must be rejected as a whole: unknown or lower-case code, plain prose, wrong argument
// count, bad or cut escapes, a bare carriage return, invalid UTF-8, a page that is not plain
// positive digits, NUL bytes and an overlong line.
TEST(PrintMessages, GarbageLinesAreNoMessages) {
  struct Case {
    const char *name;
    QByteArray line;
  };
  const Case cases[] = {
      {"empty", ""},
      {"unknown code", "PRINTER_ON_FIRE\tBrief"},
      {"old English text",
       "The document \"x\" could not be converted for the fax printer; the job is kept held."},
      {"argument missing", "NOT_CONVERTED"},
      {"argument too many", "NOT_CONVERTED\ta\tb"},
      {"unknown escape", "NOT_CONVERTED\ta\\x"},
      {"escape cut off", "NOT_CONVERTED\ta\\"},
      {"bare carriage return", "NOT_CONVERTED\ta\rb"},
      {"no UTF-8", "NOT_CONVERTED\t\xff\xfe"},
      {"page not a number", "PAGE_DAMAGED\tt\tzwei"},
      {"page zero", "PAGE_DAMAGED\tt\t0"},
      {"page with sign", "PAGE_DAMAGED\tt\t+2"},
      {"sheet page not a number", "SHEET_REFUSED\tt\tx"},
      {"zero bytes", QByteArray(40, '\0')},
      {"overlong", "NOT_CONVERTED\t" + QByteArray(20000, 'x')},
      {"lower-case code", "not_converted\tBrief"},
  };
  for (const Case &c : cases) {
    // Names the case by its label, since several lines do not print readably.
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ParsePrintMessage(c.line).has_value());
  }
  // What the writer cuts stays a message: a long title loses its end, never
  // half a character.
  const std::string title = std::string(1023, 'a') + "ä" + std::string(5000, 'b');
  // The title is 1023 'a', a two-byte 'ä' and 5000 'b', written through the writer's own cut.
  const std::optional<TPrintMessage> cut =
      ParsePrintMessage(MessageLineOf(spool::kMsgNoDocument, {title}));
  ASSERT_TRUE(cut.has_value());
  // Exactly the 1023 'a' come back: the two-byte 'ä' is dropped whole rather than split, and all
  // that follows is gone.
  EXPECT_EQ(cut->args[0], QString(1023, u'a'));
}

// ---- Shown once, also what comes while merowin runs -----------------------------------

class PrintMessageShow : public initest::FreshRoots {
 protected:
  void SetUp() override {
    FreshRoots::SetUp();
    folder_ = PrintSpoolFolder();
    ASSERT_TRUE(QDir().mkpath(folder_));
    // Every test of this fixture expects English texts unless it switches the language itself.
    CurrentLanguage = kLangEnglish;
  }
  // Writes raw bytes, so a test can append half lines or garbage without a line end; a failed
  // append ends only this helper, recording a fatal failure.
  void Append(const QByteArray &bytes) {
    ASSERT_TRUE(spool::AppendMessage(folder_.toStdString(), bytes.toStdString()));
  }
  // Each call makes a new watcher on the same folder whose callback adds every shown text to
  // shown_, so counts cover all watchers of a test.
  std::unique_ptr<TPrintMessageWatcher> Watcher() {
    return std::make_unique<TPrintMessageWatcher>(folder_,
                                                  [this](const QString &t) { shown_ << t; });
  }
  QString folder_;
  QStringList shown_;
};

// Three lines wait, one of them garbage: one Check shows a single text with the two messages
// joined by "\r\r" and the garbage left out.
TEST_F(PrintMessageShow, WaitingMessagesAreShownOnceAtStart) {
  Append(MessageLineOf(spool::kMsgNotConverted, {"a.pdf"}));
  Append("garbage without meaning\n");
  Append(MessageLineOf(spool::kMsgPageDamaged, {"b.pdf", "2"}));
  auto watcher = Watcher();
  watcher->Check();
  ASSERT_EQ(shown_.size(), 1);
  EXPECT_EQ(shown_[0],
            u"The document \"a.pdf\" could not be converted for the fax printer. The print job "
            u"is held and stays in the printer queue \"Merowin Fax\"; nothing has been lost. "
            u"Cancel it there once you no longer need it.\r\rPage 2 of the print job \"b.pdf\" is "
            u"damaged; what could be read has been "
            u"printed."_s);
  // A second Check on the same watcher, and a new watcher below, must show nothing, so what was
  // shown stays known beyond the first watcher object.
  watcher->Check();
  // Another merowin of the user, or the next start, finds nothing new.
  auto other = Watcher();
  other->Check();
  EXPECT_EQ(shown_.size(), 1);
}

// The text's language is the one current when it is shown, not when the watcher was made: Spanish
// is set after construction and Spanish comes out.
TEST_F(PrintMessageShow, MessagesArrivingWhileRunningAreShownInTheLanguage) {
  auto watcher = Watcher();
  watcher->Check();
  EXPECT_TRUE(shown_.isEmpty());
  CurrentLanguage = kLangSpanish;
  Append(MessageLineOf(spool::kMsgDriverRefused, {"Carta"}));
  // No Check is called here: the watcher must notice the append by itself within 30000 ms.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !shown_.isEmpty(); }, 30000));
  EXPECT_EQ(shown_,
            QStringList{u"La impresora de fax no aceptó el trabajo de impresión \"Carta\"."_s});

  // A line still being written waits for its end.
  CurrentLanguage = kLangGerman;
  // Without a newline the Check below shows nothing, and the half line is not dropped but
  // completed later.
  Append("NO_DOCUMENT\tha");
  watcher->Check();
  EXPECT_EQ(shown_.size(), 1);
  // Completes the title as "halb", shown in German, the language set before this line ended.
  Append("lb\n");
  ASSERT_TRUE(testsupport::WaitUntil([&] { return shown_.size() == 2; }, 30000));
  EXPECT_EQ(shown_[1], u"Der Druckauftrag \"halb\" enthält kein lesbares Dokument."_s);
  // A further Check must not show the same line twice.
  watcher->Check();
  EXPECT_EQ(shown_.size(), 2);
}

TEST_F(PrintMessageShow, ANewLogIsReadFromItsStart) {
  Append(MessageLineOf(spool::kMsgNoDocument, {"erst"}));
  auto watcher = Watcher();
  watcher->Check();
  ASSERT_EQ(shown_.size(), 1);
  // The log removed and written anew (shorter than the old read position).
  ASSERT_TRUE(QFile::remove(folder_ + u"/messages.log"_s));
  Append(MessageLineOf(spool::kMsgNoDocument, {"x"}));
  watcher->Check();
  ASSERT_EQ(shown_.size(), 2);
  EXPECT_EQ(shown_[1], u"The print job \"x\" holds no readable document."_s);
}

TEST_F(PrintMessageShow, AStretchWithoutLineEndsIsPassedOver) {
  // Three times the line limit of 'z' with no line end: nothing is shown, and the watcher must
  // still get past the stretch.
  Append(QByteArray(3 * int(spool::kMaxMessageLineBytes), 'z'));
  auto watcher = Watcher();
  watcher->Check();
  EXPECT_TRUE(shown_.isEmpty());
  // The leading "\n" ends the long stretch, and only the message after it is shown.
  Append("\n" + MessageLineOf(spool::kMsgNoDocument, {"danach"}));
  watcher->Check();
  ASSERT_EQ(shown_.size(), 1);
  EXPECT_EQ(shown_[0], u"The print job \"danach\" holds no readable document."_s);
}

TEST_F(PrintMessageShow, ABoxOpenWhileMoreArrivesShowsTheRestAfterIt) {
  Append(MessageLineOf(spool::kMsgNoDocument, {"eins"}));
  // Declared before it is made, so the callback can capture it by reference and call Check once
  // the object exists.
  std::unique_ptr<TPrintMessageWatcher> watcher;
  watcher = std::make_unique<TPrintMessageWatcher>(folder_, [&](const QString &t) {
    shown_ << t;
    // Only the first text triggers the append and the nested Check, so the callback cannot recurse
    // without end.
    if (shown_.size() == 1) {
      // While the box is open, the next line arrives and is looked for.
      Append(MessageLineOf(spool::kMsgNoDocument, {"zwei"}));
      // A Check from inside the callback while the first text is still being shown; when the
      // second text comes is left to the watcher, hence the wait below.
      watcher->Check();
    }
  });
  watcher->Check();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return shown_.size() == 2; }, 30000));
  // Only that the second text names "zwei" is checked, not its full wording.
  EXPECT_TRUE(shown_[1].contains(u"\"zwei\""_s));
}

}  // namespace
