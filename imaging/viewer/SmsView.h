#pragma once
// The small read-only window that shows an SMS job's text, and the opener of
// any job's document by its kind.
#include <QString>

#include <functional>

#include "foundation/forms/QZVorlage.h"

class QLabel;
class QPlainTextEdit;
class TQZIniFile;
class TNoltTIFFFile;

class TfrmSMSView : public TfrmQZVorlage {
  Q_OBJECT
 public:
  explicit TfrmSMSView(QWidget *owner = nullptr);
  void SetLanguage(int language) override;

  QLabel *lblSetup2 = nullptr;
  QPlainTextEdit *mmSMS = nullptr;
};

// The text of an SMS file: a byte-order mark chooses UTF-8 or UTF-16, else
// Windows-1252; the file format's escapes ("\n", "\r", "\\") are undone.
QString ReadSmsText(const QString &FileName);

// Shows the SMS file; an error box when it does not exist.
void ShowSMSFile(const QString &FileName);

// Kinds of job documents.
enum TJobDocumentKind { jdkFax = 0, jdkSms = 1, jdkMail = 2 };

// Opens a job's document from the configuration's job folder. FileName is
// taken bare: any folder part is dropped, so the path never leaves the job
// folder. A missing file does nothing.
void ShowJobDocument(TQZIniFile *Ini, int Kind, const QString &FileName);
// The wizard's pages in memory, in the document viewer from StartPage.
void ShowTiffPages(TQZIniFile *Ini, TNoltTIFFFile &TiffFile, int StartPage);

// Where the opener sends each kind. The document viewer is reached through
// these; tests answer them. Each one left empty falls back to the built-in
// road (the SMS window, the e-mail viewer, the desktop's associated program;
// the document viewer's entry points register themselves here).
struct TJobDocumentRoutes {
  // Window text under "FaxViewer", the JorvSecurity flag, the path; gives
  // back the window text to store.
  std::function<QString(const QString &window, bool jorvSecurity, const QString &path)> Document;
  std::function<QString(const QString &window, bool jorvSecurity, TNoltTIFFFile &tiff,
                        int startPage)>
      TiffPages;
  std::function<void(const QString &path)> Sms;
  std::function<void(TQZIniFile *ini, const QString &path)> Mail;
  std::function<void(const QString &path)> Other;
  // Runs the SMS window modally (tests answer it).
  std::function<int(TfrmSMSView &)> RunSmsView;
};
TJobDocumentRoutes &JobDocumentRoutes();
