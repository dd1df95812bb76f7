/*
 * Sets up the test install prefix, then loads the plug-in library from it and binds its exports.
 * The prefix is built once per process and holds copies of the plug-in and spooler libraries, plus
 * a shell stub that logs each start to bin/calls.log. Plugin, StubPath and StubCalls all go
 * through TestPrefix, so the prefix exists before the library is opened. RunPrintout calls the
 * exports in the driver's order and reports each page's send result. TiffInfo parses tiffinfo
 * output for the checks. TModalDriver answers the modal windows that open during those calls, by
 * polling on a timer.
 */
#include "printplugin/tests/PluginHarness.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <dlfcn.h>

#include <cstring>
#include <deque>
#include <stdexcept>

#include "foundation/ini/QZIniFile.h"
#include "platform/PlatformPaths.h"
#include "platform/ddi/Ddi.h"
#include "printplugin/tests/PageFixtures.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace pctest {

namespace {

// The existing target is removed first because QFile::copy does not overwrite.
void CopyInto(const QString &from, const QString &folder) {
  const QString to = folder + u'/' + QFileInfo(from).fileName();
  QFile::remove(to);
  if (!QFile::copy(from, to)) throw std::runtime_error("cannot copy " + from.toStdString());
}

}  // namespace

QString TestPrefix() {
  // A function-local static, so the copies and the stub are made only on the first call.
  static const QString prefix = [] {
    const QString p = testsupport::TestRoot() + u"/pre fix"_s;
    QDir().mkpath(p + u"/lib/merowin"_s);
    QDir().mkpath(p + u"/bin"_s);
    CopyInto(QStringLiteral(MEROWIN_PRINTCATCH_LIBRARY), p + u"/lib/merowin"_s);
    CopyInto(QStringLiteral(MEROWIN_DDI_LIBRARY), p + u"/lib/merowin"_s);
    // The stub appends one line per start, in one write.
    QFile stub(p + u"/bin/merowin"_s);
    if (!stub.open(QIODevice::WriteOnly)) throw std::runtime_error("stub");
    // printf repeats its format for each argument, so "$0" with AUFTRAG and X.tif becomes
    // "[$0][AUFTRAG][X.tif]".
    stub.write(
        "#!/bin/sh\n"
        "line=$(printf '[%s]' \"$0\" \"$@\")\n"
        "printf '%s\\n' \"$line\" >> \"$(dirname \"$0\")/calls.log\"\n");
    stub.close();
    // Owner gets read, write and execute; group gets read and execute; others get nothing.
    stub.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                        QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    return p;
  }();
  return prefix;
}

QString StubPath() {
  return TestPrefix() + u"/bin/merowin"_s;
}

// A missing log means no start yet and gives an empty list. SkipEmptyParts drops the empty part
// after the final newline.
QStringList StubCalls() {
  QFile f(TestPrefix() + u"/bin/calls.log"_s);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

void ClearStubCalls() {
  QFile::remove(TestPrefix() + u"/bin/calls.log"_s);
}

// The library is opened once per process. RTLD_NODELETE keeps it mapped even if a handle is
// closed.
const TExports &Plugin() {
  static const TExports exports = [] {
    const QByteArray path = QFile::encodeName(TestPrefix() + u"/lib/merowin/libprintcatch.so"_s);
    void *lib = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!lib) throw std::runtime_error(dlerror());
    TExports e;
    // Each pointer is cast to its own member's type. A missing symbol throws at the first Plugin()
    // call, not when the pointer is called.
    const auto bind = [lib](auto &fn, const char *name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
      if (!fn) throw std::runtime_error(std::string("missing export ") + name);
    };
    bind(e.JobInfoW, "JobInfoW");
    bind(e.TextOutW, "TextOutW");
    bind(e.SendPageW, "SendPageW");
    bind(e.StartPageW, "StartPageW");
    bind(e.EndDocW, "EndDocW");
    bind(e.StartDocW, "StartDocW");
    bind(e.JobInfo, "JobInfo");
    bind(e.TextOutEx, "TextOutEx");
    bind(e.TransferPage, "TransferPage");
    bind(e.StartPage, "StartPage");
    bind(e.EndDoc, "EndDoc");
    bind(e.StartDoc, "StartDoc");
    return e;
  }();
  return exports;
}

// Writes the settings through the same ini profile that JobFolder and CollectFile read. It also
// creates the job folder, so a printout has somewhere to write.
void ConfigurePlugin(bool preview, int language, int docCtrlDebug) {
  TQZIniFile ini(0, ini_Prof_3);
  ini.SetFaxprinterPreview(preview);
  ini.SetSprache(language);
  ini.SetDocCtrlDEBUG(docCtrlDebug);
  QDir().mkpath(ini.GetAufVerz());
}

QString JobFolder() {
  TQZIniFile ini(0, ini_Prof_3);
  return QDir::cleanPath(ini.GetAufVerz());
}

QString CollectFile() {
  TQZIniFile ini(0, ini_Prof_3);
  return QDir::cleanPath(ini.GetUserDataDir()) + u"/Printcatch.emf"_s;
}

// Permissions are restored first, because a test may have left the folder read-only. A plain file
// that stands at the folder's path is removed as well.
void ResetJobFiles() {
  const QString folder = JobFolder();
  QFile::setPermissions(folder,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  if (QFileInfo(folder).isFile()) QFile::remove(folder);
  QDir(folder).removeRecursively();
  QDir().mkpath(folder);
  QFile::remove(CollectFile());
  // The token file sits next to the collect file, in the same folder.
  QFile::remove(QFileInfo(CollectFile()).absolutePath() + u"/Printcatch.tok"_s);
}

void *SpoolerPage(int number, bool colour) {
  const std::vector<uint8_t> bytes = A4Page(number, colour);
  return SetEnhMetaFileBits(UINT(bytes.size()), bytes.data());
}

void *SpoolerBytes(const std::vector<uint8_t> &bytes) {
  return SetEnhMetaFileBits(UINT(bytes.size()), bytes.data());
}

// If StartDocW returns null, the result is returned at once with no further calls. Otherwise
// EndDocW always runs, with flag 1 when the printout was aborted.
TPrintResult RunPrintout(const TPrintout &p) {
  const TExports &e = Plugin();
  TPrintResult r;
  r.Handle = e.StartDocW(u"Testdokument", -1);
  if (!r.Handle) return r;
  if (p.AfterStart) p.AfterStart(r.Handle);
  e.JobInfoW(r.Handle, 4, 0);
  e.JobInfoW(r.Handle, 5, 0);
  DEVMODEW dm{};
  std::memcpy(dm.dmDeviceName, u"Merowin Fax", sizeof u"Merowin Fax");
  dm.dmSize = sizeof dm;
  dm.dmFields = DM_PRINTQUALITY | DM_YRESOLUTION | DM_COLOR;
  dm.dmPrintQuality = 200;
  // With quality 200, a y of 400 is twice the quality. FaxYResolution maps that to 392, the fine
  // mode; 200 maps to 196.
  dm.dmYResolution = SHORT(p.Fine ? 400 : 200);
  dm.dmColor = SHORT(p.DmColor);
  e.JobInfoW(r.Handle, 3, reinterpret_cast<intptr_t>(&dm));
  // The loop stops after the first non-zero send result or a false AfterPage. If page 2 of 3 is
  // refused, SendResults is {0, 1}.
  for (int page = 1; page <= p.Pages && !r.Aborted; ++page) {
    e.StartPageW(r.Handle);
    // Pages beyond the end of Runs get no text.
    if (size_t(page) <= p.Runs.size())
      for (const TTextRun &run : p.Runs[size_t(page - 1)])
        e.TextOutW(r.Handle, run.Text, run.Row, run.Col, run.Height, run.Width, u"Arial,12,N,0");
    void *meta = SpoolerPage(page, p.Colour);
    const int32_t result = e.SendPageW(r.Handle, meta);
    DeleteEnhMetaFile(static_cast<HENHMETAFILE>(meta));
    r.SendResults.push_back(result);
    if (result != 0) r.Aborted = true;
    if (p.AfterPage && !p.AfterPage(page, result)) r.Aborted = true;
  }
  e.EndDocW(r.Handle, r.Aborted ? 1 : 0);
  return r;
}

// Pages counts the TIFF directories. The other lists get one entry per directory that reports that
// field, in file order.
TTiffInfo TiffInfo(const QString &file) {
  TTiffInfo info;
  QProcess p;
  p.start(u"tiffinfo"_s, {file});
  p.waitForFinished(30000);
  // The exit state is not checked, so a failed or hung tiffinfo just gives fewer or no entries.
  info.Raw = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
  for (const QString &line : info.Raw.split(u'\n')) {
    const QString t = line.trimmed();
    if (t.startsWith(u"TIFF Directory at offset"_s)) ++info.Pages;
    static const QRegularExpression width(u"Image Width: (\\d+)"_s);
    if (auto m = width.match(t); m.hasMatch()) info.Widths << m.captured(1);
    // Each mid() offset is the length of the label before it: 19, 11, 12 and 14 characters.
    if (t.startsWith(u"Compression Scheme:"_s)) info.Compressions << t.mid(19).trimmed();
    if (t.startsWith(u"Resolution:"_s)) info.Resolutions << t.mid(11).trimmed();
    if (t.startsWith(u"Bits/Sample:"_s)) info.Bits << t.mid(12).trimmed();
    if (t.startsWith(u"Samples/Pixel:"_s)) info.Samples << t.mid(14).trimmed();
  }
  return info;
}

struct TModalDriver::Impl {
  std::deque<Action> actions;
  QTimer timer;
  bool busy = false;  // an action may run an event loop itself
};

TModalDriver::TModalDriver() : d(new Impl) {
  d->timer.setInterval(20);
  // The timer fires only while an event loop runs, which is the modal dialog's own exec. An action
  // that returns false stays at the front and is offered the window again 20 ms later.
  QObject::connect(&d->timer, &QTimer::timeout, [this] {
    QWidget *w = QApplication::activeModalWidget();
    if (d->busy || !w || d->actions.empty() || !w->isVisible()) return;
    // busy blocks re-entry when the action's own click starts a nested event loop in which the
    // timer fires again.
    d->busy = true;
    const bool handled = d->actions.front()(w);
    d->busy = false;
    if (handled) d->actions.pop_front();
  });
  d->timer.start();
}

// Deleting Impl also destroys its timer, so no action runs after the driver is gone.
TModalDriver::~TModalDriver() {
  delete d;
}

void TModalDriver::Then(Action action) {
  d->actions.push_back(std::move(action));
}

// True once every queued action has reported the window as handled.
bool TModalDriver::Done() const {
  return d->actions.empty();
}

// Any window other than frmDocView is passed over with false, so the action waits for the preview.
// Mnemonic ampersands are removed before the label is compared with text.
TModalDriver::Action ClickButton(const QString &text, bool holdAlt) {
  return [text, holdAlt](QWidget *w) {
    if (w->objectName() != u"frmDocView"_s) return false;
    if (holdAlt) {
      // Only an Alt press is sent, with no release.
      QKeyEvent down(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
      QCoreApplication::sendEvent(w, &down);
    }
    for (QPushButton *b : w->findChildren<QPushButton *>()) {
      if (b->isVisible() && b->text().remove(u'&') == text) {
        b->click();
        return true;
      }
    }
    return false;
  };
}

// Takes only frmQZMessage windows. The label text is recorded when the label exists, and the
// action returns true even if the window is not a QDialog.
TModalDriver::Action CloseMessage(QStringList *texts) {
  return [texts](QWidget *w) {
    if (w->objectName() != u"frmQZMessage"_s) return false;
    if (auto *label = w->findChild<QLabel *>(u"lblMsgText"_s)) *texts << label->text();
    if (auto *dialog = qobject_cast<QDialog *>(w)) dialog->done(1);
    return true;
  };
}

// Searches the top-level windows instead of the modal one, so it can be called directly from an
// AfterPage hook.
bool PressStatusAbort() {
  for (QWidget *w : QApplication::topLevelWidgets()) {
    if (w->objectName() != u"frmQZStatus"_s || !w->isVisible()) continue;
    if (auto *b = w->findChild<QPushButton *>(u"btnCancel"_s)) {
      b->click();
      return true;
    }
  }
  return false;
}

}  // namespace pctest
