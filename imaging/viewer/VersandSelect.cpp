/*
 * Builds the send-options frame: one row that is always shown for letter or fax and colour or
 * black-and-white, and a recipient panel shown only while fax is chosen. The four radio buttons
 * are paired by hand. Each click updates the frame's height, and the frame's parent panel when
 * that is a QFrame, then calls OnDocTypeChanged. Recipients come from a sorted history of
 * "name|number" entries, which the combo box mirrors with the name and number stored in each item.
 * AddToListClick moves the typed number and name into the selected list and into the history.
 * Recipients reads the list back as numbers joined by semicolons.
 */
#include "imaging/viewer/VersandSelect.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "foundation/StringTools.h"

using namespace Qt::StringLiterals;

namespace {
// The frame's height is this alone for a letter and this plus kRecipientsHeight for a fax: 27 or
// 135.
constexpr int kDocTypeHeight = 27;
constexpr int kRecipientsHeight = 108;

const TLangText kSendAs = {u"Versandart"_s, u"send as"_s, u"enviar"_s};
const TLangText kLetter = {u"Brief"_s, u"Letter"_s, u"Carta"_s};
const TLangText kFax = {u"Fax"_s};
const TLangText kColor = {u"Farbe"_s, u"Color"_s, u"colorado"_s};
const TLangText kBlackWhite = {u"Schwarz/Weiß"_s, u"black/white"_s, u"blanco-negro"_s};
const TLangText kFaxRecipients = {u"Faxempfänger"_s, u"Faxrecipients"_s, u"Destinarios"_s};
const TLangText kPrevious = {u"Bisherige"_s, u"Previous"_s, u"Anteriores"_s};
const TLangText kNumber = {u"Nummer"_s, u"Number"_s, u"Número"_s};
const TLangText kName = {u"Name"_s, u"Name"_s, u"Nombre"_s};
const TLangText kColFaxNumber = {u"Faxnummer"_s};
const TLangText kCuePleaseSelect = {u"Bitte auswählen"_s, u"please select"_s,
                                    u"seleccionar algo"_s};
const TLangText kCueNumber = {u"oder Nummer eingeben"_s, u"or enter number"_s,
                              u"o insertar número"_s};

// The single ordering for FHistory: both the sorted insert and the duplicate test in
// AddHistoryEntry rely on it.
bool LessNoCase(const QString &a, const QString &b) {
  return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}
}  // namespace

TframeVersandSelect::TframeVersandSelect(QWidget *parent) : QFrame(parent) {
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  pnlDocType = new QFrame(this);
  pnlDocType->setFixedHeight(kDocTypeHeight);
  auto *dl = new QHBoxLayout(pnlDocType);
  dl->setContentsMargins(4, 0, 4, 0);
  Label1 = new QLabel(pnlDocType);
  rbLetter = new QRadioButton(pnlDocType);
  rbFax = new QRadioButton(pnlDocType);
  dl->addWidget(Label1);
  dl->addWidget(rbLetter);
  dl->addWidget(rbFax);
  dl->addStretch();
  pnlColormode = new QFrame(pnlDocType);
  auto *cl = new QHBoxLayout(pnlColormode);
  cl->setContentsMargins(0, 0, 0, 0);
  rbColor = new QRadioButton(pnlColormode);
  rbBlackWhite = new QRadioButton(pnlColormode);
  cl->addWidget(rbColor);
  cl->addWidget(rbBlackWhite);
  dl->addWidget(pnlColormode);
  // Two independent pairs of choices.
  rbLetter->setAutoExclusive(false);
  rbFax->setAutoExclusive(false);
  rbColor->setAutoExclusive(false);
  rbBlackWhite->setAutoExclusive(false);
  // Each click checks the clicked button and unchecks its partner, so each pair behaves as one
  // choice. Clicking a button that is already checked leaves it checked.
  auto pair = [this](QRadioButton *a, QRadioButton *b) {
    connect(a, &QRadioButton::clicked, this, [this, a, b] {
      a->setChecked(true);
      b->setChecked(false);
      // Called for all four buttons, so picking Color or Black/White also resizes the frame and
      // fires OnDocTypeChanged.
      rbLetterClick();
    });
  };
  pair(rbLetter, rbFax);
  pair(rbFax, rbLetter);
  pair(rbColor, rbBlackWhite);
  pair(rbBlackWhite, rbColor);
  // The starting state is letter and colour, so DocType() and ColorMode() both return 1 until
  // changed.
  rbLetter->setChecked(true);
  rbColor->setChecked(true);

  pnlRecipients = new QFrame(this);
  pnlRecipients->setFixedHeight(kRecipientsHeight);
  auto *rl = new QHBoxLayout(pnlRecipients);
  rl->setContentsMargins(4, 2, 4, 2);
  auto *left = new QGridLayout;
  Label5 = new QLabel(pnlRecipients);
  Label2 = new QLabel(pnlRecipients);
  cbRecipientHistory = new QComboBox(pnlRecipients);
  Label3 = new QLabel(pnlRecipients);
  edNummer = new QLineEdit(pnlRecipients);
  Label4 = new QLabel(pnlRecipients);
  edName = new QLineEdit(pnlRecipients);
  left->addWidget(Label5, 0, 0, 1, 2);
  left->addWidget(Label2, 1, 0);
  left->addWidget(cbRecipientHistory, 1, 1);
  left->addWidget(Label3, 2, 0);
  left->addWidget(edNummer, 2, 1);
  left->addWidget(Label4, 3, 0);
  left->addWidget(edName, 3, 1);
  rl->addLayout(left);
  auto *buttons = new QVBoxLayout;
  btnAddToList = new QToolButton(pnlRecipients);
  btnAddToList->setText(u">"_s);
  btnAddToList->setAutoRaise(true);
  sbAdressbuchSuche = new QToolButton(pnlRecipients);
  sbAdressbuchSuche->setAutoRaise(true);
  sbAdressbuchSuche->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
  // Stays hidden until SetSelectRecipientsFunc supplies a non-empty picker.
  sbAdressbuchSuche->setVisible(false);
  buttons->addWidget(btnAddToList);
  buttons->addWidget(sbAdressbuchSuche);
  buttons->addStretch();
  rl->addLayout(buttons);
  VTSelected = new QTreeWidget(pnlRecipients);
  VTSelected->setColumnCount(3);
  VTSelected->setRootIsDecorated(false);
  VTSelected->setSelectionMode(QAbstractItemView::ExtendedSelection);
  VTSelected->setSelectionBehavior(QAbstractItemView::SelectRows);
  // No tab stop, but a click gives it the focus, so Delete reaches it.
  VTSelected->setFocusPolicy(Qt::ClickFocus);
  VTSelected->setColumnWidth(0, 140);
  VTSelected->setColumnWidth(1, 88);
  // The narrow third column holds only the close icon that AddRow sets.
  VTSelected->setColumnWidth(2, 25);
  rl->addWidget(VTSelected, 1);

  outer->addWidget(pnlDocType);
  outer->addWidget(pnlRecipients);
  pnlRecipients->setVisible(false);

  connect(btnAddToList, &QToolButton::clicked, this, &TframeVersandSelect::AddToListClick);
  connect(sbAdressbuchSuche, &QToolButton::clicked, this,
          &TframeVersandSelect::sbAdressbuchSucheClick);
  connect(cbRecipientHistory, &QComboBox::activated, this,
          &TframeVersandSelect::cbRecipientHistoryClick);
  // A click on the icon column deletes that row; deleting the item removes it from the tree.
  connect(VTSelected, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item, int column) {
    if (column == 2) delete item;
  });
  // Enter in the combo box or either edit field adds the typed recipient; Delete in the list
  // removes a row (see eventFilter).
  cbRecipientHistory->installEventFilter(this);
  edNummer->installEventFilter(this);
  edName->installEventFilter(this);
  VTSelected->installEventFilter(this);
  SetLanguage(CurrentLanguage);
  setFixedHeight(kDocTypeHeight + kRecipientsHeight);
}

void TframeVersandSelect::SetLanguage(int language) {
  Label1->setText(LangStrIdx(kSendAs, language));
  rbLetter->setText(LangStrIdx(kLetter, language));
  rbFax->setText(LangStrIdx(kFax, language));
  rbColor->setText(LangStrIdx(kColor, language));
  rbBlackWhite->setText(LangStrIdx(kBlackWhite, language));
  Label5->setText(LangStrIdx(kFaxRecipients, language));
  Label2->setText(LangStrIdx(kPrevious, language));
  Label3->setText(LangStrIdx(kNumber, language));
  Label4->setText(LangStrIdx(kName, language));
  VTSelected->setHeaderLabels(
      {LangStrIdx(kColFaxNumber, language), LangStrIdx(kName, language), u"X"_s});
  cbRecipientHistory->setPlaceholderText(LangStrIdx(kCuePleaseSelect, language));
  edNummer->setPlaceholderText(LangStrIdx(kCueNumber, language));
}

int TframeVersandSelect::DocType() const {
  // 0 means fax and 1 means letter, the reverse of the order the buttons appear in.
  return rbFax->isChecked() ? 0 : 1;
}

void TframeVersandSelect::SetDocType(int value) {
  // Any value other than 0 means letter: SetDocType(2) checks Letter, and DocType() then returns
  // 1. The height follows, but OnDocTypeChanged is not called.
  rbFax->setChecked(value == 0);
  rbLetter->setChecked(value != 0);
  UpdateHeight();
}

int TframeVersandSelect::ColorMode() const {
  return rbBlackWhite->isChecked() ? 0 : 1;
}

void TframeVersandSelect::SetColorMode(int value) {
  // Both -1 and 0 choose black and white. -1 also hides the colour choice, so after
  // SetColorMode(-1) ColorMode() returns 0. No value shown here makes the choice visible again.
  rbBlackWhite->setChecked(value == -1 || value == 0);
  rbColor->setChecked(!(value == -1 || value == 0));
  if (value == -1) pnlColormode->setVisible(false);
}

bool TframeVersandSelect::AddHistoryEntry(const QString &entry) {
  // lower_bound under the same comparator gives the place that keeps FHistory sorted. An entry
  // equal ignoring case, such as "ANNA|123" against "Anna|123", is refused with false.
  auto it = std::lower_bound(FHistory.begin(), FHistory.end(), entry, LessNoCase);
  if (it != FHistory.end() && QString::compare(*it, entry, Qt::CaseInsensitive) == 0) return false;
  FHistory.insert(it, entry);
  return true;
}

void TframeVersandSelect::AddHistoryItem(const QString &entry) {
  // The name ends at the first '|' and the rest is the number. "Anna|0301" shows as "Anna, 0301",
  // and "|0301" shows as "0301" alone.
  const QString name = entry.section(u'|', 0, 0), number = entry.section(u'|', 1);
  cbRecipientHistory->addItem(name.isEmpty() ? number : name + u", "_s + number);
  const int i = cbRecipientHistory->count() - 1;
  cbRecipientHistory->setItemData(i, name, kHistoryNameRole);
  cbRecipientHistory->setItemData(i, number, kHistoryNumberRole);
}

void TframeVersandSelect::SetHistory(const QString &value) {
  FHistory.clear();
  // Any line-end style splits the text, blank lines are skipped, duplicates are dropped, and the
  // box gets the entries in sorted order.
  const QStringList lines = value.split(QRegularExpression(u"\r\n|\n|\r"_s), Qt::SkipEmptyParts);
  for (const QString &line : lines) AddHistoryEntry(line);
  for (const QString &entry : FHistory) AddHistoryItem(entry);
  SetLanguage(CurrentLanguage);
  // Index -1 leaves no entry chosen, so the box shows its placeholder.
  cbRecipientHistory->setCurrentIndex(-1);
}

void TframeVersandSelect::cbRecipientHistoryClick() {
  const int i = cbRecipientHistory->currentIndex();
  // -1 means no entry is chosen, so the fields are left as they are.
  if (i < 0) return;
  // Each item carries its own entry, so positions never drift from the
  // sorted history as entries are added.
  edName->setText(cbRecipientHistory->itemData(i, kHistoryNameRole).toString());
  edNummer->setText(cbRecipientHistory->itemData(i, kHistoryNumberRole).toString());
}

void TframeVersandSelect::AddRow(const QString &number, const QString &name) {
  // Columns are number, name and an empty third column that carries only the remove icon.
  auto *item = new QTreeWidgetItem(VTSelected, {number, name, QString()});
  item->setIcon(2, style()->standardIcon(QStyle::SP_DialogCloseButton));
}

void TframeVersandSelect::AddToListClick() {
  // Without a number nothing happens; a name typed alone is kept in its field.
  if (edNummer->text().isEmpty()) return;
  const QString entry = edName->text() + u'|' + edNummer->text();
  // The box shows every entry the history gains, each item with its own data.
  if (AddHistoryEntry(entry)) AddHistoryItem(entry);
  // The row is added even when the entry was already in the history.
  AddRow(edNummer->text(), edName->text());
  edNummer->clear();
  edName->clear();
  cbRecipientHistory->setCurrentIndex(-1);
}

void TframeVersandSelect::AddParts(QString value) {
  while (!value.isEmpty()) AddRow(StrNextToken(value, u';'), QString());
}

QString TframeVersandSelect::Recipients() {
  // A number still in the edit field is added first, so it counts as a recipient. As a side effect
  // it also goes into the history and the fields are cleared.
  AddToListClick();
  QString result;
  for (int i = 0; i < VTSelected->topLevelItemCount(); ++i)
    result = StrAppendItem(result, VTSelected->topLevelItem(i)->text(0), u";"_s);
  return result;
}

void TframeVersandSelect::SetRecipients(const QString &value) {
  // Appends to the rows already listed; nothing is cleared first.
  AddParts(value);
}

void TframeVersandSelect::SetSelectRecipientsFunc(const TSelectRecipientsFunc &f) {
  FSelectRecipientsFunc = f;
  sbAdressbuchSuche->setVisible(bool(f));
}

void TframeVersandSelect::sbAdressbuchSucheClick() {
  // The picker's semicolon-separated result becomes number-only rows.
  if (FSelectRecipientsFunc) AddParts(FSelectRecipientsFunc());
}

void TframeVersandSelect::UpdateHeight() {
  const bool fax = rbFax->isChecked();
  pnlRecipients->setVisible(fax);
  const int h = fax ? kDocTypeHeight + kRecipientsHeight : kDocTypeHeight;
  setFixedHeight(h);
  // The host panel is given the same fixed height, so it shrinks and grows with the frame.
  if (auto *panel = qobject_cast<QFrame *>(parentWidget())) panel->setFixedHeight(h);
}

void TframeVersandSelect::rbLetterClick() {
  UpdateHeight();
  if (OnDocTypeChanged) OnDocTypeChanged(this);
}

bool TframeVersandSelect::eventFilter(QObject *o, QEvent *e) {
  if (e->type() == QEvent::KeyPress) {
    auto *k = static_cast<QKeyEvent *>(e);
    // Only the first selected row is removed, even with several selected. The key is consumed even
    // when nothing is selected.
    if (o == VTSelected && k->key() == Qt::Key_Delete) {
      const auto sel = VTSelected->selectedItems();
      if (!sel.isEmpty()) delete sel.first();
      return true;
    }
    // Return or Enter in any input but the list adds the typed recipient and is consumed, so the
    // key goes no further.
    if (o != VTSelected && (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter)) {
      AddToListClick();
      return true;
    }
  }
  return QFrame::eventFilter(o, e);
}
