// Files that lie: every fault gives an orderly error (or the pages that could
// be read), never a crash, a hang or a huge allocation.
#include <gtest/gtest.h>

#include <QBuffer>

#include <functional>

#include "FaxTestSupport.h"
#include "TiffTestSupport.h"
#include "imaging/tiff/TIFFImage.h"

using namespace tifftest;

namespace {

// Two pages: an MMR fax page and a deflate colour page.
QByteArray GoodFile() {
  // The writer itself builds the sample, so every offset the cases patch comes from real output:
  // the fax page is the first IFD (ifd0) and the colour page the second (ifd1), which is the order
  // the cases rely on.
  TNoltTIFFFile file;
  auto *fax = new TNoltTIFFGraphic;
  fax->LoadFromBitmap(faxtest::PatternPage(300, 40, 3));
  fax->SetCompression(TCompression::MMR);
  file.Add(fax);
  auto *colour = new TNoltTIFFGraphic;
  colour->LoadFromBitmap(ColourPage(50, 30));
  file.Add(colour);
  QByteArray bytes;
  QBuffer b(&bytes);
  b.open(QIODevice::WriteOnly);
  file.SaveToStream(b);
  return bytes;
}

// Writes v low byte first, e.g. 0x0140 becomes 0x40, 0x01; at and at + 1 must already lie inside
// raw, since indexing does not grow the array.
void Put16(QByteArray &raw, qint64 at, uint16_t v) {
  raw[at] = char(v & 0xFF);
  raw[at + 1] = char(v >> 8);
}
// Same low-byte-first order over four bytes: 0x80000000 becomes 00 00 00 80.
void Put32(QByteArray &raw, qint64 at, uint32_t v) {
  for (int i = 0; i < 4; ++i) raw[at + i] = char((v >> (8 * i)) & 0xFF);
}
// An IFD is a 2-byte entry count followed by 12-byte entries whose first two bytes are the tag;
// the offset of the whole entry is returned, so callers add 4 to reach its count and 8 to reach
// its value field, and get -1 when the tag is absent.
qint64 EntryAt(const QByteArray &raw, uint32_t ifd, int tag) {
  const int n = Get16(raw, ifd);
  for (int i = 0; i < n; ++i)
    if (Get16(raw, ifd + 2 + 12 * i) == tag) return ifd + 2 + 12 * i;
  return -1;
}
// The 4-byte next-IFD offset follows the last entry: with 15 entries it sits at ifd + 2 + 180.
uint32_t NextIFD(const QByteArray &raw, uint32_t ifd) {
  return Get32(raw, ifd + 2 + 12 * Get16(raw, ifd));
}

// Defaults describe a load that raised nothing else: pages stays -1 only when LoadFromStream
// throws, and code stays 0 unless an ENoltTIFFException was caught.
struct TOutcome {
  int pages = -1;    // pages read; -1 when reading raised
  int32_t code = 0;  // ENoltTIFFException code
  bool otherError = false;
  int decoded = 0;  // pages whose bitmap decoded without error
};

// Reads the file and decodes every page, catching what is raised.
TOutcome Read(const QByteArray &data) {
  TOutcome o;
  TNoltTIFFFile file;
  // QBuffer needs a non-const QByteArray, so the const input is copied first.
  QByteArray copy = data;
  QBuffer b(&copy);
  b.open(QIODevice::ReadOnly);
  // When loading throws, pages stays -1, yet whatever pages were read before the fault remain in
  // file and are still decoded below.
  try {
    file.LoadFromStream(b);
    o.pages = file.Count();
  } catch (const ENoltTIFFException &e) {
    o.code = e.ErrorCode();
  } catch (const std::exception &) {
    o.otherError = true;
  }
  // Decode failures are swallowed; only the number of pages that decoded is recorded.
  for (int i = 0; i < file.Count(); ++i) {
    try {
      file.GetGraphic(i)->Bitmap();
      ++o.decoded;
    } catch (const std::exception &) {
    }
  }
  return o;
}

struct TCase {
  const char *name;
  std::function<void(QByteArray &)> mutate;
  int pages;     // expected pages, -1 for an error
  int32_t code;  // expected error code
};

TEST(TiffMalformed, TableOfLyingFiles) {
  const QByteArray good = GoodFile();
  // The cases patch the value field (entry + 8) or the count field (entry + 4) of standard tags:
  // 256 width, 257 height, 258 bits per sample, 259 compression, 262 photometric, 273 strip
  // offsets, 277 samples per pixel, 278 rows per strip, 279 strip byte counts; a chain that
  // returns to an IFD already read is expected to end with the pages read so far, without error.
  const uint32_t ifd0 = Get32(good, 4);
  const uint32_t ifd1 = NextIFD(good, ifd0);
  ASSERT_NE(ifd1, 0u);
  const TCase cases[] = {
      {"unchanged", [](QByteArray &) {}, 2, 0},
      {"loop back to the first IFD",
       [&](QByteArray &r) { Put32(r, ifd1 + 2 + 12 * Get16(r, ifd1), ifd0); }, 2, 0},
      {"IFD pointing at itself",
       [&](QByteArray &r) { Put32(r, ifd0 + 2 + 12 * Get16(r, ifd0), ifd0); }, 1, 0},
      // A page or strip beyond the end: the file was cut short.
      {"next IFD beyond the end",
       [&](QByteArray &r) { Put32(r, ifd0 + 2 + 12 * Get16(r, ifd0), 0x7FFFFFF0); }, -1, 15008},
      {"strip reaching past the end",
       [&](QByteArray &r) { Put32(r, EntryAt(r, ifd1, 279) + 8, 0x7FFFFFFF); }, -1, 15008},
      {"strip starting past the end",
       [&](QByteArray &r) { Put32(r, EntryAt(r, ifd0, 273) + 8, 0xFFFFFF00); }, -1, 15008},
      // Pages beyond the limits of a page: too large.
      {"width 2^31", [&](QByteArray &r) { Put32(r, EntryAt(r, ifd0, 256) + 8, 0x80000000); }, -1,
       15028},
      {"width 2^31 on page 2",
       [&](QByteArray &r) { Put32(r, EntryAt(r, ifd1, 256) + 8, 0x80000000); }, -1, 15028},
      {"pixel area too large",
       [&](QByteArray &r) {
         // 60000 x 60000 is 3.6e9 pixels, beyond 2^31; the height changes only the first two bytes
         // of its value field.
         Put32(r, EntryAt(r, ifd1, 256) + 8, 60000);
         Put16(r, EntryAt(r, ifd1, 257) + 8, 60000);
       },
       -1, 15028},
      {"strip offsets count 0xFFFFFFFF",
       [&](QByteArray &r) { Put32(r, EntryAt(r, ifd0, 273) + 4, 0xFFFFFFFF); }, -1, 15008},
      {"strip byte counts count 0xFFFFFFFF",
       [&](QByteArray &r) { Put32(r, EntryAt(r, ifd0, 279) + 4, 0xFFFFFFFF); }, -1, 15008},
      {"colour map count 0xFFFFFFFF",
       [&](QByteArray &r) {
         const qint64 e = EntryAt(r, ifd1, 262);
         // Tag 320 with type 3 and count 0xFFFFFFFF would claim about 8 GB of values at offset 8,
         // far beyond the file; both pages are still expected to load.
         Put16(r, e, 320);  // photometric entry turned into a huge colour map
         Put16(r, e + 2, 3);
         Put32(r, e + 4, 0xFFFFFFFF);
         Put32(r, e + 8, 8);
       },
       2, 0},
      {"entry count beyond the end", [&](QByteArray &r) { Put16(r, ifd1, 0xFFFF); }, -1, 15008},
      {"version 43 (BigTIFF, not supported)", [](QByteArray &r) { Put16(r, 2, 43); }, -1, 15004},
      {"version 44", [](QByteArray &r) { Put16(r, 2, 44); }, -1, 15008},
      {"first IFD 0", [](QByteArray &r) { Put32(r, 4, 0); }, -1, 15008},
      {"first IFD beyond the end", [](QByteArray &r) { Put32(r, 4, 0xFFFFFFF0); }, -1, 15008},
      {"unknown compression", [&](QByteArray &r) { Put16(r, EntryAt(r, ifd1, 259) + 8, 2); }, -1,
       15012},
      // Pages without samples, fields of samples without values: libtiff
      // refuses them.
      {"no samples", [&](QByteArray &r) { Put16(r, EntryAt(r, ifd1, 277) + 8, 0); }, -1, 15008},
      {"compression of no values",
       [&](QByteArray &r) { Put32(r, EntryAt(r, ifd1, 259) + 4, 0); }, -1, 15008},
      {"no samples, compression of no values",
       [&](QByteArray &r) {
         Put16(r, EntryAt(r, ifd1, 277) + 8, 0);
         Put32(r, EntryAt(r, ifd1, 259) + 4, 0);
       },
       -1, 15008},
      {"sample sizes of no values",
       [&](QByteArray &r) { Put32(r, EntryAt(r, ifd1, 258) + 4, 0); }, -1, 15008},
      {"sample sizes of fewer values than samples",
       [&](QByteArray &r) { Put32(r, EntryAt(r, ifd1, 258) + 4, 2); }, -1, 15008},
      {"strips of no rows", [&](QByteArray &r) { Put16(r, EntryAt(r, ifd1, 278) + 8, 0); }, -1,
       15008},
      {"odd bits per pixel", [&](QByteArray &r) { Put16(r, EntryAt(r, ifd1, 258) + 8, 7); }, 2, 0},
      {"JPEG coding of a deflate strip",
       [&](QByteArray &r) { Put16(r, EntryAt(r, ifd1, 259) + 8, 7); }, 2, 0},
      {"LZW coding of a deflate strip",
       [&](QByteArray &r) { Put16(r, EntryAt(r, ifd1, 259) + 8, 5); }, 2, 0},
      {"PackBits coding of an MMR strip",
       [&](QByteArray &r) { Put16(r, EntryAt(r, ifd0, 259) + 8, 32773); }, 2, 0},
      {"truncated in the first IFD", [&](QByteArray &r) { r.truncate(ifd0 + 20); }, -1, 15008},
      {"truncated in the first strip", [&](QByteArray &r) { r.truncate(int(ifd1) - 30); }, -1,
       15008},
      {"header only", [](QByteArray &r) { r.truncate(8); }, -1, 15008},
      {"shorter than a header", [](QByteArray &r) { r.truncate(5); }, -1, 15008},
  };
  for (const TCase &c : cases) {
    // Each case starts from a fresh copy of good, so mutations never compound.
    QByteArray data = good;
    c.mutate(data);
    const TOutcome o = Read(data);
    EXPECT_FALSE(o.otherError) << c.name;
    EXPECT_EQ(o.pages, c.pages) << c.name;
    EXPECT_EQ(o.code, c.code) << c.name;
  }
}

// The first page's strips declared as tiles of sizes that do not fit.
TEST(TiffMalformed, LyingTileSizesAreOrderly) {
  const QByteArray good = GoodFile();
  const uint32_t ifd0 = Get32(good, 4);
  // NewSubfileType becomes TileWidth, ResolutionUnit TileLength, the strip
  // entries tile entries.
  auto tiles = [&](uint32_t width, uint16_t length) {
    QByteArray r = good;
    // Entries are renamed in place and keep their types and counts; each EntryAt for the new tag
    // must come after its renaming, since it finds the entry by that new number.
    Put16(r, EntryAt(r, ifd0, 254), 322);
    Put32(r, EntryAt(r, ifd0, 322) + 8, width);
    Put16(r, EntryAt(r, ifd0, 296), 323);
    // Only the first two bytes of the renamed entry's value field are written.
    Put16(r, EntryAt(r, ifd0, 323) + 8, length);
    Put16(r, EntryAt(r, ifd0, 273), 324);
    Put16(r, EntryAt(r, ifd0, 279), 325);
    return r;
  };
  struct Case {
    const char *name;
    QByteArray data;
    int pages;
    int32_t code;
    int decoded;
  } const cases[] = {
      {"tiles of no length", tiles(16, 0), -1, 15008, 0},
      {"tiles wider than a page may be", tiles(70000, 16), -1, 15028, 0},
      // A tile for every 4 x 4 pixels, only one there: the page lacks tiles.
      {"1-bit tiles of 4 pixels, most missing", tiles(4, 4), -1, 15008, 0},
  };
  // The tiled cases also check that no page decodes.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const TOutcome o = Read(c.data);
    EXPECT_FALSE(o.otherError);
    EXPECT_EQ(o.pages, c.pages);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.decoded, c.decoded);
  }
}

TEST(TiffMalformed, EveryTruncationIsOrderly) {
  const QByteArray good = GoodFile();
  // Prefixes of 0, 13, 26, ... bytes, the empty one included: each must give pages (possibly
  // fewer) or error 15008, never another exception.
  for (qsizetype n = 0; n < good.size(); n += 13) {
    const TOutcome o = Read(good.left(n));
    EXPECT_FALSE(o.otherError) << n;
    EXPECT_TRUE(o.pages >= 0 || o.code == 15008) << n;
  }
}

TEST(TiffMalformed, FlippedBytesAreOrderly) {
  const QByteArray good = GoodFile();
  // The fixed seed makes every run mutate the same bytes, so a failure reproduces.
  uint32_t seed = 12345;
  for (int t = 0; t < 400; ++t) {
    QByteArray data = good;
    for (int k = 0; k < 4; ++k) {
      // The multiplier and increment form a linear congruential step; the low bits of such a
      // generator repeat quickly, so the position comes from bits 8 and up, restricted to the
      // first min(size, 400) bytes where the header and the first IFD lie, and the written byte
      // comes from the top eight bits.
      seed = seed * 1103515245u + 12345u;
      const qsizetype at = qsizetype((seed >> 8) % uint32_t(std::min<qsizetype>(data.size(), 400)));
      data[at] = char(seed >> 24);
    }
    Read(data);  // must neither crash nor hang; the sanitizer build watches
  }
}

}  // namespace
