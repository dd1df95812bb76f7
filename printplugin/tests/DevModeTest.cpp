// What the plug-in reads of the job's DEVMODEW.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/ddi/Ddi.h"
#include "printplugin/PluginLog.h"

using namespace printcatch;

namespace {

// Checks how ReadDevMode and FaxYResolution turn the raw bytes of a DEVMODEW into a fax line
// resolution, and how they read the colour mode and the device name. In the first test, every case
// expects one of 98, 196 or 392. Missing, zero or negative values fall back to 196. The second
// test checks that a device name filling all 32 units is read in full and stops there.
TEST(DevMode, FaxResolutions) {
  struct Case {
    const char *name;
    uint32_t fields;
    int quality, y;
    int expected;
  };
  // The ratio of y to quality picks the class, not the raw value: quality 1 with y 30000 still
  // gives 392, and quality 30000 with y 1 gives 98.
  const Case cases[] = {
      {"no DM_YRESOLUTION", DM_PRINTQUALITY, 200, 400, 196},
      {"fine: y = 2q", DM_PRINTQUALITY | DM_YRESOLUTION, 200, 400, 392},
      {"standard: y = q", DM_PRINTQUALITY | DM_YRESOLUTION, 200, 200, 196},
      {"y = q/2", DM_PRINTQUALITY | DM_YRESOLUTION, 200, 100, 98},
      {"q = 0", DM_PRINTQUALITY | DM_YRESOLUTION, 0, 200, 196},
      {"q < 0 (DMRES_HIGH)", DM_PRINTQUALITY | DM_YRESOLUTION, DMRES_HIGH, 200, 196},
      {"y < 0", DM_PRINTQUALITY | DM_YRESOLUTION, 200, -1, 196},
      {"far above", DM_PRINTQUALITY | DM_YRESOLUTION, 1, 30000, 392},
      {"far below", DM_PRINTQUALITY | DM_YRESOLUTION, 30000, 1, 98},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    DEVMODEW dm{};
    dm.dmFields = c.fields;
    // SHORT narrows the int: DMRES_HIGH stays negative, and 30000 still fits in a 16-bit field.
    dm.dmPrintQuality = SHORT(c.quality);
    dm.dmYResolution = SHORT(c.y);
    EXPECT_EQ(FaxYResolution(ReadDevMode(reinterpret_cast<const unsigned char *>(&dm))),
              c.expected);
  }
}

TEST(DevMode, MonochromeAndDeviceName) {
  DEVMODEW dm{};
  dm.dmColor = SHORT(DMCOLOR_MONOCHROME);
  const char16_t name[] = u"Fax";
  // sizeof takes in the terminating NUL, so 4 units (8 bytes) are copied.
  std::memcpy(dm.dmDeviceName, name, sizeof name);
  TDevModeFacts facts = ReadDevMode(reinterpret_cast<const unsigned char *>(&dm));
  EXPECT_TRUE(IsMonochrome(facts));
  EXPECT_EQ(facts.DeviceName, QStringLiteral("Fax"));

  // 32 units without NUL: all 32 and nothing of the following field.
  for (int i = 0; i < 32; ++i) dm.dmDeviceName[i] = char16_t(u'A' + i % 26);
  // dmSpecVersion follows dmDeviceName, so non-zero bytes here would show up in the name if the
  // read ran past unit 32.
  dm.dmSpecVersion = 0x4242;
  dm.dmColor = SHORT(DMCOLOR_COLOR);
  facts = ReadDevMode(reinterpret_cast<const unsigned char *>(&dm));
  // The units are 'A' + i % 26, so the first three give "ABC".
  EXPECT_EQ(facts.DeviceName.size(), 32);
  EXPECT_EQ(facts.DeviceName.left(3), QStringLiteral("ABC"));
  EXPECT_FALSE(IsMonochrome(facts));
}

}  // namespace
