#pragma once
// The SMS page of the new-job wizard: the message with live counters, the
// sender, the flash option and the text templates. Leaving it forward
// writes the job document <id>.sms.
//
// SMS file (job document and template): one line in Windows-1252 without a
// line break at its end: the trimmed text, line breaks as CR LF, escaped
// (EscapeControlChars), so a break is stored as the four characters \r\n.
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QCheckBox;
class QKeyEvent;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class THistoryCombobox;
class TQZIniFile;
class TfrmNewJob;

// The rules of the page, without widgets.
namespace smspage {

// The most an SMS text file (a template or a job's document) may hold;
// the SMS folder and the job folder are shared, so a read is bounded.
inline constexpr qint64 kMaxSmsFileBytes = 1024 * 1024;

// The text as the job file holds it (trimmed, CR LF, escaped); empty for no
// text. A character Windows-1252 cannot hold is put into badCharacter and
// gives an empty result.
QString FileText(const QString &memoText, QString *badCharacter = nullptr);
// The memo text of a file's line (unescaped, line breaks as LF).
QString MemoText(const QString &fileLine);
// The template file of a typed name: the part after the last "/" or "\"
// with ".sms", in the SMS folder; empty when nothing of the name is left.
QString TemplateFile(const QString &smsFolder, const QString &typedName);
// "Standard SMS n" with the smallest n from 1 not in the list.
QString ProposedTemplateName(const QStringList &names);
// The names of the templates, sorted by name.
QStringList TemplateNames(const QString &smsFolder);
// Writes the file whole; false on an empty text or an I/O error.
bool WriteSmsFile(const QString &fileName, const QString &fileText);
// The first line of the file; false when it cannot be read.
bool ReadSmsFile(const QString &fileName, QString &fileLine);

}  // namespace smspage

class TframeSMS : public QWidget {
  Q_OBJECT
 public:
  TframeSMS(TfrmNewJob &wizard, TQZIniFile *ini);

  void InitSMSPage();
  bool LoadSMSFile(const QString &fileName);
  bool SaveSMSFile(const QString &fileName);
  void LoadSMSTemplates();
  bool CheckSMSStep();
  void SetLanguage(int language);

  // Handlers.
  void mmSMSChange();
  // Sets the sender's length limit from the sender's text as it stands; the
  // limit holds for what is typed or pasted from then on, a text set
  // otherwise (picked from the list) is never cut.
  void hcbSMSAbsenderKeyPress();
  int SenderMaxLength() const { return FSenderMaxLength; }
  void cbSMSAbsenderClick();
  void sbSMSSaveTextClick();
  void sbSMSLoadTextClick();
  void sbSMSDeleteTextClick();
  void btnSMSLoadTextClick();
  void ibDeleteMessageClick();

  // The dialogs the page opens (tests put their answers here): the name of
  // a template (empty: cancelled) and the text file to load.
  std::function<QString(const QString &caption, const QString &proposal)> AskTemplateName;
  std::function<QString(const QString &folder)> ChooseTextFile;

  QLabel *lblSMSTitle, *lblSMSMessage, *lblSMSChars, *lblZeichen, *lblSMSNachrichten,
      *lblNachrichten, *lblSMSAbsender, *lblSMSAbsenderHelp, *lblSMSTemplate;
  QPlainTextEdit *mmSMS;
  THistoryCombobox *hcbSMSAbsender;
  QCheckBox *cbSMSAbsender, *cbFlashSMS;
  QListWidget *lbSMSTexte;
  QToolButton *imSMSLoadText, *imSMSSaveText;
  QPushButton *btnSMSDeleteVorlage, *btnSMSLoadText, *btnSMSDeleteText;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  QString SelectedTemplate() const;
  // False (and the text unchanged) when the key would make the sender
  // longer than its limit; pasted text is cut to what still fits.
  bool SenderKeyFits(QKeyEvent *key);
  int FSenderMaxLength = 16;
  // The last SaveSMSFile told the user that the file could not be written.
  bool FWriteRefused = false;
  TfrmNewJob &FWizard;
  TQZIniFile *FIni;
};

// Plugs the SMS page into the wizard (the SMS kind can then be started).
void RegisterSmsPage();
