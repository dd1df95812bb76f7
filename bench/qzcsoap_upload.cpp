// Uploading a job archive through the client library: QZAuftragNew of
// libqzcsoap.so (loaded by path, as the program does) sends a job zip to the
// provider stand-in, next to the curl program posting the same SOAP request
// bytes. Counters: wall time of both, their ratio (library / curl), and the
// growth of the process's peak resident memory during the library's upload,
// which stays flat however large the file is (the archive streams from disk).
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "serviceclient/dll/QZCSoap.h"

namespace {

// Source tree root fixed at compile time; the server script is found relative to it.
const QString kSource = QStringLiteral(MEROWIN_SOURCE_DIR);

QString ExeDir() {
  // Resolves the link /proc/self/exe and drops the last path component, so /a/bin/bench becomes
  // /a/bin.
  return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section('/', 0, -2);
}

// Resident memory figures of this process, in kB.
qint64 StatusValue(const char *key) {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  // Returns the first number after the key on its line, e.g. "VmRSS:   51234 kB" gives 51234; 0 if
  // the file can't be read or no line starts with the key.
  for (const QByteArray &line : f.readAll().split('\n'))
    if (line.startsWith(key))
      return line.mid(qstrlen(key)).trimmed().split(' ').first().toLongLong();
  return 0;
}

// Writing 5 to clear_refs resets the kernel's peak resident size (VmHWM) to the present size, so a
// later VmHWM reading shows only the growth since this call.
void ResetPeakRss() {
  QFile f(QStringLiteral("/proc/self/clear_refs"));
  if (f.open(QIODevice::WriteOnly)) f.write("5");
}

struct TStandin {
  QProcess Process;
  int Port = 0;
  explicit TStandin(const QString &dir) {
    const QString portFile = dir + "/port";
    // Port 0 lets the server pick a free port; it reports its choice in the port file, which is
    // polled below.
    Process.start(QStringLiteral("python3"),
                  {kSource + "/serviceclient/tests/standin/standin.py", "--port", "0",
                   "--port-file", portFile, "--data-dir", dir + "/data"});
    Process.waitForStarted(10000);
    // Up to 400 polls 25 ms apart, about 10 s; if the file never holds a number, Port stays 0,
    // which the benchmark treats as a failed start.
    for (int i = 0; i < 400 && Port == 0; ++i) {
      QFile f(portFile);
      if (f.open(QIODevice::ReadOnly)) Port = f.readAll().trimmed().toInt();
      if (Port == 0) QThread::msleep(25);
    }
  }
  ~TStandin() {
    // Asks the process to end, waits up to 5 s, then kills it and waits again.
    Process.terminate();
    if (!Process.waitForFinished(5000)) Process.kill();
    Process.waitForFinished(5000);
  }
};

// Writes head, then size bytes of patterned data, then tail; the job archive and the request body
// both use it, so their payloads are byte for byte the same.
void WriteFile(const QString &path, const QByteArray &head, qint64 size, const QByteArray &tail) {
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(head);
  QByteArray block(1 << 20, Qt::Uninitialized);
  for (qsizetype i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
  // Whole 1 MiB blocks, the last one cut to what remains: 10 MiB is ten full blocks, 1.5 MiB one
  // full block and a half one.
  for (qint64 done = 0; done < size; done += block.size())
    f.write(block.constData(), std::min<qint64>(block.size(), size - done));
  f.write(tail);
}

// The JobSend request as the library sends it: envelope part, then the file.
QByteArray RequestHead(const QByteArray &boundary) {
  const QByteArray envelope =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><SOAP-ENV:Envelope "
      "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><SOAP-ENV:Body><o:JobSend "
      "xmlns:o=\"urn:QuazelIntf-IQuazel\"><JobParams xmlns:a=\"urn:QuazelIntf\" "
      "xsi:type=\"a:ArrayofString\" SOAP-ENC:arrayType=\"xsd:string[1]\"><item "
      "xsi:type=\"xsd:string\">Name=Bench</item></JobParams><JobData href=\"cid:job\"/>"
      "</o:JobSend></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  // The first part carries the envelope; the second part's header names Content-ID <job>, which
  // the envelope's href cid:job points at; the file bytes and the closing boundary follow it.
  return "--" + boundary + "\r\nContent-Type: text/xml; charset=utf-8\r\n\r\n" + envelope +
         "\r\n--" + boundary +
         "\r\nContent-Type: application/octet-stream\r\nContent-ID: <job>\r\n"
         "Content-Transfer-Encoding: binary\r\n\r\n";
}

void BM_UploadJobZip(benchmark::State &state) {
  // The argument is in MiB: 10 gives 10,485,760 bytes.
  const qint64 size = state.range(0) * 1024 * 1024;
  // RTLD_NOW resolves every symbol when the library is loaded, so a library that can't be resolved
  // fails here rather than during a timed call.
  void *lib = dlopen(QFile::encodeName(ExeDir() + "/../lib/merowin/libqzcsoap.so").constData(),
                     RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    state.SkipWithError("libqzcsoap.so not found");
    return;
  }
  // Each pointer takes the type of the header's declaration, so every call through it is checked
  // against those signatures.
  auto init = reinterpret_cast<decltype(&InitQZClient)>(dlsym(lib, "InitQZClient"));
  auto connect = reinterpret_cast<decltype(&QZConnect)>(dlsym(lib, "QZConnect"));
  auto login = reinterpret_cast<decltype(&QZLogin)>(dlsym(lib, "QZLogin"));
  auto auftragNew = reinterpret_cast<decltype(&QZAuftragNew)>(dlsym(lib, "QZAuftragNew"));
  auto done = reinterpret_cast<decltype(&DoneQZClient)>(dlsym(lib, "DoneQZClient"));

  QTemporaryDir dir;
  TStandin standin(dir.path());
  if (standin.Port == 0) {
    state.SkipWithError("stand-in did not start");
    return;
  }
  const QString zip = dir.filePath("job.zip");
  WriteFile(zip, {}, size, {});
  const QByteArray boundary = "MIME_boundaryBENCH0123456789";
  const QString body = dir.filePath("request.bin");
  // The same file data framed as the library's request, so curl posts the same bytes.
  WriteFile(body, RequestHead(boundary), size, "\r\n--" + boundary + "--\r\n");
  const QString url =
      QStringLiteral("http://127.0.0.1:%1/quazelws.exe/soap/iquazel").arg(standin.Port);

  // Set before the first library call and removed after the loop; it holds the local server's
  // address and port.
  qputenv("MEROWIN_PROVIDER_LOOPBACK", QByteArray("127.0.0.1:") + QByteArray::number(standin.Port));
  double libSeconds = 0, curlSeconds = 0;
  qint64 peakGrowthKb = 0;
  int rounds = 0;
  for (auto _ : state) {
    QZHandle h = init("", 0, 0, "QZP", 610, 2, 60000);
    // A failed connect or login ends the loop without counting the round, and the handle is still
    // released.
    if (connect(h, "provider.test", 80) != 0 || login(h, "demo", "demo") != 0) {
      state.SkipWithError("login failed");
      done(h);
      break;
    }
    // The capacity passed is 15, one less than the buffer.
    char jobNr[16];
    int32_t status = 0;
    // Taken before the reset, so VmHWM minus this is what the upload added; the largest growth
    // over all rounds is kept.
    const qint64 rssBefore = StatusValue("VmRSS:");
    ResetPeakRss();
    QElapsedTimer timer;
    timer.start();
    const int code = auftragNew(h, "Name=Bench", QFile::encodeName(zip).constData(), jobNr,
                                sizeof jobNr - 1, &status);
    // Only the upload call is timed; connecting and logging in are not.
    const double libTime = timer.nsecsElapsed() / 1e9;
    peakGrowthKb = std::max(peakGrowthKb, StatusValue("VmHWM:") - rssBefore);
    done(h);
    if (code != 0) {
      state.SkipWithError("QZAuftragNew failed");
      break;
    }

    QProcess curl;
    timer.restart();
    // -T with -X POST sends the file as a POST body, the empty Expect: header stops curl from
    // waiting for a 100 Continue reply, and --noproxy * bypasses any proxy; the time includes
    // starting curl.
    curl.start(
        QStringLiteral("curl"),
        {"-s", "-o", "/dev/null", "--noproxy", "*", "-X", "POST", "-T", body, "-H", "Expect:", "-H",
         "Content-Type: multipart/related; type=\"text/xml\"; boundary=" + boundary, "-H",
         "SOAPAction: \"urn:QuazelIntf-IQuazel#JobSend\"", url});
    curl.waitForFinished(600000);
    const double curlTime = timer.nsecsElapsed() / 1e9;
    libSeconds += libTime;
    curlSeconds += curlTime;
    ++rounds;
    // With UseManualTime the reported iteration time is the library's alone; curl's goes only into
    // the counters.
    state.SetIterationTime(libTime);
  }
  qunsetenv("MEROWIN_PROVIDER_LOOPBACK");
  // Counters are set only after at least one complete round, so the averages never divide by zero
  // rounds.
  if (rounds > 0) {
    state.counters["lib_s"] = libSeconds / rounds;
    state.counters["curl_s"] = curlSeconds / rounds;
    state.counters["ratio"] = libSeconds / curlSeconds;
    state.counters["peak_growth_MB"] = peakGrowthKb / 1024.0;
  }
  // Only complete rounds count: two rounds of 10 MiB report 20 MiB.
  state.SetBytesProcessed(static_cast<int64_t>(size) * rounds);
}

// A fixed two rounds per size, since each round sends the whole file twice.
BENCHMARK(BM_UploadJobZip)
    ->Arg(10)
    ->Arg(100)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
