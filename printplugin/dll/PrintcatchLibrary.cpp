// Entry points of the print-job plug-in (libprintcatch.so): the twelve
// exports the printer driver binds by name (printcatch.map keeps every other
// symbol local). Strings are UTF-16 (the W exports) or UTF-8.
#include <cstdint>

#include "printplugin/Exports.h"

// extern "C" keeps the names unmangled for binding by name, and default visibility exports them
// even when other symbols are hidden.
#define PRINTCATCH_API extern "C" __attribute__((visibility("default")))

namespace api = printcatch::api;

// Each export only forwards to the api function of the same name. The W set takes UTF-16 strings
// and the other set 8-bit strings.
PRINTCATCH_API int32_t JobInfoW(void *h, uint32_t InfoType, intptr_t Info) {
  return api::JobInfoW(h, InfoType, Info);
}
// Unlike TextOutEx, no length is passed with the UTF-16 text.
PRINTCATCH_API int32_t TextOutW(void *h, const char16_t *Text, int32_t Row, int32_t Col,
                                int32_t Height, int32_t Width, const char16_t *FontInfo) {
  return api::TextOutW(h, Text, Row, Col, Height, Width, FontInfo);
}
PRINTCATCH_API int32_t SendPageW(void *h, void *hMetaFile) {
  return api::SendPageW(h, hMetaFile);
}
PRINTCATCH_API int32_t StartPageW(void *h) {
  return api::StartPageW(h);
}
PRINTCATCH_API int32_t EndDocW(void *h, uint32_t Aborted) {
  return api::EndDocW(h, Aborted);
}
// Returns the job handle that the other exports take as h. Of the two StartDoc exports, only this
// one takes a debug level.
PRINTCATCH_API void *StartDocW(const char16_t *DocName, int32_t DebugLevel) {
  return api::StartDocW(DocName, DebugLevel);
}
PRINTCATCH_API int32_t JobInfo(void *h, uint32_t InfoType, intptr_t Info) {
  return api::JobInfo(h, InfoType, Info);
}
PRINTCATCH_API int32_t TextOutEx(void *h, const char *Text, int32_t Len, int32_t Row, int32_t Col,
                                 int32_t Height, int32_t Width, const char *FontInfo) {
  return api::TextOutEx(h, Text, Len, Row, Col, Height, Width, FontInfo);
}
PRINTCATCH_API int32_t TransferPage(void *h, void *BmpStream, uint32_t Size) {
  return api::TransferPage(h, BmpStream, Size);
}
PRINTCATCH_API int32_t StartPage(void *h) {
  return api::StartPage(h);
}
PRINTCATCH_API int32_t EndDoc(void *h, uint32_t Aborted) {
  return api::EndDoc(h, Aborted);
}
// The 8-bit start takes no debug level. JobInfo can raise the level instead, as the tests do
// before any job.
PRINTCATCH_API void *StartDoc(const char *DocName) {
  return api::StartDoc(DocName);
}
