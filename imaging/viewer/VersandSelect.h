/*
 * Declares the send-options frame and the item roles of its history box. Apart from the history
 * list and the address-book picker, all of its state lives in its widgets, which are public so a
 * host can reach and arrange them. Setters and getters map the radio pairs to codes;
 * OnDocTypeChanged reports each button click to the host.
 */
#pragma once
// TframeVersandSelect: letter or fax, colour or black and white, and the
// fax recipients (history, typed number and name, address-book picker).
#include <QFrame>
#include <QStringList>

#include "imaging/viewer/DocViewParams.h"

class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QRadioButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

class TframeVersandSelect : public QFrame {
  Q_OBJECT
 public:
  explicit TframeVersandSelect(QWidget *parent = nullptr);

  // 0 for fax, 1 for letter.
  int DocType() const;
  void SetDocType(int value);
  // 0 for black and white, 1 for colour.
  int ColorMode() const;
  void SetColorMode(int value);
  // Joined with CRLF, which SetHistory splits again, so the history round-trips.
  QString History() const { return FHistory.join(u"\r\n"); }
  void SetHistory(const QString &value);
  // Not const: it first commits a number still being typed.
  QString Recipients();
  void SetRecipients(const QString &value);
  void SetSelectRecipientsFunc(const TSelectRecipientsFunc &f);
  std::function<void(QObject *)> OnDocTypeChanged;

  void AddToListClick();
  void sbAdressbuchSucheClick();
  void cbRecipientHistoryClick();
  void rbLetterClick();
  void SetLanguage(int language);

  QFrame *pnlDocType = nullptr;
  QLabel *Label1 = nullptr;
  QRadioButton *rbLetter = nullptr;
  QRadioButton *rbFax = nullptr;
  QFrame *pnlColormode = nullptr;
  QRadioButton *rbColor = nullptr;
  QRadioButton *rbBlackWhite = nullptr;
  QFrame *pnlRecipients = nullptr;
  QLabel *Label5 = nullptr;
  QLabel *Label2 = nullptr;
  QComboBox *cbRecipientHistory = nullptr;
  QLabel *Label3 = nullptr;
  QLineEdit *edNummer = nullptr;
  QLabel *Label4 = nullptr;
  QLineEdit *edName = nullptr;
  QToolButton *btnAddToList = nullptr;
  QToolButton *sbAdressbuchSuche = nullptr;
  QTreeWidget *VTSelected = nullptr;

 protected:
  bool eventFilter(QObject *o, QEvent *e) override;

 private:
  bool AddHistoryEntry(const QString &entry);
  void AddHistoryItem(const QString &entry);
  void AddRow(const QString &number, const QString &name);
  void AddParts(QString value);
  void UpdateHeight();
  QStringList FHistory;  // sorted, no duplicates: "name|number"
  TSelectRecipientsFunc FSelectRecipientsFunc;
};

// Roles of the history box's items: each keeps its own entry.
inline constexpr int kHistoryNameRole = Qt::UserRole + 1;
// Both roles lie above Qt::UserRole, so they do not collide with the item's display text.
inline constexpr int kHistoryNumberRole = Qt::UserRole + 2;
