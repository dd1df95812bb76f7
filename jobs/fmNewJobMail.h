#pragma once
// The e-mail page of the new-job wizard: sender, subject, the body as HTML
// (in the HTML editor frame) and as plain text, the attachments and the
// placeholders. Next writes the job document "<id>.eml"; a job sent again
// comes back from it.
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

#include "foundation/Language.h"

class THistoryCombobox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTextEdit;
class QToolButton;
class TfHTMLEdit;
class TfrmNewJob;

class TMailPage : public QWidget {
  Q_OBJECT
 public:
  explicit TMailPage(TfrmNewJob &wizard);

  void InitMailPage();
  bool LoadMailFile(const QString &fileName);
  // Writes the job document; false when it was not written, *why then
  // telling why: the body file could not be saved, pictures of the page
  // cannot go with it, or the document could not be written.
  bool SaveMailFile(QString *why);
  bool CheckMailStep();
  void SetPlainTextSynced(bool synced);
  bool IsPlainTextSynced() const { return FHTMLPlainSync; }
  void ShowPlaceholderSelection();
  void InsertPlaceholder(const QString &text);
  // The names offered as placeholders: the recipient captions and the
  // personalisation titles.
  QStringList PlaceholderNames() const;
  // Loads a body from a file by its extension; an error text, empty when
  // it was loaded whole (a page loaded without some of its pictures tells
  // which).
  QString LoadBodyFromFile(const QString &fileName);
  void AddAttachment(const QString &path);
  // The file of an attachment entry: the path it names, a name without a
  // folder in the temporary folder, or the file a sent-again job's part was
  // stored in.
  QString AttachmentPath(int row) const;
  void MailTypeClick();
  void HTMLToText();
  void DeleteText();
  QString MailBodyFile() const;
  QString DocumentFile() const;
  // The filters of the body and attachment dialogs, in the page's language.
  QString BodyFileFilter() const;
  QString AttachmentFilter() const;
  void btnMailLoadTextClick();
  void btAddAttachmentClick();

  // The file dialogs (folder, filter); an empty name when cancelled.
  std::function<QString(const QString &folder, const QString &filter)> ChooseBodyFile;
  std::function<QString(const QString &filter)> ChooseAttachment;

  THistoryCombobox *hcbMailFrom, *hcbMailNameFrom;
  QLineEdit *edMailBetreff;
  TfHTMLEdit *frHTMLEdit;
  QTextEdit *mmTextBody;
  QRadioButton *rbMailPlainText, *rbMailHTML;
  QPushButton *btnMailLoadText, *btnMailDeleteText, *btnMailFormatText, *btnHTML2Text;
  QListWidget *lbAttachments;
  QToolButton *imAddAttachment, *imDeleteAttachment;
  QToolButton *mbMailVariable;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void FocusChanged(QWidget *now);
  // Runs an action on the HTML editor's file; a file error is shown to the
  // user and gives false.
  bool FileGuard(const std::function<void()> &action);
  bool FSavingBody = false;
  TfrmNewJob &FWizard;
  bool FHTMLPlainSync = true;
  int FLanguage = kLangGerman;
  QWidget *FLastEditor = nullptr;
  std::vector<std::pair<QWidget *, TLangText>> FTexts;
};

// Registers the page with the wizard (enables e-mail jobs).
void RegisterMailPage();
