/*
 * Shows a stored e-mail in a modal form. The constructor builds the sender, subject and attachment
 * fields and two body views; LoadMail fills them from a message read through the Msg* routines,
 * showing the HTML browser when the mail has HTML text and the plain-text editor otherwise.
 * TMailBrowser serves only "cid:" resources from the message's inline parts and records every
 * other URL it is asked for. Non-inline attachments are written into a temporary folder made at
 * the first one, which RemoveMailViewDir deletes at done() and again from the destructor. The
 * window rectangle is read from the ini file at the first show and stored at close unless the
 * window is maximized.
 */
#include "imaging/mail/MailView.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include <set>

#include "foundation/Language.h"
#include "foundation/StringTools.h"
#include "foundation/SystemTools.h"
#include "foundation/ini/QZIniFile.h"
#include "imaging/mail/MsgEdit.h"

using namespace Qt::StringLiterals;

namespace {

const TLangText kFrom = {u"Absender"_s, u"From"_s, u"De"_s};
const TLangText kSubject = {u"Betreff"_s, u"Subject"_s, u"Asunto"_s};
const TLangText kAttachments = {u"Attachments"_s, u"Attachments"_s, u"Datos Adjuntos"_s};
const TLangText kCloseButton = {u"Schließen"_s, u"Close"_s, u"Cerrar"_s};
const TLangText kUnreadable = {u"Die E-Mail kann nicht gelesen werden:\n%1"_s,
                               u"The e-mail cannot be read:\n%1"_s,
                               u"No se puede leer el correo electrónico:\n%1"_s};
const TLangText kNotWritten = {u"Der Anhang kann nicht gespeichert werden:\n%1"_s,
                               u"The attachment cannot be saved:\n%1"_s,
                               u"No se puede guardar el archivo adjunto:\n%1"_s};

const QString kWindowKey = u"MailView"_s;

// Restores the reading bracket's flag also when loading fails.
struct TStrictCharsetsOff {
  bool previous = MsgSetStrictCharsets(false);
  ~TStrictCharsetsOff() { MsgSetStrictCharsets(previous); }
};

struct TMessageHolder {
  // The message is freed on every return from LoadMail, so part pointers got from MsgGetAttachment
  // must not be kept beyond it.
  TMsgMessage *msg = MsgCreate();
  ~TMessageHolder() { MsgFree(msg); }
};

QLineEdit *ReadOnlyEdit(const char *name, QWidget *parent) {
  auto *edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setReadOnly(true);
  return edit;
}

}  // namespace

// ---- TMailBrowser -------------------------------------------------------------

TMailBrowser::TMailBrowser(QWidget *parent) : QTextBrowser(parent) {
  // Links are neither followed in the view nor handed to the system, so clicking one in a mail
  // does nothing.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setReadOnly(true);
}

void TMailBrowser::SetInlineParts(std::map<QString, QByteArray> parts) {
  FParts = std::move(parts);
}

QVariant TMailBrowser::loadResource(int type, const QUrl &name) {
  Q_UNUSED(type);
  if (name.scheme().compare(u"cid"_s, Qt::CaseInsensitive) == 0) {
    QString id = name.path(QUrl::FullyDecoded);
    // Example: "cid:<logo.png>" has the path "<logo.png>", which becomes "logo.png" to match the
    // keys LoadMail takes from part->ContentId.
    if (id.startsWith(u'<') && id.endsWith(u'>')) id = id.mid(1, id.size() - 2);
    // Blanks at its ends are no part of a Content-ID as it is read.
    auto it = FParts.find(id);
    // The exact ID is tried first, so a key stored with blanks at its ends still matches as
    // written.
    if (it == FParts.end()) it = FParts.find(id.trimmed());
    if (it != FParts.end()) return it->second;
  }
  // Nothing else is ever loaded: no remote content (tracking pictures), no
  // local files the mail might name.
  const QString url = name.toString();
  // The contains check records each URL once, in the order first asked; the empty QVariant gives
  // the view no resource for it.
  if (!FRefused.contains(url)) FRefused << url;
  return QVariant();
}

// ---- TfrmMailView -------------------------------------------------------------

TfrmMailView::TfrmMailView(TQZIniFile *iniFile, const QString &mailFile, QWidget *owner)
    : TfrmQZVorlage(owner), FIniFile(iniFile), FMailFile(mailFile) {
  setObjectName(u"frmMailView"_s);
  // The designed size; the stored rectangle or centring places it at show.
  SetPosition(poDesigned);
  resize(660, 431);
  SetMaximizeIcon(true);

  pnlMail = new QFrame(pnlRight);
  pnlMail->setObjectName(u"pnlMail"_s);
  pnlMail->setAutoFillBackground(true);
  QPalette pal = pnlMail->palette();
  pal.setColor(QPalette::Window, Qt::white);
  pnlMail->setPalette(pal);
  RightLayout()->addWidget(pnlMail);

  auto *grid = new QGridLayout(pnlMail);
  Label1 = new QLabel(pnlMail);
  Label1->setObjectName(u"Label1"_s);
  Label2 = new QLabel(pnlMail);
  Label2->setObjectName(u"Label2"_s);
  Label3 = new QLabel(pnlMail);
  Label3->setObjectName(u"Label3"_s);
  for (QLabel *l : {Label1, Label2, Label3}) l->setTextFormat(Qt::PlainText);
  edSender = ReadOnlyEdit("edSender", pnlMail);
  edBetreff = ReadOnlyEdit("edBetreff", pnlMail);
  edAttachments = ReadOnlyEdit("edAttachments", pnlMail);
  grid->addWidget(Label1, 0, 0);
  grid->addWidget(edSender, 0, 1);
  grid->addWidget(Label2, 1, 0);
  grid->addWidget(edBetreff, 1, 1);
  grid->addWidget(Label3, 2, 0);
  grid->addWidget(edAttachments, 2, 1);

  pnlMailText = new QFrame(pnlMail);
  pnlMailText->setObjectName(u"pnlMailText"_s);
  pnlMailText->setFrameShape(QFrame::NoFrame);
  grid->addWidget(pnlMailText, 3, 0, 1, 2);
  grid->setRowStretch(3, 1);
  grid->setColumnStretch(1, 1);
  auto *textLayout = new QVBoxLayout(pnlMailText);
  textLayout->setContentsMargins(0, 0, 0, 0);

  redMail = new QTextEdit(pnlMailText);
  redMail->setObjectName(u"redMail"_s);
  redMail->setReadOnly(true);
  redMail->setAcceptRichText(false);
  QFont font(u"Verdana"_s);
  font.setBold(true);
  redMail->setFont(font);
  redMail->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  redMail->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  redMail->setLineWrapMode(QTextEdit::WidgetWidth);
  textLayout->addWidget(redMail);

  FwbMail = new TMailBrowser(pnlMailText);
  FwbMail->setObjectName(u"FwbMail"_s);
  // Starts hidden; LoadMail shows exactly one of redMail and FwbMail.
  FwbMail->hide();
  textLayout->addWidget(FwbMail);

  SetLanguage(CurrentLanguage);
}

TfrmMailView::~TfrmMailView() {
  RemoveMailViewDir();
}

void TfrmMailView::SetLanguage(int language) {
  TfrmQZVorlage::SetLanguage(language);
  Label1->setText(LangStrIdx(kFrom, language));
  Label2->setText(LangStrIdx(kSubject, language));
  Label3->setText(LangStrIdx(kAttachments, language));
  btnCancel->setText(LangStrIdx(kCloseButton, language));
}

QString TfrmMailView::GetMailViewDir() const {
  // Also empty before any attachment was written, since LoadMail makes the folder only for the
  // first non-inline attachment.
  return FMailViewDir && FMailViewDir->isValid() ? FMailViewDir->path() : QString();
}

void TfrmMailView::RemoveMailViewDir() {
  if (!FMailViewDir) return;
  // Turned off so that the QTemporaryDir destructor run by reset() does not remove the folder a
  // second time; after the reset the pointer is null, so later calls return at once.
  FMailViewDir->setAutoRemove(false);
  // Stops at a file in use and leaves the rest, like the program's other
  // clean-ups; nothing to tell the user.
  DeleteDirectoryTree(FMailViewDir->path());
  FMailViewDir.reset();
}

bool TfrmMailView::LoadMail() {
  TStrictCharsetsOff bracket;
  TMessageHolder holder;
  TMsgMessage *msg = holder.msg;
  // Cleared before reading, so a failed read shows only the error text.
  edSender->clear();
  edBetreff->clear();
  edAttachments->clear();
  const int rc = MsgLoadFromFile(msg, FMailFile);
  if (rc != kMsgOk) {
    redMail->setPlainText(LangStr(kUnreadable).arg(FMailFile));
    FwbMail->hide();
    redMail->show();
    return false;
  }
  edSender->setText(MsgGetFromText(msg));
  edSender->setCursorPosition(0);
  edBetreff->setText(MsgGetSubject(msg));
  edBetreff->setCursorPosition(0);

  std::map<QString, QByteArray> inlineParts;
  TMsgPart *part = nullptr;
  // The loop ends at the first index MsgGetAttachment rejects; with two parts of one Content-ID,
  // operator[] keeps the later part's bytes.
  for (int i = 0; MsgGetAttachment(msg, i, part) == kMsgOk; ++i)
    if (MsgIsInlinePart(part)) inlineParts[part->ContentId] = part->Data;
  const QString html = MsgGetHTMLText(msg);
  if (!html.isEmpty()) {
    // Only the HTML view gets the inline parts; the plain-text view shows no pictures.
    FwbMail->SetInlineParts(std::move(inlineParts));
    FwbMail->setHtml(html);
    redMail->hide();
    FwbMail->show();
  } else {
    redMail->setPlainText(MsgGetPlainText(msg));
    FwbMail->hide();
    redMail->show();
  }

  // Attachments (not the inline pictures, which the body shows) go into
  // this window's own folder, each under a bare name of its own.
  QStringList paths;
  std::set<QString> used;
  for (int i = 0; MsgGetAttachment(msg, i, part) == kMsgOk; ++i) {
    if (MsgIsInlinePart(part)) continue;
    if (!FMailViewDir) {
      // QTemporaryDir replaces the XXXXXX with random characters, so each window gets a folder of
      // its own.
      FMailViewDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + u"/MailView-XXXXXX"_s);
      if (!FMailViewDir->isValid()) {
        FMailViewDir.reset();
        redMail->setPlainText(LangStr(kNotWritten).arg(QDir::tempPath()));
        return false;
      }
    }
    const QString safe = MsgSafeFileName(MsgAttachmentFileName(part));
    QString name = safe;
    // Names are compared in lower case: after "Report.pdf", "report.pdf" becomes
    // MsgNumberedFileName(safe, 2), e.g. "report-2.pdf", and n counts up until a name is free.
    for (int n = 2; used.count(name.toLower()); ++n) name = MsgNumberedFileName(safe, n);
    used.insert(name.toLower());
    const QString target = FMailViewDir->path() + u'/' + name;
    if (!MsgSaveAttachment(part, target)) {
      // The files already written stay listed; the error is appended to the text only when the
      // plain-text view is the one showing.
      edAttachments->setText(paths.join(u';'));
      if (html.isEmpty()) redMail->append(u"\n"_s + LangStr(kNotWritten).arg(target));
      return false;
    }
    paths << target;
  }
  edAttachments->setText(paths.join(u';'));
  edAttachments->setCursorPosition(0);
  return true;
}

void TfrmMailView::showEvent(QShowEvent *e) {
  // FPlaced limits the stored placement to the first show, so a later show does not move the
  // window back.
  if (!FPlaced) {
    FPlaced = true;
    // Without an ini file an empty TRect is passed on.
    const TRect r = FIniFile ? FIniFile->GetWindowRect(kWindowKey) : TRect();
    SetFormRect(QRect(r.Left, r.Top, r.Width(), r.Height()));
  }
  TfrmQZVorlage::showEvent(e);
}

void TfrmMailView::done(int result) {
  // The folder and its files go before the dialog closes, so saved attachments do not outlive the
  // window.
  RemoveMailViewDir();
  // A maximized window stores nothing, keeping the last stored rectangle.
  if (FIniFile && !isMaximized()) {
    const QRect r = GetFormRect();
    FIniFile->SetWindowRect(kWindowKey,
                            TRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
  }
  TfrmQZVorlage::done(result);
}

void ShowMailView(TQZIniFile *iniFile, const QString &mailFile) {
  TfrmMailView form(iniFile, mailFile);
  form.SetLanguage(CurrentLanguage);
  form.LoadMail();
  // exec blocks until done(); the destructor of the form on the stack calls RemoveMailViewDir
  // again, which then returns at once.
  form.exec();
}
