/*
 * Shows one job's document according to its kind, and holds the small modal window for SMS text.
 * ShowJobDocument cuts the given name down to a bare file name inside the configuration's job
 * folder, then hands the path to the process-wide route table from JobDocumentRoutes, where each
 * empty route falls back to a built-in viewer. The fax and TIFF routes receive the window text
 * stored under "FaxViewer" and return the text to store back, so the viewer's window state carries
 * over between calls. ShowSMSFile fills the window through ReadSmsText and runs it modally, unless
 * a route takes over.
 */
#include "imaging/viewer/SmsView.h"

#include "foundation/AnsiText.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/StringTools.h"
#include "foundation/ini/QZIniFile.h"
#include "imaging/mail/MailView.h"
#include "platform/SharedFolder.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

const TLangText kSmsText = {u"SMS Text"_s, u"SMS Text"_s, u"Texto SMS"_s};
const TLangText kClose = {u"Schließen"_s, u"Close"_s, u"Cerrar"_s};
const TLangText kNotFound = {u"SMS Kann nicht angezeigt werden.\r\nSMS nicht gefunden"_s,
                             u"Document not found"_s,
                             u"SMS no se puede mostrar. SMS no encontrado"_s};
const QString kWindowKey = u"FaxViewer"_s;

}  // namespace

TfrmSMSView::TfrmSMSView(QWidget *owner) : TfrmQZVorlage(owner) {
  setObjectName(u"frmSMSView"_s);
  resize(326, 296);
  lblSetup2 = new QLabel(pnlRight);
  lblSetup2->setObjectName(u"lblSetup2"_s);
  QFont bold(u"Verdana"_s);
  bold.setBold(true);
  lblSetup2->setFont(bold);
  lblSetup2->setWordWrap(true);
  RightLayout()->addWidget(lblSetup2);
  mmSMS = new QPlainTextEdit(pnlRight);
  mmSMS->setObjectName(u"mmSMS"_s);
  mmSMS->setReadOnly(true);
  mmSMS->setMinimumSize(203, 176);
  RightLayout()->addWidget(mmSMS, 1);
  btnCancel->setFocus();
}

void TfrmSMSView::SetLanguage(int language) {
  // The base form sets its own texts first; only the label and the Close caption are this
  // window's.
  TfrmQZVorlage::SetLanguage(language);
  lblSetup2->setText(LangStrIdx(kSmsText, language));
  btnCancel->setText(LangStrIdx(kClose, language));
}

QString ReadSmsText(const QString &FileName) {
  // A job's text in its (shared) folder is read by the rule for links.
  QFile f;
  // A file that cannot be opened gives an empty text, not an error.
  if (!platform::OpenDocumentForReading(f, FileName)) return QString();
  const QByteArray bytes = f.readAll();
  QString text;
  // The three mark bytes are cut off before decoding, so the mark never shows in the text.
  if (bytes.startsWith("\xEF\xBB\xBF")) {
    text = QString::fromUtf8(bytes.mid(3));
  } else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
    // The mark itself picks the byte order, and its two bytes are dropped before decoding.
    QStringDecoder d(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE
                                                  : QStringDecoder::Utf16BE);
    text = d(bytes.mid(2));
  } else {
    text = AnsiToString(bytes);
  }
  // Read as lines: the file's own line ends become plain line feeds.
  text.replace(u"\r\n"_s, u"\n"_s);
  // The control-character escapes are undone only after the line ends are folded. An escaped "\r"
  // in the file therefore stays a real carriage return in the result.
  return UnescapeControlChars(text);
}

void ShowSMSFile(const QString &FileName) {
  // A registered Sms route replaces everything below, including the missing-file message.
  if (JobDocumentRoutes().Sms) return JobDocumentRoutes().Sms(FileName);
  TfrmSMSView form;
  form.SetLanguage(CurrentLanguage);
  // A directory or a missing path both count as not found here.
  if (!QFileInfo(FileName).isFile()) {
    MsgBox(MB_ICONERROR, LangStr(kNotFound));
    return;
  }
  form.mmSMS->setPlainText(ReadSmsText(FileName));
  // The route's return value is dropped. Either way the call returns only when the window is done.
  if (JobDocumentRoutes().RunSmsView)
    JobDocumentRoutes().RunSmsView(form);
  else
    form.exec();
}

TJobDocumentRoutes &JobDocumentRoutes() {
  // A function-local static, so there is one table for the whole process, built on the first call.
  static TJobDocumentRoutes routes;
  return routes;
}

void ShowJobDocument(TQZIniFile *Ini, int Kind, const QString &FileName) {
  if (!Ini) return;
  // Only the file's own name counts: separators of either kind end any
  // folder part, and "." or ".." name no document.
  QString bare = FileName;
  // lastIndexOf gives -1 when there is no separator, so +1 keeps the whole name. For example,
  // "a/b\\job.txt" becomes "job.txt", and "x/" becomes empty and is refused below.
  bare = bare.mid(std::max(bare.lastIndexOf(u'/'), bare.lastIndexOf(u'\\')) + 1);
  if (bare.isEmpty() || bare == u"."_s || bare == u".."_s) return;
  const QString path = QDir(Ini->GetAufVerz()).filePath(bare);
  // Unlike ShowSMSFile, a missing file here shows no message.
  if (!QFileInfo(path).isFile()) return;
  TJobDocumentRoutes &routes = JobDocumentRoutes();
  switch (Kind) {
    case jdkFax:
      // The viewer honours the configuration's JorvSecurity here as in the
      // wizard's page view.
      if (routes.Document)
        Ini->SetWindow(kWindowKey,
                       routes.Document(Ini->GetWindow(kWindowKey), Ini->GetJorvSecurity(), path));
      break;
    case jdkSms:
      ShowSMSFile(path);
      break;
    case jdkMail:
      if (routes.Mail)
        routes.Mail(Ini, path);
      else
        ShowMailView(Ini, path);
      break;
    default:
      // Any Kind outside the three known codes ends here.
      if (routes.Other)
        routes.Other(path);
      else
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
      break;
  }
}

void ShowTiffPages(TQZIniFile *Ini, TNoltTIFFFile &TiffFile, int StartPage) {
  // TiffPages has no built-in fallback: without a route, nothing is shown and the window text
  // stays as it is.
  if (!Ini || !JobDocumentRoutes().TiffPages) return;
  Ini->SetWindow(kWindowKey,
                 JobDocumentRoutes().TiffPages(Ini->GetWindow(kWindowKey), Ini->GetJorvSecurity(),
                                               TiffFile, StartPage));
}
