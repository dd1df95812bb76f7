// This unit sees only libEMF's declarations (no Qt, none of ours).
#include "printplugin/tests/PageFixtures.h"

#include <cstdio>
#include <stdexcept>
#include <string>

// libEMF's header must come after the standard ones (it defines min, max).
#include <libEMF/emf.h>
#undef min
#undef max

namespace pctest {

// libEMF writes the metafile to a temporary FILE. It is then read back whole into memory, and the
// temporary file is closed.
std::vector<uint8_t> A4Page(int number, bool colour) {
  FILE *fp = std::tmpfile();
  if (!fp) throw std::runtime_error("tmpfile");
  // 21000 × 29700 hundredths of a millimetre is an A4 sheet, 210 × 297 mm.
  RECT frame{0, 0, 21000, 29700};  // 0.01 mm
  HDC dc = CreateEnhMetaFileWithFILEA(0, fp, &frame, "Merowin\0page\0");
  // Logical units of 0.1 mm onto libEMF's reference device (1024 x 768
  // pixels on 320 x 240 mm).
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowExtEx(dc, 2100, 2970, nullptr);
  // 21000 × 1024 / 32000 = 672 and 29700 × 768 / 24000 = 950 (integer division). So the 2100 ×
  // 2970 logical units cover 672 × 950 reference pixels.
  SetViewportExtEx(dc, 21000 * 1024 / 32000, 29700 * 768 / 24000, nullptr);

  HPEN pen = CreatePen(PS_SOLID, 8, RGB(0, 0, 0));
  SelectObject(dc, pen);
  SelectObject(dc, GetStockObject(NULL_BRUSH));
  // In 0.1 mm units, this frame leaves a 15 mm margin on the left, right and top.
  Rectangle(dc, 150, 150, 1950, 2820);

  static const char16_t face[] = u"Arial";
  // A height of 160 logical units is 16 mm.
  HFONT font = CreateFontW(160, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, ANSI_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                           DEFAULT_PITCH | FF_SWISS, reinterpret_cast<const WCHAR *>(face));
  SelectObject(dc, font);
  SetTextColor(dc, RGB(0, 0, 0));
  SetBkMode(dc, TRANSPARENT);
  const std::string text = "Seite " + std::to_string(number);
  TextOutA(dc, 300, 400, text.c_str(), int(text.size()));
  if (colour) {
    HBRUSH red = CreateSolidBrush(RGB(220, 20, 20));
    SelectObject(dc, red);
    Rectangle(dc, 300, 900, 1000, 1500);
    HBRUSH blue = CreateSolidBrush(RGB(20, 40, 200));
    SelectObject(dc, blue);
    Rectangle(dc, 1100, 900, 1800, 1500);
  }
  // Only the bytes already written to fp are used, so the handle is deleted at once.
  HENHMETAFILE emf = CloseEnhMetaFileWithFILE(dc);
  DeleteEnhMetaFile(emf);
  std::fflush(fp);
  std::fseek(fp, 0, SEEK_END);
  const long size = std::ftell(fp);
  // A failed ftell returns -1, which gives an empty vector.
  std::vector<uint8_t> bytes(size_t(size > 0 ? size : 0));
  std::fseek(fp, 0, SEEK_SET);
  const size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), fp);
  std::fclose(fp);
  // A short read throws rather than returning a truncated page.
  if (got != bytes.size()) throw std::runtime_error("read back");
  return bytes;
}

}  // namespace pctest
