#pragma once
// Clients ("Mandanten"): several customer accounts in one installation.
//
// With multi-client operation on, every client has its own folder below the
// common data folder, named after its short name, with its client file,
// database and job, journal and SMS folders; the client list of the common
// file maps client numbers to short names. Client 0 is single-client
// operation.
//
// - TFrameMandanten: the client list with new, rename and delete.
// - TfrmMandant / SelectMandant: the client choice (and administration).
// - SelectMandantAtStart: the choice at start.
// - InitMultimandant: turns a single-client installation into a
//   multi-client one by making its data the first client. The data is
//   copied and checked first, the configuration switched after, and the old
//   places emptied only once the database opened from the new one; on any
//   failure the single-client installation is left as it was.
//
// Short names become folder names: a name must be one folder name (letters
// of any script, digits, blanks, "_", "-", ".") and not one of the folders
// shared by all clients; deleting a client removes that client's folder
// alone. A stored name that breaks the rule is refused with a warning when
// the client is chosen. The database is copied or deleted only while no
// other running copy has it open.
#include <QString>

#include <cstdint>

#include "foundation/forms/QZVorlage.h"
#include "foundation/lists/FrameStringTree.h"

class QAction;
class QToolButton;
class TQZIniFile;

// What the client routines need of the running program: the global
// configuration object and the client database's connection.
class TClientHost {
 public:
  virtual ~TClientHost() = default;
  virtual TQZIniFile &GlobalIni() = 0;
  virtual void CloseDatabase() = 0;
  // False when the database could not be opened.
  virtual bool OpenDatabase(const QString &path) = 0;
};

// The program's main data module (dmQZPMainData).
TClientHost &MainClientHost();

// The data of one line of the client list.
struct TMandantNodeData {
  std::int32_t Id = 0;
  QString Kurzname;
  QString Name;
  QString Account;
};

class TFrameMandanten : public TFrameStringTree {
  Q_OBJECT
 public:
  explicit TFrameMandanten(QWidget *owner = nullptr, TClientHost *host = nullptr);

  bool AllowAdministration() const { return FAllowAdministration; }
  void SetAllowAdministration(bool on);

  void SetLanguage(int language) override;
  void UpdateActions(TTreeNode *node) override;
  void LoadTree() override;

  // The first selected line; Id 0 when none is selected.
  bool GetSelectedNodeData(TMandantNodeData &data) const;
  // Its client number; 0 when no line is selected.
  int GetSelectedMandant() const;

  // The actions' work once the name is known (the actions ask for it).
  // Each warns and returns false when it refuses.
  bool NewMandant(const QString &name);
  bool RenameMandant(int number, const QString &newName);
  // After the question was answered with Yes. Warns and returns false while
  // another running copy uses the client's database.
  bool DeleteMandant(int number);

  QAction *acNew = nullptr, *acEdit = nullptr, *acDelete = nullptr;
  QToolButton *mbNew = nullptr, *mbEdit = nullptr, *mbDelete = nullptr;

  // Fired by a double click on a line.
  std::function<void()> OnChoose;

 private:
  void NewClick();
  void EditClick();
  void DeleteClick();
  bool NameExists(const QString &name) const;
  bool CheckName(const QString &name) const;
  TQZIniFile &Ini() const;

  TClientHost *FHost;
  bool FAllowAdministration = false;
};

class TfrmMandant : public TfrmQZVorlage {
  Q_OBJECT
 public:
  explicit TfrmMandant(QWidget *owner = nullptr, TClientHost *host = nullptr);
  void SetLanguage(int language) override;

  TFrameMandanten *FFrameMandanten = nullptr;
  bool FAllowAdministration = false;
  std::int32_t FSelectMandant = 0;
  QFrame *pnlTree = nullptr;
  QLabel *lblTitle = nullptr;
  QPushButton *btnSelect = nullptr;

  // "Layout.ini" in the user's folder.
  QString LayoutFile() const;

  void done(int result) override;

 protected:
  void showEvent(QShowEvent *e) override;
  void hideEvent(QHideEvent *e) override;

 private:
  TClientHost *FHost;
};

// Shows the client dialog; on OK the chosen client becomes the active and
// the last-used client. True on OK.
bool SelectMandant(bool allowAdministration, TClientHost &host);
bool SelectMandant(bool allowAdministration);

// The client choice at start: without multi-client operation True; with
// two or more clients the dialog; with one client that one (False after a
// warning when its stored name cannot be opened); with none True without
// change.
bool SelectMandantAtStart(TClientHost &host);

// Asks for the first client's name and converts; the resulting
// QZMultiMandant.
bool InitMultimandant(TClientHost &host);
bool InitMultimandant();
// The conversion for a known name (the part after the question).
bool InitMultimandant(TClientHost &host, const QString &name);
