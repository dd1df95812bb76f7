// Building, saving and loading an e-mail with a 20 MB attachment and 50
// inline pictures, ours next to python3's email package doing the same in
// the same run. Reports ours_ms, python_ms (CPU time inside the interpreter,
// without its start) and ratio = ours / python (below 1: we are faster).
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <ctime>

#include "imaging/mail/MsgEdit.h"

namespace {

// The Python script hard-codes range(50), so it must stay equal to this value.
constexpr int kPictures = 50;
// 20 MiB is a multiple of 4, so fillRange fills every byte.
constexpr qsizetype kAttachmentBytes = 20 * 1024 * 1024;

// This is CPU time of the calling thread only, so waits on disk are not counted. It matches
// Python's process_time, which also counts CPU time only.
double ThreadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct TFixture {
  QTemporaryDir dir;
  QString html;
  QString attachment;
  TFixture() {
    // The fixed seed makes the attachment the same in every run.
    QRandomGenerator random(4711);
    QByteArray data(kAttachmentBytes, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
    attachment = dir.filePath(QStringLiteral("archive.bin"));
    QFile f(attachment);
    f.open(QIODevice::WriteOnly);
    f.write(data);
    f.close();
    html = QStringLiteral("<html><head><meta charset=\"utf-8\"></head><body><p>Grüße</p>");
    for (int i = 0; i < kPictures; ++i) {
      QImage image(120, 60, QImage::Format_RGB32);
      // Each picture gets its own hue, (i * 7) mod 360, for example 343 for i = 49.
      image.fill(QColor::fromHsv((i * 7) % 360, 200, 200));
      const QString name = QStringLiteral("pic%1.png").arg(i);
      image.save(dir.filePath(name), "PNG");
      html += QStringLiteral("<img src=\"%1\">").arg(name);
    }
    html += QStringLiteral("</body></html>");
  }
};

TFixture &Fixture() {
  static TFixture fixture;
  return fixture;
}

// The message is built, saved, freed and loaded back from the file. The loop stops at the first
// index for which MsgGetAttachment does not return kMsgOk, and the summed size is kept alive so
// the reload is not optimized away.
void Ours(const TFixture &fx) {
  TMsgMessage *m = MsgCreate();
  MsgSetFromAddress(m, QStringLiteral("versand@example.org"));
  MsgSetSubject(m, QStringLiteral("Angebot"));
  MsgSetBody(m, fx.html, fx.dir.path());
  MsgAddAttachment(m, fx.attachment);
  const QString eml = fx.dir.filePath(QStringLiteral("ours.eml"));
  MsgSaveToFile(m, eml);
  MsgFree(m);
  TMsgMessage *back = MsgCreate();
  MsgLoadFromFile(back, eml);
  TMsgPart *part = nullptr;
  qsizetype total = 0;
  for (int i = 0; MsgGetAttachment(back, i, part) == kMsgOk; ++i) total += part->Data.size();
  benchmark::DoNotOptimize(total);
  MsgFree(back);
}

// The script repeats the whole build, save and reload `runs` times and prints the CPU seconds
// used, measured after the imports.
const char *kPython = R"PY(
import sys, os, time, email, email.policy
from email.message import EmailMessage
folder, runs = sys.argv[1], int(sys.argv[2])
html = open(os.path.join(folder, 'page.html'), encoding='utf-8').read()
start = time.process_time()
for _ in range(runs):
    m = EmailMessage(policy=email.policy.SMTP)
    m['From'] = 'versand@example.org'
    m['Subject'] = 'Angebot'
    m.set_content('Grüße', charset='utf-8')
    m.add_alternative(html, subtype='html', charset='utf-8')
    for i in range(50):
        name = 'pic%d.png' % i
        with open(os.path.join(folder, name), 'rb') as f:
            m.add_attachment(f.read(), maintype='image', subtype='png', filename=name, cid='<%s>' % name,
                             disposition='inline')
    with open(os.path.join(folder, 'archive.bin'), 'rb') as f:
        m.add_attachment(f.read(), maintype='application', subtype='octet-stream', filename='archive.bin')
    with open(os.path.join(folder, 'python.eml'), 'wb') as f:
        f.write(m.as_bytes())
    with open(os.path.join(folder, 'python.eml'), 'rb') as f:
        back = email.message_from_binary_file(f, policy=email.policy.default)
    total = sum(len(p.get_content()) for p in back.iter_attachments())
print(time.process_time() - start)
)PY";

double PythonSeconds(const TFixture &fx, int runs) {
  QFile page(fx.dir.filePath(QStringLiteral("page.html")));
  page.open(QIODevice::WriteOnly);
  page.write(fx.html.toUtf8());
  page.close();
  QProcess py;
  py.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(kPython),
                                       fx.dir.path(), QString::number(runs)});
  // It waits without a timeout. A failed start or a nonzero exit returns -1, which makes the ratio
  // 0.
  if (!py.waitForFinished(-1) || py.exitCode() != 0) return -1;
  return py.readAllStandardOutput().trimmed().toDouble();
}

void BM_MailBuildSaveLoad(benchmark::State &state) {
  const TFixture &fx = Fixture();
  double ours = 0;
  for (auto _ : state) {
    const double t0 = ThreadCpuSeconds();
    Ours(fx);
    ours += ThreadCpuSeconds() - t0;
  }
  const double n = double(state.iterations());
  // Python runs once after the loop, for as many rounds as there were iterations, so both sides
  // divide by the same n. For example, 0.9 s over 3 iterations reports 300 ms.
  const double python = PythonSeconds(fx, int(state.iterations()));
  state.counters["ours_ms"] = ours * 1e3 / n;
  state.counters["python_ms"] = python * 1e3 / n;
  // The ratio is 0 when the Python time is -1 or 0, so no division by zero happens.
  state.counters["ratio"] = python > 0 ? ours / python : 0;
}
BENCHMARK(BM_MailBuildSaveLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
