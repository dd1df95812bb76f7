// A stand-in for libsane.so.1 whose device listing takes descriptors that
// nothing gives back, as libusb's do under the backends of a real SANE
// (an event and a timer descriptor per backend): each sane_get_devices
// takes 16 more, sane_exit returns none. It knows no device.
#include <sane/sane.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>

extern "C" {

SANE_Status sane_init(SANE_Int *version, SANE_Auth_Callback) {
  if (version) *version = SANE_VERSION_CODE(1, 0, 0);
  return SANE_STATUS_GOOD;
}

void sane_exit() {}

SANE_Status sane_get_devices(const SANE_Device ***list, SANE_Bool) {
  static const SANE_Device *none[] = {nullptr};
  for (int backend = 0; backend < 8; ++backend) {
    eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  }
  *list = none;
  return SANE_STATUS_GOOD;
}

SANE_Status sane_open(SANE_String_Const, SANE_Handle *) {
  return SANE_STATUS_INVAL;
}
void sane_close(SANE_Handle) {}
const SANE_Option_Descriptor *sane_get_option_descriptor(SANE_Handle, SANE_Int) {
  return nullptr;
}
SANE_Status sane_control_option(SANE_Handle, SANE_Int, SANE_Action, void *, SANE_Int *) {
  return SANE_STATUS_UNSUPPORTED;
}
SANE_Status sane_get_parameters(SANE_Handle, SANE_Parameters *) {
  return SANE_STATUS_UNSUPPORTED;
}
SANE_Status sane_start(SANE_Handle) {
  return SANE_STATUS_UNSUPPORTED;
}
SANE_Status sane_read(SANE_Handle, SANE_Byte *, SANE_Int, SANE_Int *length) {
  if (length) *length = 0;
  return SANE_STATUS_UNSUPPORTED;
}
void sane_cancel(SANE_Handle) {}

}  // extern "C"
