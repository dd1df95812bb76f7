// Conversion of Windows-1252 texts, which every job parameter, recipient
// file and journal passes through.
#include <benchmark/benchmark.h>

#include "foundation/AnsiText.h"

static void BM_AnsiRoundTrip(benchmark::State &state) {
  QByteArray ansi;
  for (int i = 0; i < state.range(0); ++i) ansi.append(char(0x20 + (i * 7) % 0xE0));
  for (auto _ : state) {
    QString s = AnsiToString(ansi);
    QByteArray back = StringToAnsi(s);
    benchmark::DoNotOptimize(back);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AnsiRoundTrip)->Arg(1 << 10)->Arg(1 << 20);

BENCHMARK_MAIN();
