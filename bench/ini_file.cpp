// Reading and writing one key of a settings file the size of a full client
// file: every property read parses the file, every write replaces it.
// Beside them the user's login name, which every path into the user's data
// folder needs: the user database (files here, a directory server such as
// LDAP or SSSD on many office desktops) is asked only once per process.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include "foundation/ini/IniFile.h"
#include "platform/SystemInfo.h"

namespace {

QString MakeFile(const QTemporaryDir &dir, int keys) {
  const QString name = dir.path() + QStringLiteral("/Bench.ini");
  TIniFile ini(name);
  ini.Modify([keys](TIniDocument &doc) {
    for (int i = 0; i < keys; ++i)
      doc.SetValue(QStringLiteral("Section%1").arg(i % 12), QStringLiteral("Key%1").arg(i),
                   QStringLiteral("value number %1").arg(i));
  });
  return name;
}

void BM_IniReadString(benchmark::State &state) {
  QTemporaryDir dir;
  TIniFile ini(MakeFile(dir, int(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(ini.ReadString("Section11", "Key11", ""));
}
BENCHMARK(BM_IniReadString)->Arg(50)->Arg(200);

void BM_IniWriteString(benchmark::State &state) {
  QTemporaryDir dir;
  TIniFile ini(MakeFile(dir, int(state.range(0))));
  int n = 0;
  for (auto _ : state) ini.WriteString("Section3", "Key3", QString::number(++n));
}
BENCHMARK(BM_IniWriteString)->Arg(50)->Arg(200);

void BM_EffectiveUserName(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::EffectiveUserName());
}
BENCHMARK(BM_EffectiveUserName);

}  // namespace

BENCHMARK_MAIN();
