/*
 * A modal dialog for choosing which columns of a TVirtualStringTree are shown. ShowColumnEditor
 * builds the dialog on the stack, sets FVirtualTree and runs exec. Each showEvent refreshes the
 * texts and rebuilds the check list from the tree, storing each line's header column under
 * kColumnRole. SaveAndExit reads the lines back through ListedColumn, sets each column's
 * visibility and closes with mrOk; no other method here writes to the tree.
 */
#include "foundation/lists/ColumnEdit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/Language.h"
#include "foundation/lists/StringTree.h"

using namespace Qt::StringLiterals;

namespace {

const TLangText kColumns = {u"Spalten"_s, u"Columns"_s, u"Columnas"_s};
const TLangText kOk = {u"OK"_s};
const TLangText kCancel = {u"Schließen"_s, u"Cancel"_s, u"Cerrar"_s};
constexpr int kColumnRole = Qt::UserRole + 1;

}  // namespace

TfrmColumnEdit::TfrmColumnEdit(QWidget *owner) : TfrmQZVorlage(owner) {
  setObjectName(u"frmColumnEdit"_s);
  lblColumns = new QLabel(pnlRight);
  lblColumns->setObjectName(u"lblColumns"_s);
  lblColumns->setTextFormat(Qt::PlainText);
  RightLayout()->addWidget(lblColumns);
  bvColumns = new QFrame(pnlRight);
  bvColumns->setFrameShape(QFrame::HLine);
  RightLayout()->addWidget(bvColumns);
  clbColumns = new QListWidget(pnlRight);
  clbColumns->setObjectName(u"clbColumns"_s);
  clbColumns->setFrameShape(QFrame::NoFrame);
  clbColumns->setUniformItemSizes(true);
  clbColumns->setMinimumSize(200, 200);
  RightLayout()->addWidget(clbColumns, 1);

  btnSaveAndExit = new QPushButton(pnlBottom);
  btnSaveAndExit->setObjectName(u"btnSaveAndExit"_s);
  // Takes the Cancel button's width, so btnCancel must already exist from the base constructor.
  btnSaveAndExit->setMinimumWidth(btnCancel->minimumWidth());
  BottomLayout()->insertWidget(1, btnSaveAndExit, 0, Qt::AlignTop | Qt::AlignRight);
  connect(btnSaveAndExit, &QPushButton::clicked, this, &TfrmColumnEdit::SaveAndExit);
  SetLanguage(CurrentLanguage);
}

void TfrmColumnEdit::SetLanguage(int language) {
  TfrmQZVorlage::SetLanguage(language);
  lblColumns->setText(LangStrIdx(kColumns, language));
  btnSaveAndExit->setText(LangStrIdx(kOk, language));
  btnCancel->setText(LangStrIdx(kCancel, language));
}

int TfrmColumnEdit::ListedColumn(int line) const {
  const QListWidgetItem *item = clbColumns->item(line);
  // Gives -1 for a line outside the list, where item() returns null.
  return item ? item->data(kColumnRole).toInt() : -1;
}

void TfrmColumnEdit::showEvent(QShowEvent *e) {
  SetLanguage(CurrentLanguage);
  // Rebuilt on every show so the ticks match the tree's current visibility. FVirtualTree is only
  // set after construction, so the list cannot be filled in the constructor.
  FillColumns();
  TfrmQZVorlage::showEvent(e);
}

void TfrmColumnEdit::FillColumns() {
  clbColumns->clear();
  // Without a tree the list stays empty, and OK then changes nothing.
  if (!FVirtualTree) return;
  // The first column always stays.
  for (int c = 1; c < FVirtualTree->ColumnCount(); ++c) {
    const QString caption = FVirtualTree->ColumnCaption(c);
    // Captionless and fixed columns are left out, so the user can never hide them here.
    if (caption.isEmpty() || FVirtualTree->ColumnFixed(c)) continue;
    auto *item = new QListWidgetItem(caption, clbColumns);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    item->setCheckState(FVirtualTree->ColumnVisible(c) ? Qt::Checked : Qt::Unchecked);
    item->setData(kColumnRole, c);
    // Keeps the natural width but fixes each row at 20 pixels, which suits setUniformItemSizes.
    item->setSizeHint(QSize(item->sizeHint().width(), 20));
  }
}

void TfrmColumnEdit::SaveAndExit() {
  if (FVirtualTree) {
    // Each line's column comes from kColumnRole, not from the line index.
    for (int line = 0; line < clbColumns->count(); ++line)
      FVirtualTree->SetColumnVisible(ListedColumn(line),
                                     clbColumns->item(line)->checkState() == Qt::Checked);
  }
  done(mrOk);
}

int ShowColumnEditor(TVirtualStringTree *tree) {
  // The dialog is parented to the tree's window so that it is modal over it. It is destroyed when
  // this function returns.
  TfrmColumnEdit dialog(tree ? tree->window() : nullptr);
  dialog.FVirtualTree = tree;
  return dialog.exec();
}
