#pragma once
// TFrameGruppen: the list of recipient groups with new, new title and
// delete (with all members); TfrmGruppen: the group dialog that hosts it,
// for administration and for choosing a group (ShowGroups).
#include <QDateTime>

#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/forms/QZVorlage.h"
#include "foundation/lists/FrameStringTree.h"

class QAction;
class QPushButton;
class QToolButton;
class TEmpfaengerProvider;
class TGruppenProvider;
class TQZIniFile;

class TFrameGruppen : public TFrameStringTree {
  Q_OBJECT
 public:
  explicit TFrameGruppen(QWidget *owner = nullptr);
  ~TFrameGruppen() override;

  void Initialize(QSqlDatabase *connection) override;
  void SetLanguage(int language) override;
  void UpdateActions(TTreeNode *node) override;
  void LoadTree() override;

  // The focused group's id; -1 when none is focused. Setting it selects and
  // focuses that group alone.
  std::int32_t SelectedGrpId() const;
  void SetSelectedGrpId(std::int32_t grpId);

  // Seams of the input box and the clock (tests put their own here).
  std::function<QString(const QString &prompt, const QString &proposal, int maxLength)> OnInputBox;
  std::function<QDateTime()> Clock;

  QAction *acNew = nullptr, *acEdit = nullptr, *acDelete = nullptr, *acUpdateCounters = nullptr;
  QToolButton *mbNew = nullptr, *mbEdit = nullptr, *mbDelete = nullptr;

  void acNewExecute();
  void acEditExecute();
  void acDeleteExecute();
  void acUpdateCountersExecute();

 protected:
  void HandleNotification(quint16 code, qint64 parameter) override;

 private:
  QVariant CellData(const TTreeNode *node, int column, int role);
  QString Ask(const QString &prompt, const QString &proposal);
  std::int32_t IdOf(const TTreeNode *node) const;

  std::unique_ptr<TGruppenProvider> FGruppenProvider;
  std::unique_ptr<TEmpfaengerProvider> FEmpfaengerProvider;
};

class TfrmGruppen : public TfrmQZVorlage {
  Q_OBJECT
 public:
  TfrmGruppen(QWidget *owner, TQZIniFile *ini, QSqlDatabase *connection);
  ~TfrmGruppen() override;

  void SetLanguage(int language) override;

  TFrameGruppen *FFrameGruppen = nullptr;
  QPushButton *btnSelect = nullptr;
  QLabel *lblCaption = nullptr;
  // The chosen group: the focused one when the dialog closed with OK, else 0.
  std::int32_t SelGru = 0;

 public slots:
  void done(int result) override;

 protected:
  void DefaultHandler(const TWindowMessage &message) override;
  void keyPressEvent(QKeyEvent *e) override;
  bool eventFilter(QObject *watched, QEvent *e) override;
  void showEvent(QShowEvent *e) override;
  void hideEvent(QHideEvent *e) override;

 private:
  QString LayoutFile() const;
  TQZIniFile *FIniFile;
  QSqlDatabase *FConnection;
  bool FShown = false;
};

// Opens the group dialog; True when it closed with OK, grpId then the
// focused group's id (0 when none was focused).
bool ShowGroups(TQZIniFile *ini, QSqlDatabase *connection, std::int32_t &grpId);
