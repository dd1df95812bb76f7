#pragma once
// TfrmColumnEdit: the column chooser of a list. Lists every column from the
// second on that has a caption and is not fixed, ticked when visible; OK
// shows the ticked and hides the others.
#include "foundation/forms/QZVorlage.h"

class QLabel;
class QListWidget;
class TVirtualStringTree;

class TfrmColumnEdit : public TfrmQZVorlage {
  Q_OBJECT
 public:
  explicit TfrmColumnEdit(QWidget *owner = nullptr);
  void SetLanguage(int language) override;

  TVirtualStringTree *FVirtualTree = nullptr;

  QLabel *lblColumns = nullptr;
  QFrame *bvColumns = nullptr;
  QListWidget *clbColumns = nullptr;
  QPushButton *btnSaveAndExit = nullptr;

  // The header column of each line of clbColumns.
  int ListedColumn(int line) const;

 protected:
  void showEvent(QShowEvent *e) override;

 private:
  void FillColumns();
  void SaveAndExit();
};

// Shows the column chooser for the tree modally; the modal result.
int ShowColumnEditor(TVirtualStringTree *tree);
