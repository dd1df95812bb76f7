// The server variant of the control side.
#include "printerdriver/DocCtrl.h"
#include "printerdriver/Pagetrap.h"

namespace pagetrap {

ControlSide *InitEXEInterface(const std::u16string &name) {
  DbgTrace("InitEXEInterface", "load %s", ControlText(name).c_str());
  return nullptr;
}

}  // namespace pagetrap
