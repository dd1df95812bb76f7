// Record trace texts, the debug log and the EMF reader's checks.
#include <gtest/gtest.h>

#include <QLocale>

#include "imaging/emf/DebugLog.h"
#include "imaging/emf/EmfTrace.h"
#include "imaging/emf/EnhMetaFile.h"
#include "imaging/tests/EmfTestSupport.h"

using namespace emftest;

namespace {

// The local copy keeps the bytes alive while the record points into them; the empty handle table
// means a selection by index finds no object, which is why the ihObject=3 case below shows a zero
// handle and no type.
QString Trace(const Raw &raw) {
  const QByteArray bytes = raw.Data();
  emf::EmfRecord r(reinterpret_cast<const uchar *>(bytes.constData()), uint32_t(bytes.size()));
  return emf::EmfRecordTrace(r, emf::THandleTable());
}

}  // namespace

TEST(EmfTrace, RecordTexts) {
  struct Case {
    Raw raw;
    const char *text;
  };
  std::vector<Case> cases;
  // The returned reference lives only until the next push_back may reallocate the vector, so each
  // record is built in one chain before the next add.
  auto add = [&](const char *text) -> Raw & {
    cases.push_back({Raw(), text});
    return cases.back().raw;
  };
  add("Typ: EMR_SETTEXTCOLOR Par: crColor=000000FF").Begin(24).U32(0xFF).End();
  // Type 118 has no name, so the trace falls back to the number, the record size and its fields as
  // unsigned decimals: Size=16 is the 8-byte type and size plus two 4-byte values.
  add("Typ: 118 Par: Size=16, 5, 4294967295").Begin(118).U32(5).U32(0xFFFFFFFF).End();
  // The set high bit marks a stock object; its low bits pick it, 0 a brush and 7 a pen in the
  // expected texts.
  add("Typ: EMR_SELECTOBJECT Par: StockObject=0, Typ=Brush").Begin(37).U32(0x80000000).End();
  add("Typ: EMR_SELECTOBJECT Par: StockObject=7, Typ=Pen").Begin(37).U32(0x80000007).End();
  add("Typ: EMR_SELECTOBJECT Par: ihObject=3, Handle=00000000, Typ=").Begin(37).U32(3).End();
  add("Typ: EMR_SETVIEWPORTEXTEX Par: Extent=(3,-4)").Begin(11).I32(3).I32(-4).End();
  add("Typ: EMR_SETWINDOWEXTEX Par: Extent=(1,2)").Begin(9).I32(1).I32(2).End();
  add("Typ: EMR_SETVIEWPORTORGEX Par: Origin=(5,6)").Begin(12).I32(5).I32(6).End();
  add("Typ: EMR_SETMAPMODE Par: iMode=00000008").Begin(17).U32(8).End();
  add("Typ: EMR_LINETO Par: ptl=(-1,2)").Begin(54).I32(-1).I32(2).End();
  add("Typ: EMR_CREATEPEN Par: ihPen=00000001, Style=0, Width=(3,0), Color=00FF0000")
      .Begin(38)
      .U32(1)
      .U32(0)
      .I32(3)
      .I32(0)
      .U32(0xFF0000)
      .End();
  add("Typ: EMR_CREATEBRUSHINDIRECT Par: ihBrush=00000002, Style=2, Color=00000000, Hatch=5")
      .Begin(39)
      .U32(2)
      .U32(2)
      .U32(0)
      .U32(5)
      .End();
  add("Typ: EMR_RECTANGLE Par: rclBox=(1,2,3,4)").Begin(43).I32(1).I32(2).I32(3).I32(4).End();
  add("Typ: EMR_BEGINPATH Par: -").Begin(59).End();
  add("Typ: EMR_STROKEPATH Par: rclBounds=(0,0,9,9)").Begin(64).I32(0).I32(0).I32(9).I32(9).End();
  // The count of 3 is followed by the bytes "ABC", which the trace lists as decimals 65, 66, 67.
  add("Typ: EMR_GDICOMMENT Par: 65, 66, 67").Begin(70).U32(3).Bytes("ABC").End();
  add("Typ: EMR_SETWORLDTRANSFORM Par: eM11=1.00, eM12=0.50, eM21=-0.50, eM22=1.00, "
      "eDx=10.00, eDy=0.25")
      .Begin(35)
      .F32(1)
      .F32(0.5f)
      .F32(-0.5f)
      .F32(1)
      .F32(10)
      .F32(0.25f)
      .End();
  // uint16_t(-3) stores 0xFFFD, which the trace reads back as the signed value -3.
  add("Typ: EMR_POLYGON16 Par: Bounds=(0,0,5,5), Cnt=2, Points=((1,2), (-3,4))")
      .Begin(86)
      .I32(0)
      .I32(0)
      .I32(5)
      .I32(5)
      .U32(2)
      .U16(1)
      .U16(2)
      .U16(uint16_t(-3))
      .U16(4)
      .End();
  // The four zeros after ihPen are the bitmap offsets and sizes; then come style 7, width 2, brush
  // style, colour, hatch, and the dash count 2 with entries 5 and 3.
  add("Typ: EMR_EXTCREATEPEN Par: ihPen=00000004, Style=7, Width=2, Color=00000000, Style=(5, 3)")
      .Begin(95)
      .U32(4)
      .U32(0)
      .U32(0)
      .U32(0)
      .U32(0)
      .U32(7)
      .U32(2)
      .U32(0)
      .U32(0)
      .U32(0)
      .U32(2)
      .U32(5)
      .U32(3)
      .End();
  // A record too short for its fields: the default text.
  add("Typ: EMR_CREATEPEN Par: Size=12, 1").Begin(38).U32(1).End();
  for (const Case &c : cases) EXPECT_EQ(Trace(c.raw), QString::fromUtf8(c.text));
}

TEST(EmfTrace, TextRecordDoublesPerCent) {
  Raw r;
  r.Begin(84).I32(0).I32(0).I32(0).I32(0).U32(1).F32(1).F32(1);
  // offDx 84 is offString 76 plus the 3 characters of 2 bytes each, 6, padded to 8.
  r.I32(7).I32(8).U32(3).U32(76).U32(0).I32(0).I32(0).I32(0).I32(0).U32(84);
  r.U16('5').U16('0').U16('%').Pad().U32(10).U32(11).U32(12).End();
  // The per cent sign comes out doubled, and hex is the UTF-16LE bytes of "50%".
  EXPECT_EQ(Trace(r),
            QStringLiteral("Typ: EMR_EXTTEXTOUTW Par: rclBounds=(0,0,0,0), iGraphicMode=1, "
                           "xScale=1.00, yScale=1.00, emrtext=(ptlRef=(7,8), Options=0, "
                           "str=50%%, hex=350030002500, Dx=(10, 11, 12))"));
}

TEST(EmfTrace, RecordNames) {
  EXPECT_EQ(emf::EmfRecordName(1), QStringLiteral("EMR_HEADER"));
  EXPECT_EQ(emf::EmfRecordName(104), QStringLiteral("EMR_PIXELFORMAT"));
  EXPECT_EQ(emf::EmfRecordName(116), QStringLiteral("EMR_TRANSPARENTBLT"));
  // Types without a name, inside or outside the table's range, come back as their decimal number.
  for (uint32_t t : {0u, 69u, 105u, 108u, 110u, 115u, 117u, 118u, 1000u})
    EXPECT_EQ(emf::EmfRecordName(t), QString::number(t));
  EXPECT_EQ(emf::GdiObjectTypeName(11), QStringLiteral("Extended pen"));
  EXPECT_EQ(emf::GdiObjectTypeName(14), QString());
}

// The level starts at -1, so nothing reaches the output at any level; RaiseDebugLogLevel returns
// the previous level and never lowers it.
TEST(DebugLog, SilentAtMinusOneAndFormattedWhenRaised) {
  QStringList lines;
  SetDebugLogOutput([&](const QString &line) { lines << line; });
  EXPECT_EQ(GetDebugLogLevel(), -1);
  for (int level = 0; level < 10; ++level)
    DebugLog(level, QStringLiteral("F"), QStringLiteral("m"));
  EXPECT_TRUE(lines.isEmpty());
  EXPECT_EQ(RaiseDebugLogLevel(6), -1);
  DebugLog(6, QStringLiteral("Func"), QStringLiteral("hello"));
  DebugLog(7, QStringLiteral("Func"), QStringLiteral("too detailed"));
  ASSERT_EQ(lines.size(), 1);
  EXPECT_EQ(lines[0], DebugModuleName() + QStringLiteral(".Func : hello"));
  EXPECT_EQ(DebugModuleName(), QStringLiteral("test_imaging"));
  EXPECT_EQ(RaiseDebugLogLevel(3), 6);
  EXPECT_EQ(GetDebugLogLevel(), 6);
  // %0.8x and %x give upper-case hex, -1 as FFFFFFFF, and %0.2f follows the system locale's
  // decimal separator.
  DebugLogFmt(2, QStringLiteral("G"), QStringLiteral("%d-%s-%0.8x-%x-%0.2f-%%"),
              {-5, QStringLiteral("a"), 255u, -1, 2.5});
  EXPECT_EQ(lines.value(1), DebugModuleName() + QStringLiteral(".G : -5-a-000000FF-FFFFFFFF-") +
                                QLocale::system().toString(2.5, 'f', 2) + QStringLiteral("-%"));
  // The output lambda captures the local list by reference, so it is removed before the list goes
  // out of scope.
  SetDebugLogOutput(nullptr);
}

TEST(EmfReader, ChecksSizesAgainstTheFile) {
  const QByteArray good = ToBytes(FixtureColors());
  const HENHMETAFILE emf = emf::TEnhMetaFile::FromBytes(good);
  EXPECT_FALSE(emf->Truncated());
  // Type 14 is EMR_EOF, so the index reaches the file's end.
  EXPECT_EQ(emf->Record(emf->RecordCount() - 1).Type(), 14u);

  // 60 bytes cannot hold the header, and a file 4 bytes short of the size the header states is
  // rejected as well.
  EXPECT_THROW(emf::TEnhMetaFile::FromBytes(good.left(60)), emf::EInvalidMetafile);
  EXPECT_THROW(emf::TEnhMetaFile::FromBytes(good.left(good.size() - 4)), emf::EInvalidMetafile);
  QByteArray noSignature = good;
  // Offset 40 lies inside the header's " EMF" signature.
  noSignature[40] = 'X';
  EXPECT_THROW(emf::TEnhMetaFile::FromBytes(noSignature), emf::EInvalidMetafile);
  // A record whose size runs past the end stops the index there.
  QByteArray broken = good;
  // The header's own size is at offset 4; its low 16 bits are enough for any header.
  const uint32_t headerSize = uint8_t(broken[4]) | uint8_t(broken[5]) << 8;
  // Setting the low half of the first record's size to 0xFFF0 makes it run past the file, so only
  // the header is indexed.
  broken[headerSize + 4] = char(0xF0);
  broken[headerSize + 5] = char(0xFF);
  const HENHMETAFILE cut = emf::TEnhMetaFile::FromBytes(broken);
  EXPECT_TRUE(cut->Truncated());
  EXPECT_EQ(cut->RecordCount(), 1);

  // Fields outside a record raise instead of reading past it.
  Raw r;
  r.Begin(24).U32(1).End();
  // A 12-byte record: its one field sits at offset 8, so a 4-byte read at 9 would end at byte 13
  // and throws.
  emf::EmfRecord rec(reinterpret_cast<const uchar *>(r.Data().constData()), 12);
  EXPECT_EQ(rec.U32(8), 1u);
  EXPECT_THROW(rec.U32(9), emf::EEmfFormatError);
  // 0x40000000 entries of 4 bytes each overflow 32 bits; the block must still be rejected rather
  // than wrap around.
  EXPECT_THROW(rec.Block(8, 0x40000000, 4), emf::EEmfFormatError);
}
