// libFuzzer target for reading e-mails: whatever the bytes, loading the
// message, reading its texts, writing its HTML with the pictures and its
// attachments into a folder, and saving it again end without a fault of
// memory or a hang, and nothing is written outside that folder.
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

#include "imaging/mail/MsgEdit.h"

namespace {

QTemporaryDir &Folder() {
  static QTemporaryDir dir;
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString root = Folder().path();
  const QString parts = root + QStringLiteral("/parts");
  QDir(parts).removeRecursively();
  QDir().mkpath(parts);
  TMsgMessage *msg = MsgCreate();
  if (MsgLoadFromBytes(msg, QByteArray(reinterpret_cast<const char *>(data), qsizetype(size))) ==
      kMsgOk) {
    MsgGetFromText(msg);
    MsgGetSubject(msg);
    MsgGetPlainText(msg);
    MsgGetHTMLText(msg);
    MsgSaveHTMLToFile(msg, parts + QStringLiteral("/page.htm"));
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
