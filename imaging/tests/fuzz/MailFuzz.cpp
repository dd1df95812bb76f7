// libFuzzer target for reading e-mails: whatever the bytes, loading the
// message, reading its texts, writing its HTML with the pictures and its
// attachments into a folder, reading that HTML again with its pictures,
// and saving the message again end without a fault of memory or a hang,
// and nothing is written outside that folder. The pictures go into a
// folder that holds files and a folder of the names pictures often have,
// as a reopened job's: they stay as they were, and no picture of the page
// names one of them.
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/mail/MsgEdit.h"

namespace {

QTemporaryDir &Folder() {
  static QTemporaryDir dir;
  return dir;
}

// The files already in the folder (a folder stands for "part1"): name, bytes.
const char *const kKept[][2] = {{"image001.png", "kept 1"}, {"attachment.png", "kept 2"},
                                {"attachment", "kept 3"},   {"bild.png", "kept 4"},
                                {"a&amp;b.png", "kept 5"},  {"BILD-2.PNG", "kept 6"}};

QByteArray ReadFile(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("missing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString root = Folder().path();
  const QString parts = root + QStringLiteral("/parts");
  QDir(parts).removeRecursively();
  QDir().mkpath(parts + QStringLiteral("/part1"));
  for (const auto &kept : kKept) {
    QFile f(parts + u'/' + QString::fromUtf8(kept[0]));
    if (!f.open(QIODevice::WriteOnly) || f.write(kept[1]) < 0) std::abort();
  }
  TMsgMessage *msg = MsgCreate();
  if (MsgLoadFromBytes(msg, QByteArray(reinterpret_cast<const char *>(data), qsizetype(size))) ==
      kMsgOk) {
    MsgGetFromText(msg);
    MsgGetSubject(msg);
    MsgGetPlainText(msg);
    MsgGetHTMLText(msg);
    MsgSaveHTMLToFile(msg, parts + QStringLiteral("/page.htm"));
    for (const auto &kept : kKept)
      if (ReadFile(parts + u'/' + QString::fromUtf8(kept[0])) != kept[1]) std::abort();
    if (!QFileInfo(parts + QStringLiteral("/part1")).isDir()) std::abort();
    for (const QString &name : QDir(parts).entryList(QDir::Files | QDir::Hidden))
      if (name.startsWith(u'.')) std::abort();  // a temporary file left behind
    // The page as written, imported again: its pictures embedded from the
    // folder by its src values, none of them a file that was there before.
    TMsgMessage *page = MsgCreate();
    std::vector<TMsgPictureLeftOut> leftOut;
    MsgSetHTMLFromFile(page, parts + QStringLiteral("/page.htm"), &leftOut);
    QStringList named;
    for (const TMsgPictureLeftOut &picture : leftOut) named << picture.Name;
    TMsgPart *picture = nullptr;
    for (int i = 0; MsgGetAttachment(page, i, picture) == kMsgOk; ++i) named << picture->StoredPath;
    for (const QString &path : named)
      for (const auto &kept : kKept)
        if (QFileInfo(path) == QFileInfo(parts + u'/' + QString::fromUtf8(kept[0]))) std::abort();
    MsgFree(page);
    TMsgPart *part = nullptr;
    for (int i = 0; MsgGetAttachment(msg, i, part) == kMsgOk; ++i)
      MsgSaveAttachment(part, parts + u'/' + MsgSafeFileName(MsgAttachmentFileName(part)));
    MsgSaveToFile(msg, root + QStringLiteral("/again.eml"));
  }
  MsgFree(msg);
  // Every file stays in its folder.
  QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (!path.startsWith(parts + u'/') && path != root + QStringLiteral("/again.eml")) std::abort();
  }
  return 0;
}
