// libFuzzer target for mails nested deeper than the parser goes: the bytes
// after the first are the body of a multipart 1,030 levels down (2,100
// with the first byte's bit 2), its first byte choosing LF or CR LF lines
// (bit 0), blanks and a tab behind the boundary lines (bit 1) and whether
// the levels are closed behind the body (bit 3). Reading the mail and its
// parts ends without a fault of memory or a hang.
#include <QByteArray>

#include <cstdint>

#include "imaging/mail/MsgEdit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const QByteArray nl = flags & 1 ? "\n" : "\r\n";
  const QByteArray blank = flags & 2 ? " \t" : "";
  const int levels = flags & 4 ? 2100 : 1030;
  QByteArray mail = "From: a@example.org" + nl + "MIME-Version: 1.0" + nl +
                    "Content-Type: multipart/mixed; boundary=\"b0\"" + nl + nl;
  for (int d = 0; d < levels; ++d)
    mail += "--b" + QByteArray::number(d) + blank + nl +
            "Content-Type: multipart/mixed; boundary=\"b" + QByteArray::number(d + 1) + '"' + nl +
            nl;
  mail += QByteArray(reinterpret_cast<const char *>(data) + 1, qsizetype(size) - 1);
  if (flags & 8)
    for (int d = levels; d >= 0; --d) mail += "--b" + QByteArray::number(d) + "--" + blank + nl;
  TMsgMessage *msg = MsgCreate();
  if (MsgLoadFromBytes(msg, mail) == kMsgOk) {
    MsgGetPlainText(msg);
    TMsgPart *part = nullptr;
    for (int i = 0; MsgGetAttachment(msg, i, part) == kMsgOk; ++i) MsgAttachmentFileName(part);
  }
  MsgFree(msg);
  return 0;
}
