/* Compiled (never run) with the MinGW-w64 cross compiler against its public
 * Windows headers: every size, offset and constant that our own DDI header
 * asserts must hold for the Windows declarations too.
 *   x86_64-w64-mingw32-gcc -fsyntax-only -I<source root> ddi_probe.c
 */
#include <stddef.h>
#include <windows.h>
#include <winddi.h>
#include <winspool.h>

#define DDI_SIZE(type, bytes) _Static_assert(sizeof(type) == (bytes), #type " size");
#define DDI_OFFSET(type, field, bytes) \
  _Static_assert(offsetof(type, field) == (bytes), #type "." #field " offset");
#define DDI_CONST(name, value) _Static_assert((name) == (value), #name " value");
#include "platform/ddi/DdiLayout.inc"
