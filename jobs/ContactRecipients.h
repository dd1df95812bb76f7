#pragma once
// Contact folders and distribution lists of the contacts layer as sources
// of the wizard's recipients page: listed as nodes beside the groups and
// read into the recipient file.
#include <QList>
#include <QString>

class IStatus;
class TContactSession;
class TRecipientFileBuilder;
struct TContactFolder;
struct TContactItem;
struct TRecipientSource;

// The store's display name up to its first at sign.
QString ContactStorePrefix(const QString &Displayname);

// The nodes of all stores: each contact folder holding items (its
// subfolders are listed also when it holds none), then the distribution
// lists among its items. A store's own folder comes first, when cards lie
// directly in it (named by the prefix and the store folder's name, as any
// folder). Folders whose name begins with "{" are left out with their
// subfolders.
QList<TRecipientSource> ListContactSources(const TContactSession &Session);
void AddContactFolderNodes(const QString &Prefix, const TContactFolder &Folder,
                           QList<TRecipientSource> &Nodes);

// The recipient line of a contact in the 24 columns of the recipient file,
// after the address checks of the job kind; False when the item is no
// contact or its address is not accepted.
bool BuildContactRow(TRecipientFileBuilder &Builder, const TContactItem &Item, QString &Line);

// The lines of a folder's contacts and of a list's members. False when the
// user aborted.
bool ReadContactFolder(TRecipientFileBuilder &Builder, const TContactSession &Session,
                       const QString &EntryId, IStatus *Status);
bool ReadContactDistList(TRecipientFileBuilder &Builder, const TContactSession &Session,
                         const QString &EntryId, IStatus *Status);
