#pragma once
// Drives the real libpagetrap.so through our spooler layer as a printing
// system would: a printer queue in the test's own store, the enable
// sequence, pages opened and closed through the page geometry, and the
// recorded records read back without Qt.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "imaging/emf/EmfRecordTypes.h"
#include "platform/ddi/SpoolHost.h"
#include "printerdriver/Pagetrap.h"

namespace drivertest {

inline std::string StoreFolder() {
  return ddi::PrinterStoreFolder();
}

// Writes <store>/<name>.printer with the given Key=Value lines.
inline void WriteQueue(const std::string &name, const std::map<std::string, std::string> &values) {
  const std::string folder = StoreFolder();
  std::string cmd;
  ::mkdir((folder.substr(0, folder.rfind('/'))).c_str(), 0755);
  ::mkdir(folder.c_str(), 0755);
  const std::string path = folder + "/" + name + ".printer";
  std::ofstream out(path, std::ios::trunc);
  for (const auto &[k, v] : values) out << k << "=" << v << "\n";
  out.close();
  ::chmod(path.c_str(), 0644);
}

inline DEVMODEW DevMode(SHORT orientation = 1, SHORT color = 2) {
  DEVMODEW dm{};
  dm.dmSize = sizeof dm;
  dm.dmSpecVersion = 0x401;
  dm.dmFields = DM_ORIENTATION | DM_COLOR;
  dm.dmOrientation = orientation;
  dm.dmColor = color;
  return dm;
}

struct Record {
  uint32_t type = 0;
  std::string bytes;
  uint32_t U32(size_t off) const {
    uint32_t v = 0;
    if (off + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + off, 4);
    return v;
  }
  int32_t I32(size_t off) const { return int32_t(U32(off)); }
  float F32(size_t off) const {
    float f = 0;
    if (off + 4 <= bytes.size()) std::memcpy(&f, bytes.data() + off, 4);
    return f;
  }
};

// Records of a page; fails the test on a size that leaves the page.
inline std::vector<Record> Records(const std::string &page) {
  std::vector<Record> out;
  size_t pos = 0;
  while (pos + 8 <= page.size()) {
    uint32_t type, size;
    std::memcpy(&type, page.data() + pos, 4);
    std::memcpy(&size, page.data() + pos + 4, 4);
    if (size < 8 || size % 4 || pos + size > page.size()) {
      ADD_FAILURE() << "broken record at " << pos;
      break;
    }
    out.push_back(Record{type, page.substr(pos, size)});
    pos += size;
  }
  EXPECT_EQ(pos, page.size());
  return out;
}

inline std::vector<uint32_t> Types(const std::vector<Record> &records) {
  std::vector<uint32_t> t;
  for (const Record &r : records) t.push_back(r.type);
  return t;
}

// Types between the header and EOF (and the landscape transform).
inline std::vector<uint32_t> Body(const std::string &page) {
  std::vector<uint32_t> t = Types(Records(page));
  if (!t.empty() && t.front() == emf::EMR_HEADER) t.erase(t.begin());
  if (!t.empty() && t.front() == emf::EMR_SETWORLDTRANSFORM) t.erase(t.begin());
  if (!t.empty() && t.back() == emf::EMR_EOF) t.pop_back();
  return t;
}

inline size_t Count(const std::vector<uint32_t> &types, uint32_t type) {
  size_t n = 0;
  for (uint32_t t : types) n += t == type;
  return n;
}

// A loaded and enabled driver for one queue.
class DriverFixture : public ::testing::Test {
 protected:
  void SetUp() override { Start({}); }

  void Start(std::map<std::string, std::string> values, const DEVMODEW *dm = nullptr) {
    host_.Unload();
    lines_.clear();
    if (!values.count("Port")) values["Port"] = "TEST:";
    WriteQueue("Fax", values);
    ddi::SetDebugOutput(
        [this](const std::u16string &line) { lines_.push_back(ddi::ToUtf8(line)); });
    std::string error;
    ASSERT_TRUE(host_.LoadDriver("pagetrap", &error)) << error;
    DEVMODEW def = DevMode();
    ASSERT_TRUE(host_.Enable(u"Fax", dm ? dm : &def));
  }
  void TearDown() override {
    host_.Unload();
    ddi::SetDebugOutput(nullptr);
  }

  pagetrap::devobj *Dev() const { return reinterpret_cast<pagetrap::devobj *>(host_.pdev()); }
  void OpenPage() { ASSERT_TRUE(pagetrap::StartPageGeometry(Dev())); }
  std::string ClosePage() {
    std::string bytes;
    EXPECT_TRUE(pagetrap::FinishPage(Dev(), [&](std::string_view b) { bytes.assign(b); }));
    return bytes;
  }
  LONG Width() const { return host_.surface()->sizlBitmap.cx; }
  LONG Height() const { return host_.surface()->sizlBitmap.cy; }

  ddi::SpoolHost host_;
  std::vector<std::string> lines_;
};

}  // namespace drivertest
