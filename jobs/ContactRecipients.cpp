#include "jobs/ContactRecipients.h"

#include "foundation/Status.h"
#include "foundation/StringTools.h"
#include "jobs/RecipientFile.h"
#include "jobs/fmEmpfaengerPage.h"
#include "jobs/import/Contacts.h"

using namespace Qt::StringLiterals;

QString ContactStorePrefix(const QString &Displayname) {
  const qsizetype at = Displayname.indexOf(u'@');
  return at < 0 ? Displayname : Displayname.left(at);
}

namespace {

// The folder's own node and its lists, when it holds items.
void AddOwnNodes(const QString &Prefix, const TContactFolder &Folder,
                 QList<TRecipientSource> &Nodes) {
  if (!Folder.Items.isEmpty()) {
    Nodes.append({kSourceContactFolder, Folder.EntryId, u"%1.%2"_s.arg(Prefix, Folder.Name),
                  int(Folder.Items.size())});
    for (const TContactItem &item : Folder.Items)
      if (item.Class == olDistributionList)
        Nodes.append({kSourceDistList, item.EntryId,
                      u"%1.%2.%3"_s.arg(Prefix, Folder.Name, item.DLName),
                      int(item.Members.size())});
  }
}

}  // namespace

void AddContactFolderNodes(const QString &Prefix, const TContactFolder &Folder,
                           QList<TRecipientSource> &Nodes) {
  if (Folder.Name.startsWith(u'{')) return;
  AddOwnNodes(Prefix, Folder, Nodes);
  for (const auto &sub : Folder.Folders) AddContactFolderNodes(Prefix, *sub, Nodes);
}

QList<TRecipientSource> ListContactSources(const TContactSession &Session) {
  QList<TRecipientSource> nodes;
  for (const TContactStore &store : Session.Stores) {
    if (!store.RootFolder) continue;
    const QString prefix = ContactStorePrefix(store.Displayname);
    // Cards kept directly in the store's folder form its top folder's node.
    AddOwnNodes(prefix, *store.RootFolder, nodes);
    for (const auto &folder : store.RootFolder->Folders)
      AddContactFolderNodes(prefix, *folder, nodes);
  }
  return nodes;
}

bool BuildContactRow(TRecipientFileBuilder &Builder, const TContactItem &Item, QString &Line) {
  if (Item.Class != olContact) return false;
  QString address;
  switch (Builder.JobArt()) {
    case kRecipientJobSMS:
      address = Item.MobileTelephoneNumber;
      break;
    case kRecipientJobMail:
      address = Item.Email1Address;
      break;
    default:
      address = PreferredFaxNumber(Item);
      break;
  }
  if (Builder.JobArt() == kRecipientJobMail) {
    if (!IsValidMailAddressEx(address)) return false;
  } else if (!CheckPhoneNumber(address)) {
    ++Builder.Counters.AnzInvalid;
    return false;
  }
  if (!Builder.AcceptRecipientAddress(address)) return false;
  // The second column is read by the journal as the hexadecimal id of an
  // address-book record; a contact has none, so it must never look like one.
  QStringList values = {address,
                        u"00000000"_s,
                        Item.CustomerID,
                        Item.Title,
                        Item.FirstName,
                        Item.LastName,
                        QString(),
                        Item.MailingAddressStreet,
                        Item.MailingAddressCountry,
                        Item.MailingAddressPostalCode,
                        Item.MailingAddressCity};
  while (values.size() < kRecipientColumns) values.append(QString());
  Line.clear();
  for (int i = 0; i < values.size(); ++i) {
    if (i) Line += u',';
    Line += QuoteField(values[i]);
  }
  LineBreaksToBlanks(Line);
  return true;
}

namespace {

void AddLine(TRecipientFileBuilder &Builder, const TContactItem &Item) {
  QString line;
  if (!BuildContactRow(Builder, Item, line)) return;
  ++Builder.Counters.AnzE;
  Builder.Lines.append(line);
}

}  // namespace

bool ReadContactFolder(TRecipientFileBuilder &Builder, const TContactSession &Session,
                       const QString &EntryId, IStatus *Status) {
  const TContactFolder *folder = Session.GetFolderFromID(EntryId);
  if (!folder) return true;
  Builder.Counters.AnzTotal += int(folder->Items.size());
  for (const TContactItem &item : folder->Items) {
    AddLine(Builder, item);
    if (!StatusStep(Status, 1)) return false;
  }
  return true;
}

bool ReadContactDistList(TRecipientFileBuilder &Builder, const TContactSession &Session,
                         const QString &EntryId, IStatus *Status) {
  const TContactItem *list = Session.GetItemFromID(EntryId);
  if (!list || list->Class != olDistributionList) return true;
  Builder.Counters.AnzTotal += int(list->Members.size());
  for (const QString &member : list->Members) {
    // The member's own reference first, then its address in the list's
    // folder and its subfolders, then in every store. The address is
    // compared as a value, never put into a search text, so quotes in it
    // change nothing.
    if (const TContactItem *contact = Session.FindMemberContact(*list, member))
      AddLine(Builder, *contact);
    if (!StatusStep(Status, 1)) return false;
  }
  return true;
}
