// Entry points of the print-job plug-in (libprintcatch.so). The exports are
// added here together with the print job object they drive; until then the
// library exports nothing, so no driver can bind to it by mistake.
