// Entry points of the SOAP client library (libqzcsoap.so). The library's
// exports are added here together with the session they drive; until then
// the library exports nothing, so no caller can bind to it by mistake.
