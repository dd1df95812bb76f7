// Local/UTC conversion of job times, done for every job row the server
// reports.
#include <benchmark/benchmark.h>

#include <time.h>

#include "foundation/DateTimeText.h"

static void BM_LocalToUTCStr(benchmark::State &state) {
  qputenv("TZ", "Europe/Berlin");
  tzset();
  const QDateTime local(QDate(2024, 7, 15), QTime(12, 0), Qt::LocalTime);
  for (auto _ : state) benchmark::DoNotOptimize(LocalToUTCStr(local));
}
BENCHMARK(BM_LocalToUTCStr);

static void BM_UTCStrToLocal(benchmark::State &state) {
  qputenv("TZ", "Europe/Berlin");
  tzset();
  const QString text = QStringLiteral("2024-07-15 10:00:00");
  for (auto _ : state) benchmark::DoNotOptimize(UTCStrToLocal(text));
}
BENCHMARK(BM_UTCStrToLocal);

BENCHMARK_MAIN();
