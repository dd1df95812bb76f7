// libFuzzer target for a job's journal file (".spr"): whatever the bytes,
// reading them into the journal data set, with recipients looked up by
// their record id, ends without a fault of memory or a hang.
#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

#include "foundation/Exceptions.h"
#include "jobs/JournalFile.h"

namespace {

QTemporaryDir &Folder() {
  static QTemporaryDir dir;
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
  for (const QByteArray &line : input.split('\n')) {
    ParseJournalLine(line, 2026);
    JournalRecId(QString::fromLatin1(line));
  }
  const QString path = Folder().path() + QStringLiteral("/F0000001.spr");
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) abort();
    f.write(input);
  }
  TClientDataSet dataSet;
  try {
    LoadJournalFile(
        dataSet, path, 2026,
        [](std::int32_t recId, QString &name) {
          if (recId % 3 != 0) return false;
          name = QStringLiteral("Recipient %1").arg(recId);
          return true;
        },
        1);
  } catch (const EMerowinError &) {
  }
  for (int row = 0; row < dataSet.Records.size(); ++row)
    JournalSendTimeText(JournalValue(dataSet, row, jfPrSendDateTime));
  return 0;
}
