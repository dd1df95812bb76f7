// libFuzzer target for a folder of vCards as a contact store: the input is
// cut at each line "--next file--" into up to four files of a store (two at
// its root, one in a folder, one in a subfolder); whatever their bytes,
// opening the store, walking its folders, and resolving every member of
// every distribution list end without a fault of memory or a hang.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <functional>

#include "jobs/import/Contacts.h"

namespace {

QTemporaryDir &Folder() {
  static QTemporaryDir dir;
  return dir;
}

void Write(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) abort();
  f.write(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
  ParseVCards(input, QStringLiteral("input.vcf"));

  const QString root = Folder().path() + QStringLiteral("/Contacts");
  QDir(root).removeRecursively();
  static const char *const files[] = {"Store/a.vcf", "Store/b.vcf", "Store/Kontakte/c.vcf",
                                      "Store/Kontakte/Kunden/d.vcf"};
  const QList<QByteArray> parts = input.split('\n');
  QByteArray current;
  int file = 0;
  for (const QByteArray &line : parts) {
    if (line == "--next file--" && file < 3) {
      Write(root + u'/' + QString::fromLatin1(files[file++]), current);
      current.clear();
      continue;
    }
    current += line + '\n';
  }
  Write(root + u'/' + QString::fromLatin1(files[file]), current);

  std::unique_ptr<TContactSession> session;
  if (OpenOutlookSession(session, root) != 0 || !session) return 0;
  const std::function<void(const TContactFolder &)> walk = [&](const TContactFolder &folder) {
    session->GetFolderFromID(folder.EntryId);
    for (const TContactItem &item : folder.Items) {
      session->GetItemFromID(item.EntryId);
      session->FolderOfItem(item);
      PreferredFaxNumber(item);
      if (item.Class == olDistributionList)
        for (const QString &member : item.Members) session->FindMemberContact(item, member);
    }
    for (const auto &sub : folder.Folders) walk(*sub);
  };
  for (const TContactStore &store : session->Stores)
    if (store.RootFolder) walk(*store.RootFolder);
  CloseOutlookSession(session);
  return 0;
}
