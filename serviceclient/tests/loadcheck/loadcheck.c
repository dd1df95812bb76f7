/* Loads the client library by the path given and resolves its 40 exports by
 * name, the way the program binds them; then makes one session, asks a
 * result that needs no server and ends the session. Prints "resolved 40". */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "serviceclient/dll/QZCSoap.h"

typedef void *(*CreateFn)(void);
typedef void (*DestroyFn)(void *);
typedef int32_t (*PopupFn)(void *, char *, int32_t, char *, int32_t, int32_t *);

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: loadcheck /path/to/libqzcsoap.so\n");
    return 2;
  }
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  int resolved = 0;
  for (size_t i = 0; i < QZCSOAP_EXPORT_COUNT; ++i) {
    if (dlsym(lib, QZCSoapExportNames[i]))
      ++resolved;
    else
      fprintf(stderr, "missing: %s\n", QZCSoapExportNames[i]);
  }
  CreateFn create = (CreateFn)dlsym(lib, "CreateQZClient");
  DestroyFn destroy = (DestroyFn)dlsym(lib, "DestroyQZClient");
  PopupFn popup = (PopupFn)dlsym(lib, "QZGetPopupNews");
  if (create && destroy && popup) {
    void *h = create();
    char news[8] = "x", link[8] = "x";
    int32_t duration = 0;
    if (!h || popup(h, news, 7, link, 7, &duration) != 0 || news[0] || link[0] || duration != -1) {
      fprintf(stderr, "session calls failed\n");
      return 1;
    }
    destroy(h);
  }
  printf("resolved %d\n", resolved);
  dlclose(lib);
  return resolved == QZCSOAP_EXPORT_COUNT ? 0 : 1;
}
