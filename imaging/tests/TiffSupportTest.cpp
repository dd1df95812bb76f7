// IFD entries and lists, value lists, strips and the buffer stream.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QtEndian>

#include "imaging/tiff/TIFFSupport.h"

namespace {

// An entry as a big-endian file holds it, read into host memory unchanged.
TTIFFIFDHeader BigEndianEntry(uint16_t tag, uint16_t type, uint32_t count, QByteArray value) {
  // The value field is exactly four bytes: shorter values get zero bytes on the right, so "08f0"
  // becomes 08 f0 00 00, the left-justified layout TIFF uses for an inline short.
  value.resize(4, '\0');
  TTIFFIFDHeader h;
  // Tag, type and count are stored in big-endian byte order, so the header holds the bytes a
  // big-endian file would hold, as host memory sees them; SwapIFD must turn them back.
  h.IFDTag = qToBigEndian(tag);
  h.IFDType = qToBigEndian(type);
  h.IFDCount = qToBigEndian(count);
  // The value bytes are copied unchanged, because how they must be reordered depends on the type
  // and count, which only SwapIFD looks at.
  std::memcpy(&h.IFDValue, value.constData(), 4);
  return h;
}

// Collects the numbers of a value list in order, so that a whole list can be checked with one
// EXPECT_EQ.
std::vector<uint32_t> Values(const TValueList &list) {
  std::vector<uint32_t> v;
  for (int i = 0; i < list.Count(); ++i) v.push_back(list.GetItem(i)->Value);
  return v;
}

}  // namespace

TEST(TiffSupport, TypeSizes) {
  // Byte sizes indexed by type code 0 to 11. Codes 0, 10 and 11, and any code past the table such
  // as 0xFFFF, give 0.
  const int expected[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 0, 0};
  for (uint16_t t = 0; t < 12; ++t) EXPECT_EQ(TIFFTypeSize(t), expected[t]) << t;
  EXPECT_EQ(TIFFTypeSize(0xFFFF), 0);
}

TEST(TiffSupport, GetValueTakesTheBitsOfTheType) {
  TIFDList list;
  // Every entry stores the same 32-bit word. GetValue keeps only the low bits one item of the type
  // holds: a short gives 0x1234, a byte 0x34, a long all 32 bits.
  list.Add(257, ftShort, 1, 0xABCD1234u);
  list.Add(300, ftByte, 1, 0xABCD1234u);
  list.Add(301, ftLong, 1, 0xABCD1234u);
  // With a count of 2, the whole word 0x00050001 comes back, both packed shorts together.
  list.Add(302, ftShort, 2, 0x00050001u);
  // A signed short keeps its bits, 0x8001, rather than being sign-extended to a negative 32-bit
  // number.
  list.Add(303, ftSShort, 1, 0xFFFF8001u);
  EXPECT_EQ(list.GetValue(257, 7), 0x1234u);
  EXPECT_EQ(list.GetValue(300, 7), 0x34u);
  EXPECT_EQ(list.GetValue(301, 7), 0xABCD1234u);
  EXPECT_EQ(list.GetValue(302, 7), 0x00050001u);
  EXPECT_EQ(list.GetValue(303, 7), 0x8001u);
  EXPECT_EQ(list.GetValue(999, 7), 7u);
  // The second argument is the default returned for a tag that is not in the list, and GetCount
  // works the same way.
  EXPECT_EQ(list.GetCount(302, 9), 2u);
  EXPECT_EQ(list.GetCount(999, 9), 9u);
}

TEST(TiffSupport, ListAddDeleteSortAndLookup) {
  TIFDList list;
  // A null entry is refused with -1 and leaves the list empty.
  EXPECT_EQ(list.Add(std::unique_ptr<TIFD>()), -1);
  EXPECT_EQ(list.IFDCount(), 0);
  int data = 0;
  // Add returns the new entry's index, which follows insertion order until Sort is called.
  EXPECT_EQ(list.Add(297, ftShort, 2, 0u), 0);
  EXPECT_EQ(list.Add(256, ftLong, 1, 1728u), 1);
  EXPECT_EQ(list.Add(259, ftShort, 1, &data), 2);
  EXPECT_EQ(list.GetIFD(2)->Data(), &data);
  EXPECT_EQ(list.GetIFD(3), nullptr);
  EXPECT_EQ(list.GetIFD(-1), nullptr);
  // Sort orders the entries by ascending tag, so 297, 256, 259 become 256, 259, 297.
  list.Sort();
  EXPECT_EQ(list.GetIFD(0)->Tag(), 256);
  EXPECT_EQ(list.GetIFD(1)->Tag(), 259);
  EXPECT_EQ(list.GetIFD(2)->Tag(), 297);
  EXPECT_EQ(list.FindIFD(259), 1);
  EXPECT_EQ(list.FindIFD(1), -1);
  EXPECT_EQ(list.GetIFDHeader(256).IFDValue, 1728u);
  // A missing tag makes GetIFDHeader throw EListError, where GetValue would return a default.
  EXPECT_THROW(list.GetIFDHeader(1), EListError);

  TIFDList copy;
  copy.Assign(list);
  EXPECT_EQ(copy.IFDCount(), 3);
  EXPECT_EQ(copy.GetIFD(1)->Data(), nullptr);  // headers only

  list.SetIFD(5, std::make_unique<TIFD>());  // out of range: nothing
  list.SetIFD(0, std::unique_ptr<TIFD>());   // nil: nothing
  EXPECT_EQ(list.GetIFD(0)->Tag(), 256);
  // Deleting by an index past the end, or by a null pointer, leaves the list unchanged.
  list.Delete(7);
  list.Delete(nullptr);
  EXPECT_EQ(list.IFDCount(), 3);
  list.Delete(list.GetIFD(1));
  EXPECT_EQ(list.IFDCount(), 2);
  EXPECT_EQ(list.FindIFD(259), -1);
}

TEST(TiffSupport, SwapIfdBringsBigEndianEntriesIntoHostOrder) {
  TIFDList list;
  list.Add(BigEndianEntry(297, ftShort, 2, QByteArray::fromHex("00010005")));     // PageNumber
  list.Add(BigEndianEntry(257, ftShort, 1, QByteArray::fromHex("08f0")));         // 2288
  list.Add(BigEndianEntry(256, ftLong, 1, QByteArray::fromHex("000006c0")));      // 1728
  list.Add(BigEndianEntry(282, ftRational, 1, QByteArray::fromHex("00000123")));  // offset
  list.Add(BigEndianEntry(333, ftByte, 4, QByteArray::fromHex("01020304")));
  list.Add(BigEndianEntry(334, ftByte, 2, QByteArray::fromHex("0102")));
  list.Add(BigEndianEntry(273, ftShort, 3, QByteArray::fromHex("00000200")));  // offset
  list.Add(BigEndianEntry(340, 12, 3, QByteArray::fromHex("00000345")));  // doubles: offset
  list.Add(BigEndianEntry(341, 11, 1, QByteArray::fromHex("3f800000")));  // float 1.0
  // SwapIFD brings tag, type and count into host order, and swaps each inline value by its type.
  // Shorts are swapped inside the word, longs and floats as a whole, bytes not at all. Values too
  // large to fit inline are offsets and are swapped as longs.
  list.SwapIFD();
  EXPECT_EQ(list.GetIFD(0)->Tag(), 297);
  EXPECT_EQ(list.GetIFD(0)->Typ(), ftShort);
  EXPECT_EQ(list.GetIFD(0)->Count(), 2u);
  // An empty stream is enough here, because every value read below sits inline and nothing is read
  // from the stream.
  QByteArray empty;
  QBuffer stream(&empty);
  stream.open(QIODevice::ReadOnly);
  TValueList values;
  ReadValueList(stream, list, 297, true, values);
  EXPECT_EQ(Values(values), (std::vector<uint32_t>{1, 5}));
  EXPECT_EQ(list.GetValue(257, 0), 2288u);
  EXPECT_EQ(list.GetValue(256, 0), 1728u);
  EXPECT_EQ(list.GetIFD(3)->Value(), 0x123u);
  ReadValueList(stream, list, 333, true, values);
  EXPECT_EQ(Values(values), (std::vector<uint32_t>{1, 2, 3, 4}));
  ReadValueList(stream, list, 334, true, values);
  EXPECT_EQ(Values(values), (std::vector<uint32_t>{1, 2}));
  // Three shorts need six bytes, more than the field's four, so the field is an offset and comes
  // back as the long 0x200.
  EXPECT_EQ(list.GetIFD(6)->Value(), 0x200u);
  EXPECT_EQ(list.GetIFD(7)->Value(), 0x345u);
  EXPECT_EQ(list.GetIFD(8)->Value(), 0x3f800000u);
}

// Values are read up to the stream's end; a list the stream ends inside of
// is told (the file was cut), a limit reads only the first values.
TEST(TiffSupport, ValueListReadsOutOfLineValuesInFileOrderAndStopsAtTheEnd) {
  // Sixteen zero bytes, then four big-endian shorts starting at offset 16; the stream holds 24
  // bytes in all.
  QByteArray file(16, '\0');
  file += QByteArray::fromHex("0001000200030004");  // at 16
  QBuffer stream(&file);
  stream.open(QIODevice::ReadOnly);
  TIFDList list;
  // Four shorts take eight bytes, so 16 is an offset into the stream, not the value itself.
  list.Add(273, ftShort, 4, 16u);
  list.Add(279, ftLong, 2, 16u);
  list.Add(320, ftShort, 1000, 16u);  // reaches past the end
  list.Add(321, ftLong, 3, 4000u);    // starts past the end
  list.Add(322, ftShort, 0, 16u);     // no values
  list.Add(323, ftRational, 1, 16u);  // no usable values
  list.Add(324, ftAscii, 2, 0x4241u);  // text and bytes of no kind: no numbers
  list.Add(325, ftUndefined, 8, 16u);
  list.Add(326, ftSByte, 2, 0xFE01u);  // signed numbers as their bits
  TValueList v;
  EXPECT_TRUE(ReadValueList(stream, list, 273, true, v));
  EXPECT_EQ(Values(v), (std::vector<uint32_t>{1, 2, 3, 4}));
  // With the big-endian flag false, the same bytes are read as little-endian: 00 01 becomes 0x100.
  ReadValueList(stream, list, 273, false, v);
  EXPECT_EQ(Values(v), (std::vector<uint32_t>{0x100, 0x200, 0x300, 0x400}));
  ReadValueList(stream, list, 279, true, v);
  EXPECT_EQ(Values(v), (std::vector<uint32_t>{0x00010002, 0x00030004}));
  // 1000 shorts need 2000 bytes from offset 16, but the stream ends at 24. The call returns false
  // and keeps the 4 values read before the end.
  EXPECT_FALSE(ReadValueList(stream, list, 320, true, v));
  EXPECT_EQ(v.Count(), 4);
  // A limit of 3 stops before the end, so the same entry now succeeds.
  EXPECT_TRUE(ReadValueList(stream, list, 320, true, v, 3));
  EXPECT_EQ(Values(v), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_FALSE(ReadValueList(stream, list, 321, true, v));
  EXPECT_EQ(v.Count(), 0);
  // The second byte, 0xFE, stays 0xFE and is not sign-extended.
  ReadValueList(stream, list, 326, true, v);
  EXPECT_EQ(Values(v), (std::vector<uint32_t>{1, 0xFE}));
  // A count of 0, a rational, text, undefined bytes and an absent tag all succeed with an empty
  // list.
  for (uint16_t tag : {322, 323, 324, 325, 999}) {
    EXPECT_TRUE(ReadValueList(stream, list, tag, true, v));
    EXPECT_EQ(v.Count(), 0) << tag;
  }
}

TEST(TiffSupport, ValueListBasics) {
  TValueList v;
  EXPECT_EQ(v.Add(10u), 0);
  EXPECT_EQ(v.Add(std::make_unique<TOffset>(20)), 1);
  EXPECT_EQ(v.GetItem(2), nullptr);
  v.SetItem(0, 11);
  // SetItem changes an existing item and ignores index 9, which is past the end.
  v.SetItem(9, 99);
  EXPECT_EQ(v.GetItem(0)->Value, 11u);
  EXPECT_EQ(v.IndexOf(v.GetItem(1)), 1);
  // Deleting an index out of range does nothing. Deleting by pointer removes item 0, so the 20
  // moves to index 0.
  v.Delete(5);
  v.Delete(v.GetItem(0));
  EXPECT_EQ(v.Count(), 1);
  EXPECT_EQ(v.GetItem(0)->Value, 20u);
  v.Clear();
  EXPECT_EQ(v.Count(), 0);
}

TEST(TiffSupport, StripListCountsCopiesAndDeletes) {
  TStripList list;
  EXPECT_EQ(list.ByteCount(), 0u);
  auto strip = std::make_unique<TStripItem>();
  strip->SetStrip(QByteArray("abcde"));
  strip->SetLines(7);
  list.Add(std::move(strip));
  auto second = std::make_unique<TStripItem>();
  second->SetStrip(QByteArray("xyz"));
  list.Add(std::move(second));
  // ByteCount sums the strip lengths: 5 + 3 = 8.
  EXPECT_EQ(list.ByteCount(), 8u);
  TStripItem stranger;
  list.Delete(&stranger);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.GetSItem(2), nullptr);

  TStripList copy;
  copy.Assign(list);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.GetSItem(0)->Lines(), 7);
  EXPECT_EQ(copy.GetSItem(0)->Length(), 5u);
  // Assign copies the strips themselves: the copy owns different strip data and keeps Lines.
  // Deleting from the original therefore leaves the copy at 8 bytes.
  EXPECT_NE(copy.GetSItem(0)->Strip(), list.GetSItem(0)->Strip());
  list.Delete(list.GetSItem(0));
  EXPECT_EQ(list.ByteCount(), 3u);
  EXPECT_EQ(copy.ByteCount(), 8u);
}

TEST(TiffSupport, BufferStreamNeverWritesPastItsBuffer) {
  char mem[12];
  std::memset(mem, '.', sizeof mem);
  // The stream covers mem[1] to mem[10], so mem[0] and mem[11] act as guards at both ends.
  TBufferStream s(static_cast<void *>(mem + 1), 10);
  EXPECT_EQ(s.size(), 10);
  ASSERT_TRUE(s.seek(8));
  // From position 8 only 2 of the 5 bytes fit. Write returns the number written and leaves pos at
  // the end, 10.
  EXPECT_EQ(s.Write("ABCDE", 5), 2);
  EXPECT_EQ(s.pos(), 10);
  EXPECT_EQ(s.Write("ABCDE", 5), 0);
  EXPECT_EQ(s.Write("ABCDE", -3), 0);
  // Seeking past the end succeeds, but writing there writes nothing.
  ASSERT_TRUE(s.seek(30));
  EXPECT_EQ(s.Write("ABCDE", 5), 0);
  EXPECT_EQ(mem[0], '.');
  EXPECT_EQ(mem[11], '.');
  EXPECT_EQ(QByteArray(mem + 9, 2), QByteArray("AB"));
  ASSERT_TRUE(s.seek(7));
  // Reading from 7 gives only the 3 bytes up to the end: the untouched '.', then "AB".
  EXPECT_EQ(s.read(10), QByteArray(".AB"));
  EXPECT_FALSE(s.seek(-1));

  const char ro[3] = {1, 2, 3};
  // A stream made over const memory refuses every write but still reads.
  TBufferStream r(static_cast<const void *>(ro), 3);
  EXPECT_EQ(r.Write("x", 1), 0);
  EXPECT_EQ(r.readAll(), QByteArray(ro, 3));
}

TEST(TiffSupport, ScanlineProviderRowsAndPixels) {
  QImage img(3, 2, QImage::Format_Mono);
  img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  img.fill(1);
  TScanlineProvider p(&img);
  EXPECT_EQ(p.GetScanline(2), nullptr);
  EXPECT_EQ(p.GetScanline(-1), nullptr);
  EXPECT_EQ(p.GetScanline(1), img.scanLine(1));
  // On a mono image SetPixel chooses a palette index: dark grey ends as index 0, the black entry.
  p.SetPixel(1, 1, qRgb(10, 10, 10));
  EXPECT_EQ(img.pixelIndex(1, 1), 0);
  EXPECT_EQ(p.GetPixel(1, 1), qRgb(0, 0, 0));
  // Outside the image, GetPixel gives 0 and SetPixel changes nothing.
  EXPECT_EQ(p.GetPixel(9, 9), 0u);
  p.SetPixel(9, 9, 0);
}
