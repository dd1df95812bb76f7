/*
 * Binds the SANE entry points from a shared library at run time and keeps one table of them for
 * the process. The table is built at most once per library file name, under a lock; a failed or
 * partial binding yields nullptr.
 */
#include "imaging/scanner/SaneApi.h"

#include <dlfcn.h>

#include <mutex>

#include "foundation/Logging.h"

// Read on each call, so changing it makes the next call bind afresh.
QString SaneLibraryFile = QStringLiteral("libsane.so.1");

namespace {

// Casts the symbol to the entry's pointer type; false when the library lacks that name.
template <typename F>
bool Bind(void *library, const char *name, F &entry) {
  entry = reinterpret_cast<F>(dlsym(library, name));
  return entry != nullptr;
}

}  // namespace

const TSaneApi *LoadSaneApi() {
  static std::mutex lock;
  static QString boundFile;
  static TSaneApi api;
  static bool bound = false;
  std::lock_guard guard(lock);
  // Rebinding also overwrites the table that earlier returned pointers still point to.
  if (bound && boundFile == SaneLibraryFile) return &api;
  // Cleared first, so a failed load under a new name keeps failing rather than handing back the
  // old binding.
  bound = false;
  // SANE is a system library, so the loader's search path finds it; it is
  // not one of ours (those are loaded by absolute path).
  void *library =
      dlopen(SaneLibraryFile.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!library) return nullptr;
  TSaneApi found{};
  // The chain stops at the first missing entry, and the half-filled table is thrown away.
  const bool all =
      Bind(library, "sane_init", found.init) && Bind(library, "sane_exit", found.exit) &&
      Bind(library, "sane_get_devices", found.get_devices) &&
      Bind(library, "sane_open", found.open) && Bind(library, "sane_close", found.close) &&
      Bind(library, "sane_get_option_descriptor", found.get_option_descriptor) &&
      Bind(library, "sane_control_option", found.control_option) &&
      Bind(library, "sane_get_parameters", found.get_parameters) &&
      Bind(library, "sane_start", found.start) && Bind(library, "sane_read", found.read) &&
      Bind(library, "sane_cancel", found.cancel);
  if (!all) {
    dlclose(library);
    return nullptr;
  }
  api = found;
  boundFile = SaneLibraryFile;
  bound = true;
  return &api;
}
