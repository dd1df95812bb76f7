// The page recorder: header, geometry, growth and the object table.
#include "DriverTestSupport.h"

using namespace drivertest;
using namespace pagetrap;

namespace {

// A blank A4 portrait page at 720 dpi, byte for byte.
const uint32_t kBlankPage[] = {
    1, 108, 0,    0,    5953, 8419, 0, 0, 21000, 29700,  0x464D4520, 0x10000, 128, 2, 256, 0,
    0, 0,   5953, 8419, 210,  297,  0, 0, 0,     210000, 297000,     14,      20,  0, 0,   20,
};

}  // namespace

// A blank page is just the 108-byte header, whose size is its second word, plus the 20-byte EOF
// record: 128 bytes in all.
TEST_F(DriverFixture, ABlankPageIsTheHeaderAndEndOnly) {
  OpenPage();
  const std::string page = ClosePage();
  ASSERT_EQ(page.size(), 128u);
  ASSERT_EQ(sizeof kBlankPage, 128u);
  EXPECT_EQ(std::memcmp(page.data(), kBlankPage, 128), 0);
}

// Landscape swaps the device and millimetre sizes in the header and adds a world transform after
// it. With {0, -1, 1, 0, 0, 5953}, a point (x, y) maps to (y, 5953 − x), so (0, 0) lands at (0,
// 5953).
TEST_F(DriverFixture, LandscapeSwapsTheSizesAndTurnsTheSurface) {
  DEVMODEW dm = DevMode(2);
  Start({}, &dm);
  OpenPage();
  const std::vector<Record> r = Records(ClosePage());
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].I32(72), 8419);  // szlDevice
  EXPECT_EQ(r[0].I32(76), 5953);
  EXPECT_EQ(r[0].I32(80), 297);
  EXPECT_EQ(r[0].I32(84), 210);
  // Offset 36 is the frame bottom, now the 210 mm width as 21000, and offset 100 holds the
  // matching 297000.
  EXPECT_EQ(r[0].I32(36), 21000);  // rclFrame bottom
  EXPECT_EQ(r[0].I32(100), 297000);
  ASSERT_EQ(r[1].type, emf::EMR_SETWORLDTRANSFORM);
  const float expected[6] = {0, -1, 1, 0, 0, 5953};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(r[1].F32(8 + 4 * i), expected[i]) << i;
}

TEST(MetaPageRecorder, GrowsByABigRecordsOwnSizeThenGeometrically) {
  MetaPage *page = NewMetaPage(SIZEL{100, 100}, SIZEL{10, 10});
  ASSERT_NE(page, nullptr);
  // The buffer starts at 64000 bytes. A 100000-byte record does not fit, so the buffer grows by
  // that record's size to 164000.
  EXPECT_EQ(page->capacity, 64000u);
  std::vector<uint32_t> big(100000 / 4, 0);
  big[0] = emf::EMR_GDICOMMENT;
  big[1] = 100000;
  AppendRecord(page, big.data());
  EXPECT_EQ(page->capacity, 164000u);
  // Small records from here on double the buffer rather than add 64,000.
  uint32_t small[3] = {emf::EMR_SETBKMODE, 12, 1};
  const uint32_t before = page->capacity;
  while (page->capacity == before) AppendRecord(page, small);
  // The next time the buffer fills, 12-byte records double it from 164000 to 328000.
  EXPECT_EQ(page->capacity, 2 * before);
  uint32_t bytes, records;
  // Header offsets 48 and 52 hold the total byte count and the record count, which must follow
  // each append.
  std::memcpy(&bytes, page->buffer + 48, 4);
  std::memcpy(&records, page->buffer + 52, 4);
  EXPECT_EQ(bytes, page->used);
  EXPECT_GT(records, 2u);
  FreeMetaPage(page);
}

// Object slots start at 1. Selecting a new brush returns the stock white brush it replaces, and
// selecting that back returns the brush. Pens keep their own current object, the stock black pen.
TEST(MetaPageRecorder, SelectionSwapsPerKind) {
  MetaPage *page = NewMetaPage(SIZEL{100, 100}, SIZEL{10, 10});
  const uint32_t brush = CreateBrushRecord(page, 0x123456);
  EXPECT_EQ(brush, 1u);
  EXPECT_EQ(SelectObjectRecord(page, brush), kStockWhiteBrush);
  EXPECT_EQ(SelectObjectRecord(page, kStockWhiteBrush), brush);
  const uint32_t pen = CreatePenRecord(page, 1, 0);
  EXPECT_EQ(pen, 2u);
  EXPECT_EQ(SelectObjectRecord(page, pen), kStockBlackPen);
  DeleteObjectRecord(page, brush);
  // Slot 1, freed by the delete, is the lowest free slot and is handed out again. Selecting slot
  // 77, which was never created, throws.
  EXPECT_EQ(CreateBrushRecord(page, 0), 1u);  // the lowest free slot again
  EXPECT_THROW(SelectObjectRecord(page, 77), ERecordError);
  FreeMetaPage(page);
}

TEST(MetaPageRecorder, AFullObjectTableFailsTheCreation) {
  MetaPage *page = NewMetaPage(SIZEL{100, 100}, SIZEL{10, 10});
  // Slots 1 to 255 fill the table, and a 256th object of any kind throws.
  for (int i = 1; i < 256; ++i) ASSERT_EQ(CreateBrushRecord(page, 0), uint32_t(i));
  const uint32_t used = page->used;
  EXPECT_THROW(CreateBrushRecord(page, 0), ERecordError);
  EXPECT_THROW(CreatePenRecord(page, 1, 0), ERecordError);
  // A failed creation leaves used unchanged, so no partial record stays in the page.
  EXPECT_EQ(page->used, used);  // nothing half written
  FreeMetaPage(page);
}

// Each writer must add exactly its record's size, with the type in the record's first word. For
// example, POLYBEZIERTO is 8 + 16 for bounds + 4 for the count + 3 × 8 for points = 52, and
// RECTANGLE is 8 + 16 = 24.
TEST_F(DriverFixture, EveryRecordHasItsFixedSize) {
  OpenPage();
  MetaPage *page = Dev()->page;
  struct Case {
    const char *name;
    std::function<void()> write;
    uint32_t type, size;
  } cases[] = {
      {"SAVEDC", [&] { SimpleRecord(page, emf::EMR_SAVEDC); }, emf::EMR_SAVEDC, 8},
      {"RESTOREDC", [&] { RestoreDcRecord(page); }, emf::EMR_RESTOREDC, 12},
      {"CREATEPEN", [&] { CreatePenRecord(page, 3, 0xFF); }, emf::EMR_CREATEPEN, 28},
      {"CREATEBRUSH", [&] { CreateBrushRecord(page, 0xFF); }, emf::EMR_CREATEBRUSHINDIRECT, 24},
      {"EXTCREATEPEN 2",
       [&] {
         uint32_t e[2] = {3, 1};
         ExtCreatePenRecord(page, 7, 0, 0, e, 2);
       },
       emf::EMR_EXTCREATEPEN, 64},
      {"FONT", [&] { CreateFontRecord(page, LOGFONTW{}); }, emf::EMR_EXTCREATEFONTINDIRECTW, 332},
      {"MOVETOEX", [&] { PointRecord(page, emf::EMR_MOVETOEX, 1, 2); }, emf::EMR_MOVETOEX, 16},
      {"POLYBEZIERTO",
       [&] {
         POINTL p[3] = {};
         PolyBezierToRecord(page, p);
       },
       emf::EMR_POLYBEZIERTO, 52},
      {"FILLPATH", [&] { BoundsRecord(page, emf::EMR_FILLPATH); }, emf::EMR_FILLPATH, 24},
      {"SELECTCLIPPATH", [&] { SelectClipPathRecord(page); }, emf::EMR_SELECTCLIPPATH, 12},
      {"RECTANGLE",
       [&] {
         RectangleRecord(page, RECTL{1, 2, 3, 4});
       },
       emf::EMR_RECTANGLE, 24},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Measuring from used before each write checks every record on its own, while all cases share
    // one page.
    const uint32_t used = page->used;
    c.write();
    ASSERT_EQ(page->used - used, c.size);
    uint32_t type;
    std::memcpy(&type, page->buffer + used, 4);
    EXPECT_EQ(type, c.type);
  }
  ClosePage();
}
