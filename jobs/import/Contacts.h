#pragma once
// The contacts layer: contact folders and distribution lists as a folder
// tree of vCard files, in place of an Outlook profile.
//
//   <root>/<store>/...            a top folder is a store (its name the
//                                 store's display name)
//   <store>/<folder>/<sub>/...    folders and subfolders, any depth
//   *.vcf                         the items of a folder: each vCard in the
//                                 file is one item
//   KIND:group with MEMBER        a distribution list (vCard 4); members are
//                                 urn:uuid: references to a contact's UID or
//                                 mailto: addresses
//
// The root is "Contacts" in the user's data folder. vCard 2.1, 3.0 and 4.0
// are read (folded lines, escapes, quoted-printable with its charset).
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// Item classes as Outlook numbers them.
constexpr int olContact = 40;
constexpr int olDistributionList = 69;

struct TContactItem {
  int Class = olContact;
  QString EntryId;  // the UID, else file path and index
  QString FileName;
  // Contacts
  QString FirstName, LastName, Title, CustomerID;
  QString BusinessFaxNumber, HomeFaxNumber, OtherFaxNumber, MobileTelephoneNumber;
  QString Email1Address;
  QString MailingAddressStreet, MailingAddressCity, MailingAddressPostalCode, MailingAddressCountry;
  // Distribution lists: DLName and members in file order
  QString DLName;
  QStringList Members;  // "urn:uuid:..." or "mailto:..." as stored
};

struct TContactFolder {
  QString Name;
  QString EntryId;  // the folder's path below the root
  QList<TContactItem> Items;
  QList<std::shared_ptr<TContactFolder>> Folders;
  TContactFolder *Parent = nullptr;
};

struct TContactStore {
  QString Displayname;
  std::shared_ptr<TContactFolder> RootFolder;
};

// The open session (Outlook's application and "MAPI" namespace in one).
class TContactSession {
 public:
  QList<TContactStore> Stores;

  const TContactItem *GetItemFromID(const QString &EntryId) const;
  const TContactFolder *GetFolderFromID(const QString &EntryId) const;

  // The contact of a distribution-list member, sought in this order: the
  // member's UID reference; the contact whose e-mail address equals the
  // member's address in the list's own folder, then its subfolders in turn;
  // then in every store. Null when none has it.
  const TContactItem *FindMemberContact(const TContactItem &List, const QString &Member) const;
  static const TContactItem *FindContactInFolder(const QString &Address,
                                                 const TContactFolder &Folder);
  const TContactItem *FindContactInStores(const QString &Address) const;
  const TContactFolder *FolderOfItem(const TContactItem &Item) const;
};

// The fax number a fax job takes from a contact: the business fax, when
// empty the home fax, when empty the other fax.
QString PreferredFaxNumber(const TContactItem &Contact);

QString ContactsRoot();

// 0 open; -2 the root cannot be read; -4 there is no contacts root. The
// session is set only for 0. Raises nothing.
int OpenOutlookSession(std::unique_ptr<TContactSession> &Session,
                       const QString &Root = ContactsRoot());
void CloseOutlookSession(std::unique_ptr<TContactSession> &Session);

// The vCards of a file's text.
QList<TContactItem> ParseVCards(const QByteArray &bytes, const QString &fileName = {});
