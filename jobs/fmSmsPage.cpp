/*
 * Builds the SMS page of the new-job wizard: a message memo with character and part counters, a
 * sender combo box limited by length, a flash option, and a list of templates kept as ".sms" files
 * in the SMS folder. The smspage functions convert between memo text and the one-line file form,
 * and they name, list, read and write template files. InitSMSPage restores the last-used sender
 * settings, reloads the templates and appends an existing job document. CheckSMSStep validates the
 * page and writes the job's ".sms" file. RegisterSmsPage hands the wizard the page's Setup, Check,
 * Choices and Remember steps.
 */
#include "jobs/fmSmsPage.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "foundation/AnsiText.h"
#include "foundation/FileErrors.h"
#include "foundation/HistoryCombo.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/StringTools.h"
#include "foundation/ini/QZIniFile.h"
#include "jobs/JobSummary.h"
#include "jobs/fmNewJob.h"
#include "platform/LockedFile.h"
#include "platform/PlatformPaths.h"
#include "platform/SharedFolder.h"

using namespace Qt::StringLiterals;

namespace {

// Each text holds one string per language, and LangStr or LangStrIdx picks one by language index.
const TLangText kMessage = {u"Mitteilung"_s, u"SMS Message"_s, u"Mensaje SMS"_s};
const TLangText kZeichen = {u"Zeichen -->"_s, u"Chars -->"_s, u"Símbolos -->"_s};
const TLangText kNachrichten = {u"SMS-Nachrichten"_s, u"SMS-Messages"_s, u"Mensajes SMS"_s};
const TLangText kAbsender = {u"Absender"_s, u"Originator"_s, u"Remitente"_s};
// The 16 and 11 here match the limits that hcbSMSAbsenderKeyPress sets; SetLanguage turns the CR
// LF into LF for the label.
const TLangText kAbsenderHelp = {u"max. 16 Stellen numerisch\r\noder 11 Stellen alphanumerisch"_s,
                                 u"max. 16 char numeric\r\nor 11 char alphanumeric"_s,
                                 u"máx. 16 caracteres númericos\r\nu 11 caracteres alfanúm."_s};
const TLangText kWithSender = {u"SMS mit Absender"_s, u"SMS with sender"_s, u"SMS con remitente"_s};
const TLangText kFlash = {u"Flash-SMS"_s, u"Flash-SMS"_s, u"SMS Flash"_s};
const TLangText kTemplates = {u"SMS-Vorlagen"_s, u"SMS templates"_s, u"Plantillas SMS"_s};
const TLangText kDeleteTemplate = {u"Vorlage löschen"_s, u"Delete template"_s,
                                   u"Eliminar plantilla"_s};
const TLangText kLoadText = {u"Text laden"_s, u"Load message"_s, u"Cargar texto"_s};
const TLangText kLoadTextTitle = {u"Text laden"_s, u"Load voice message"_s,
                                  u"Cargar mensaje de voz"_s};
const TLangText kLoadTextFilter = {u"Textdatei (*.txt);;Alle (*)"_s, u"Textfile (*.txt);;All (*)"_s,
                                   u"Archivo de texto (*.txt);;Todos (*)"_s};
const TLangText kClear = {u"Alles löschen"_s, u"Clear"_s, u"Eliminar todo"_s};
const TLangText kSaveAs = {u"Mitteilung speichern als"_s};
const TLangText kInvalidSender = {
    u"Absendernummer fehlt oder ist fehlerhaft. Geben Sie eine gültige Telefonnummer einschließlich Vorwahl ein.\rIn den Benutzerdaten können Sie eine Vorgabe hinterlegen."_s,
    u"Invalid or missing originator number. Please enter a valid phonenumber.\rYou may enter a default value in the user-settings form."_s,
    u"El número del remitente falta o es incorrecto. Introduzca un número de teléfono válido incluyendo el prefijo.\rEn Datos de usuario puede introducir un valor por defecto."_s};
const TLangText kInvalidSms = {u"Keine gültige SMS!"_s, u"Invalid SMS!"_s, u"SMS no válido"_s};
// %1 is filled with the first character that FileText finds outside the ANSI set.
const TLangText kBadCharacter = {
    u"Das Zeichen \"%1\" kann in einer SMS nicht gesendet werden. Bitte ersetzen Sie es."_s,
    u"The character \"%1\" cannot be sent in an SMS. Please replace it."_s,
    u"El carácter \"%1\" no se puede enviar en un SMS. Sustitúyalo, por favor."_s};

}  // namespace

namespace smspage {

// Turns memo text into the single stored line: trimmed, with CR LF breaks, rejected as empty if
// any character is not ANSI, then control characters escaped.
QString FileText(const QString &memoText, QString *badCharacter) {
  QString text = TrimControlsAndBlanks(memoText);
  // The memo breaks lines with LF; the file carries CR LF.
  text.replace(u"\r\n"_s, u"\n"_s);
  // CR LF pairs collapse first, so one break does not become two; a lone CR then counts as a break
  // too, e.g. "a\r\nb\rc" gives "a\nb\nc" and then "a\r\nb\r\nc".
  text.replace(u'\r', u'\n');
  text.replace(u"\n"_s, u"\r\n"_s);
  const QString bad = FirstNonAnsiCharacter(text);
  // The out-parameter is optional and is written even when empty, so a caller's earlier value
  // never lingers.
  if (badCharacter) *badCharacter = bad;
  // An empty result with a non-empty badCharacter means rejected; callers tell this apart from
  // empty text by that parameter.
  if (!bad.isEmpty()) return {};
  // MemoText undoes this escaping when a file is read back.
  return EscapeControlChars(text);
}

// Reverses FileText for the memo: unescapes, then turns CR LF and lone CR into LF.
QString MemoText(const QString &fileLine) {
  QString text = UnescapeControlChars(fileLine);
  text.replace(u"\r\n"_s, u"\n"_s);
  text.replace(u'\r', u'\n');
  return text;
}

// Maps a typed name to a path in the SMS folder, e.g. "x/Greeting.txt" gives "Greeting" and then
// "<folder>/Greeting.sms"; an empty, "." or ".." name gives an empty path, which the caller treats
// as "do nothing".
QString TemplateFile(const QString &smsFolder, const QString &typedName) {
  QString name = typedName;
  // Either slash counts as a folder separator; lastIndexOf gives -1 when a slash is missing, so
  // cut is -1 only when there is none.
  const qsizetype cut = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
  if (cut >= 0) name = name.mid(cut + 1);
  name = name.trimmed();
  if (name.isEmpty() || name == u"."_s || name == u".."_s) return {};
  // The name's own extension, if any, gives way to ".sms".
  const qsizetype dot = name.lastIndexOf(u'.');
  // dot > 0 keeps a leading dot as part of the name, e.g. ".x" becomes ".x.sms".
  if (dot > 0) name.truncate(dot);
  return QDir(smsFolder).filePath(name + u".sms"_s);
}

// Returns the first "Standard SMS n", counting from 1, that is not already in the list (matched
// case-sensitively); the list is finite, so the loop ends.
QString ProposedTemplateName(const QStringList &names) {
  for (int n = 1;; ++n) {
    const QString name = u"Standard SMS %1"_s.arg(n);
    if (!names.contains(name)) return name;
  }
}

QStringList TemplateNames(const QString &smsFolder) {
  // The SMS folder is shared: listed through its descriptor, plain files
  // only (a link another account put there is no template).
  QStringList names;
  const platform::UniqueFd dir(platform::OpenFolderNoFollow(smsFolder));
  QList<platform::TFolderEntry> entries;
  // A folder that is missing or cannot be opened gives an empty list, with no message.
  if (!dir.valid() || !platform::ListFolderAt(dir.get(), &entries)) return names;
  for (const platform::TFolderEntry &e : entries) {
    const QFileInfo f(e.Name);
    // completeBaseName drops only the last suffix, so "a.b.sms" is listed as "a.b" and loads back
    // from the same file.
    if (e.Kind == platform::TFolderEntry::File && !e.Name.startsWith(u'.') &&
        f.suffix().compare(u"sms"_s, Qt::CaseInsensitive) == 0)
      names << f.completeBaseName();
  }
  // The sort ignores case, so the list order does not depend on the order the folder returns.
  std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
    return a.compare(b, Qt::CaseInsensitive) < 0;
  });
  return names;
}

bool WriteSmsFile(const QString &fileName, const QString &fileText) {
  // Empty text is never written and counts as failure; the error text is dropped because
  // SaveSMSFile reports from errno.
  if (fileText.isEmpty()) return false;
  QString error;
  return platform::WriteFileInFolder(fileName, StringToAnsi(fileText),
                                     platform::TPlaceMode::Replace, &error);
}

// Fails only when the file cannot be opened; an empty file gives an empty line and true.
bool ReadSmsFile(const QString &fileName, QString &fileLine) {
  QFile file;
  if (!platform::OpenPlainFileForReading(file, fileName)) return false;
  // Only the first line is read, capped by kMaxSmsFileBytes, since FileText stores the whole
  // message as one line.
  QByteArray line = file.readLine(kMaxSmsFileBytes);
  while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
  fileLine = AnsiToString(line);
  return true;
}

}  // namespace smspage

// Builds and lays out the page's widgets, wires their signals, and sets the default dialogs, texts
// and counters.
TframeSMS::TframeSMS(TfrmNewJob &wizard, TQZIniFile *ini) : FWizard(wizard), FIni(ini) {
  setObjectName(u"tsSMS"_s);
  // Creates a named label owned by the page.
  auto label = [this](const char *name) {
    auto *l = new QLabel(this);
    l->setObjectName(QString::fromLatin1(name));
    return l;
  };
  lblSMSTitle = label("lblSMSTitle");
  lblSMSTitle->setText(u"S M S"_s);
  QFont title = lblSMSTitle->font();
  title.setBold(true);
  title.setPointSize(title.pointSize() + 4);
  lblSMSTitle->setFont(title);
  lblSMSMessage = label("lblSMSMessage");
  mmSMS = new QPlainTextEdit(this);
  mmSMS->setObjectName(u"mmSMS"_s);
  lblSMSChars = label("lblSMSChars");
  lblZeichen = label("lblZeichen");
  lblSMSNachrichten = label("lblSMSNachrichten");
  lblNachrichten = label("lblNachrichten");
  lblSMSAbsender = label("lblSMSAbsender");
  hcbSMSAbsender = new THistoryCombobox(this);
  hcbSMSAbsender->setObjectName(u"hcbSMSAbsender"_s);
  hcbSMSAbsender->setEditable(true);
  lblSMSAbsenderHelp = label("lblSMSAbsenderHelp");
  cbSMSAbsender = new QCheckBox(this);
  cbSMSAbsender->setObjectName(u"cbSMSAbsender"_s);
  cbFlashSMS = new QCheckBox(this);
  cbFlashSMS->setObjectName(u"cbFlashSMS"_s);
  lblSMSTemplate = label("lblSMSTemplate");
  lbSMSTexte = new QListWidget(this);
  lbSMSTexte->setObjectName(u"lbSMSTexte"_s);
  imSMSLoadText = new QToolButton(this);
  imSMSLoadText->setObjectName(u"imSMSLoadText"_s);
  imSMSLoadText->setText(u"<<"_s);
  imSMSSaveText = new QToolButton(this);
  imSMSSaveText->setObjectName(u"imSMSSaveText"_s);
  imSMSSaveText->setText(u">>"_s);
  btnSMSDeleteVorlage = new QPushButton(this);
  btnSMSDeleteVorlage->setObjectName(u"btnSMSDeleteVorlage"_s);
  btnSMSLoadText = new QPushButton(this);
  btnSMSLoadText->setObjectName(u"btnSMSLoadText"_s);
  btnSMSDeleteText = new QPushButton(this);
  btnSMSDeleteText->setObjectName(u"btnSMSDeleteText"_s);

  // Four columns: memo and template list side by side in row 2, which takes the extra height, with
  // the arrow buttons between them.
  auto *grid = new QGridLayout(this);
  grid->addWidget(lblSMSTitle, 0, 0, 1, 4);
  grid->addWidget(lblSMSMessage, 1, 0, 1, 2);
  grid->addWidget(lblSMSTemplate, 1, 3);
  grid->addWidget(mmSMS, 2, 0, 1, 2);
  auto *arrows = new QVBoxLayout;
  arrows->addStretch();
  arrows->addWidget(imSMSLoadText);
  arrows->addWidget(imSMSSaveText);
  arrows->addStretch();
  grid->addLayout(arrows, 2, 2);
  grid->addWidget(lbSMSTexte, 2, 3);
  auto *counters = new QHBoxLayout;
  for (QWidget *w :
       {static_cast<QWidget *>(lblSMSChars), static_cast<QWidget *>(lblZeichen),
        static_cast<QWidget *>(lblSMSNachrichten), static_cast<QWidget *>(lblNachrichten)})
    counters->addWidget(w);
  counters->addStretch();
  counters->addWidget(btnSMSLoadText);
  counters->addWidget(btnSMSDeleteText);
  grid->addLayout(counters, 3, 0, 1, 2);
  grid->addWidget(btnSMSDeleteVorlage, 3, 3);
  grid->addWidget(lblSMSAbsender, 4, 0);
  grid->addWidget(hcbSMSAbsender, 4, 1);
  grid->addWidget(lblSMSAbsenderHelp, 5, 1);
  grid->addWidget(cbSMSAbsender, 6, 1);
  grid->addWidget(cbFlashSMS, 7, 1);
  grid->setRowStretch(2, 1);

  // The counters are refreshed on every change to the memo.
  connect(mmSMS, &QPlainTextEdit::textChanged, this, [this] { mmSMSChange(); });
  // The combo box passes its keys to its line edit; a test may type into
  // the line edit itself.
  hcbSMSAbsender->installEventFilter(this);
  hcbSMSAbsender->lineEdit()->installEventFilter(this);
  connect(cbSMSAbsender, &QCheckBox::toggled, this, [this] { cbSMSAbsenderClick(); });
  connect(imSMSSaveText, &QToolButton::clicked, this, [this] { sbSMSSaveTextClick(); });
  connect(imSMSLoadText, &QToolButton::clicked, this, [this] { sbSMSLoadTextClick(); });
  connect(lbSMSTexte, &QListWidget::itemDoubleClicked, this, [this] { sbSMSLoadTextClick(); });
  connect(btnSMSDeleteVorlage, &QPushButton::clicked, this, [this] { sbSMSDeleteTextClick(); });
  connect(btnSMSLoadText, &QPushButton::clicked, this, [this] { btnSMSLoadTextClick(); });
  connect(btnSMSDeleteText, &QPushButton::clicked, this, [this] { ibDeleteMessageClick(); });

  // Template naming and file choice are function members, so other code can replace the dialogs;
  // these defaults use InputBoxEx and a file dialog.
  AskTemplateName = [](const QString &caption, const QString &proposal) {
    return InputBoxEx(caption, proposal, 0, 0);
  };
  ChooseTextFile = [this](const QString &folder) {
    return QFileDialog::getOpenFileName(this, LangStr(kLoadTextTitle), folder,
                                        LangStr(kLoadTextFilter));
  };
  // Fills the texts and starts the counters from the empty memo.
  SetLanguage(CurrentLanguage);
  mmSMSChange();
}

void TframeSMS::SetLanguage(int language) {
  lblSMSMessage->setText(LangStrIdx(kMessage, language));
  lblZeichen->setText(LangStrIdx(kZeichen, language));
  lblNachrichten->setText(LangStrIdx(kNachrichten, language));
  lblSMSAbsender->setText(LangStrIdx(kAbsender, language));
  // The stored help text breaks lines with CR LF; the label gets LF.
  lblSMSAbsenderHelp->setText(LangStrIdx(kAbsenderHelp, language).replace(u"\r\n"_s, u"\n"_s));
  cbSMSAbsender->setText(LangStrIdx(kWithSender, language));
  cbFlashSMS->setText(LangStrIdx(kFlash, language));
  lblSMSTemplate->setText(LangStrIdx(kTemplates, language));
  btnSMSDeleteVorlage->setText(LangStrIdx(kDeleteTemplate, language));
  btnSMSLoadText->setText(LangStrIdx(kLoadText, language));
  btnSMSDeleteText->setText(LangStrIdx(kClear, language));
}

// Prepares the page each time the wizard sets it up.
void TframeSMS::InitSMSPage() {
  cbSMSAbsender->setChecked(FIni->GetLastWithSMSAbsender());
  // Called directly because setChecked emits toggled only when the state changes, so the enabled
  // state might otherwise stay stale.
  cbSMSAbsenderClick();
  QStringList history;
  const QString last = FIni->GetHistSMSTx(&history);
  hcbSMSAbsender->clear();
  hcbSMSAbsender->addItems(history);
  hcbSMSAbsender->setEditText(last);
  // Recomputes the length limit for the restored sender text.
  hcbSMSAbsenderKeyPress();
  cbFlashSMS->setChecked(false);
  mmSMS->clear();
  LoadSMSTemplates();
  // A job sent again or saved for later brings its document.
  const QString document = QDir(FWizard.JobFolder()).filePath(FWizard.FaxTitel + u".sms"_s);
  // LoadSMSFile appends, but the memo was just cleared, so the document becomes the whole text.
  if (QFile::exists(document)) LoadSMSFile(document);
}

// CountSmsChars counts the memo line by line and gives the character total and the number of SMS
// parts.
void TframeSMS::mmSMSChange() {
  int characters = 0, parts = 0;
  CountSmsChars(mmSMS->toPlainText().split(u'\n'), characters, parts);
  lblSMSChars->setText(QString::number(characters));
  lblSMSNachrichten->setText(QString::number(parts));
}

void TframeSMS::hcbSMSAbsenderKeyPress() {
  QString nonDigits, digits;
  StrSplitDigits(hcbSMSAbsender->currentText(), nonDigits, digits);
  // A single "+" still counts as numeric: "+4917" allows 16 characters, while "Shop" allows 11.
  const bool alphanumeric = !nonDigits.isEmpty() && nonDigits != u"+"_s;
  FSenderMaxLength = alphanumeric ? 11 : 16;
}

// Returns false to swallow a key that would overflow the sender limit; room counts the selection
// as freed, e.g. limit 11 with 10 characters and 2 selected gives room 3.
bool TframeSMS::SenderKeyFits(QKeyEvent *key) {
  QLineEdit *edit = hcbSMSAbsender->lineEdit();
  const bool paste = key->matches(QKeySequence::Paste);
  const QString insert = paste ? QGuiApplication::clipboard()->text() : key->text();
  // Empty or non-printable keys, such as arrows and Backspace, always pass.
  if (insert.isEmpty() || (!paste && !insert.at(0).isPrint())) return true;
  const qsizetype room = FSenderMaxLength - (edit->text().size() - edit->selectedText().size());
  if (insert.size() <= room) return true;
  // An overlong paste still inserts the part that fits, and the original paste is swallowed.
  if (paste && room > 0) edit->insert(insert.left(room));
  return false;
}

// The limit is recomputed from the text as it is before this key, then the key is checked against
// it; returning true swallows the key.
bool TframeSMS::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::KeyPress &&
      (watched == hcbSMSAbsender || watched == hcbSMSAbsender->lineEdit())) {
    hcbSMSAbsenderKeyPress();
    if (!SenderKeyFits(static_cast<QKeyEvent *>(event))) return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TframeSMS::cbSMSAbsenderClick() {
  // The sender can be edited only while "with sender" is ticked.
  hcbSMSAbsender->setEnabled(cbSMSAbsender->isChecked());
}

// Empty when there is no current item, or when the current item is not selected.
QString TframeSMS::SelectedTemplate() const {
  const QListWidgetItem *item = lbSMSTexte->currentItem();
  return item && item->isSelected() ? item->text() : QString();
}

void TframeSMS::LoadSMSTemplates() {
  lbSMSTexte->clear();
  lbSMSTexte->addItems(smspage::TemplateNames(FIni->GetSMSVerz()));
}

// Saves the memo as a template: the proposal is the selected template or the next free "Standard
// SMS n", and a cancelled or unusable name stops without a message.
void TframeSMS::sbSMSSaveTextClick() {
  QStringList names;
  for (int i = 0; i < lbSMSTexte->count(); ++i) names << lbSMSTexte->item(i)->text();
  QString proposal = SelectedTemplate();
  if (proposal.isEmpty()) proposal = smspage::ProposedTemplateName(names);
  const QString name = AskTemplateName(LangStr(kSaveAs), proposal);
  if (name.isEmpty()) return;
  const QString file = smspage::TemplateFile(FIni->GetSMSVerz(), name);
  if (file.isEmpty()) return;
  // Creates the SMS folder if needed before the first template is written; the list reloads only
  // after a successful save.
  platform::EnsureDir(FIni->GetSMSVerz());
  if (SaveSMSFile(file)) LoadSMSTemplates();
}

void TframeSMS::sbSMSLoadTextClick() {
  const QString name = SelectedTemplate();
  if (name.isEmpty()) return;
  // List names come from existing ".sms" files, so adding the suffix back names the same file.
  LoadSMSFile(QDir(FIni->GetSMSVerz()).filePath(name + u".sms"_s));
}

void TframeSMS::sbSMSDeleteTextClick() {
  const QString name = SelectedTemplate();
  if (name.isEmpty()) return;
  // The list is reloaded only when the removal succeeds; there is no confirmation.
  if (platform::RemoveFileInFolder(QDir(FIni->GetSMSVerz()).filePath(name + u".sms"_s)))
    LoadSMSTemplates();
}

// Unlike a template, a text file replaces the memo; a file that fails to open is ignored without a
// message, and its folder is remembered for the next open.
void TframeSMS::btnSMSLoadTextClick() {
  const QString file = ChooseTextFile(FIni->GetLastOpenDir());
  if (file.isEmpty()) return;
  QFile f;
  if (!platform::OpenDocumentForReading(f, file)) return;
  QString text = DecodeTextFileBytes(f.readAll());
  text.replace(u"\r\n"_s, u"\n"_s);
  text.replace(u'\r', u'\n');
  mmSMS->setPlainText(text);
  FIni->SetLastOpenDir(QFileInfo(file).absolutePath());
}

void TframeSMS::ibDeleteMessageClick() {
  mmSMS->clear();
  mmSMSChange();
}

bool TframeSMS::LoadSMSFile(const QString &fileName) {
  QString line;
  // Any open failure shows the file error taken from errno.
  if (!smspage::ReadSmsFile(fileName, line)) {
    MsgBox(MB_ICONERROR, FileErrorText(fileName, errno));
    return false;
  }
  // Appends to what the memo already holds.
  mmSMS->setPlainText(mmSMS->toPlainText() + smspage::MemoText(line));
  return true;
}

// Fails on a non-ANSI character (warned here), on empty text (not warned here), or on a refused
// write (error shown, FWriteRefused set).
bool TframeSMS::SaveSMSFile(const QString &fileName) {
  QString bad;
  const QString text = smspage::FileText(mmSMS->toPlainText(), &bad);
  if (!bad.isEmpty()) {
    // Written as "?" the message would reach the recipient changed.
    MsgBox(MB_ICONWARNING, LangStr(kBadCharacter).arg(bad));
    return false;
  }
  if (text.isEmpty()) return false;
  if (smspage::WriteSmsFile(fileName, text)) return true;
  FWriteRefused = true;
  MsgBox(MB_ICONERROR, FileErrorText(fileName, errno));
  return false;
}

// Order matters: sender, then characters, then writing the job's ".sms" file; preview is enabled
// only once that file exists.
bool TframeSMS::CheckSMSStep() {
  if (!CheckSMSSender(hcbSMSAbsender->currentText())) {
    MsgBox(MB_ICONERROR, LangStr(kInvalidSender));
    hcbSMSAbsender->setFocus();
    return false;
  }
  QString bad;
  // Only the bad character is used here, so the focus can move to the memo before anything is
  // written.
  smspage::FileText(mmSMS->toPlainText(), &bad);
  if (!bad.isEmpty()) {
    MsgBox(MB_ICONWARNING, LangStr(kBadCharacter).arg(bad));
    mmSMS->setFocus();
    return false;
  }
  // Reset before saving, so afterwards it shows whether SaveSMSFile already showed an error.
  FWriteRefused = false;
  if (!SaveSMSFile(QDir(FWizard.JobFolder()).filePath(FWizard.FaxTitel + u".sms"_s))) {
    // A text the file cannot take, or the file refused (told already).
    if (!FWriteRefused) MsgBox(MB_ICONWARNING, LangStr(kInvalidSms));
    mmSMS->setFocus();
    return false;
  }
  FWizard.mbPreview->setEnabled(true);
  return true;
}

// The page object stays alive through the wizard's stored lambdas, which run its setup, check and
// choices.
void RegisterSmsPage() {
  RegisterNewJobPage(tsSMS, [](TfrmNewJob &wizard) {
    auto *page = new TframeSMS(wizard, wizard.IniFile());
    TNewJobPage p;
    p.Sheet = page;
    p.Setup = [page] { page->InitSMSPage(); };
    p.Check = [page] { return page->CheckSMSStep(); };
    p.FocusOnEnter = page->mmSMS;
    p.Choices = [page](TJobChoices &c) {
      c.SMSWithSender = page->cbSMSAbsender->isChecked();
      c.SMSSender = page->hcbSMSAbsender->currentText().trimmed();
      c.SMSFlash = page->cbFlashSMS->isChecked();
    };
    // The sender joins the history only when sending with a sender and the text is not blank; the
    // whole combo list, its current text and the checkbox state are then stored.
    p.Remember = [page, &wizard] {
      TQZIniFile *ini = wizard.IniFile();
      if (!ini) return;
      const bool withSender = page->cbSMSAbsender->isChecked();
      if (withSender && !page->hcbSMSAbsender->currentText().trimmed().isEmpty())
        page->hcbSMSAbsender->AddTextToHistory();
      QStringList history;
      for (int i = 0; i < page->hcbSMSAbsender->count(); ++i)
        history << page->hcbSMSAbsender->itemText(i);
      ini->SetHistSMSTx(&history, page->hcbSMSAbsender->currentText());
      ini->SetLastWithSMSAbsender(withSender);
    };
    return p;
  });
}
