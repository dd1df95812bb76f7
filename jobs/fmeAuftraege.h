#pragma once
// TFrameAuftraege: the job list of the main window. One row per job of the
// local job table; the actions show, ask the server for status and journal,
// set up a stored job, send again, release, cancel, delete, open the
// journal, clean up old jobs and restore a job from the server.
//
// Rows carry only the record id and the job kind; every other value is read
// from the table when the row is painted or an action is judged, so the
// list always shows the table's current values and a status change needs
// no new list query. Each change is broadcast (0x0001 new, 0x0002 changed,
// 0x0003 deleted), so every list of every running copy follows.
#include <QDateTime>

#include <functional>
#include <memory>
#include <vector>

#include "core/db/TableProviders.h"
#include "foundation/lists/FrameStringTree.h"
#include "jobs/AuftragRules.h"

class QAction;
class QLineEdit;
class QToolButton;
class TQZIniFile;

// The data of a row.
struct TAuftragNodeData {
  std::int32_t RecId = 0;
  std::int32_t JobArt = 0;
};

class TFrameAuftraege : public TFrameStringTree {
  Q_OBJECT
 public:
  explicit TFrameAuftraege(QWidget *owner = nullptr, TQZIniFile *ini = nullptr);
  ~TFrameAuftraege() override;

  // The wizard that sending again opens (tests put recorders here).
  std::function<void(int jobArt, const QString &clientJobId)> OnShowNewJob;

  void Initialize(QSqlDatabase *connection) override;
  void SetLanguage(int language) override;
  void UpdateActions(TTreeNode *node) override;
  void LoadTree() override;

  // The refresh button of the main window.
  void AllesAktualisieren();

  // The rule of one action for one row (codes of TAuftragAction).
  bool CanDoAction(const TTreeNode *node, int action);
  // The clock of the rules (tests set their own).
  void SetClock(TAuftragRules::TClock clock) { FRules = TAuftragRules(std::move(clock)); }

  // The routines behind the actions, after their questions were answered.
  void DoStatus(const std::vector<TTreeNode *> &nodes);
  void DoEinrichten(TTreeNode *node);
  void DoRelease(TTreeNode *node);
  // The server says whether it still had the job; one it does not know is
  // marked cancelled here.
  void DoCancel(TTreeNode *node);
  void DoDelete(const std::vector<TTreeNode *> &nodes);
  int DoCleanUp();
  void DoRestore(const QString &input);

  // The server's answers (callbacks of the status and restore requests).
  void OnJobStatus(const QString &JobNr, const QString &Reply);
  void OnJobRestored(const QString &JobNr, const QString &Reply);

  TAuftragProvider *Provider() const { return FAuftragProvider.get(); }

  QLineEdit *edSearchFilter = nullptr;
  QAction *acShow = nullptr, *acStatus = nullptr, *acEinrichten = nullptr, *acSendAgain = nullptr,
          *acRelease = nullptr, *acCancel = nullptr, *acDelete = nullptr, *acProtokoll = nullptr,
          *acCleanUp = nullptr, *acRestore = nullptr, *acAllesAktualisieren = nullptr;
  QToolButton *mbShow = nullptr, *mbStatus = nullptr, *mbSend = nullptr, *mbSendAgain = nullptr,
              *mbRelease = nullptr, *mbStorno = nullptr, *mbDelete = nullptr,
              *mbProtokoll = nullptr, *mbCleanUp = nullptr, *mbRestore = nullptr, *mbView = nullptr;

 protected:
  void HandleNotification(quint16 code, qint64 parameter) override;

 private:
  // The focused job as messages name it: its server number and name.
  QString CurrentJobSubject() const;
  TQZIniFile &Ini() const;
  TAuftragNodeData DataOf(const TTreeNode *node) const;
  // Positions the provider on the row; false when it has gone.
  bool Position(const TTreeNode *node);
  TAuftragFacts FactsOfCurrent(int action);
  QVariant CellData(const TTreeNode *node, int column, int role);

  void acShowExecute();
  void acStatusExecute();
  void acEinrichtenExecute();
  void acSendAgainExecute();
  void acReleaseExecute();
  void acCancelExecute();
  void acDeleteExecute();
  void acProtokollExecute();
  void acCleanUpExecute();
  void acRestoreExecute();
  void acAllesAktualisierenExecute();
  void acDblClickExecute();
  // Deletes the job's files (identifier.*) of the job folder; a row whose
  // identifier is no bare name keeps the folder untouched.
  void DeleteJobFiles(const QString &identifier);

  TQZIniFile *FIni;
  std::unique_ptr<TAuftragProvider> FAuftragProvider;
  TAuftragRules FRules;
};
