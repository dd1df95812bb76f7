#pragma once
// The plug-in's twelve exports as plain functions; dll/ exports them under
// their own names. Handles are job objects; nil means no job. No exception
// leaves them.
#include <cstdint>

namespace printcatch::api {

using THandle = void *;

int32_t JobInfoW(THandle h, uint32_t InfoType, intptr_t Info);
int32_t TextOutW(THandle h, const char16_t *Text, int32_t Row, int32_t Col, int32_t Height,
                 int32_t Width, const char16_t *FontInfo);
int32_t SendPageW(THandle h, void *hMetaFile);
int32_t StartPageW(THandle h);
int32_t EndDocW(THandle h, uint32_t Aborted);
THandle StartDocW(const char16_t *DocName, int32_t DebugLevel);
int32_t JobInfo(THandle h, uint32_t InfoType, intptr_t Info);
int32_t TextOutEx(THandle h, const char *Text, int32_t Len, int32_t Row, int32_t Col,
                  int32_t Height, int32_t Width, const char *FontInfo);
int32_t TransferPage(THandle h, void *BmpStream, uint32_t Size);
int32_t StartPage(THandle h);
int32_t EndDoc(THandle h, uint32_t Aborted);
THandle StartDoc(const char *DocName);

}  // namespace printcatch::api
