#pragma once
// TfrmMailView: shows a stored e-mail (the document of an e-mail job) with
// its sender, subject and attachments, and its HTML body or else its plain
// text. Nothing is fetched from the network: the HTML body sees only the
// message's own inline pictures.
//
// Each window writes the attachments into a private temporary folder of its
// own (mode 0700), listed in edAttachments and removed when the window
// closes, so two viewers (also of two running copies) never share files.
#include <QStringList>
#include <QTextBrowser>

#include <map>
#include <memory>

#include "foundation/forms/QZVorlage.h"

class QLabel;
class QLineEdit;
class QTemporaryDir;
class QTextEdit;
class TQZIniFile;

// The HTML body view: "cid:" resources come from the message's parts in
// memory; every other URL (http, https, ftp, files, relative) is refused
// and links are not followed.
class TMailBrowser : public QTextBrowser {
  Q_OBJECT
 public:
  explicit TMailBrowser(QWidget *parent = nullptr);
  // Content-ID (without angle brackets) -> picture bytes.
  void SetInlineParts(std::map<QString, QByteArray> parts);
  QVariant loadResource(int type, const QUrl &name) override;
  // The URLs asked for and refused, each once, in order.
  const QStringList &RefusedUrls() const { return FRefused; }

 private:
  std::map<QString, QByteArray> FParts;
  QStringList FRefused;
};

class TfrmMailView : public TfrmQZVorlage {
  Q_OBJECT
 public:
  TfrmMailView(TQZIniFile *iniFile, const QString &mailFile, QWidget *owner = nullptr);
  ~TfrmMailView() override;

  void SetLanguage(int language) override;
  // Reads the mail and fills the window; False when it could not be read
  // (the window then says so) or an attachment could not be written.
  bool LoadMail();
  // This window's private folder; empty when it could not be made.
  QString GetMailViewDir() const;

  QFrame *pnlMail = nullptr;
  QLabel *Label1 = nullptr;
  QLabel *Label2 = nullptr;
  QLabel *Label3 = nullptr;
  QLineEdit *edSender = nullptr;
  QLineEdit *edBetreff = nullptr;
  QLineEdit *edAttachments = nullptr;
  QFrame *pnlMailText = nullptr;
  QTextEdit *redMail = nullptr;
  TMailBrowser *FwbMail = nullptr;

 public slots:
  void done(int result) override;

 protected:
  void showEvent(QShowEvent *e) override;

 private:
  void RemoveMailViewDir();

  TQZIniFile *FIniFile = nullptr;
  QString FMailFile;
  std::unique_ptr<QTemporaryDir> FMailViewDir;
  bool FPlaced = false;
};

// Shows the mail modally in the user's interface language.
void ShowMailView(TQZIniFile *iniFile, const QString &mailFile);
