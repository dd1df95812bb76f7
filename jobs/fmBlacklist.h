#pragma once
// TfrmBlacklist: the window in which the user keeps the exclusion list
// (browse, new, change, delete, import and export of text files);
// ShowBlacklist opens it modally.
#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/forms/QZVorlage.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSqlDatabase;
class QToolButton;
class TBlacklistProvider;
class TQZIniFile;
class TTreeNode;
class TVirtualStringTree;

enum TWorkState { ws_Browse, ws_Insert, ws_Edit };

// Which edit buttons are enabled in a work state.
struct TBlacklistButtons {
  bool New = false, Edit = false, Delete = false, Save = false, Cancel = false;
  bool operator==(const TBlacklistButtons &) const = default;
};
TBlacklistButtons BlacklistButtons(TWorkState state, bool hasFocusedEntry);

// The state after the user typed into a field: browsing turns into a new
// entry while none is shown, else into changing the shown one.
TWorkState StateAfterTyping(TWorkState state, std::int32_t recId);

// Imports and exports of more lines than this show the status window.
constexpr int kBlacklistQuietLines = 100;

class TfrmBlacklist : public TfrmQZVorlage {
  Q_OBJECT
 public:
  TfrmBlacklist(QWidget *owner, TQZIniFile *ini, QSqlDatabase *connection,
                const QString &newEntry = QString());
  ~TfrmBlacklist() override;

  void SetLanguage(int language) override;

  TWorkState WorkState() const { return FWorkState; }
  std::int32_t RecId() const { return FRecId; }

  // Fills the list from the table in the header's sort order, keeping top,
  // focused and selected entries.
  void LoadList();
  // The text of a cell as the list shows it.
  QString CellText(const TTreeNode *node, int column);
  // The id of every entry in list order.
  std::vector<std::int32_t> ListIds() const;
  // Selects and focuses the entry with this id alone; False when absent.
  bool SelectId(std::int32_t id);

  // Reads the file and inserts its lines; False (after telling the user)
  // when the file could not be read or a line stopped the import.
  bool ImportFile(const QString &fileName);
  // Writes every entry to the file; False (after telling the user) when it
  // could not be written.
  bool ExportFile(const QString &fileName);

  // Seams of the file dialogs (tests answer here); empty: cancelled.
  std::function<QString(const QString &folder)> OnImportFileName;
  std::function<QString(const QString &folder)> OnExportFileName;

  void acNewExecute();
  void acEditExecute();
  void acDeleteExecute();
  void acSaveExecute();
  void acCancelExecute();
  void mbImportClick();
  void mbExportClick();

  QLabel *lblCaption = nullptr, *lblEntry = nullptr, *lblReason = nullptr;
  QToolButton *mbImport = nullptr, *mbExport = nullptr;
  TVirtualStringTree *vstBlacklist = nullptr;
  QLineEdit *edEntry = nullptr, *edReason = nullptr;
  QPushButton *btnEditNew = nullptr, *btnEditEdit = nullptr, *btnEditDelete = nullptr,
              *btnEditSave = nullptr, *btnEditCancel = nullptr;
  QAction *acNew = nullptr, *acEdit = nullptr, *acDelete = nullptr, *acSave = nullptr,
          *acCancel = nullptr;
  // The popup's entries stay enabled whatever the state.
  QMenu *pmBlacklist = nullptr;
  QAction *miNew = nullptr, *miEdit = nullptr, *miDelete = nullptr;

 protected:
  void HandleEscape() override;
  void DlgChange(bool &noDlgChange) override;
  void showEvent(QShowEvent *e) override;

 private:
  void SetWorkState(TWorkState state);
  void UpdateButtons();
  void ShowNode(TTreeNode *node);
  void FieldEdited();
  std::int32_t IdOf(const TTreeNode *node) const;

  TQZIniFile *FIniFile;
  QSqlDatabase *FConnection;
  std::unique_ptr<TBlacklistProvider> FBlacklistProvider;
  TWorkState FWorkState = ws_Browse;
  std::int32_t FRecId = -1;
  QString FNewEntry;
  bool FShown = false;
  bool FLoading = false;
};

// Opens the exclusion list modally; a non-empty new entry starts a new
// entry with it. The modal result.
int ShowBlacklist(TQZIniFile *ini, QSqlDatabase *connection, const QString &newEntry);
