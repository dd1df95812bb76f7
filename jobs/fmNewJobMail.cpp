/*
 * Builds the wizard's e-mail page and registers it under tsMail. The page holds the sender boxes,
 * the subject, an HTML editor and a plain-text box for the body, and a list of attachments. The
 * HTML body is kept in MailBodyFile in the wizard's working folder, while the job's document is an
 * .eml file in the job folder named after the job identifier. InitMailPage reads that document
 * back when it exists, and CheckMailStep writes it when Next is pressed. The page also tracks
 * whether the plain text still matches the HTML's rendering and marks the plain-text button with a
 * star when it does not.
 */
#include "jobs/fmNewJobMail.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <cerrno>
#include <memory>

#include "core/db/ColumnTexts.h"
#include "foundation/AnsiText.h"
#include "foundation/FileErrors.h"
#include "foundation/HTMLText.h"
#include "foundation/HistoryCombo.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/StringTools.h"
#include "platform/SharedFolder.h"
#include "foundation/SystemTools.h"
#include "foundation/ini/QZIniFile.h"
#include "imaging/mail/MsgEdit.h"
#include "jobs/DialogFilter.h"
#include "jobs/JobSummary.h"
#include "jobs/fmNewJob.h"
#include "jobs/fmQZTextEditors.h"
#include "jobs/frameHTMLEdit.h"

using namespace Qt::StringLiterals;

namespace {

const TLangText kBadFrom = {
    u"Die Absender eMail Adresse fehlt oder ist fehlerhaft. Geben Sie eine gültige eMail "
    u"Adresse ein.\rIn den Benutzerdaten können Sie eine Vorgabe hinterlegen."_s,
    u"Invalid or missing eMail from-address. Please enter a valid eMail address.\rYou may "
    u"enter a default value in the user-settings form."_s,
    u"El E-Mail del remitente falta o es incorrecto. Introduzca una dirección de E-Mail "
    u"válida.\rEn Datos de usuario puede introducir un valor por defecto."_s};
const TLangText kNotSaved = {u"Konnte eMail nicht speichern!"_s, u"Unable to store eMail!"_s,
                             u"Imposible guardar E-mail"_s};
const TLangText kPicturesNotSent = {u"Diese Bilder der Seite können nicht mitgeschickt werden:"_s,
                                    u"These pictures of the page cannot be sent with it:"_s,
                                    u"Estas imágenes de la página no se pueden enviar con ella:"_s};
const TLangText kAttachmentsLeftOut = {
    u"Diese Anhänge konnten nicht übernommen werden und fehlen im Auftrag:"_s,
    u"These attachments could not be taken over and are missing from the job:"_s,
    u"Estos archivos adjuntos no se pudieron recuperar y faltan en el pedido:"_s};
const TLangText kAttachmentGone = {u"Der Anhang %1 wurde nicht gefunden."_s,
                                   u"The attachment %1 was not found."_s,
                                   u"No se encontró el archivo adjunto %1."_s};
const TLangText kNotConverted = {u"Das Dokument %1 konnte nicht umgewandelt werden."_s,
                                 u"The document %1 could not be converted."_s,
                                 u"No se pudo convertir el documento %1."_s};
const TLangText kTextCaption = {u"Text"_s, u"Plain text"_s, u"Sólo texto"_s};
const TLangText kFilterHTML = {u"HTML Text"_s, u"HTML text"_s, u"Texto HTML"_s};
const TLangText kFilterArchive = {u"Webarchiv"_s, u"Webarchive"_s, u"Web archivo"_s};
const TLangText kFilterText = {u"Text"_s, u"Text"_s, u"Texto"_s};
const TLangText kFilterAll = {u"Alle"_s, u"All"_s, u"Todos"_s};

// Keeps the strict charset setting for a span and restores it.
class TStrictCharsets {
 public:
  // MsgSetStrictCharsets returns the setting it replaces, and the destructor puts that setting
  // back. A return or an exception inside the span therefore cannot leave the changed setting
  // behind.
  explicit TStrictCharsets(bool on) : FWas(MsgSetStrictCharsets(on)) {}
  ~TStrictCharsets() { MsgSetStrictCharsets(FWas); }

 private:
  bool FWas;
};

// Returns an empty string when the file cannot be opened. A UTF-8 byte order mark is dropped
// before decoding, so "\xEF\xBB\xBFHi" reads as "Hi".
QString ReadBodyText(const QString &path) {
  QFile f;
  if (!platform::OpenDocumentForReading(f, path)) return QString();
  const QByteArray bytes = f.readAll();
  if (bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(bytes.mid(3));
  // UTF-8 when well-formed, else the ANSI code page.
  return IsUTF8Text(bytes) ? QString::fromUtf8(bytes) : AnsiToString(bytes);
}

}  // namespace

// Only builds the widgets and wires them up. The texts, histories and body are filled by
// InitMailPage each time the wizard shows.
TMailPage::TMailPage(TfrmNewJob &wizard) : FWizard(wizard) {
  setObjectName(u"tsMail"_s);
  auto *grid = new QGridLayout(this);
  auto *title = new QLabel(u"e - M a i l"_s, this);
  title->setObjectName(u"lblemailTitle"_s);
  grid->addWidget(title, 0, 0, 1, 4);
  // Each label is recorded with its three-language text in FTexts, so InitMailPage can translate
  // it again once the client's language is known.
  auto label = [this](const QString &name, const TLangText &text) {
    auto *l = new QLabel(LangStr(text), this);
    l->setObjectName(name);
    FTexts.push_back({l, text});
    return l;
  };
  hcbMailFrom = new THistoryCombobox(this);
  hcbMailFrom->setObjectName(u"hcbMailFrom"_s);
  hcbMailFrom->setEditable(true);
  hcbMailNameFrom = new THistoryCombobox(this);
  hcbMailNameFrom->setObjectName(u"hcbMailNameFrom"_s);
  hcbMailNameFrom->setEditable(true);
  edMailBetreff = new QLineEdit(this);
  edMailBetreff->setObjectName(u"edMailBetreff"_s);
  grid->addWidget(
      label(u"lblMaileMail"_s, {u"Abs. eMail"_s, u"Sender eMail"_s, u"E-mail del remitente"_s}), 1,
      0);
  grid->addWidget(hcbMailFrom, 1, 1, 1, 3);
  grid->addWidget(
      label(u"lblMailName"_s, {u"Abs. Name"_s, u"Sender name"_s, u"Nombre del remitente"_s}), 2, 0);
  grid->addWidget(hcbMailNameFrom, 2, 1, 1, 3);
  grid->addWidget(label(u"lblMailSubject"_s, {u"Betreff"_s, u"Subject"_s, u"Asunto"_s}), 3, 0);
  grid->addWidget(edMailBetreff, 3, 1, 1, 3);
  grid->addWidget(label(u"Label5"_s, {u"Nachricht"_s, u"Message"_s, u"Mensaje"_s}), 4, 0);
  auto *pnlMainText = new QWidget(this);
  pnlMainText->setObjectName(u"pnlMainText"_s);
  auto *mainLayout = new QVBoxLayout(pnlMainText);
  mainLayout->setContentsMargins(0, 0, 0, 0);
  frHTMLEdit = new TfHTMLEdit(pnlMainText);
  frHTMLEdit->setObjectName(u"frHTMLEdit"_s);
  mmTextBody = new QTextEdit(pnlMainText);
  mmTextBody->setObjectName(u"mmTextBody"_s);
  mmTextBody->setAcceptRichText(false);
  mainLayout->addWidget(frHTMLEdit);
  mainLayout->addWidget(mmTextBody);
  grid->addWidget(pnlMainText, 5, 0, 1, 4);
  grid->setRowStretch(5, 1);
  rbMailPlainText = new QRadioButton(LangStr(kTextCaption), this);
  rbMailPlainText->setObjectName(u"rbMailPlainText"_s);
  rbMailHTML = new QRadioButton(u"HTML"_s, this);
  rbMailHTML->setObjectName(u"rbMailHTML"_s);
  auto button = [this](const QString &name, const TLangText &text) {
    auto *b = new QPushButton(LangStr(text), this);
    b->setObjectName(name);
    FTexts.push_back({b, text});
    return b;
  };
  btnMailLoadText =
      button(u"btnMailLoadText"_s, {u"Text laden"_s, u"Load text"_s, u"Editar texto"_s});
  btnMailDeleteText =
      button(u"btnMailDeleteText"_s, {u"Text löschen"_s, u"Delete text"_s, u"Eliminar texto"_s});
  btnMailFormatText =
      button(u"btnMailFormatText"_s, {u"Text bearbeiten"_s, u"Edit text"_s, u"Formatear texto"_s});
  btnHTML2Text = button(u"btnHTML2Text"_s, {u"HTML --> Text"_s});
  auto *row = new QHBoxLayout;
  for (QWidget *w :
       std::initializer_list<QWidget *>{rbMailPlainText, rbMailHTML, btnMailLoadText,
                                        btnMailDeleteText, btnMailFormatText, btnHTML2Text})
    row->addWidget(w);
  grid->addLayout(row, 6, 0, 1, 4);
  grid->addWidget(
      label(u"lblMailAttachment"_s, {u"Anhang"_s, u"Attachment"_s, u"Datos adjuntos"_s}), 7, 0);
  lbAttachments = new QListWidget(this);
  lbAttachments->setObjectName(u"lbAttachments"_s);
  // The list is capped at 80 pixels so the body row, the only row that stretches, takes the free
  // height.
  lbAttachments->setMaximumHeight(80);
  // The event filter maps Insert, Plus, Delete and Minus on the list to the add and delete
  // buttons.
  lbAttachments->installEventFilter(this);
  grid->addWidget(lbAttachments, 7, 1, 1, 2);
  imAddAttachment = new QToolButton(this);
  imAddAttachment->setObjectName(u"imAddAttachment"_s);
  imAddAttachment->setText(u"+"_s);
  imDeleteAttachment = new QToolButton(this);
  imDeleteAttachment->setObjectName(u"imDeleteAttachment"_s);
  imDeleteAttachment->setText(u"−"_s);
  auto *attButtons = new QVBoxLayout;
  attButtons->addWidget(imAddAttachment);
  attButtons->addWidget(imDeleteAttachment);
  grid->addLayout(attButtons, 7, 3);

  // This button lives in the wizard's left panel, not on the page. It stays hidden until
  // InitMailPage, and FocusChanged enables it only while one of the three editors has the focus.
  mbMailVariable = new QToolButton(wizard.pnlLeft);
  mbMailVariable->setObjectName(u"mbMailVariable"_s);
  mbMailVariable->setText(u"Variablen"_s);
  // Pressing it must not take the focus from the text it inserts into.
  mbMailVariable->setFocusPolicy(Qt::NoFocus);
  mbMailVariable->setEnabled(false);
  mbMailVariable->hide();
  wizard.LeftLayout()->addWidget(mbMailVariable);

  // The user's choice is remembered for the next e-mail job.
  for (QRadioButton *rb : {rbMailPlainText, rbMailHTML})
    connect(rb, &QRadioButton::clicked, this, [this] {
      // Works without an ini file. The choice is simply not stored then.
      if (TQZIniFile *ini = FWizard.IniFile()) ini->SetLastMailHTML(rbMailHTML->isChecked());
      MailTypeClick();
    });
  connect(btnHTML2Text, &QPushButton::clicked, this, &TMailPage::HTMLToText);
  connect(btnMailDeleteText, &QPushButton::clicked, this, &TMailPage::DeleteText);
  connect(mbMailVariable, &QToolButton::clicked, this, &TMailPage::ShowPlaceholderSelection);
  connect(imAddAttachment, &QToolButton::clicked, this, &TMailPage::btAddAttachmentClick);
  connect(imDeleteAttachment, &QToolButton::clicked, this, [this] {
    // Deleting the item also takes it out of the list widget. Nothing happens when no row is
    // current.
    if (QListWidgetItem *item = lbAttachments->currentItem()) delete item;
  });
  connect(btnMailLoadText, &QPushButton::clicked, this, &TMailPage::btnMailLoadTextClick);
  // The two choosers are held in members. Their defaults open a file dialog, and an empty result
  // means the user cancelled.
  ChooseBodyFile = [this](const QString &folder, const QString &filter) {
    return QFileDialog::getOpenFileName(this, QString(), folder, filter);
  };
  ChooseAttachment = [this](const QString &filter) {
    return QFileDialog::getOpenFileName(this, QString(), QString(), filter);
  };
  // In HTML mode the editor works on MailBodyFile. In plain-text mode the text passes through a
  // UTF-8 buffer, and the plain text is marked out of sync when the editor changed it.
  connect(btnMailFormatText, &QPushButton::clicked, this, [this] {
    TKeywordSelectProc keywords = [this](QWidget *parent, TGetStrProc insert) {
      SelectVariable(parent, FWizard.IniFile(), PlaceholderNames(), insert);
    };
    if (rbMailHTML->isChecked()) {
      // Edits that did not reach the file stay here rather than open the
      // editor on the old file.
      if (!FileGuard([this] {
            if (frHTMLEdit->IsDirty()) frHTMLEdit->Save();
          }))
        return;
      int result = 0;
      // ShowHTMLEditor writes to the same file, so the page editor reloads it afterwards whatever
      // the result. A result of 1 also takes the new rendering into the plain text.
      FileGuard([&] { result = ShowHTMLEditor(FWizard.IniFile(), MailBodyFile(), keywords); });
      FileGuard([this] { frHTMLEdit->ReLoad(); });
      if (result == 1) {
        mmTextBody->setPlainText(frHTMLEdit->GetPlainText());
        SetPlainTextSynced(true);
      }
    } else {
      QBuffer stream;
      stream.open(QIODevice::ReadWrite);
      const QString before = mmTextBody->toPlainText();
      stream.write(before.toUtf8());
      if (ShowRichEditor(FWizard.IniFile(), true, &stream, keywords) == 1) {
        const QString after = QString::fromUtf8(stream.data());
        mmTextBody->setPlainText(after);
        SetPlainTextSynced(after == before);
      }
    }
  });
  // Watches key presses in the plain text so typing marks it as differing from the HTML.
  mmTextBody->installEventFilter(this);
  // Fires for focus changes anywhere in the application. FocusChanged therefore filters by
  // visibility and by window.
  connect(qApp, &QApplication::focusChanged, this,
          [this](QWidget *, QWidget *now) { FocusChanged(now); });
}

// Pairs of description and pattern joined by "|". The current mode's file types come first, so in
// HTML mode the dialog opens on the HTML filter.
QString TMailPage::BodyFileFilter() const {
  const QString html = LangStrIdx(kFilterHTML, FLanguage) + u" (*.htm;*.html)|*.htm;*.html|"_s +
                       LangStrIdx(kFilterArchive, FLanguage) + u" (*.mht)|*.mht|"_s +
                       u"Mail (*.eml)|*.eml|"_s;
  const QString text = LangStrIdx(kFilterText, FLanguage) + u" (*.txt)|*.txt|"_s;
  return DialogFilter(rbMailHTML->isChecked() ? html + text : text + html);
}

QString TMailPage::AttachmentFilter() const {
  return DialogFilter(LangStrIdx(kFilterAll, FLanguage) + u"|*.*"_s);
}

void TMailPage::btnMailLoadTextClick() {
  TQZIniFile *ini = FWizard.IniFile();
  const QString file =
      ChooseBodyFile(ini ? ini->GetLastTemplateDir() : QString(), BodyFileFilter());
  if (file.isEmpty()) return;
  // The folder is stored with a trailing slash and becomes the starting folder of the next
  // chooser.
  if (ini) ini->SetLastTemplateDir(QFileInfo(file).absolutePath() + u'/');
  const QString error = LoadBodyFromFile(file);
  // LoadBodyFromFile returns either an error or the list of pictures it could not write; both are
  // shown as an error box.
  if (!error.isEmpty()) MsgBox(MB_ICONERROR, error);
}

void TMailPage::btAddAttachmentClick() {
  const QString file = ChooseAttachment(AttachmentFilter());
  if (!file.isEmpty()) AddAttachment(file);
}

QString TMailPage::MailBodyFile() const {
  return FWizard.JobTempDir() + u"/MailBody.htm"_s;
}

// The job's document: FaxTitel, the job identifier, is the base name of every job file.
QString TMailPage::DocumentFile() const {
  return FWizard.JobFolder() + u'/' + FWizard.FaxTitel + u".eml"_s;
}

void TMailPage::FocusChanged(QWidget *now) {
  // Returns only when both the page and the wizard are hidden.
  if (!isVisible() && !FWizard.isVisible()) return;
  const bool editor =
      now && (now == edMailBetreff || now == mmTextBody || now == frHTMLEdit->WebBrowser);
  // Leaving the HTML editor writes its file, so the full editor and the
  // document see the edits. The message about a file that cannot be written
  // takes the focus itself: it is shown once.
  if (!FSavingBody && FLastEditor == frHTMLEdit->WebBrowser && now != frHTMLEdit->WebBrowser &&
      frHTMLEdit->IsDirty()) {
    FSavingBody = true;
    FileGuard([this] { frHTMLEdit->Save(); });
    FSavingBody = false;
  }
  // FLastEditor keeps the last of the three editors that had the focus. InsertPlaceholder falls
  // back to it when the focus has moved to the variable button or a dialog.
  if (editor) FLastEditor = now;
  // Focus moving into another window leaves the button's state as it is.
  if (now && now->window() == FWizard.window()) mbMailVariable->setEnabled(editor);
}

bool TMailPage::eventFilter(QObject *watched, QEvent *event) {
  if (watched == mmTextBody && event->type() == QEvent::KeyPress) {
    const auto *key = static_cast<QKeyEvent *>(event);
    // Only keys that produce text count, so arrow keys do not break the sync. With an empty HTML
    // body there is nothing to differ from.
    if (!key->text().isEmpty() && !frHTMLEdit->IsEmpty()) SetPlainTextSynced(false);
  } else if (watched == lbAttachments && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent *>(event)->key();
    if (key == Qt::Key_Insert || key == Qt::Key_Plus) {
      imAddAttachment->click();
      // Consumed here, so the list does not also handle the key.
      return true;
    }
    if (key == Qt::Key_Delete || key == Qt::Key_Minus) {
      imDeleteAttachment->click();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TMailPage::InitMailPage() {
  // FLanguage is kept for the file filters, which are built later.
  const int language = FWizard.IniFile() ? FWizard.IniFile()->GetSprache() : CurrentLanguage;
  FLanguage = language;
  for (const auto &[widget, text] : FTexts) widget->setProperty("text", LangStrIdx(text, language));
  rbMailPlainText->setText(LangStrIdx(kTextCaption, language));
  mbMailVariable->show();
  if (TQZIniFile *ini = FWizard.IniFile()) {
    QStringList history;
    const QString last = ini->GetHistMailTx(&history);
    hcbMailFrom->clear();
    hcbMailFrom->addItems(history);
    hcbMailFrom->setEditText(last);
    history.clear();
    QString lastName = ini->GetHistMailNameTx(&history);
    // A first e-mail job is sent in the client's name.
    if (history.isEmpty() && lastName.isEmpty()) lastName = ini->GetName();
    hcbMailNameFrom->clear();
    hcbMailNameFrom->addItems(history);
    hcbMailNameFrom->setEditText(lastName);
  }
  edMailBetreff->clear();
  mmTextBody->clear();
  // Loads the working-folder body first. A readable document then replaces the editor's content
  // through LoadMailFile.
  FileGuard([this] { frHTMLEdit->Load(MailBodyFile()); });
  // A document that cannot be read leaves the page as for a new job.
  const bool loaded = QFileInfo::exists(DocumentFile()) && LoadMailFile(DocumentFile());
  if (!loaded) {
    FileGuard([this] { frHTMLEdit->Clear(); });
    const bool html =
        rbMailHTML->isEnabled() && (!FWizard.IniFile() || FWizard.IniFile()->GetLastMailHTML());
    rbMailHTML->setChecked(html);
    rbMailPlainText->setChecked(!html);
    MailTypeClick();
  }
  // A freshly set up page always starts in sync, with the star removed and the HTML-to-text button
  // disabled.
  SetPlainTextSynced(true);
}

void TMailPage::MailTypeClick() {
  const bool html = rbMailHTML->isChecked();
  frHTMLEdit->setVisible(html);
  mmTextBody->setVisible(!html);
  // The hidden plain-text box takes no focus, so Tab and the focus-on-enter logic do not land in
  // it.
  mmTextBody->setFocusPolicy(html ? Qt::NoFocus : Qt::StrongFocus);
  // Only a plain text that still mirrors the HTML is refreshed. Text the user typed is kept.
  if (!html && FHTMLPlainSync) mmTextBody->setPlainText(frHTMLEdit->GetPlainText());
}

void TMailPage::SetPlainTextSynced(bool synced) {
  FHTMLPlainSync = synced;
  // Every leading star is stripped before at most one is added back. Example: "Text" becomes
  // "*Text" when out of sync, and "*Text" becomes "Text" again when synced.
  QString caption = rbMailPlainText->text();
  while (caption.startsWith(u'*')) caption.remove(0, 1);
  rbMailPlainText->setText(synced ? caption : u'*' + caption);
  btnHTML2Text->setEnabled(!synced);
}

void TMailPage::HTMLToText() {
  // With an empty HTML body the plain text is kept as typed.
  if (frHTMLEdit->IsEmpty()) return;
  mmTextBody->setPlainText(frHTMLEdit->GetPlainText());
  SetPlainTextSynced(true);
}

void TMailPage::DeleteText() {
  FileGuard([this] { frHTMLEdit->Clear(); });
  mmTextBody->clear();
  SetPlainTextSynced(true);
}

QStringList TMailPage::PlaceholderNames() const {
  QStringList names;
  // The recipient field captions 2 to 14 (13 names) come first, then the ten personalisation names
  // when an ini file is set.
  for (int i = 2; i <= 14; ++i) names << GetEmpfaengerCaption(i);
  if (TQZIniFile *ini = FWizard.IniFile())
    for (int i = 1; i <= 10; ++i) names << ini->GetPersonalisierung(i);
  return names;
}

void TMailPage::ShowPlaceholderSelection() {
  SelectVariable(&FWizard, FWizard.IniFile(), PlaceholderNames(),
                 [this](const QString &text) { InsertPlaceholder(text); });
}

void TMailPage::InsertPlaceholder(const QString &text) {
  QWidget *target = FWizard.focusWidget();
  // With the focus on none of the editors, the text goes to the last one used. If none was used
  // yet, nothing is inserted.
  if (target != edMailBetreff && target != mmTextBody && target != frHTMLEdit->WebBrowser)
    target = FLastEditor;
  if (target == edMailBetreff) {
    edMailBetreff->insert(text);  // the caret ends behind the text
  } else if (target == mmTextBody) {
    mmTextBody->textCursor().insertText(text);
  } else if (target == frHTMLEdit->WebBrowser) {
    frHTMLEdit->InsertText(text);
  }
}

void TMailPage::AddAttachment(const QString &path) {
  // The item carries no stored path in Qt::UserRole, so AttachmentPath uses its text as the path.
  lbAttachments->addItem(path);
}

// Returns an empty string on success, otherwise the message to show: a conversion failure, an
// editor file error, or the pictures that could not be written.
QString TMailPage::LoadBodyFromFile(const QString &chosen) {
  QString fileName = chosen;
  QString ext = QFileInfo(fileName).suffix().toLower();
  // The page LibreOffice makes of a document, with its pictures, in a
  // folder of the program's own until the import has taken them in.
  std::unique_ptr<QTemporaryDir> converted;
  if (ext == u"doc") {
    // A document LibreOffice cannot convert is reported, not imported as
    // a missing file.
    converted = OfficeWorkFolder();
    QString page;
    // Both a missing work folder and a failed conversion give the same "could not be converted"
    // message.
    if (!converted || !ConvertToHtmlWithWord(fileName, converted->path(), page))
      return LangStr(kNotConverted).arg(QDir::toNativeSeparators(chosen));
    fileName = page;
    ext = u"htm"_s;
  }
  // Pictures of the page that could not be written, told once all is loaded.
  QString unwritten;
  try {
    if (ext == u"htm" || ext == u"html" || ext == u"mht") {
      rbMailHTML->setChecked(true);
      MailTypeClick();
      unwritten = frHTMLEdit->ImportFromFile(fileName);
      mmTextBody->setPlainText(frHTMLEdit->GetPlainText());
      SetPlainTextSynced(true);
    } else if (ext == u"eml") {
      unwritten = frHTMLEdit->ImportFromFile(fileName);
      TMsgMessage *msg = MsgCreate();
      QString plain;
      if (MsgLoadFromFile(msg, fileName) == kMsgOk) plain = MsgGetPlainText(msg);
      MsgFree(msg);
      const bool html = !frHTMLEdit->IsEmpty();
      rbMailHTML->setChecked(html);
      rbMailPlainText->setChecked(!html);
      // The choice first: showing the plain text would otherwise take the
      // (empty) HTML's rendering over the text loaded here.
      MailTypeClick();
      mmTextBody->setPlainText(plain);
      // The text is in sync when the message's plain part matches the HTML's rendering, ignoring
      // leading and trailing white space.
      SetPlainTextSynced(plain.trimmed() == frHTMLEdit->GetPlainText().trimmed());
    } else {
      rbMailPlainText->setChecked(true);
      MailTypeClick();
      mmTextBody->setPlainText(ReadBodyText(fileName));
      // Any other extension is read as plain text. The HTML is emptied so the two bodies cannot
      // disagree.
      frHTMLEdit->Clear();
    }
  } catch (const EHTMLFileError &e) {
    return e.Message();
  }
  return unwritten;
}

bool TMailPage::SaveMailFile(QString *why) {
  try {
    // Writes pending editor changes first, so MailBodyFile on disk matches what is shown.
    if (frHTMLEdit->IsDirty()) frHTMLEdit->Save();
  } catch (const EHTMLFileError &e) {
    *why = e.Message();
    return false;
  }
  // Strict charsets are on while the message is built and saved, and the previous setting returns
  // when strict goes out of scope.
  TStrictCharsets strict(true);
  // The deleter frees the message on every return below.
  const std::unique_ptr<TMsgMessage, void (*)(TMsgMessage *)> msg(MsgCreate(), MsgFree);
  MsgSetFromAddress(msg.get(), hcbMailFrom->currentText());
  MsgSetFromName(msg.get(), hcbMailNameFrom->currentText());
  MsgSetSubject(msg.get(), edMailBetreff->text());
  // The live document as a whole: a body file holding a bare fragment would
  // not be taken for HTML.
  std::vector<TMsgPictureLeftOut> leftOut;
  if (!frHTMLEdit->IsEmpty())
    MsgSetBody(msg.get(), frHTMLEdit->DocumentHtml(), FWizard.JobTempDir(), &leftOut);
  // The job goes to many recipients: its page goes whole or not at all.
  if (!leftOut.empty()) {
    *why = (QStringList{LangStr(kPicturesNotSent)} + PicturesLeftOutLines(leftOut)).join(u'\n');
    return false;
  }
  const QString plain = mmTextBody->toPlainText();
  // A blank plain text adds no plain part to the message.
  if (!plain.trimmed().isEmpty()) MsgSetPlainText(msg.get(), plain);
  for (int i = 0; i < lbAttachments->count(); ++i) MsgAddAttachment(msg.get(), AttachmentPath(i));
  if (!MsgSaveToFile(msg.get(), DocumentFile())) return true;  // true means it failed
  *why = FileNotUsableText(DocumentFile(), errno, true);
  return false;
}

QString TMailPage::AttachmentPath(int row) const {
  const QListWidgetItem *item = lbAttachments->item(row);
  // A row outside the list gives an empty path.
  if (!item) return QString();
  // Attachments taken from a reopened message keep their full saved path here, because their shown
  // text is only the file name.
  const QString stored = item->data(Qt::UserRole).toString();
  if (!stored.isEmpty()) return stored;
  // An entry without a folder names a file of the temporary folder.
  const QString entry = item->text();
  return QFileInfo(entry).isRelative() ? FWizard.JobTempDir() + u'/' + entry : entry;
}

// Returns false after showing the editor's file error. The caller uses this to stop an action that
// needs the file.
bool TMailPage::FileGuard(const std::function<void()> &action) {
  try {
    action();
    return true;
  } catch (const EHTMLFileError &e) {
    MsgBox(MB_ICONERROR, e.Message());
    return false;
  }
}

bool TMailPage::CheckMailStep() {
  // The sender is checked first, then the attachments, and the document is written only when both
  // pass.
  if (!IsValidMailAddress(hcbMailFrom->currentText())) {
    MsgBox(MB_ICONERROR, LangStr(kBadFrom));
    return false;
  }
  // A listed attachment that has gone would be left out of the job while
  // the job is reported as handed over.
  for (int i = 0; i < lbAttachments->count(); ++i) {
    const QString entry = lbAttachments->item(i)->text();
    if (!QFileInfo(AttachmentPath(i)).isFile()) {
      MsgBox(MB_ICONERROR, LangStr(kAttachmentGone).arg(QDir::toNativeSeparators(entry)));
      return false;
    }
  }
  QString why;
  if (!SaveMailFile(&why)) {
    MsgBox(MB_ICONERROR, LangStr(kNotSaved) + u'\n' + why);
    return false;
  }
  // The preview is enabled only once the document file has been written.
  if (FWizard.mbPreview) FWizard.mbPreview->setEnabled(true);
  return true;
}

bool TMailPage::LoadMailFile(const QString &fileName) {
  // Strict charsets are off while reading, and the previous setting is restored on return.
  TStrictCharsets strict(false);
  TMsgMessage *msg = MsgCreate();
  // An unreadable message leaves every field untouched and returns false, so InitMailPage falls
  // back to a new job.
  if (MsgLoadFromFile(msg, fileName) != kMsgOk) {
    MsgFree(msg);
    return false;
  }
  const QString temp = FWizard.JobTempDir();
  hcbMailFrom->setEditText(MsgGetFromAddress(msg));
  // The texts come decoded from the message routines: no second pass.
  hcbMailNameFrom->setEditText(MsgGetFromName(msg));
  edMailBetreff->setText(MsgGetSubject(msg));
  // The trimmed text gets a single CRLF at its end.
  const QString plain = MsgGetPlainText(msg).trimmed() + u"\r\n"_s;
  lbAttachments->clear();
  // What the reopened job lacks, told in one box at the end: its page or
  // pictures of it, and attachments.
  QStringList lacking;
  bool pageLost = false;
  // The page goes into the temporary folder with its pictures, each under a
  // name of its own that the page names; every other part gets a file of
  // its own beside them, also when several parts carry the same name.
  try {
    const QString pictures = frHTMLEdit->ImportMessage(msg);
    if (!pictures.isEmpty()) lacking << pictures;
  } catch (const EHTMLFileError &e) {
    lacking << e.Message();
    // Losing the page itself raises the final box from a warning to an error.
    pageLost = true;
  }
  const QStringList entries =
      QDir(temp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  // Starts from everything already in the working folder, including the page and its pictures just
  // imported. Names are compared case-sensitively.
  QSet<QString> taken(entries.begin(), entries.end());
  QStringList unsaved;
  TMsgPart *part = nullptr;
  int folder = 0;
  // Stops at the first index the message routines refuse or that gives no part.
  for (int i = 0; MsgGetAttachment(msg, i, part) == kMsgOk && part; ++i) {
    // Inline parts belong to the page and were written by ImportMessage.
    if (MsgIsInlinePart(part)) continue;
    const QString name = MsgAttachmentFileName(part);
    QString target = temp + u'/' + name;
    if (taken.contains(name)) {
      QString sub;
      // The number keeps counting across the loop. Example: two parts named a.pdf go to temp/a.pdf
      // and temp/part1/a.pdf, and a third goes to temp/part2/a.pdf.
      do sub = temp + u"/part"_s + QString::number(++folder);
      while (QFileInfo::exists(sub));
      // The folder's name is taken too: no later part goes in its place.
      taken.insert(QFileInfo(sub).fileName());
      if (!QDir().mkdir(sub)) {
        // EIO stands in when mkdir left errno at zero, so the text never reports success.
        unsaved << FileErrorText(QDir::toNativeSeparators(sub), errno ? errno : EIO);
        // This part is skipped and listed in the final box.
        continue;
      }
      target = sub + u'/' + name;
    }
    taken.insert(name);
    // Clears any file at the target before the part is saved there.
    QFile::remove(target);
    if (!MsgSaveAttachment(part, target)) {
      unsaved << FileErrorText(QDir::toNativeSeparators(target), errno ? errno : EIO);
      continue;
    }
    auto *item = new QListWidgetItem(name, lbAttachments);
    // The full path goes to Qt::UserRole for AttachmentPath, while the list shows only the name.
    item->setData(Qt::UserRole, target);
  }
  MsgFree(msg);
  if (!unsaved.isEmpty())
    lacking << (QStringList{LangStr(kAttachmentsLeftOut)} + unsaved).join(u'\n');
  if (!lacking.isEmpty()) MsgBox(pageLost ? MB_ICONERROR : MB_ICONWARNING, lacking.join(u"\n\n"_s));
  mmTextBody->setPlainText(plain);
  // HTML is chosen unless the HTML is empty and a plain text exists. Example: an empty page with
  // plain "Hi" gives plain text; both empty gives HTML.
  const bool htmlBody = !(frHTMLEdit->IsEmpty() && !plain.trimmed().isEmpty());
  rbMailHTML->setChecked(htmlBody);
  rbMailPlainText->setChecked(!htmlBody);
  MailTypeClick();
  // Set again after MailTypeClick, which replaces a synced plain text with the HTML's rendering.
  mmTextBody->setPlainText(plain);
  return true;
}

void RegisterMailPage() {
  RegisterNewJobPage(tsMail, [](TfrmNewJob &wizard) {
    auto *page = new TMailPage(wizard);
    TNewJobPage p;
    p.Sheet = page;
    p.Setup = [page] { page->InitMailPage(); };
    p.Check = [page] { return page->CheckMailStep(); };
    // The subject gets the focus, since the sender boxes are usually prefilled from their
    // histories.
    p.FocusOnEnter = page->edMailBetreff;
    // Enter makes a line break in either body.
    p.KeepsEnter = [page](const QWidget *focused) {
      return focused && (focused == page->mmTextBody || focused == page->frHTMLEdit->WebBrowser);
    };
    p.Choices = [page](TJobChoices &c) {
      c.MailSender = page->hcbMailFrom->currentText().trimmed();
      // Only the number of attachments goes into the summary.
      c.Attachments = page->lbAttachments->count();
    };
    p.Remember = [page, &wizard] {
      TQZIniFile *ini = wizard.IniFile();
      if (!ini) return;
      // The texts of both sender boxes go to the top of their histories.
      const auto store = [](QComboBox *box, auto setter) {
        // Builds the history with the current text first. Entries equal to it, ignoring case, are
        // dropped, an empty text is left out, and the list is capped at 25. Example: "b@x" with
        // items a@x, B@X and c@x gives b@x, a@x, c@x.
        const QString text = box->currentText();
        QStringList history{text};
        for (int i = 0; i < box->count(); ++i)
          if (box->itemText(i).compare(text, Qt::CaseInsensitive) != 0) history << box->itemText(i);
        if (text.isEmpty()) history.removeFirst();
        while (history.size() > 25) history.removeLast();
        {
          // Blocks the box's signals while it is emptied and refilled, so the change signals of
          // the refill are not emitted.
          const QSignalBlocker block(box);
          box->clear();
          box->addItems(history);
          box->setEditText(text);
        }
        setter(&history, text);
      };
      store(page->hcbMailFrom,
            [ini](const QStringList *h, const QString &t) { ini->SetHistMailTx(h, t); });
      store(page->hcbMailNameFrom,
            [ini](const QStringList *h, const QString &t) { ini->SetHistMailNameTx(h, t); });
    };
    return p;
  });
}
