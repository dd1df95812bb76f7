// Fax pages drawn and coded on worker threads while pages keep arriving:
// the file is the one drawing the pages one by one makes, in their order.
#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/SystemTools.h"
#include "imaging/conversion/FaxPageCoder.h"
#include "imaging/emf/EnhMetaFile.h"
#include "imaging/tests/EmfTestSupport.h"
#include "imaging/tests/TiffTestSupport.h"
#include "imaging/tiff/TIFFImage.h"

using namespace emftest;

namespace {

// Pages of every kind the player draws, more than there are workers, so
// that workers draw one page over another on their canvas.
std::vector<HENHMETAFILE> CoderPages() {
  const std::vector<std::vector<uint8_t>> pages = {
      FixtureTextPage(10), FixtureColors(),     FixtureShapes(), FixtureTextPage(60),
      FixturePaths(),      FixtureDibs(),       FixtureBlt(),    FixtureTextPage(25),
      FixtureColors(),     FixtureTextPage(40),
  };
  std::vector<HENHMETAFILE> out;
  for (const auto &bytes : pages) out.push_back(emf::TEnhMetaFile::FromBytes(ToBytes(bytes)));
  return out;
}

}  // namespace

TEST(FaxPageCoder, CodedPagesMakeTheFileOfPagesDrawnOneByOne) {
  struct Case {
    int xres, yres;
    bool mono, g4, fitWidth;
    int workers;
  } cases[] = {
      {196, 196, true, true, true, 2},    // the fax printer
      {196, 392, true, true, true, 1},    // fine
      {196, 98, true, false, true, 4},    // normal resolution, MH
      {196, 196, false, true, true, 4},   // colour
      {300, 300, false, true, false, 4},  // a colour document
      {150, 150, true, true, false, 4},   // narrower than the fax line, kept so
  };
  const std::vector<HENHMETAFILE> pages = CoderPages();
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.xres << "x" << c.yres << " mono " << c.mono << " g4 "
                                    << c.g4 << " fit " << c.fitWidth << " workers " << c.workers);
    TNoltTIFFFile coded;
    {
      TFaxPageCoder coder(c.xres, c.yres, c.mono, c.g4, c.fitWidth, true, c.workers);
      for (const HENHMETAFILE &page : pages) coder.Add(page);
      EXPECT_EQ(coder.Count(), int(pages.size()));
      coder.Finish(coded);
      EXPECT_EQ(coder.Count(), 0);
    }
    ASSERT_EQ(coded.Count(), int(pages.size()));
    for (int i = 0; i < coded.Count(); ++i) {
      // Only the strip is kept.
      EXPECT_TRUE(coded.GetGraphic(i)->StripsCurrent()) << i;
      EXPECT_FALSE(coded.GetGraphic(i)->BitmapCurrent()) << i;
    }
    // Each page alone on a fresh canvas, coded only when the file is written.
    TNoltTIFFFile single;
    for (const HENHMETAFILE &page : pages) {
      TFaxPageCoder one(c.xres, c.yres, c.mono, c.g4, c.fitWidth, false);
      one.Add(page);
      one.Finish(single);
    }
    ASSERT_EQ(single.Count(), int(pages.size()));
    EXPECT_TRUE(single.GetGraphic(0)->BitmapCurrent());
    EXPECT_EQ(tifftest::FileBytes(coded), tifftest::FileBytes(single));
  }
}

TEST(FaxPageCoder, AFailedPageKeepsThePagesBeforeIt) {
  const std::vector<HENHMETAFILE> pages = CoderPages();
  TFaxPageCoder coder(196, 196, true, true, true, true);
  coder.Add(pages[0]);
  coder.Add(HENHMETAFILE());  // no metafile: the player refuses it
  coder.Add(pages[1]);
  TNoltTIFFFile tiff;
  EXPECT_THROW(coder.Finish(tiff), EOSError);
  EXPECT_EQ(tiff.Count(), 1);
  EXPECT_EQ(coder.Count(), 0);
  // The coder goes on with the next document.
  coder.Add(pages[2]);
  coder.Finish(tiff);
  EXPECT_EQ(tiff.Count(), 2);
}

TEST(FaxPageCoder, ACoderDroppedWithPagesInWorkEnds) {
  const std::vector<HENHMETAFILE> pages = CoderPages();
  {
    TFaxPageCoder coder(196, 392, true, true, true, true);
    for (int round = 0; round < 3; ++round)
      for (const HENHMETAFILE &page : pages) coder.Add(page);
  }
  TFaxPageCoder empty(196, 196, true, true, true, true);
  TNoltTIFFFile tiff;
  empty.Finish(tiff);
  EXPECT_EQ(tiff.Count(), 0);
}

// A printout much longer than the workers keep up with: the coder holds no
// more pages than its workers draw and the few waiting for them, so the
// memory of a printout does not grow with its length.
TEST(FaxPageCoder, HoldsOnlyThePagesNotYetDrawn) {
  const std::vector<uint8_t> bytes = FixtureTextPage(60);
  constexpr int kWorkers = 2;
  TFaxPageCoder coder(196, 392, true, true, true, true, kWorkers);
  std::vector<std::weak_ptr<const emf::TEnhMetaFile>> handedIn;
  int mostHeld = 0;
  for (int i = 0; i < 40; ++i) {
    HENHMETAFILE page = emf::TEnhMetaFile::FromBytes(ToBytes(bytes));
    handedIn.push_back(page);
    coder.Add(std::move(page));
    const int held = int(std::count_if(handedIn.begin(), handedIn.end(),
                                       [](const auto &p) { return !p.expired(); }));
    mostHeld = std::max(mostHeld, held);
  }
  // The pages waiting for a worker and one in the hands of each worker.
  EXPECT_LE(mostHeld, 2 + kWorkers);
  TNoltTIFFFile tiff;
  coder.Finish(tiff);
  EXPECT_EQ(tiff.Count(), 40);
}
