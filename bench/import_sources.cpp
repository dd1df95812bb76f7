// Reading a 200,000-line CSV file and a 200,000-record dBase file through
// the import's record source, next to Python's csv module and dbfread on the
// same files. The counter "ratio" is Python's time divided by ours (above 1:
// we are faster); "python_s" is Python's time for one whole read. The CSV
// file is read twice: as text into one reused string (how the import reads
// it) and as a QVariant per value.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <ctime>

#include "jobs/import/DBaseTable.h"
#include "jobs/import/DelimiterTable.h"

namespace {

// Also the record count written into the dBase header and the basis of items processed.
constexpr int kRecords = 200000;

// One temporary directory per process holds both files and is removed at exit.
QTemporaryDir &Dir() {
  static QTemporaryDir dir;
  return dir;
}

QString CsvFile() {
  // Written on the first call only; later benchmarks reuse the file.
  static const QString path = [] {
    const QString p = Dir().filePath(QStringLiteral("kunden.csv"));
    QFile f(p);
    f.open(QIODevice::WriteOnly);
    QByteArray out = "Name;Vorname;Strasse;PLZ;Ort;Fax;Bemerkung\n";
    for (int i = 0; i < kRecords; ++i) {
      // Non-ASCII letters are written as UTF-8, and the last field is quoted with a semicolon
      // inside, so the reader must not split on it.
      out += "M\xC3\xBCller " + QByteArray::number(i) +
             ";J\xC3\xBCrgen;Hauptstra\xC3\x9F"
             "e " +
             QByteArray::number(i % 300) + ";" + QByteArray::number(10000 + i % 89999) +
             ";G\xC3\xB6ttingen;+49 551 " + QByteArray::number(100000 + i) +
             ";\"Kunde seit 2019; Rabatt\"\n";
    }
    f.write(out);
    return p;
  }();
  return path;
}

QString DbfFile() {
  static const QString path = [] {
    const QString p = Dir().filePath(QStringLiteral("kunden.dbf"));
    struct Field {
      const char *name;
      char type;
      int length, decimals;
    };
    const Field fields[] = {{"NAME", 'C', 30, 0}, {"VORNAME", 'C', 20, 0}, {"ORT", 'C', 30, 0},
                            {"FAX", 'C', 20, 0},  {"BETRAG", 'N', 10, 2},  {"GEBURT", 'D', 8, 0}};
    // One deletion-flag byte plus the field lengths: 1 + 30 + 20 + 30 + 20 + 10 + 8 = 119 bytes.
    int recordSize = 1;
    for (const Field &f : fields) recordSize += f.length;
    // A 32-byte file header, one 32-byte descriptor per field and one terminator byte: 32 + 6 x 32
    // + 1 = 225.
    const int headerSize = 32 + 32 * int(std::size(fields)) + 1;
    QByteArray out(32, '\0');
    out[0] = 0x03;
    // Little-endian counts; three bytes hold 200,000, and byte 7 stays zero.
    out[4] = char(kRecords & 0xFF);
    out[5] = char((kRecords >> 8) & 0xFF);
    out[6] = char((kRecords >> 16) & 0xFF);
    out[8] = char(headerSize & 0xFF);
    out[9] = char(headerSize >> 8);
    out[10] = char(recordSize & 0xFF);
    out[11] = char(recordSize >> 8);
    out[29] = 0x02;  // code page 850
    for (const Field &f : fields) {
      QByteArray d(32, '\0');
      // The name goes at the start of the 11 zero bytes that precede the type.
      d.replace(0, int(strlen(f.name)), f.name);
      d[11] = f.type;
      d[16] = char(f.length);
      d[17] = char(f.decimals);
      out += d;
    }
    // 0x0D ends the field descriptors.
    out += '\x0D';
    for (int i = 0; i < kRecords; ++i) {
      // A space marks the record as not deleted.
      out += ' ';
      // Here non-ASCII letters are single code page 850 bytes, unlike the CSV file.
      out += ("M\x81ller " + QByteArray::number(i)).leftJustified(30, ' ');
      out += QByteArray("J\x81rgen").leftJustified(20, ' ');
      out += QByteArray("G\x94ttingen").leftJustified(30, ' ');
      out += ("+49 551 " + QByteArray::number(100000 + i)).leftJustified(20, ' ');
      // The N field right-justified to 10 characters: for i = 1234 it is "    234.25".
      out += QByteArray::number(i % 1000 + 0.25, 'f', 2).rightJustified(10, ' ');
      // The D field as YYYYMMDD; days stop at 28, so every date is valid: i = 13 gives 20190214.
      out += "2019" + QByteArray::number(1 + i % 12).rightJustified(2, '0') +
             QByteArray::number(1 + i % 28).rightJustified(2, '0');
    }
    // 0x1A marks the end of the file.
    out += '\x1A';
    QFile f(p);
    f.open(QIODevice::WriteOnly);
    f.write(out);
    return p;
  }();
  return path;
}

// Python's time for one whole read of the file, measured inside Python
// (best of three, without the interpreter's start). Both sides count
// processor time, so that other work on the machine does not tilt the
// ratio.
double PythonSeconds(const char *code, const QString &file) {
  QProcess p;
  // /usr/bin/python3 is taken when present, otherwise python3 from the path.
  p.start(QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                : QStringLiteral("python3"),
          {QStringLiteral("-c"), QString::fromLatin1(code), file});
  p.waitForFinished(600000);
  // Output that is empty or not a number gives 0 here.
  return p.readAllStandardOutput().trimmed().toDouble();
}

const char kPythonCsv[] = R"(
import csv, sys, time
best = 1e9
for _ in range(3):
    t = time.process_time()
    with open(sys.argv[1], newline='', encoding='utf-8') as f:
        for row in csv.reader(f, delimiter=';'):
            for v in row: pass
    best = min(best, time.process_time() - t)
print(best)
)";

const char kPythonDbf[] = R"(
import dbfread, sys, time
best = 1e9
for _ in range(3):
    t = time.process_time()
    for r in dbfread.DBF(sys.argv[1], encoding='cp850'):
        for v in r.values(): pass
    best = min(best, time.process_time() - t)
print(best)
)";

// CPU time of the whole process, so it matches Python's process_time.
qint64 CpuNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

enum class TRead { Text, Variant };

// Reads every field of every record; text mode refills one QString, variant mode builds a QVariant
// per value.
void ReadAll(TRecordSource &source, TRead read) {
  source.Open();
  QString text;
  // An empty source makes First() false, so the body never runs.
  for (bool ok = source.First(); ok; ok = source.Next())
    for (int i = 0; i < source.FieldCount(); ++i) {
      if (read == TRead::Text) {
        source.ReadText(i, text);
        benchmark::DoNotOptimize(text.constData());
      } else {
        benchmark::DoNotOptimize(source.Value(i));
      }
    }
  source.Close();
}

// Variant reading unless stated; the dBase file is only read that way.
template <typename Table, TRead read = TRead::Variant>
void Run(benchmark::State &state, const QString &file, const char *python) {
  qint64 ns = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    // Creating and opening the table are inside the timed span.
    const qint64 begin = CpuNanoseconds();
    Table t;
    t.Filename = file;
    // Compiled only for the delimited table, whose members these are.
    if constexpr (std::is_same_v<Table, TDelimiterTable>) {
      t.Delimiter = u';';
      t.TrimChar = u'"';
      t.HeaderLine = 1;
      t.FirstDataLine = 2;
    }
    ReadAll(t, read);
    ns += CpuNanoseconds() - begin;
    ++runs;
  }
  // Mean CPU seconds of one whole read.
  const double ours = double(ns) / double(runs) / 1e9;
  // Python runs once after the loop, outside the benchmark's timing.
  const double py = PythonSeconds(python, file);
  state.counters["python_s"] = py;
  state.counters["ours_s"] = ours;
  // Above 1 means our read is faster; zero when our time is zero.
  state.counters["ratio"] = ours > 0 ? py / ours : 0;
  state.SetItemsProcessed(runs * kRecords);
}

void BM_ImportCsv200k(benchmark::State &state) {
  Run<TDelimiterTable, TRead::Text>(state, CsvFile(), kPythonCsv);
}
void BM_ImportCsv200kVariant(benchmark::State &state) {
  Run<TDelimiterTable>(state, CsvFile(), kPythonCsv);
}
void BM_ImportDbf200k(benchmark::State &state) {
  Run<TDBaseTable>(state, DbfFile(), kPythonDbf);
}

// Five whole reads per benchmark.
BENCHMARK(BM_ImportCsv200k)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ImportCsv200kVariant)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ImportDbf200k)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char **argv) {
  // One application for the whole run, before any benchmark builds a file or starts a process.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
