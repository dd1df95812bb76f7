// The one unit that speaks to the spooler layer: its handle types clash with
// the imaging ones, so they stay here.
#include <QString>

#include <cstring>
#include <new>
#include <vector>

#include "foundation/SystemTools.h"
#include "platform/ddi/Ddi.h"
#include "printplugin/PluginLog.h"
#include "printplugin/TokenFilter.h"

namespace printcatch {

// Copies the enhanced metafile out of the spooler handle. On failure (size query, allocation or
// copy) it returns false and puts the system error code in error.
bool CopySpoolerMetafile(void *handle, QByteArray &bytes, uint32_t &error) {
  const auto h = static_cast<HENHMETAFILE>(handle);
  // A null buffer asks only for the size in bytes, and zero means there is nothing to copy.
  const UINT size = GetEnhMetaFileBits(h, 0, nullptr);
  if (size == 0) {
    error = GetLastError();
    return false;
  }
  try {
    // A failed allocation is reported as a system error instead of an exception escaping to the
    // driver.
    bytes.resize(qsizetype(size));
  } catch (const std::bad_alloc &) {
    error = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  // The page stays with the document to its end.
  MapAtOnce(bytes.data(), size);
  // The copy must return exactly the queried size; anything else counts as failure.
  if (GetEnhMetaFileBits(h, size, reinterpret_cast<BYTE *>(bytes.data())) != size) {
    error = GetLastError();
    return false;
  }
  return true;
}

QString SystemErrorText(uint32_t error) {
  char16_t buffer[512] = {};
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, error, 0, buffer,
                                 DWORD(std::size(buffer)), nullptr);
  // When the system has no text for the code, the number itself is shown, e.g. "System error
  // 1234".
  if (n == 0) return QStringLiteral("System error %1").arg(error);
  // trimmed drops the line break that system message texts end with.
  return QString::fromUtf16(buffer, n).trimmed();
}

uint32_t LastSystemError() {
  return GetLastError();
}

}  // namespace printcatch

namespace printcatch {

TDevModeFacts ReadDevMode(const unsigned char *devMode) {
  DEVMODEW dm;
  // Exactly one DEVMODEW is read, which the static_assert below ties to kDevModeSize.
  std::memcpy(&dm, devMode, sizeof dm);
  TDevModeFacts facts;
  size_t n = 0;
  while (n < std::size(dm.dmDeviceName) && dm.dmDeviceName[n] != 0) ++n;
  facts.DeviceName = QString::fromUtf16(dm.dmDeviceName, qsizetype(n));
  facts.Fields = dm.dmFields;
  facts.PrintQuality = dm.dmPrintQuality;
  facts.Color = dm.dmColor;
  facts.YResolution = dm.dmYResolution;
  return facts;
}

int FaxYResolution(const TDevModeFacts &dm) {
  // Falls back to 196 unless the Y resolution field is flagged and both quality and Y resolution
  // are positive.
  if (!(dm.Fields & DM_YRESOLUTION) || dm.PrintQuality <= 0 || dm.YResolution <= 0) return 196;
  // Scales 196 by Y over quality, then clamps to 98..392. E.g. quality 200 and Y 100 give 98, and
  // quality 100 and Y 300 give 588, which clamps to 392.
  const int y = MulDivRound(196, dm.YResolution, dm.PrintQuality);
  return y < 98 ? 98 : (y > 392 ? 392 : y);
}

bool IsMonochrome(const TDevModeFacts &dm) {
  return dm.Color == int(DMCOLOR_MONOCHROME);
}

static_assert(sizeof(DEVMODEW) == kDevModeSize);

}  // namespace printcatch
