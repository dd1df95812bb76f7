#pragma once
// The SANE library, bound at run time: a machine without libsane.so.1 still
// runs the program, only without scanning. The scanner layer talks to SANE
// through these entries and nothing else.
#include <sane/sane.h>

#include <QString>

struct TSaneApi {
  SANE_Status (*init)(SANE_Int *version, SANE_Auth_Callback authorize);
  void (*exit)();
  SANE_Status (*get_devices)(const SANE_Device ***list, SANE_Bool localOnly);
  SANE_Status (*open)(SANE_String_Const name, SANE_Handle *handle);
  void (*close)(SANE_Handle handle);
  const SANE_Option_Descriptor *(*get_option_descriptor)(SANE_Handle handle, SANE_Int option);
  SANE_Status (*control_option)(SANE_Handle handle, SANE_Int option, SANE_Action action,
                                void *value, SANE_Int *info);
  SANE_Status (*get_parameters)(SANE_Handle handle, SANE_Parameters *params);
  SANE_Status (*start)(SANE_Handle handle);
  SANE_Status (*read)(SANE_Handle handle, SANE_Byte *data, SANE_Int maxLength, SANE_Int *length);
  void (*cancel)(SANE_Handle handle);
};

// The file dlopen is given; tests point it at a name that does not exist to
// stand for a machine without SANE.
extern QString SaneLibraryFile;

// The bound entries, or nullptr when the library or one of its entries is
// missing. The library stays loaded for the life of the process: backends
// it loaded may have left threads and handlers behind.
const TSaneApi *LoadSaneApi();
