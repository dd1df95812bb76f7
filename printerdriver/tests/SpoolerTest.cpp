// The spooler functions over the printer store.
#include <fstream>
#include <thread>

#include "DriverTestSupport.h"

using namespace drivertest;

namespace {

// Gives a handle only when OpenPrinterW succeeds, else null, so callers test one value.
HANDLE Open(const std::u16string &name) {
  HANDLE h = nullptr;
  const std::u16string z = name + u'\0';
  return OpenPrinterW(z.c_str(), &h, nullptr) ? h : nullptr;
}

}  // namespace

// Refused: a missing queue, a path that climbs out of the folder, a leading dot, the empty name,
// and a queue file writable by all (0666).
TEST(Spooler, OnlyPlainQueueNamesOfASafeStoreOpen) {
  WriteQueue("Fax", {{"Port", "NUL:"}});
  WriteQueue("Open", {{"Port", "NUL:"}});
  chmod((ddi::PrinterStoreFolder() + "/Open.printer").c_str(), 0666);
  struct Case {
    const char16_t *name;
    bool opens;
  } cases[] = {{u"Fax", true},      {u"Missing", false}, {u"../printers/Fax", false},
               {u".hidden", false}, {u"", false},        {u"Open", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(ddi::ToUtf8(c.name));
    HANDLE h = Open(c.name);
    EXPECT_EQ(h != nullptr, c.opens);
    if (h) ClosePrinter(h);
  }
}

// Debug "0x7" is read as hex into a REG_DWORD of 7. Other values come back as REG_SZ.
TEST(Spooler, PrinterDataComeAsStringsAndTheDebugMask) {
  WriteQueue("Data", {{"CtrlDLL", "libprintcatch.so"}, {"Debug", "0x7"}});
  HANDLE h = Open(u"Data");
  ASSERT_NE(h, nullptr);
  DWORD type = 0, needed = 0, mask = 0;
  EXPECT_EQ(GetPrinterDataW(h, u"Debug", &type, reinterpret_cast<BYTE *>(&mask), 4, &needed),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(mask, 7u);
  char16_t text[64] = {};
  // A 4-byte buffer is too small. needed is 34 bytes: the 16 characters of libprintcatch.so plus
  // the terminator, 17 times 2.
  EXPECT_EQ(GetPrinterDataW(h, u"CtrlDLL", &type, reinterpret_cast<BYTE *>(text), 4, &needed),
            ERROR_MORE_DATA);
  EXPECT_EQ(needed, 34u);
  EXPECT_EQ(
      GetPrinterDataW(h, u"CtrlDLL", &type, reinterpret_cast<BYTE *>(text), sizeof text, &needed),
      ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(std::u16string(text), u"libprintcatch.so");
  // An unknown value name gives ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(GetPrinterDataW(h, u"Nothing", &type, nullptr, 0, &needed), ERROR_FILE_NOT_FOUND);
  ClosePrinter(h);
}

TEST(Spooler, DocumentPropertiesMergeTheCallersFields) {
  WriteQueue("Props", {{"Color", "1"}});
  HANDLE h = Open(u"Props");
  ASSERT_NE(h, nullptr);
  // With no buffers, the call returns the size a caller must provide.
  EXPECT_EQ(DocumentPropertiesW(nullptr, h, nullptr, nullptr, nullptr, 0), LONG(sizeof(DEVMODEW)));
  struct Case {
    const char *name;
    DWORD fields;
    SHORT paper, orientation, scale;
    SHORT width, length, orient, scaled;
  } cases[] = {
      {"nothing given", 0, 1, 2, 50, 2100, 2970, 1, 100},
      {"letter", DM_PAPERSIZE, 1, 2, 50, 2159, 2794, 1, 100},
      {"landscape at half", DM_ORIENTATION | DM_SCALE, 1, 2, 50, 2100, 2970, 2, 50},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DEVMODEW in{}, out{};
    in.dmSize = sizeof in;
    in.dmFields = c.fields;
    in.dmPaperSize = c.paper, in.dmOrientation = c.orientation, in.dmScale = c.scale;
    EXPECT_EQ(DocumentPropertiesW(nullptr, h, nullptr, &out, &in, DM_IN_BUFFER | DM_OUT_BUFFER), 1);
    EXPECT_EQ(out.dmPaperWidth, c.width);
    EXPECT_EQ(out.dmPaperLength, c.length);
    EXPECT_EQ(out.dmOrientation, c.orient);
    EXPECT_EQ(out.dmScale, c.scaled);
    // The resolution of 720 and colour 1 hold in every case, whatever the caller sends.
    EXPECT_EQ(out.dmPrintQuality, 720);
    EXPECT_EQ(out.dmYResolution, 720);
    EXPECT_EQ(out.dmColor, 1);
  }
  ClosePrinter(h);
}

TEST(Spooler, TheDriverInformationNamesTheDataFileBesideTheDriver) {
  WriteQueue("Driver", {});
  HANDLE h = Open(u"Driver");
  ASSERT_NE(h, nullptr);
  DWORD needed = 0;
  SetLastError(0);
  // The first call with no buffer fails with ERROR_INSUFFICIENT_BUFFER and reports the size. The
  // second call with that size succeeds.
  EXPECT_FALSE(GetPrinterDriverW(h, nullptr, 2, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(GetPrinterDriverW(h, nullptr, 2, buffer.data(), needed, &needed));
  const auto *info = reinterpret_cast<const DRIVER_INFO_2W *>(buffer.data());
  EXPECT_EQ(ddi::ToUtf8(info->pDataFile), ddi::LibraryFolder() + "/Fxp.INI");
  EXPECT_EQ(ddi::ToUtf8(info->pDriverPath), ddi::LibraryFolder() + "/libpagetrap.so");
  ClosePrinter(h);
}

TEST(Spooler, WritesToTheNullPortAreDiscarded) {
  WriteQueue("Null", {{"Port", "NUL:"}});
  WriteQueue("Kept", {{"Port", "TEST:"}});
  for (const char16_t *name : {u"Null", u"Kept"}) {
    HANDLE h = Open(name);
    ASSERT_NE(h, nullptr);
    DWORD written = 0;
    // Both ports report all 3 bytes written. Only the TEST: port keeps them, for ddi::WrittenBytes
    // to show.
    EXPECT_TRUE(WritePrinter(h, "abc", 3, &written));
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(ddi::WrittenBytes(h), std::u16string(name) == u"Null" ? "" : "abc");
    ClosePrinter(h);
  }
}

TEST(Spooler, MessagesComeFromASmallTable) {
  WCHAR buf[256];
  EXPECT_GT(
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_INVALID_DATA, 0, buf, 256, nullptr),
      0u);
  // A known code gives its sentence ending in CRLF. An unknown code, or a 5-character buffer too
  // short for the text, gives 0.
  EXPECT_EQ(std::u16string(buf), u"The data is invalid.\r\n");
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 99999, 0, buf, 256, nullptr), 0u);
  EXPECT_EQ(
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_INVALID_DATA, 0, buf, 5, nullptr),
      0u);
}

TEST(Spooler, MetafileHandlesHoldAPagesBytes) {
  pagetrap::MetaPage *page = pagetrap::NewMetaPage(SIZEL{10, 10}, SIZEL{1, 1});
  pagetrap::EofRecord(page);
  // A page holding only its end-of-file record is 128 bytes. The handle's bytes equal the page
  // buffer.
  HENHMETAFILE h = SetEnhMetaFileBits(page->used, page->buffer);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetEnhMetaFileBits(h, 0, nullptr), 128u);
  std::vector<BYTE> copy(128);
  EXPECT_EQ(GetEnhMetaFileBits(h, 128, copy.data()), 128u);
  EXPECT_EQ(std::memcmp(copy.data(), page->buffer, 128), 0);
  EXPECT_TRUE(DeleteEnhMetaFile(h));
  // A second delete of the same handle fails.
  EXPECT_FALSE(DeleteEnhMetaFile(h));
  const BYTE junk[100] = {};
  // 100 zero bytes are no metafile and give no handle.
  EXPECT_EQ(SetEnhMetaFileBits(100, junk), nullptr);
  pagetrap::FreeMetaPage(page);
}

TEST(Spooler, TheLastErrorBelongsToItsThread) {
  SetLastError(5);
  // A new thread starts at 0, and its 7 doesn't reach the main thread's 5.
  std::thread([] {
    EXPECT_EQ(GetLastError(), 0u);
    SetLastError(7);
  }).join();
  EXPECT_EQ(GetLastError(), 5u);
}
