#pragma once
// The wizard's recipients page: a checkable list of the sources (groups of
// the address book, external sources of the import) and the choice whether
// duplicate addresses are removed. Leaving it with Next writes the job's
// recipient file.
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QWidget>

#include "jobs/import/Contacts.h"

class QCheckBox;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;
class TfrmNewJob;
class TQZIniFile;
struct TNewJobPage;

// Kinds of a source node.
constexpr int kSourceSeparator = 0;
constexpr int kSourceGroup = 1;
constexpr int kSourceExternal = 2;
constexpr int kSourceContactFolder = 3;
constexpr int kSourceDistList = 4;

struct TRecipientSource {
  int Kind = kSourceSeparator;
  QString Id;    // a group's id, a contact folder's or list's entry id
  QString Name;  // shown in the list
  int Count = 0;
  friend bool operator==(const TRecipientSource &, const TRecipientSource &) = default;
};

// The groups (counted for the job kind), then, after one separator when
// there are groups, the ".eds" files of the filter folder, then the contact
// folders and distribution lists of the contacts root (none when it cannot
// be opened).
QList<TRecipientSource> ListRecipientSources(const QSqlDatabase &connection,
                                             const QString &filterFolder, int jobArt,
                                             const QString &contactsRoot = ContactsRoot());
// The same with contacts already read (none: no contact nodes).
QList<TRecipientSource> ListRecipientSources(const QSqlDatabase &connection,
                                             const QString &filterFolder, int jobArt,
                                             const TContactSession *contacts);

class TfmeEmpfaengerPage : public QWidget {
  Q_OBJECT
 public:
  TfmeEmpfaengerPage(TfrmNewJob &wizard, const QSqlDatabase &connection);

  void LoadRecipientSources();
  void SetLanguage();
  // Next: writes the recipient file; True with at least one recipient.
  bool BuildRecipientFile();
  QList<TRecipientSource> CheckedSources() const;

  // Where the contact folders are read (tests point it elsewhere). They are
  // read once per wizard: the listing and the recipient file use the same
  // cards.
  QString ContactsFolder = ContactsRoot();

  QLabel *lblEmpfTitle = nullptr;
  QCheckBox *cbDupletten = nullptr;
  QTreeWidget *vtGruppen = nullptr;

 private:
  void vtGruppenClicked(QTreeWidgetItem *item, int column);
  // The cards of ContactsFolder, read at the first call (null when the
  // folder cannot be opened).
  std::shared_ptr<const TContactSession> Contacts();

  TfrmNewJob &FWizard;
  QSqlDatabase FConnection;
  QList<TRecipientSource> FSources;
  std::shared_ptr<const TContactSession> FContacts;
  QString FContactsRead;  // the folder FContacts was read from
  bool FContactsOpened = false;
};

// Makes the wizard use this page.
void RegisterRecipientsPage();
