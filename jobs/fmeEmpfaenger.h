#pragma once
// TFrameEmpfaenger: the address book's recipient list over one group (or
// all), with its search, counters and commands; TfrmEmpf: the modal
// recipient window that hosts one (ShowRecipients).
#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/forms/QZVorlage.h"
#include "foundation/lists/FrameStringTree.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;
class TEmpfaengerProvider;
class TGruppenProvider;
class TQZIniFile;

class TFrameEmpfaenger : public TFrameStringTree {
  Q_OBJECT
 public:
  explicit TFrameEmpfaenger(QWidget *owner = nullptr, TQZIniFile *ini = nullptr);
  ~TFrameEmpfaenger() override;

  void Initialize(QSqlDatabase *connection) override;
  void SetLanguage(int language) override;
  void UpdateActions(TTreeNode *node) override;
  void LoadTree() override;

  // 0 fax, 1 SMS, 2 e-mail, 99 all kinds: which address columns show.
  int JobArt() const { return FJobart; }
  void SetJobArt(int jobArt) { FJobart = jobArt; }
  QString SelectedGroupname() const;
  void SetSelectedGroupname(const QString &name);
  std::int32_t SelectedGroupId() const;
  void SelectGroupId(std::int32_t grpId);
  void FillGroups();

  // The counters of the last reload: members, with fax, mobile, e-mail.
  int CountTotal = 0, CountFax = 0, CountSMS = 0, CountMail = 0;

  // Seams of the dialogs this frame opens (tests put recorders here).
  std::function<bool(std::int32_t recId, std::int32_t grpId, bool isNew)> OnEditRecipient;
  std::function<bool(std::int32_t &grpId)> OnShowGroups;
  std::function<QString(const QString &proposal)> OnExportFileName;
  std::function<void(const QString &newEntry)> OnShowBlacklist;

  // The list as CSV: a heading and one line per node, every column.
  // Windows-1252 when every text fits, else UTF-8 with a byte-order mark.
  // False with the text for the user in error when the file cannot be
  // written.
  bool ExportToFile(const QString &fileName, QString *error = nullptr);
  // The text of a cell as the list shows it.
  QString CellText(const TTreeNode *node, int column);

  QComboBox *cbGruppe = nullptr;
  QLineEdit *edSearchFilter = nullptr;
  QLabel *lblGesamt = nullptr, *lblFax = nullptr, *lblSMS = nullptr, *lblMail = nullptr;
  QAction *acNewAddress = nullptr, *acEditAddress = nullptr, *acDeleteAddress = nullptr,
          *acCopyToGroup = nullptr, *acBlockAddress = nullptr, *acImport = nullptr,
          *acExport = nullptr, *acBlacklist = nullptr, *acGroups = nullptr,
          *acExternalData = nullptr, *acView = nullptr;

  void acNewAddressExecute();
  void acEditAddressExecute();
  void acDeleteAddressExecute();
  void acCopyToGroupExecute();
  void acGroupsExecute();
  void acExportExecute();
  void acBlockAddressExecute();
  void acBlacklistExecute();

 protected:
  void HandleNotification(quint16 code, qint64 parameter) override;

 private:
  QVariant CellData(const TTreeNode *node, int column, int role);
  std::int32_t IdOf(const TTreeNode *node) const;
  void GroupChanged();
  void OpenBlacklist(const QString &newEntry);
  void ApplyJobArtColumns();
  void UpdateCounters();

  TQZIniFile *FIni;
  int FJobart = 99;
  std::unique_ptr<TGruppenProvider> FGruppenProvider;
  std::unique_ptr<TEmpfaengerProvider> FEmpfaengerProvider;
  bool FFilling = false;
  int FLastIndex = -1;
};

class TfrmEmpf : public TfrmQZVorlage {
  Q_OBJECT
 public:
  TfrmEmpf(QWidget *owner, TQZIniFile *ini, QSqlDatabase *connection, int jobArt,
           const QString &initialGroupname);
  void SetLanguage(int language) override;

  TFrameEmpfaenger *FFrameEmpfaenger = nullptr;
  QLabel *lblCaption = nullptr, *lblContext = nullptr;

 protected:
  void DefaultHandler(const TWindowMessage &message) override;
  void showEvent(QShowEvent *e) override;
  void hideEvent(QHideEvent *e) override;

 private:
  QString LayoutSection() const;
  TQZIniFile *FIniFile;
  QSqlDatabase *FConnection;
  int FJobArt;
  QString FInitialGroupname;
  bool FShown = false;
};

// Opens the recipient window modally for the job kind with the group
// preselected (empty: "Alle"); the modal result.
int ShowRecipients(TQZIniFile *ini, QSqlDatabase *connection, int jobArt, const QString &groupName);
