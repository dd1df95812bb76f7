// Installing a program update: unpacking a 150 MB archive of 200 files into
// a prefix that holds the older files and swapping them in, next to
// `unzip -o -q` unpacking the same archive over a copy of the same prefix.
// Times are CPU seconds (ours: this process; unzip: the children waited
// for), ratio = ours / unzip (below 1: we are faster), and the same by wall
// clock (wall_ratio).
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <zip.h>

#include "ProcessTiming.h"
#include "core/UpdateInstall.h"

namespace {

constexpr int kFiles = 200;
constexpr qint64 kTotal = 150LL * 1024 * 1024;

// Program-like content: runs of repeated words among random bytes, so the
// archive compresses about as well as executables and libraries do.
QByteArray Content(int index, qint64 size) {
  QRandomGenerator gen(quint32(index + 1));
  QByteArray data;
  data.reserve(size);
  const QByteArray words = "merowin fax job recipient page header section symbol table ";
  while (data.size() < size) {
    if (gen.bounded(3) == 0) {
      QByteArray noise(256, Qt::Uninitialized);
      gen.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
      data += noise;
    } else {
      data += words.mid(gen.bounded(words.size() / 2), 24);
    }
  }
  data.truncate(size);
  return data;
}

QString FileName(int i) {
  return QStringLiteral("lib/merowin/part%1/file%2.so").arg(i % 10).arg(i);
}

bool WriteArchive(const QString &path) {
  int error = 0;
  zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!z) return false;
  std::vector<QByteArray> keep;
  keep.reserve(kFiles);
  for (int i = 0; i < kFiles; ++i) {
    keep.push_back(Content(i, kTotal / kFiles));
    zip_source_t *src =
        zip_source_buffer(z, keep.back().constData(), zip_uint64_t(keep.back().size()), 0);
    if (!src || zip_file_add(z, FileName(i).toUtf8().constData(), src, ZIP_FL_ENC_UTF_8) < 0) {
      zip_source_free(src);
      zip_discard(z);
      return false;
    }
  }
  return zip_close(z) == 0;
}

// A prefix holding an older version of every file.
bool FillPrefix(const QString &prefix) {
  QDir(prefix).removeRecursively();
  for (int i = 0; i < kFiles; ++i) {
    const QString path = prefix + u'/' + FileName(i);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write("older version");
  }
  return true;
}

void BM_UpdateVersusUnzip(benchmark::State &state) {
  if (QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty()) {
    state.SkipWithError("unzip missing");
    return;
  }
  // On the disk, not in /tmp's memory: both sides write real files.
  QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/bench-update-XXXXXX"));
  const QString archive = dir.path() + QStringLiteral("/update.zip");
  if (!WriteArchive(archive)) {
    state.SkipWithError("could not write the archive");
    return;
  }
  const QString ours = dir.path() + QStringLiteral("/ours");
  const QString theirs = dir.path() + QStringLiteral("/theirs");
  double oursCpu = 0, theirsCpu = 0, oursWall = 0, theirsWall = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bool ok = FillPrefix(ours) && FillPrefix(theirs);
    state.ResumeTiming();
    QElapsedTimer wall;
    wall.start();
    const double c1 = ProcessCpuSeconds();
    TUpdateInstallOptions o;
    o.Archive = archive;
    o.Prefix = ours;
    try {
      InstallUpdateArchive(o);
    } catch (const std::exception &) {
      ok = false;
    }
    oursCpu += ProcessCpuSeconds() - c1;
    oursWall += double(wall.nsecsElapsed()) * 1e-9;

    wall.restart();
    const double k1 = ChildrenCpuSeconds();
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-o"), QStringLiteral("-q"), archive,
                                          QStringLiteral("-d"), theirs});
    ok = ok && unzip.waitForFinished(-1) && unzip.exitCode() == 0;
    theirsCpu += ChildrenCpuSeconds() - k1;
    theirsWall += double(wall.nsecsElapsed()) * 1e-9;
    if (!ok) {
      state.SkipWithError("installing or unzip failed");
      return;
    }
  }
  const double n = double(state.iterations());
  state.counters["ours_s"] = oursCpu / n;
  state.counters["unzip_s"] = theirsCpu / n;
  state.counters["ratio"] = oursCpu / theirsCpu;
  state.counters["wall_ratio"] = oursWall / theirsWall;
  state.SetBytesProcessed(int64_t(state.iterations()) * kTotal);
}
BENCHMARK(BM_UpdateVersusUnzip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
