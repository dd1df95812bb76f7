#pragma once
// The HTML editor frame: edits one HTML file on disk as formatted text over
// a QTextEdit. A small command layer keeps the established command names
// ("Bold", "FontSize", "Indent", ...) so the toolbar, the context menu and
// the tests speak the same language; the toolbar's enabled and pressed
// states follow the cursor's format through one table.
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QString>
#include <QStringList>
#include <QTextCursor>
#include <QTextEdit>
#include <QVariant>

#include <functional>
#include <vector>

#include "foundation/Exceptions.h"
#include "imaging/mail/MsgEdit.h"

class QMenu;
class QAction;
class QSpinBox;
class QToolButton;

struct THTMLTableProps {
  int Rows = 5;
  int Cols = 5;
  int Width = 100;  // percent of the page width
  int Border = 1;   // pixels
};

class TfrmHTMLTable : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmHTMLTable(QWidget *parent = nullptr);
  void SetProps(const THTMLTableProps &props);
  THTMLTableProps Props() const;

  QSpinBox *edRows;
  QSpinBox *edCols;
  QSpinBox *edWidth;
  QSpinBox *edBorder;

 private:
  THTMLTableProps FHTMLTableProps;
};

// Shows the insert-table dialog on the values; true and the new values on OK.
bool ShowHTMLTableDialog(THTMLTableProps &props, QWidget *parent = nullptr);

// The HTML sizes 1 to 7 as point sizes of the editor.
int HTMLFontSizeToPoints(int htmlSize);
// The HTML size whose point size equals points, else 0.
int PointsToHTMLFontSize(double points);

// The text edit of the frame; it resolves pictures against the file's
// folder only and never fetches anything from the network.
class THTMLTextEdit : public QTextEdit {
  Q_OBJECT
 public:
  using QTextEdit::QTextEdit;
  std::function<void(const QPoint &globalPos, const QTextCursor &at)> OnContextMenu;
  QVariant loadResource(int type, const QUrl &name) override;

 protected:
  void contextMenuEvent(QContextMenuEvent *event) override;
};

// A combo box whose drop-down list opens twice as wide as the box, so long
// font names are readable.
class TWideDropDownCombo : public QComboBox {
  Q_OBJECT
 public:
  using QComboBox::QComboBox;
  void showPopup() override;
};

// The command layer over a text edit.
class THTMLCommands {
 public:
  explicit THTMLCommands(QTextEdit *edit) : FEdit(edit) {}
  bool Enabled(const QString &command) const;
  // The command's value at the cursor: bool for states, text for font name
  // and size (HTML size 1 to 7), an invalid variant when there is none.
  QVariant Value(const QString &command) const;
  // Runs the command; false when it is unknown or not enabled.
  bool Exec(const QString &command, const QVariant &value = QVariant());

  void InsertTable(const THTMLTableProps &props);
  void InsertHorizontalLine();
  // Table editing on the cell at the cursor; false when the cursor stands
  // in no table.
  bool TableInsertRow(const QTextCursor &at);
  bool TableAppendRow(const QTextCursor &at);
  bool TableDeleteRow(const QTextCursor &at);
  bool TableInsertColumn(const QTextCursor &at);
  bool TableAppendColumn(const QTextCursor &at);
  bool TableDeleteColumn(const QTextCursor &at);

 private:
  bool Editable() const;
  QTextEdit *FEdit;
};

// The frame's HTML file could not be read or written; the message names
// the file in the user's language.
class EHTMLFileError : public EMerowinError {
 public:
  using EMerowinError::EMerowinError;
};

// One line for each picture left out of a page, telling which and why in
// the interface language.
QStringList PicturesLeftOutLines(const std::vector<TMsgPictureLeftOut> &leftOut);

class TfHTMLEdit : public QFrame {
  Q_OBJECT
 public:
  explicit TfHTMLEdit(QWidget *parent = nullptr);
  ~TfHTMLEdit() override;

  QString Filename() const { return FHTMLFile; }
  void SetFilename(const QString &name) { FHTMLFile = name; }

  // ReLoad, Save, SetText and Clear raise EHTMLFileError when the file
  // cannot be read or written: the caller tells the user, and the document
  // keeps what it shows (SetText shows the new text, still to be saved).
  void Load(const QString &htmlFile);
  void ReLoad();
  void Save();
  void Clear();
  QString Text() const { return FHTMLText; }
  void SetText(const QString &text);
  bool IsDirty() const;
  bool IsEmpty() const;
  // Imports the page into the file and reloads; raises EHTMLFileError when
  // the file cannot be written (it keeps the page it held). The text telling
  // which of the page's pictures could not be brought along and why, for
  // the caller to show; empty when all were.
  QString ImportFromFile(const QString &importFile);
  // The same for the HTML of a message, with the pictures already left out
  // when its HTML was set.
  QString ImportMessage(TMsgMessage *msg, std::vector<TMsgPictureLeftOut> leftOut = {});
  // Writes the live document to the file by its extension, whole or not at
  // all: ".htm" and ".html" as HTML, ".mht" and ".eml" as a message; false
  // for others. A file that cannot be written raises EHTMLFileError telling
  // why (a full disk as such). *leftOut (when given) tells the pictures a
  // message was written without and why; empty when none was.
  bool ExportToFile(const QString &file, QString *leftOut = nullptr);
  void InsertText(const QString &text);
  QString GetPlainText() const;
  // The live document as the HTML the frame saves.
  QString DocumentHtml() const;

  void SetLanguage(int language);
  // Brings every toolbar control in line with its command.
  void UpdateToolbar();
  // Prepares the context menu for the position (as the menu would show it).
  void PrepareContextMenu(const QTextCursor &at);
  // The element at the position as HTML, followed by its background colour
  // (what mnuProperties shows).
  QString ElementProperties(const QTextCursor &at) const;
  // The filters of the load and save dialogs in the frame's language.
  QString LoadFilter() const;
  QString SaveFilter() const;

  std::function<void()> OnChange;

  THTMLCommands *Commands() { return &FCommands; }

  THTMLTextEdit *WebBrowser;
  QComboBox *cbFontname;
  QComboBox *cbFontSize;
  QToolButton *sbFontColor, *sbBold, *sbItalic, *sbUnderline, *sbLeftAlign, *sbCenterAlign,
      *sbRightAlign, *sbNumbering, *sbBullet, *sbIndentDec, *sbIndentInc, *sbPicture, *sbTabelle,
      *sbHLine, *sbWeblink, *sbLoadHTML, *sbSaveHTML;
  QMenu *pmHTML;
  QAction *mnuCut, *mnuCopy, *mnuPaste, *mnuDelete, *mnuTable, *mnuTableInsertRow,
      *mnuTableAppendRow, *mnuTableDeleteRow, *mnuTableInsertColumn, *mnuTableAppendColumn,
      *mnuTableDeleteColumn, *mnuLink, *mnuPictureProps, *mnuProperties;

  // Dialog seams the tests replace: picture file, link address, table.
  std::function<QString(QWidget *, const QString &current)> AskPicture;
  std::function<QString(QWidget *, const QString &current)> AskLink;
  std::function<bool(QWidget *, THTMLTableProps &)> AskTable;
  // The load and save dialogs (filter); an empty name when cancelled.
  std::function<QString(QWidget *, const QString &filter)> AskLoadFile;
  std::function<QString(QWidget *, const QString &filter)> AskSaveFile;
  // Whether Ctrl is held as the context menu opens (mnuProperties shows).
  std::function<bool()> CtrlHeld;

 private:
  void RunButton(QToolButton *button);
  void ReadTextFile();
  void SetDocumentFromText();
  void ChangeText(const QString &text);

  THTMLCommands FCommands;
  QString FHTMLFile;
  QString FHTMLText;
  QTextCursor FContextCursor;
  bool FUpdating = false;
  int FLanguage = 0;
};
