/*
 * Provides the plug-in's shared services: level-filtered log lines in the global debug log, texts
 * in German, English and Spanish, a Qt application created on demand for a process that has none,
 * the message form with its width rule, whole-file writes, the job clock and the main program's
 * path. PreparePluginUi has to run before any window is shown; it sets the MsgBox hooks, so after
 * it every MsgBox goes through RunPluginMessageForm. The job clock and the program path override
 * are process-wide statics that tests can replace.
 */
#include "printplugin/PluginLog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QThread>

#include <dlfcn.h>

#include "foundation/Exceptions.h"
#include "foundation/MsgBox.h"
#include "foundation/Status.h"
#include "foundation/SystemTools.h"
#include "foundation/forms/FormStyle.h"
#include "foundation/forms/QZMessage.h"
#include "imaging/emf/DebugLog.h"
#include "imaging/viewer/DocumentActions.h"
#include "platform/LockedFile.h"

using namespace Qt::StringLiterals;

// Q_INIT_RESOURCE cannot be used inside a namespace, so it sits in this file-level helper;
// registering the resources makes ":/..." paths such as the window icon resolve.
static void InitPluginResources() {
  Q_INIT_RESOURCE(printcatch);
}

namespace printcatch {

const TLangText kStatusTitle = {u"Dokument(e) erstellen"_s, u"Creating document(s)"_s,
                                u"Crear documento(s)"_s};
// The leading \r and the %d and %s markers stay as written; FinishPage and FinalizeDoc fill them
// in through FormatText.
const TLangText kPageMessage = {u"\rerstelle Dokument, Seite %d"_s, u"\rcreate document, page %d"_s,
                                u"\rCreando documento, página %d"_s};
const TLangText kWriteError = {u"Fehler beim Schreiben des Dokuments\r%s"_s,
                               u"Error writing document\r%s"_s,
                               u"Error escribiendo documento\r%s"_s};
const TLangText kProgramNotFound = {u"Programm nicht gefunden: %s"_s, u"Program not found: %s"_s,
                                    u"Programma no encontrado: %s"_s};
const TLangText kOutOfMemory = {u"Zu wenig Speicher, um das Dokument zu erstellen"_s,
                                u"Insufficient memory to create the document"_s,
                                u"Insufficient memory to create the document"_s};

// Filters before building the line, so dropped levels cost no string work; for example, a level-5
// line with the log at level 3 is dropped. Every exception is swallowed because this runs inside
// catch handlers and exports that must not throw.
void PluginLog(int level, const QString &title, const QString &message) {
  try {
    TDebugLog *log = GlobalDebugLog();
    if (!log || level > log->Level()) return;
    log->Log(level, ModuleName() + u'.' + title + u" : "_s + message);
  } catch (...) {
  }
}

int RaiseDebugLevel(int level) {
  return RaiseDebugLogLevel(level);
}

// For example, 255 gives "$000000FF"; rightJustified does not truncate, so values wider than eight
// digits keep all their digits.
QString HexHandle(quintptr value) {
  return u'$' + QString::number(qulonglong(value), 16).toUpper().rightJustified(8, u'0');
}

QString ExceptionText(const std::exception &e) {
  // The program's own error types carry a translated message, which is preferred over what().
  if (auto *m = dynamic_cast<const EMerowinError *>(&e)) return m->Message();
  if (auto *o = dynamic_cast<const EOSError *>(&e)) return o->Message();
  return QString::fromUtf8(e.what());
}

void PreparePluginUi() {
  if (!QCoreApplication::instance()) {
    // The process owns no Qt application: this one stays for its lifetime
    // (the library is never unmapped, see the link options).
    static int argc = 1;
    static char name[] = "Printcatch";
    static char *argv[] = {name, nullptr};
    // argc and argv are static because QApplication keeps references to them for its whole
    // lifetime.
    new QApplication(argc, argv);
  }
  // Everything from here runs on every call, not only on the one that created the application.
  InitPluginResources();
  auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
  if (app) {
    app->setWindowIcon(QIcon(u":/printcatch/ICON_VELMORA.png"_s));
    if (!VisualStyleActive()) ApplyVisualStyle(*app);
  }
  InstallStatusWindowFactory();
  // The preview prints and saves like merowin's viewer.
  InstallDocumentActions();
  // Every message of the plug-in shows in the program's own form.
  MsgBoxHook = ShowPluginMessageBox;
  MsgBoxDontShowAgainHook = ShowPluginMessageBoxDontShowAgain;
  // A caption already set, such as the device name from JobInfo type 3, is kept; only an empty
  // caption gets the module name.
  if (MsgBoxCaption.isEmpty()) MsgBoxCaption = ModuleName();
}

namespace {

// The plug-in's label rule: Verdana bold 13 px between 300 and 600 pixels
// wide; while the text is more than four times as wide as high, the width
// limit drops by 25 pixels. The form grows by what the label grew.
void ApplyLabelRule(TfrmQZMessage &form) {
  QLabel *label = form.lblMsgText;
  QFont font(u"Verdana"_s);
  font.setBold(true);
  font.setPixelSize(13);
  label->setFont(font);
  const QString text = label->text();
  const QFontMetrics fm(font);
  // A huge rectangle without word wrap gives the text's natural width, that of its widest line.
  const int lineWidth = fm.boundingRect(QRect(0, 0, 1 << 20, 1 << 20), Qt::AlignLeft, text).width();
  const auto heightAt = [&](int width) {
    return fm.boundingRect(QRect(0, 0, width, 1 << 20), Qt::AlignLeft | Qt::TextWordWrap, text)
        .height();
  };
  const int minWidth = TfrmQZMessage::kTextMinWidth;
  int maxWidth = TfrmQZMessage::kTextMaxWidth;
  // Clamps the natural width into [minWidth, limit]; for example, a natural width of 900 with the
  // limit at 600 gives 600.
  const auto widthAt = [&](int limit) { return qBound(minWidth, lineWidth, limit); };
  int width = widthAt(maxWidth);
  int height = heightAt(width);
  // Narrowing makes the label taller, until the width is at most four times the height. The
  // minWidth < maxWidth test ends the loop once the limit has come down to the minimum: a short
  // one-line text stays at the minimum width while the limit shrinks to it.
  while (width > 4 * height && minWidth < maxWidth) {
    maxWidth -= 25;
    width = widthAt(maxWidth);
    height = heightAt(width);
  }
  // Earlier minimum and maximum sizes are cleared so setFixedSize is not clamped by limits the
  // form set up.
  label->setMinimumSize(0, 0);
  label->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  label->setFixedSize(width, height);
  // The label sits in the form's layout: the form grows by what it grew.
  form.adjustSize();
}

int RunPluginMessageForm(int flags, const QString &text, bool *dontShowAgain) {
  PreparePluginUi();
  TfrmQZMessage form;
  form.SetLanguage(CurrentLanguage);
  form.cbDontShowAgain->setVisible(dontShowAgain != nullptr);
  form.SetupMessage(flags, text);
  ApplyLabelRule(form);
  const int result = form.exec();
  // Read after exec whichever button closed the form.
  if (dontShowAgain) *dontShowAgain = form.cbDontShowAgain->isChecked();
  return result;
}

}  // namespace

int ShowPluginMessageBox(int flags, const QString &text) {
  return RunPluginMessageForm(flags, text, nullptr);
}

int ShowPluginMessageBoxDontShowAgain(int flags, const QString &text, bool &dontShowAgain) {
  return RunPluginMessageForm(flags, text, &dontShowAgain);
}

void WriteFileWhole(const QString &fileName, const QByteArray &bytes) {
  QString error;
  if (!platform::WriteFileReplacing(fileName, bytes, &error)) throw EOSError(0, error);
}

TJobClock SystemJobClock() {
  return {[] { return QDateTime::currentDateTime(); },
          [] {
            // Waits for the next minute without holding the user interface.
            ProcessPendingMessages();
            // One quarter-second sleep between two message pumps; TProfPrintJob::InitJob calls
            // Pause repeatedly until the minute changes.
            QThread::msleep(250);
            ProcessPendingMessages();
          }};
}

TJobClock &JobClock() {
  // A function-local static, built on the first call: one clock per process, whose Now and Pause
  // tests can replace through the returned reference.
  static TJobClock clock = SystemJobClock();
  return clock;
}

namespace {
QString &ProgramOverride() {
  static QString path;
  return path;
}
}  // namespace

void SetMainProgramPathOverride(const QString &path) {
  ProgramOverride() = path;
}

QString MainProgramPath() {
  // A non-empty override wins over the library's location.
  if (!ProgramOverride().isEmpty()) return ProgramOverride();
  Dl_info info{};
  // dladdr on this function's own address finds the shared library that contains it, so the path
  // follows where the library lies, not the printing process's executable.
  if (!dladdr(reinterpret_cast<void *>(&MainProgramPath), &info) || !info.dli_fname)
    return QString();
  // <prefix>/lib/merowin/<library> -> <prefix>/bin/merowin
  QDir dir = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absoluteDir();
  // Two steps up from the library's folder reach the prefix: /opt/p/lib/d/lib.so gives folder
  // /opt/p/lib/d, then /opt/p.
  dir.cdUp();
  dir.cdUp();
  return QDir::cleanPath(dir.absolutePath() + u"/bin/merowin"_s);
}

}  // namespace printcatch
