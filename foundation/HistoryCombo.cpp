/*
 * An editable combo box keeps a most-recent-first history and completes typed text from it. The
 * event filter, installed on both the edit field and the list, sets FPreview when a key types a
 * character. EditTextChanged then selects the first matching item and highlights the part not yet
 * typed. Paste requests from keys, the middle button and the context menu go to OnPaste when it is
 * set.
 */
#include "foundation/HistoryCombo.h"

#include <QAbstractItemView>
#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>

TCustomHistoryCombobox::TCustomHistoryCombobox(QWidget *parent) : QComboBox(parent) {
  setEditable(true);
  // The history is kept by AddTextToHistory alone, and completion is ours.
  setInsertPolicy(QComboBox::NoInsert);
  setCompleter(nullptr);
  lineEdit()->installEventFilter(this);
  view()->installEventFilter(this);
  connect(this, &QComboBox::editTextChanged, this, &TCustomHistoryCombobox::EditTextChanged);
}

void TCustomHistoryCombobox::AddTextToHistory() {
  const QString text = currentText();
  if (text.isEmpty()) return;
  for (int i = 0; i < count(); ++i) {
    // A case-insensitive match keeps the item's own spelling and data, not the text just typed.
    if (itemText(i).compare(text, Qt::CaseInsensitive) == 0) {
      const QString item = itemText(i);
      const QVariant data = itemData(i);
      removeItem(i);
      insertItem(0, item, data);
      setCurrentIndex(0);
      return;
    }
  }
  // With a limit of 25 and 25 items, the last item is dropped before the insert, so the list never
  // grows past the limit.
  const int limit = qMax(1, FHistoryLimit);
  while (count() >= limit) removeItem(count() - 1);
  insertItem(0, text);
  // Removing the selected item may have changed the edit text.
  if (currentText() != text) setEditText(text);
}

void TCustomHistoryCombobox::EditTextChanged(const QString &text) {
  if (!FPreview) return;
  // Cleared before the setText below, which fires editTextChanged again; that second call then
  // returns at once instead of completing again.
  FPreview = false;
  if (text.isEmpty()) return;
  for (int i = 0; i < count(); ++i) {
    // Items are most recent first, so the newest matching entry wins.
    if (itemText(i).startsWith(text, Qt::CaseInsensitive)) {
      if (FAutoDropDown && !view()->isVisible()) showPopup();
      setCurrentIndex(i);
      lineEdit()->setText(itemText(i));
      const int typed = int(text.length());
      // Typing "ab" against "abcdef" selects from 2 for 4 characters, so the next key replaces the
      // completed tail.
      lineEdit()->setSelection(typed, int(itemText(i).length()) - typed);
      return;
    }
  }
}

bool TCustomHistoryCombobox::Paste() {
  if (!OnPaste) return false;
  OnPaste(this);
  return true;
}

bool TCustomHistoryCombobox::eventFilter(QObject *watched, QEvent *e) {
  if (watched == view() && e->type() == QEvent::KeyPress) {
    // Typing goes on in the edit field while the list is open.
    auto *key = static_cast<QKeyEvent *>(e);
    if (!key->text().isEmpty() && (key->text().at(0) >= u' ' || key->key() == Qt::Key_Backspace)) {
      QCoreApplication::sendEvent(lineEdit(), e);
      return true;
    }
  }
  if (watched != lineEdit()) return QComboBox::eventFilter(watched, e);
  switch (e->type()) {
    case QEvent::KeyPress: {
      auto *key = static_cast<QKeyEvent *>(e);
      if (key->matches(QKeySequence::Paste) && Paste()) return true;
      if (!key->text().isEmpty()) {
        const char16_t c = key->text().at(0).unicode();
        // Only characters 32 to 255 start a completion. Backspace (code 8) does not, so deleting
        // never refills the text. Keys without text leave the flag as it was.
        FPreview = c >= 32 && c <= 255;
      }
      break;
    }
    case QEvent::MouseButtonRelease:
      if (static_cast<QMouseEvent *>(e)->button() == Qt::MiddleButton && Paste()) return true;
      break;
    case QEvent::ContextMenu:
      if (OnPaste) {
        QMenu *menu = lineEdit()->createStandardContextMenu();
        if (QAction *paste = menu->findChild<QAction *>(QStringLiteral("edit-paste"))) {
          disconnect(paste, &QAction::triggered, nullptr, nullptr);
          connect(paste, &QAction::triggered, this, [this] { Paste(); });
        }
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(static_cast<QContextMenuEvent *>(e)->globalPos());
        return true;
      }
      break;
    default:
      break;
  }
  return QComboBox::eventFilter(watched, e);
}
