#pragma once
// TFrameProtokoll: the transmission journal of one job inside the journal
// window. A summary of the job above the list; beside it the result
// filter, the search box and the actions: assign the rows to a recipient
// group, export them, print the journal or a transmission report, edit a
// recipient.
//
// The frame reads the window's journal data set through a cursor of its
// own (TJournalCursor): its filter, search and sort pick and order row
// positions and never change the data set itself.
#include <QBasicTimer>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

#include "core/db/ColumnTexts.h"
#include "foundation/lists/FrameStringTree.h"

class QAction;
class QLabel;
class QLineEdit;
class QRadioButton;
class QToolButton;
class TAuftragProvider;
class TQZIniFile;

// Which rows of the journal a cursor shows.
enum TJournalFilter : int {
  jflAll = -1,
  jflSentOK = -2,
  jflError = -3,
  // 2 to 9: exactly that result code
};

// A view over a journal data set: the rows passing the result filter and
// the search text, ordered by one field (ties keep file order).
class TJournalCursor {
 public:
  void SetDataSet(const TClientDataSet *dataSet) { FDataSet = dataSet; }
  const TClientDataSet *DataSet() const { return FDataSet; }
  void SetResultFilter(int filter) { FFilter = filter; }
  // Compared in upper case with PrKdId, PrRecipient and PrKundenName.
  void SetSearch(const QString &text) { FSearch = text.toUpper(); }
  void SetSortField(int field) { FSortField = field; }
  // Picks and orders the rows: indexes into the data set's records.
  void Refresh();
  const std::vector<int> &Rows() const { return FRows; }
  // The record index of a PrId, -1 when there is none.
  int FindPrId(std::int32_t prId) const;

 private:
  bool Passes(const QList<QVariant> &record) const;
  const TClientDataSet *FDataSet = nullptr;
  int FFilter = jflAll;
  QString FSearch;
  int FSortField = 0;
  std::vector<int> FRows;
};

// What the frame asks of other windows; the program sets them, tests
// answer them.
// Set by tests; unset, the group dialog and the recipient editor are shown.
struct TJournalHooks {
  // The group dialog: True with the chosen group's id.
  std::function<bool(std::int32_t &grpId)> ShowGroups;
  // The recipient editor on an existing recipient of its group.
  std::function<void(std::int32_t kdId, std::int32_t grpId)> EditRecipient;
  // The save dialog: the chosen path, empty when cancelled.
  std::function<QString(const QString &folder, const QString &fileName, const QString &extension)>
      SaveFileName;
};
extern TJournalHooks JournalHooks;

class TFrameProtokoll : public TFrameStringTree {
  Q_OBJECT
 public:
  explicit TFrameProtokoll(QWidget *owner = nullptr);
  ~TFrameProtokoll() override;

  void Initialize(QSqlDatabase *connection) override;
  void SetLanguage(int language) override;
  void UpdateActions(TTreeNode *node) override;
  void LoadTree() override;

  // Initialises the frame and puts its cursor over the data set.
  void SetDataset(const TClientDataSet *dataSet);
  void SetAuftragProvider(TAuftragProvider *provider) { FAuftragProvider = provider; }
  // The configuration giving the job folder.
  void SetIniFile(TQZIniFile *ini) { FIni = ini; }
  TAuftragProvider *AuftragProvider() const { return FAuftragProvider; }
  const TJournalCursor &Cursor() const { return FCursor; }

  // The routines behind the actions, after their dialogs were answered.
  // Export writes the rows the list shows, ascending by the sort column.
  void ExportToFile(const QString &path);
  int AssignToGroup(std::int32_t grpId);

  QLineEdit *edSearchFilter = nullptr;
  QRadioButton *rbAll = nullptr, *rbSentOK = nullptr, *rbError = nullptr, *rbBusy = nullptr,
               *rbCallFailed = nullptr, *rbVoice = nullptr, *rbNoAnswer = nullptr,
               *rbSentFailed = nullptr, *rbBlacklist = nullptr;
  QLabel *lblFilter = nullptr;
  QLabel *lblJob = nullptr, *lblJobValue = nullptr, *lblRecipients = nullptr, *lblTotal = nullptr,
         *lblTotalValue = nullptr, *lblSent = nullptr, *lblSentValue = nullptr,
         *lblErrors = nullptr, *lblErrorsValue = nullptr;
  QAction *acAssignToGroup = nullptr, *acExportToFile = nullptr, *acPrint = nullptr,
          *acSendebericht = nullptr, *acEditRecipient = nullptr;

 public slots:
  void acAssignToGroupExecute();
  void acExportToFileExecute();
  void acPrintExecute();
  void acSendeberichtExecute();
  void acEditRecipientExecute();

 protected:
  void timerEvent(QTimerEvent *e) override;

 private:
  int RowOf(const TTreeNode *node) const;
  QVariant CellData(const TTreeNode *node, int column, int role) const;
  int ResultFilter() const;
  void FillSummary();
  void SearchChanged(const QString &text);
  bool IsFaxJob() const;

  TAuftragProvider *FAuftragProvider = nullptr;
  TQZIniFile *FIni = nullptr;
  TJournalCursor FCursor;
  QString FSearchFilter;
  QBasicTimer FSearchTimer2;  // the frame's own search timer (id 2)
};
