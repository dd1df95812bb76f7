// Entry points of the printer graphics driver (libpagetrap.so). The driver
// entry and its function table are added here together with the device object
// they drive; until then the library exports nothing.
