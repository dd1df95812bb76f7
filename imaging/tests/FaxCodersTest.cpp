// The fax coders against the code words of T.4/T.6 and in round trips.
#include <gtest/gtest.h>

#include <QBuffer>

#include "FaxTestSupport.h"
#include "imaging/tiff/FaxCoders.h"

using namespace faxtest;

namespace {

QImage PageFromRows(int width, const std::vector<std::vector<int>> &blackPixels) {
  QImage page = WhitePage(width, int(blackPixels.size()));
  for (int y = 0; y < page.height(); ++y)
    for (int x : blackPixels[size_t(y)]) page.setPixel(x, y, 0);
  return page;
}

}  // namespace

TEST(FaxCodeTables, EveryRunCodeIsUniqueAndPrefixFree) {
  struct Code {
    QString bits;
    int run;
  };
  for (bool black : {false, true}) {
    std::vector<Code> codes;
    auto add = [&codes](const TTIFFCodes &c, int run) {
      codes.push_back(
          {Bits(QByteArray::fromHex(QByteArray::number(c.Code, 16).rightJustified(4, '0')))
               .left(c.Lng),
           run});
    };
    for (int i = 0; i < 64; ++i) add((black ? BlackTerminatingCodes : WhiteTerminatingCodes)[i], i);
    for (int i = 0; i < 27; ++i) add((black ? BlackMakeUpCodes : WhiteMakeUpCodes)[i], 64 * i + 64);
    for (int i = 0; i < 13; ++i) add(ExtendedMakeUpCodes[i], 1792 + 64 * i);
    for (const Code &a : codes) {
      for (const Code &b : codes) {
        if (a.run != b.run) {
          EXPECT_FALSE(b.bits.startsWith(a.bits)) << a.run << " " << b.run;
        }
      }
    }
    // Every code decodes to its run length.
    for (const Code &c : codes) {
      QByteArray bytes;
      QString bits = c.bits;
      while (bits.size() % 8) bits += '1';
      for (int i = 0; i < bits.size(); i += 8) bytes.append(char(bits.mid(i, 8).toInt(nullptr, 2)));
      TBitBuffer bb(reinterpret_cast<const uint8_t *>(bytes.constData()), bytes.size(), false);
      EXPECT_EQ(bb.ReadRunCode(black), c.run) << c.bits.toStdString();
    }
  }
}

TEST(FaxMH, AllWhiteRowIsEolMakeUp1728AndTerminating0) {
  const QByteArray strip = Encode(TCompression::MH, WhitePage(1728, 1));
  EXPECT_EQ(Bits(strip), QStringLiteral("0000000000000001") + "010011011" + "00110101" + "0000000");
  EXPECT_EQ(strip.toHex(), QByteArray("00014d9a80"));
}

TEST(FaxMH, RowStartingBlackBeginsWithWhiteRunZero) {
  const QByteArray strip = Encode(TCompression::MH, PageFromRows(8, {{0}}));
  // EOL, white 0, black 1, white 7.
  EXPECT_EQ(Bits(strip).mid(16, 15), QStringLiteral("00110101") + "010" + "1111");
}

TEST(FaxMH, LongRunUsesExtendedMakeUp2560ThenTerminating1) {
  const QByteArray strip = Encode(TCompression::MH, WhitePage(2561, 1));
  EXPECT_EQ(Bits(strip).mid(16, 18), QStringLiteral("000000011111") + "000111");
  EXPECT_TRUE(SamePixels(Decode(TCompression::MH, strip, 2561, 1), WhitePage(2561, 1)));
}

TEST(FaxMH, RunsAboveTheMakeUpRangeRoundTrip) {
  for (int width : {1792, 1855, 1856, 2559, 2560, 2623, 2624, 5120, 5185, 7000}) {
    QImage page = WhitePage(width, 3);
    for (int x = 0; x < width; ++x) page.setPixel(x, 1, 0);
    page.setPixel(width - 1, 2, 0);
    for (TCompression c : {TCompression::MH, TCompression::MR, TCompression::MMR})
      EXPECT_TRUE(SamePixels(Decode(c, Encode(c, page), width, 3), page)) << width << " " << int(c);
  }
}

TEST(FaxMH, EolBytesFollowTheFreeBitsOfTheRow) {
  // Two white rows of 8: white 8 is 10011, leaving 3 free bits, so the second
  // EOL is that byte, a zero byte and 0x01.
  EXPECT_EQ(Encode(TCompression::MH, WhitePage(8, 2)).toHex(), QByteArray("000198000198"));
  // Four free bits (white 5 = 1100) need no extra zero byte.
  EXPECT_EQ(Encode(TCompression::MH, WhitePage(5, 2)).toHex(), QByteArray("0001c001c0"));
}

TEST(FaxMR, TagBitsAlternateAfterByteAlignedEols) {
  // Rows 0 and 2: tag 1 and white 1728; rows 1 and 3: tag 0 and V0.
  EXPECT_EQ(Encode(TCompression::MR, WhitePage(1728, 4)).toHex(),
            QByteArray("0001a6cd40014001a6cd400140"));
}

TEST(FaxMMR, StripEndsWithEofbAndZeroFill) {
  const QByteArray strip = Encode(TCompression::MMR, WhitePage(1728, 1));
  EXPECT_EQ(strip.toHex(), QByteArray("80080080"));
  EXPECT_TRUE(Bits(strip).endsWith(QStringLiteral("000000000001000000000001") + "0000000"));
}

TEST(FaxCoders, EmptyBitmapWritesNothing) {
  for (TCompression c : {TCompression::MH, TCompression::MR, TCompression::MMR})
    EXPECT_TRUE(Encode(c, QImage()).isEmpty());
}

TEST(FaxCoders, OddWidthsRoundTrip) {
  for (int width : {1, 2, 7, 9, 63, 65, 1727, 1728, 1729, 2480}) {
    const QImage page = PatternPage(width, 40, unsigned(width));
    for (TCompression c : {TCompression::MH, TCompression::MR, TCompression::MMR}) {
      const QByteArray strip = Encode(c, page);
      EXPECT_TRUE(SamePixels(Decode(c, strip, width, 40), page)) << width << " " << int(c);
    }
  }
}

TEST(FaxCoders, TextPageRoundTrips) {
  const QImage page = TextPage();
  for (TCompression c : {TCompression::MH, TCompression::MR, TCompression::MMR})
    EXPECT_TRUE(SamePixels(Decode(c, Encode(c, page), page.width(), page.height()), page))
        << int(c);
}

TEST(FaxCoders, FillOrder2DecodesLikeItsBitReversedTwin) {
  const QImage page = PatternPage(1728, 30, 7);
  for (TCompression c : {TCompression::MH, TCompression::MR, TCompression::MMR}) {
    const QByteArray strip = Encode(c, page);
    EXPECT_TRUE(SamePixels(Decode(c, ReverseBytes(strip), 1728, 30, 2), page)) << int(c);
  }
}

TEST(FaxCoders, DataEndingEarlyLeaveLaterRowsUntouched) {
  const QImage first = PatternPage(300, 10, 3);
  for (TCompression c : {TCompression::MH, TCompression::MR}) {
    const QImage out = Decode(c, Encode(c, first), 300, 20, 1, 0x5A);
    EXPECT_TRUE(SamePixels(out.copy(0, 0, 300, 10), first)) << int(c);
    for (int y = 10; y < 20; ++y)
      for (int i = 0; i < 300 / 8; ++i) ASSERT_EQ(out.constScanLine(y)[i], 0x5A) << y;
  }
}

TEST(FaxCoders, BadCodeEndsTheRowWhiteAndDecodingGoesOn) {
  // MH: row 0 holds black 3 then an invalid code; row 1 is intact.
  const QImage page = PageFromRows(16, {{0, 1, 2}, {5}});
  QByteArray strip = Encode(TCompression::MH, page);
  // Row 0 after its EOL: white 0 (00110101), black 3 (10), then white 13 is
  // replaced by the invalid run pattern 0000000010 and zeros up to the EOL.
  QString bits = Bits(strip);
  const int row0 = 16 + 8 + 2;
  bits.replace(row0, 6, QStringLiteral("000000"));
  bits.replace(row0 + 6, 4, QStringLiteral("0010"));
  QByteArray corrupt;
  for (int i = 0; i < bits.size(); i += 8) corrupt.append(char(bits.mid(i, 8).toInt(nullptr, 2)));
  const QImage out = Decode(TCompression::MH, corrupt, 16, 2);
  EXPECT_TRUE(SamePixels(out, page));
}

TEST(FaxCoders, GarbageNeverWritesOutsideTheBitmap) {
  QByteArray junk;
  unsigned s = 1;
  for (int i = 0; i < 5000; ++i) {
    s = s * 1664525u + 1013904223u;
    junk.append(char(s >> 24));
  }
  for (TCompression c : {TCompression::MH, TCompression::MR, TCompression::MMR})
    for (int width : {1, 13, 1728}) {
      const QImage out = Decode(c, junk, width, 50, 1);
      EXPECT_EQ(out.height(), 50);
    }
  // More rows asked for than the bitmap has, and no bitmap at all.
  const QByteArray strip = Encode(TCompression::MMR, PatternPage(100, 30, 1));
  QImage small = WhitePage(100, 10);
  QImage none;
  for (QImage *img : {&small, &none}) {
    TScanlineProvider provider(img);
    TT6Decoder(100, 1, 0, nullptr, 1)
        .Decode(reinterpret_cast<const uint8_t *>(strip.constData()), strip.size(), 30, provider,
                0);
  }
  EXPECT_TRUE(SamePixels(small, PatternPage(100, 30, 1).copy(0, 0, 100, 10)));
}

TEST(FaxCoders, WriteRowInvertsOnlyForWhiteIsZero) {
  QImage page = WhitePage(16, 1);
  TScanlineProvider provider(&page);
  const uint8_t row[2] = {0xF0, 0x0F};
  TOneDimensionalDecoder zero(16, 1, 0, nullptr, 1);
  zero.WriteRow(row, 0, provider);
  EXPECT_EQ(page.constScanLine(0)[0], 0x0F);
  TOneDimensionalDecoder one(16, 1, 1, nullptr, 1);
  one.WriteRow(row, 0, provider);
  EXPECT_EQ(page.constScanLine(0)[0], 0xF0);
  // Rows outside the bitmap are left alone.
  one.WriteRow(row, 1, provider);
  one.WriteRow(row, -1, provider);
}

TEST(FaxCoders, RowConversionsOfOtherDepths) {
  QImage rgb(2, 1, QImage::Format_BGR888);
  rgb.setPixel(0, 0, qRgb(1, 2, 3));
  rgb.setPixel(1, 0, qRgb(4, 5, 6));
  TScanlineProvider provider(&rgb);
  TOneDimensionalEncoder enc(2, 1, 24);
  uint8_t buf[6];
  enc.ReadRow(provider, 0, buf);
  EXPECT_EQ(QByteArray(reinterpret_cast<char *>(buf), 6).toHex(), QByteArray("010203040506"));
  TOneDimensionalDecoder grey(2, 8, 1, nullptr, 1);
  const uint8_t samples[2] = {10, 200};
  grey.WriteRow(samples, 0, provider);
  EXPECT_EQ(rgb.pixel(0, 0), qRgb(10, 10, 10));
  EXPECT_EQ(rgb.pixel(1, 0), qRgb(200, 200, 200));
}

TEST(FaxBitStream, PlainBitsAndFlush) {
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  {
    TBitStream bs(&buf);
    bs.SetCK(TCompression::MMR, 0);
    bs.ShiftIn(0xA000, 3);  // 101
    bs.ShiftIn(EOLCode);    // plain under MMR
  }
  EXPECT_EQ(Bits(out), QStringLiteral("101000000000001") + "0");
}

TEST(FaxScanlineWriter, FillsAreCutToTheRow) {
  uint8_t row[3];
  TScanlineWriter w(row, 3, 20);
  w.InitLine();
  w.FillPixel(3, false);
  w.FillPixel(10, true);
  w.FillPixel(-4, true);
  EXPECT_EQ(w.NextPixel(), 13);
  w.FillPixel(100, true);
  EXPECT_EQ(w.NextPixel(), 20);
  EXPECT_EQ(QByteArray(reinterpret_cast<char *>(row), 3).toHex(), QByteArray("1ffff0"));
}

TEST(FaxCoders, InvalidModeCodeInMrEndsTheRowAndTheNextRowFindsItsEol) {
  const QImage page = PageFromRows(16, {{}, {5}, {9}});
  QString bits = Bits(Encode(TCompression::MR, page));
  // Row 0: EOL, tag 1, white 16, filled to the byte boundary, EOL; row 1
  // starts at bit 40 with its tag bit 0, then its first mode code.
  ASSERT_EQ(bits.mid(24, 16), QStringLiteral("0000000000000001"));
  bits.replace(41, 8, QStringLiteral("00000010"));
  QByteArray corrupt;
  for (int i = 0; i < bits.size(); i += 8) corrupt.append(char(bits.mid(i, 8).toInt(nullptr, 2)));
  const QImage out = Decode(TCompression::MR, corrupt, 16, 3);
  EXPECT_TRUE(SamePixels(out, PageFromRows(16, {{}, {}, {9}})));
}

TEST(FaxCoders, PassCodeAtTheReferenceRowsEndReachesAsFarAsLibtiffsLeftRun) {
  // MMR, 16 pixels wide. Row 0 holds five runs (white 2, black 2, white 2,
  // black 2, white 8); rows 1 and 2 are white, one run each. libtiff keeps
  // runs in two arrays that rows use in turn, so row 2's array still holds
  // row 0's third run (2) behind its own run and the empty one after it.
  // Row 3: VL3 (black from 13), then a pass code at row 2's end, whose b2
  // libtiff takes 2 past the width. That run goes past the row and is
  // dropped, and the row stays white behind 13.
  const QString bits = QStringLiteral(
      "001" "0111" "11" "001" "0111" "11" "1"  // row 0: H w2 b2, H w2 b2, V0
      "0001" "0001" "1"                         // row 1: pass, pass, V0
      "1"                                       // row 2: V0
      "0000010" "0001"                          // row 3: VL3, pass
      "000000000001" "000000000001");           // EOFB
  QByteArray strip;
  for (int i = 0; i < bits.size(); i += 8)
    strip.append(char(bits.mid(i, 8).leftJustified(8, u'0').toInt(nullptr, 2)));
  const QImage out = Decode(TCompression::MMR, strip, 16, 4);
  EXPECT_TRUE(SamePixels(out, PageFromRows(16, {{2, 3, 6, 7}, {}, {}, {}})));
}
