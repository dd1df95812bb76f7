// Entry points of the printer graphics driver (libpagetrap.so): the three
// functions a printing system finds by name. Everything else reaches the
// engine through the DDI table. The version script exports these three only.
#include <dlfcn.h>

#include "printerdriver/Pagetrap.h"

namespace {

// What DllMain does on process attach: keep the module and its name.
__attribute__((constructor)) void PagetrapAttach() {
  Dl_info info{};
  dladdr(reinterpret_cast<void *>(&PagetrapAttach), &info);
  pagetrap::OnLoad(info.dli_fbase);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) BOOL DrvQueryDriverInfo(DWORD dwMode,
                                                                          PVOID pBuffer,
                                                                          DWORD cbBuf,
                                                                          DWORD *pcbNeeded) {
  return pagetrap::QueryDriverInfo(dwMode, pBuffer, cbBuf, pcbNeeded);
}

extern "C" __attribute__((visibility("default"))) BOOL DrvEnableDriver(ULONG iEngineVersion,
                                                                       ULONG cj,
                                                                       DRVENABLEDATA *pded) {
  return pagetrap::EnableDriver(iEngineVersion, cj, pded);
}

extern "C" __attribute__((visibility("default"))) void DrvDisableDriver() {
  pagetrap::DisableDriver();
}
