#pragma once
// The entry points of a control library as the driver calls them (the
// print-job plug-in exports them under these names). Integers are 32 bits,
// handles and pointers pointer-sized; W texts are zero-terminated UTF-16,
// the 8-bit texts of the fallback forms zero-terminated UTF-8.
#include <cstdint>

#include "platform/ddi/Ddi.h"

extern "C" {
using PFN_StartDocW = void *(*)(const char16_t *name, int32_t debugLevel);
using PFN_EndDocW = int32_t (*)(void *job, int32_t aborted);
using PFN_StartPageW = int32_t (*)(void *job);
using PFN_SendPageW = int32_t (*)(void *job, HENHMETAFILE page);
using PFN_TextOutW = int32_t (*)(void *job, const char16_t *text, int32_t row, int32_t col,
                                 int32_t height, int32_t width, const char16_t *fontInfo);
using PFN_JobInfoW = int32_t (*)(void *job, uint32_t type, intptr_t info);

using PFN_StartDoc32 = void *(*)(const char *name, int32_t debugLevel);
using PFN_EndDoc32 = int32_t (*)(void *job, int32_t aborted, const char *unused);
using PFN_StartPage32 = int32_t (*)(void *job);
using PFN_TransferPage32 = int32_t (*)(void *job, HENHMETAFILE page, uint32_t unused);
using PFN_TextOutEx32 = int32_t (*)(void *job, const char *text, int32_t bytes, int32_t row,
                                    int32_t col, int32_t height, int32_t width,
                                    const char *fontInfo);
using PFN_JobInfo32 = int32_t (*)(void *job, uint32_t type, intptr_t info);
}
