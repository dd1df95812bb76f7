/* The probe checks none of the DirectDraw driver types; winddi.h only names
 * them, so opaque stand-ins do. */
#pragma once
typedef struct _DD_SURFACE_LOCAL DD_SURFACE_LOCAL, *PDD_SURFACE_LOCAL;
typedef struct _DD_DIRECTDRAW_GLOBAL DD_DIRECTDRAW_GLOBAL;
typedef struct { int unused; } DD_CALLBACKS, DD_SURFACECALLBACKS, DD_PALETTECALLBACKS, DD_HALINFO, VIDEOMEMORY;
