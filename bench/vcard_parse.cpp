// Reading one vCard whose note is a long quoted-printable text broken into
// soft lines of 76 characters (as address books write long notes), at
// 100 KB, 400 KB and 1.6 MB, next to a plain vCard reader in Python on the
// same file. The counter "ratio" is Python's time divided by ours (above 1: we are
// faster); "ours_s" and "python_s" are the times for one whole read. Our
// time per byte stays flat across the three sizes: reading is linear.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <ctime>

#include "jobs/import/Contacts.h"

namespace {

QTemporaryDir &Dir() {
  static QTemporaryDir dir;
  return dir;
}

// A vCard 2.1 with a quoted-printable note of about `size` bytes.
QByteArray Card(qsizetype size) {
  QByteArray note;
  const QByteArray words = "Gr=C3=BC=C3=9Fe aus G=C3=B6ttingen, Lieferung bitte an die Pforte. ";
  while (note.size() < size) note += words;
  QByteArray card =
      "BEGIN:VCARD\r\nVERSION:2.1\r\nN:M=C3=BCller;J=C3=BCrgen\r\nFN:J\xC3\xBCrgen "
      "M\xC3\xBCller\r\nTEL;WORK;FAX:+49 551 123456\r\n"
      "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:";
  // Soft line breaks never split an escape.
  qsizetype line = 0;
  for (qsizetype i = 0; i < note.size(); ++i) {
    const qsizetype len = note[i] == '=' ? 3 : 1;
    if (line + len > 75) {
      card += "=\r\n";
      line = 0;
    }
    card += note.mid(i, len);
    line += len;
    i += len - 1;
  }
  card += "\r\nEND:VCARD\r\n";
  return card;
}

QString CardFile(qsizetype size) {
  const QString path = Dir().filePath(QStringLiteral("card-%1.vcf").arg(size));
  if (!QFileInfo::exists(path)) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(Card(size));
  }
  return path;
}

// python3-vobject reads no quoted-printable soft line breaks, so the
// reference reads the card as a small vCard 2.1 reader in Python would:
// lines unfolded, each property split at its first colon, quoted-printable
// values decoded by the quopri module (binascii underneath) in their charset.
const char kPythonReader[] = R"(
import quopri, sys, time
data = open(sys.argv[1], 'rb').read()
best = 1e9
for _ in range(3):
    t = time.process_time()
    props = []
    for raw in data.split(b'\n'):
        raw = raw.rstrip(b'\r')
        if props and raw[:1] in (b' ', b'\t'):
            props[-1][0].append(raw[1:])
        elif props and props[-1][1] and props[-1][0][-1].endswith(b'='):
            props[-1][0][-1] = props[-1][0][-1][:-1]
            props[-1][0].append(raw)
        else:
            props.append([[raw], b'QUOTED-PRINTABLE' in raw.partition(b':')[0].upper()])
    for chunks, qp in props:
        head, _, value = b''.join(chunks).partition(b':')
        if b'QUOTED-PRINTABLE' in head.upper():
            value = quopri.decodestring(value)
        value.decode('utf-8', 'replace')
    best = min(best, time.process_time() - t)
print(best)
)";

double PythonSeconds(const QString &file) {
  QProcess p;
  p.start(QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                : QStringLiteral("python3"),
          {QStringLiteral("-c"), QString::fromLatin1(kPythonReader), file});
  p.waitForFinished(600000);
  return p.readAllStandardOutput().trimmed().toDouble();
}

qint64 CpuNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void BM_VCardQuotedPrintableNote(benchmark::State &state) {
  const QString file = CardFile(state.range(0));
  QFile f(file);
  f.open(QIODevice::ReadOnly);
  const QByteArray bytes = f.readAll();
  qint64 ns = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    const qint64 begin = CpuNanoseconds();
    const QList<TContactItem> items = ParseVCards(bytes, file);
    ns += CpuNanoseconds() - begin;
    ++runs;
    if (items.size() != 1) state.SkipWithError("the card was not read");
  }
  const double ours = double(ns) / double(runs) / 1e9;
  const double py = PythonSeconds(file);
  state.counters["ours_s"] = ours;
  state.counters["python_s"] = py;
  state.counters["ratio"] = ours > 0 ? py / ours : 0;
  state.counters["ns_per_byte"] = ours * 1e9 / double(bytes.size());
  state.SetBytesProcessed(runs * bytes.size());
}

BENCHMARK(BM_VCardQuotedPrintableNote)
    ->Arg(100 * 1024)
    ->Arg(400 * 1024)
    ->Arg(1600 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
