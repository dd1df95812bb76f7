#pragma once
// Fax pages for the PDF writer's tests and benchmark: an uncompressed
// bilevel TIFF written here, which libtiff's tiffcp codes as G3 or G4, and a
// reader of the strips of such a file. (Until the TIFF classes exist.)
#include <QByteArray>
#include <QtEndian>

#include <functional>
#include <vector>

namespace pdffax {

// An uncompressed bilevel TIFF, WhiteIsZero (1 bits are black), one strip.
inline QByteArray BilevelTiff(int w, int h, const std::function<bool(int, int)> &blackAt) {
  const int rowBytes = (w + 7) / 8;
  QByteArray pixels(qsizetype(rowBytes) * h, '\0');
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (blackAt(x, y))
        pixels[y * rowBytes + x / 8] = char(pixels[y * rowBytes + x / 8] | (0x80 >> (x % 8)));
  struct Entry {
    quint16 tag, type;
    quint32 count, value;
  };
  const quint32 dataOffset = 8;
  const quint32 ifdOffset = dataOffset + quint32(pixels.size());
  const Entry entries[] = {
      {256, 4, 1, quint32(w)}, {257, 4, 1, quint32(h)}, {258, 3, 1, 1},
      {259, 3, 1, 1},          {262, 3, 1, 0},          {273, 4, 1, dataOffset},
      {277, 3, 1, 1},          {278, 4, 1, quint32(h)}, {279, 4, 1, quint32(pixels.size())}};
  QByteArray tiff("II*\0", 4);
  tiff.append(QByteArray(4, '\0'));
  qToLittleEndian<quint32>(ifdOffset, tiff.data() + 4);
  tiff.append(pixels);
  QByteArray ifd(2 + 12 * int(std::size(entries)) + 4, '\0');
  qToLittleEndian<quint16>(quint16(std::size(entries)), ifd.data());
  for (size_t i = 0; i < std::size(entries); ++i) {
    char *e = ifd.data() + 2 + 12 * i;
    qToLittleEndian<quint16>(entries[i].tag, e);
    qToLittleEndian<quint16>(entries[i].type, e + 2);
    qToLittleEndian<quint32>(entries[i].count, e + 4);
    if (entries[i].type == 3)
      qToLittleEndian<quint16>(quint16(entries[i].value), e + 8);
    else
      qToLittleEndian<quint32>(entries[i].value, e + 8);
  }
  tiff.append(ifd);
  return tiff;
}

struct FaxPage {
  QByteArray Data;  // the page's one strip
  int Width = 0, Height = 0;
  quint32 T4Options = 0;
};

// Every page of a little-endian TIFF whose pages are single strips (as
// tiffcp writes them with "-r" at the page height).
inline std::vector<FaxPage> FaxPages(const QByteArray &tiff) {
  std::vector<FaxPage> pages;
  if (tiff.size() < 8 || !tiff.startsWith("II")) return pages;
  const char *d = tiff.constData();
  quint32 ifd = qFromLittleEndian<quint32>(d + 4);
  while (ifd != 0 && ifd + 2 <= quint32(tiff.size()) && pages.size() < 100000) {
    const quint16 count = qFromLittleEndian<quint16>(d + ifd);
    if (ifd + 2 + 12u * count + 4 > quint32(tiff.size())) break;
    FaxPage page;
    quint32 offset = 0, length = 0;
    for (int i = 0; i < count; ++i) {
      const char *e = d + ifd + 2 + 12 * i;
      const quint16 tag = qFromLittleEndian<quint16>(e), type = qFromLittleEndian<quint16>(e + 2);
      const quint32 value =
          type == 3 ? qFromLittleEndian<quint16>(e + 8) : qFromLittleEndian<quint32>(e + 8);
      if (tag == 256) page.Width = int(value);
      if (tag == 257) page.Height = int(value);
      if (tag == 273) offset = value;
      if (tag == 279) length = value;
      if (tag == 292) page.T4Options = value;
    }
    if (quint64(offset) + length <= quint64(tiff.size())) page.Data = tiff.mid(offset, length);
    pages.push_back(page);
    ifd = qFromLittleEndian<quint32>(d + ifd + 2 + 12 * count);
  }
  return pages;
}

}  // namespace pdffax
