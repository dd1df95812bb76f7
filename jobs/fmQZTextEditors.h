#pragma once
// The editor windows the e-mail page opens: the HTML text editor on a file,
// the rich-text editor on a stream, and the placeholder selection that hands
// "$name$" to an insert procedure.
#include <QStringList>

#include <functional>

#include "foundation/forms/QZVorlage.h"

class QComboBox;
class QIODevice;
class QListWidget;
class QPushButton;
class QTextEdit;
class QToolButton;
class TQZIniFile;
class TfHTMLEdit;

using TGetStrProc = std::function<void(const QString &)>;
// The caller's way of offering placeholders: called with the editor window
// as parent form and the procedure that inserts a text at its caret.
using TKeywordSelectProc = std::function<void(QWidget *parentForm, TGetStrProc insert)>;

// Page margins of the rich-text editor in whole millimetres, shared by its
// windows for the program run and never stored.
struct TRichEditMargins {
  int Left = 20;
  int Top = 20;
  int Right = 20;
  int Bottom = 20;
};
extern TRichEditMargins RichEditMargins;

class TfrmHTMLEdit : public TfrmQZVorlage {
  Q_OBJECT
 public:
  TfrmHTMLEdit(TQZIniFile *ini, TKeywordSelectProc keywords);
  // Raises EHTMLFileError when the file cannot be read.
  int Execute(const QString &htmlFile);

  TfHTMLEdit *frHTMLEdit;
  QPushButton *mbKeywords;
  QPushButton *btnOK;

 public slots:
  // OK writes the edits first; a file that cannot be written is reported
  // and the window stays open with the edits.
  void done(int result) override;

 protected:
  void DlgChange(bool &noDlgChange) override;
  void showEvent(QShowEvent *e) override;
  void hideEvent(QHideEvent *e) override;

 private:
  TQZIniFile *FIniFile;
  TKeywordSelectProc FKeywordSelectProc;
  bool FShown = false;
};

class TfrmRichEdit : public TfrmQZVorlage {
  Q_OBJECT
 public:
  TfrmRichEdit(TQZIniFile *ini, TKeywordSelectProc keywords);
  void SetPlainText(bool plain);
  // Inserts the text at the caret (the selection stays) and puts the caret
  // behind it.
  void RichEditInsertText(const QString &text);
  // Lays the text out for the page width less the margins: the default
  // printer's page, or A4 when there is none.
  void SetRichEditPageRect();
  // The paper width in millimetres the layout uses.
  double PageWidthMM() const { return FPageWidthMM; }
  void UpdateToolbar();

  QWidget *pnlToolbar;
  QTextEdit *reFax;
  QComboBox *cbFontname, *cbFontSize;
  QToolButton *sbBold, *sbItalic, *sbUnderline, *sbLeftAlign, *sbCenterAlign, *sbRightAlign,
      *sbBullet, *sbIndentDec, *sbIndentInc, *sbSetupPage;
  QPushButton *mbKeywords;
  QPushButton *btnOK;

 protected:
  void DlgChange(bool &noDlgChange) override;
  void showEvent(QShowEvent *e) override;
  void hideEvent(QHideEvent *e) override;

 private:
  void Indent(int step);
  TQZIniFile *FIniFile;
  TKeywordSelectProc FKeywordSelectProc;
  bool FPlainText = true;
  bool FUpdating = false;
  bool FShown = false;
  double FPageWidthMM = 210;
};

class TfrmQZPVariablenSelect : public TfrmQZVorlage {
  Q_OBJECT
 public:
  TfrmQZPVariablenSelect(QWidget *owner, const QStringList &names, TGetStrProc insert);

  QListWidget *lbVariablen;
  QPushButton *btnUseVariable;

 private:
  TGetStrProc FInsertVariableProc;
};

// The modal result (1 for OK); on OK a changed document is written back.
int ShowHTMLEditor(TQZIniFile *ini, const QString &htmlFile, TKeywordSelectProc keywords);
// On OK the stream holds the edited text from its start to its end (UTF-8;
// HTML in formatted mode).
int ShowRichEditor(TQZIniFile *ini, bool plainText, QIODevice *stream, TKeywordSelectProc keywords);
// Shows the selection without waiting, owned by the parent; it frees itself
// when closed.
TfrmQZPVariablenSelect *SelectVariable(QWidget *parentForm, TQZIniFile *ini,
                                       const QStringList &names, TGetStrProc insert);
