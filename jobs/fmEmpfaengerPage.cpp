/*
 * Builds the new-job wizard's recipients page and, on Next, the job's recipient file.
 * ListRecipientSources lists the address-book groups, the ".eds" files of the filter folder and
 * the contact nodes. LoadRecipientSources puts them in the tree and keeps FSources in step with
 * its rows through the index stored under kSourceRole; CheckedSources maps checked rows back
 * through that index. BuildRecipientFile splits the checked sources into group ids and reader
 * callbacks for ::BuildRecipientFile, then copies the builder's counters to the wizard. Contacts()
 * opens the contact session once per folder, so the listing and the file build read the same
 * cards.
 */
#include "jobs/fmEmpfaengerPage.h"

#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QSqlError>
#include <QSqlQuery>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/db/DbErrors.h"
#include "core/db/TableProviders.h"
#include "foundation/Language.h"
#include "foundation/ini/QZIniFile.h"
#include "jobs/ContactRecipients.h"
#include "jobs/ExternalRecipients.h"
#include "jobs/RecipientFile.h"
#include "jobs/fmNewJob.h"

using namespace Qt::StringLiterals;

namespace {

const TLangText kTitle = {u"An welche Sendegruppe?"_s, u"Choice of recipients group"_s,
                          u"¿A qué grupo de destinatarios?"_s};
const TLangText kDupletten = {u"doppelte Empfänger entfernen"_s, u"Remove duplicate recipients"_s,
                              u"Eliminar destinatarios repetidos"_s};
const TLangText kGroup = {u"Gruppe"_s, u"Group"_s, u"Grupo"_s};
const TLangText kRecipients = {u"Empfänger"_s, u"Recipients"_s, u"Destinatarios"_s};
const TLangText kSelection = {u"Auswahl"_s, u"Selection"_s, u"Selección"_s};

// Column 3 carries each selectable row's check box; column 0 is hidden and only holds the source
// index.
constexpr int kCheckColumn = 3;
// Each row stores its index into FSources under this role, so a row maps back to its source even
// though separators are rows too.
constexpr int kSourceRole = Qt::UserRole + 1;

}  // namespace

QList<TRecipientSource> ListRecipientSources(const QSqlDatabase &connection,
                                             const QString &filterFolder, int jobArt,
                                             const QString &contactsRoot) {
  // No contacts, no profile: no nodes and no message.
  std::unique_ptr<TContactSession> session;
  // A non-zero result from the open drops the session, so the overload below gets null and adds no
  // contact nodes.
  if (!contactsRoot.isEmpty() && OpenOutlookSession(session, contactsRoot) != 0) session.reset();
  return ListRecipientSources(connection, filterFolder, jobArt, session.get());
}

QList<TRecipientSource> ListRecipientSources(const QSqlDatabase &connection,
                                             const QString &filterFolder, int jobArt,
                                             const TContactSession *contacts) {
  QList<TRecipientSource> sources;
  TEmpfaengerProvider members(connection);
  QSqlQuery groups(connection);
  groups.setForwardOnly(true);
  if (!groups.exec(u"SELECT GpId, GpTitel FROM QZPGRUPPEN"_s)) {
    throw EDatabaseError(groups.lastError().text());
  }
  // The group rows are copied out and the query is finished before any count query runs on the
  // same connection.
  QList<QPair<std::int32_t, QString>> rows;
  while (groups.next()) rows.append({groups.value(0).toInt(), groups.value(1).toString()});
  groups.finish();
  for (const auto &[id, name] : rows) {
    int count = 0;
    // SMS and mail jobs count their own kind of recipient; any other job kind falls to the fax
    // count.
    switch (jobArt) {
      case kRecipientJobSMS:
        count = members.CountSMSEmpfaenger(id);
        break;
      case kRecipientJobMail:
        count = members.CountMailEmpfaenger(id);
        break;
      default:
        count = members.CountFaxEmpfaenger(id);
        break;
    }
    sources.append({kSourceGroup, QString::number(id), name, count});
  }
  if (!filterFolder.isEmpty()) {
    const QFileInfoList files =
        QDir(filterFolder).entryInfoList({u"*.eds"_s}, QDir::Files, QDir::Name);
    // A separator goes only between groups and files: none when either list is empty.
    if (!files.isEmpty() && !sources.isEmpty()) sources.append(TRecipientSource{});
    for (const QFileInfo &file : files) {
      // External files carry no id; BuildRecipientFile finds them again by Name, the file name
      // without ".eds".
      sources.append({kSourceExternal, QString(), file.completeBaseName(), 0});
    }
  }
  if (contacts) {
    // The contact nodes stand apart from what is listed above them.
    if (!sources.isEmpty()) sources.append(TRecipientSource{});
    sources += ListContactSources(*contacts);
  }
  return sources;
}

TfmeEmpfaengerPage::TfmeEmpfaengerPage(TfrmNewJob &wizard, const QSqlDatabase &connection)
    : FWizard(wizard), FConnection(connection) {
  auto *layout = new QVBoxLayout(this);
  lblEmpfTitle = new QLabel(this);
  QFont font = lblEmpfTitle->font();
  font.setBold(true);
  lblEmpfTitle->setFont(font);
  vtGruppen = new QTreeWidget(this);
  vtGruppen->setObjectName(u"vtGruppen"_s);
  vtGruppen->setColumnCount(4);
  vtGruppen->setRootIsDecorated(false);
  vtGruppen->setSelectionBehavior(QAbstractItemView::SelectRows);
  vtGruppen->setColumnWidth(0, 30);
  vtGruppen->setColumnWidth(1, 354);
  vtGruppen->setColumnWidth(2, 90);
  vtGruppen->setColumnWidth(3, 79);
  vtGruppen->setColumnHidden(0, true);
  cbDupletten = new QCheckBox(this);
  layout->addWidget(lblEmpfTitle);
  layout->addWidget(vtGruppen, 1);
  layout->addWidget(cbDupletten);
  connect(vtGruppen, &QTreeWidget::itemClicked, this, &TfmeEmpfaengerPage::vtGruppenClicked);
  if (FWizard.IniFile()) cbDupletten->setChecked(FWizard.IniFile()->GetLastDupletten());
  SetLanguage();
}

void TfmeEmpfaengerPage::SetLanguage() {
  lblEmpfTitle->setText(LangStr(kTitle));
  cbDupletten->setText(LangStr(kDupletten));
  vtGruppen->setHeaderLabels(
      {u"Icon"_s, LangStr(kGroup), LangStr(kRecipients), LangStr(kSelection)});
  vtGruppen->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  vtGruppen->headerItem()->setTextAlignment(3, Qt::AlignCenter);
}

void TfmeEmpfaengerPage::LoadRecipientSources() {
  // Clearing the tree and replacing FSources together keeps row i matched with FSources[i]. Reload
  // calls this again, which also drops all checks.
  vtGruppen->clear();
  const QString filters = FWizard.IniFile() ? FWizard.IniFile()->GetFilVerz() : QString();
  const std::shared_ptr<const TContactSession> contacts = Contacts();
  FSources = ListRecipientSources(FConnection, filters, FWizard.JobArt(), contacts.get());
  for (int i = 0; i < FSources.size(); ++i) {
    const TRecipientSource &s = FSources[i];
    auto *item = new QTreeWidgetItem(vtGruppen);
    // The index is set on every row, separators included, so CheckedSources can look up any row.
    item->setData(0, kSourceRole, i);
    if (s.Kind == kSourceSeparator) {
      // With no flags a separator is neither enabled nor checkable, which vtGruppenClicked tests
      // for.
      item->setFlags(Qt::NoItemFlags);
      continue;
    }
    item->setText(1, s.Name);
    item->setText(2, QString::number(s.Count));
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    item->setCheckState(kCheckColumn, Qt::Unchecked);
  }
}

std::shared_ptr<const TContactSession> TfmeEmpfaengerPage::Contacts() {
  // The session is reopened only on the first call or when ContactsFolder has changed since the
  // last read. A failed open still counts as read, so null is returned without retrying until the
  // folder changes.
  if (!FContactsOpened || FContactsRead != ContactsFolder) {
    std::unique_ptr<TContactSession> session;
    if (ContactsFolder.isEmpty() || OpenOutlookSession(session, ContactsFolder) != 0)
      session.reset();
    FContacts = std::move(session);
    FContactsRead = ContactsFolder;
    FContactsOpened = true;
  }
  return FContacts;
}

void TfmeEmpfaengerPage::vtGruppenClicked(QTreeWidgetItem *item, int column) {
  // The check box itself is handled by the tree.
  if (!item || column == kCheckColumn || !(item->flags() & Qt::ItemIsEnabled)) return;
  // A click on any other column of an enabled row toggles that row's check.
  item->setCheckState(kCheckColumn,
                      item->checkState(kCheckColumn) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

QList<TRecipientSource> TfmeEmpfaengerPage::CheckedSources() const {
  QList<TRecipientSource> checked;
  for (int i = 0; i < vtGruppen->topLevelItemCount(); ++i) {
    QTreeWidgetItem *item = vtGruppen->topLevelItem(i);
    if (item->checkState(kCheckColumn) != Qt::Checked) continue;
    // For an index outside FSources, value() returns a default source of kind separator, which
    // BuildRecipientFile ignores.
    checked.append(FSources.value(item->data(0, kSourceRole).toInt()));
  }
  return checked;
}

bool TfmeEmpfaengerPage::BuildRecipientFile() {
  QList<int> groups;
  QList<TRecipientSourceReader> external;
  const QString filters = FWizard.IniFile() ? FWizard.IniFile()->GetFilVerz() : QString();
  for (const TRecipientSource &s : CheckedSources()) {
    if (s.Kind == kSourceGroup) groups.append(s.Id.toInt());
    if (s.Kind == kSourceExternal) {
      // Folder and name are captured by value: the reader runs later, inside ::BuildRecipientFile.
      external.append([filters, name = s.Name](TRecipientFileBuilder &b, IStatus *status) {
        return ReadExternalSource(b, filters, name, status);
      });
    }
  }
  // The contact nodes in list order, all from one session.
  QList<TRecipientSource> contacts;
  for (const TRecipientSource &s : CheckedSources())
    if (s.Kind == kSourceContactFolder || s.Kind == kSourceDistList) contacts.append(s);
  if (!contacts.isEmpty()) {
    // The captured shared session keeps the cards alive while the reader runs. A null session adds
    // nothing and still returns true; the first folder or list whose read returns false stops the
    // reader with false.
    external.append([session = Contacts(), contacts](TRecipientFileBuilder &b, IStatus *status) {
      if (!session) return true;
      for (const TRecipientSource &s : contacts) {
        const bool go = s.Kind == kSourceContactFolder
                            ? ReadContactFolder(b, *session, s.Id, status)
                            : ReadContactDistList(b, *session, s.Id, status);
        if (!go) return false;
      }
      return true;
    });
  }
  // The second argument is the duplicate check box: when checked, the builder removes repeated
  // addresses.
  TRecipientFileBuilder builder(FWizard.JobArt(), cbDupletten->isChecked());
  if (TQZIniFile *ini = FWizard.IniFile()) {
    QStringList titles;
    // The ten personalisation titles are passed in order, numbers 1 to 10.
    for (int i = 1; i <= 10; ++i) titles.append(ini->GetPersonalisierung(i));
    builder.SetPersonalisationTitles(titles);
  }
  // The file is named after the job's title in the job folder; a FaxTitel of "Offer" gives
  // "Offer.dat".
  const QString file = QDir(FWizard.JobFolder()).filePath(FWizard.FaxTitel + u".dat"_s);
  const bool ok = ::BuildRecipientFile(builder, FConnection, groups, external, file);
  // The counters are copied whether or not the build succeeded.
  FWizard.AnzTotal = builder.Counters.AnzTotal;
  FWizard.AnzInvalid = builder.Counters.AnzInvalid;
  FWizard.AnzBlacklist = builder.Counters.AnzBlacklist;
  FWizard.AnzDupletten = builder.Counters.AnzDupletten;
  FWizard.AnzE = builder.Counters.AnzE;
  return ok;
}

void RegisterRecipientsPage() {
  RegisterNewJobPage(tsEmpfaenger, [](TfrmNewJob &wizard) {
    auto *page = new TfmeEmpfaengerPage(wizard, wizard.Connection());
    TNewJobPage p;
    p.Sheet = page;
    // Setup and Reload both list the sources again from scratch.
    p.Setup = [page] { page->LoadRecipientSources(); };
    p.Check = [page] { return page->BuildRecipientFile(); };
    p.Reload = [page] { page->LoadRecipientSources(); };
    p.FocusOnEnter = page->vtGruppen;
    // The duplicate choice is stored in the ini file; the page's constructor reads it back for the
    // next wizard.
    p.Remember = [page, &wizard] {
      if (TQZIniFile *ini = wizard.IniFile()) ini->SetLastDupletten(page->cbDupletten->isChecked());
    };
    return p;
  });
}
