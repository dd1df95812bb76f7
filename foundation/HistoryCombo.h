#pragma once
// THistoryCombobox: an editable combo box that remembers the texts entered
// in it, most recent first (item 0), up to HistoryLimit items, and completes
// a text from them while the user types it.
#include <QComboBox>

#include <functional>

class TCustomHistoryCombobox : public QComboBox {
  Q_OBJECT
 public:
  explicit TCustomHistoryCombobox(QWidget *parent = nullptr);

  // The most items the list keeps (25 by default). A limit below 1 keeps
  // one item.
  int HistoryLimit() const { return FHistoryLimit; }
  void SetHistoryLimit(int limit) { FHistoryLimit = limit; }

  // Open the list when a completion is found (on by default).
  bool AutoDropDown() const { return FAutoDropDown; }
  void SetAutoDropDown(bool on) { FAutoDropDown = on; }

  // When set, a paste into the box calls it instead of pasting.
  std::function<void(QObject *sender)> OnPaste;

  // Remembers the current text: an item equal to it (without regard to
  // case) moves to the top and is selected; otherwise the text goes in as
  // item 0, after the oldest items beyond the limit have been dropped. An
  // empty text changes nothing.
  void AddTextToHistory();

 protected:
  bool eventFilter(QObject *watched, QEvent *e) override;

 private:
  void EditTextChanged(const QString &text);
  bool Paste();

  int FHistoryLimit = 25;
  bool FPreview = false;
  bool FAutoDropDown = true;
};

class THistoryCombobox : public TCustomHistoryCombobox {
  Q_OBJECT
 public:
  using TCustomHistoryCombobox::TCustomHistoryCombobox;
};
