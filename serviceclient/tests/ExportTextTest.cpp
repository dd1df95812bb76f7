// Output buffers of the exports: UTF-8, at most MaxLen bytes, never a part of
// a character, then a NUL; nothing written beyond MaxLen + 1 bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "serviceclient/ExportText.h"

using namespace Qt::StringLiterals;

namespace {

struct TBufferCase {
  const char *Name;
  QString Text;
  int MaxLen;
  QByteArray Expected;  // the bytes before the NUL
};

TEST(ExportText, BufferTable) {
  const QString euro = QString::fromUtf8("\xE2\x82\xAC");      // 3 bytes
  const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E");  // 4 bytes, a surrogate pair
  const std::vector<TBufferCase> cases = {
      {"MaxLen 0", u"abc"_s, 0, ""},
      {"empty text", QString(), 5, ""},
      {"exact fit", u"abcde"_s, 5, "abcde"},
      {"shorter text", u"ab"_s, 5, "ab"},
      {"cut text", u"abcdefgh"_s, 5, "abcde"},
      {"umlaut fits whole", u"aä"_s, 3, "a\xC3\xA4"},
      {"umlaut at the cut", u"aä"_s, 2, "a"},
      {"euro cut after 1 byte", u"ab"_s + euro, 3, "ab"},
      {"euro cut after 2 bytes", u"ab"_s + euro, 4, "ab"},
      {"euro exact", u"ab"_s + euro, 5, "ab\xE2\x82\xAC"},
      {"4-byte character at the cut", u"x"_s + clef + u"y"_s, 4, "x"},
      {"4-byte character fits", u"x"_s + clef + u"y"_s, 5, "x\xF0\x9D\x84\x9E"},
  };
  for (const TBufferCase &c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<char> buffer(static_cast<size_t>(c.MaxLen) + 2, '#');  // last byte: guard
    CopyToExportBuffer(c.Text, buffer.data(), c.MaxLen);
    EXPECT_EQ(QByteArray(buffer.data()), c.Expected);
    EXPECT_EQ(buffer[static_cast<size_t>(c.MaxLen) + 1], '#') << "guard byte overwritten";
    // Everything after the NUL up to the guard is untouched.
    for (size_t i = static_cast<size_t>(c.Expected.size()) + 1; i < buffer.size(); ++i)
      EXPECT_EQ(buffer[i], '#') << i;
  }
}

TEST(ExportText, NullBufferAndNegativeLengthWriteNothing) {
  CopyToExportBuffer(u"abc"_s, nullptr, 10);
  char guard[4] = {'#', '#', '#', '#'};
  CopyToExportBuffer(u"abc"_s, guard, -1);
  EXPECT_EQ(std::memcmp(guard, "####", 4), 0);
}

TEST(ExportText, InputNullIsEmptyAndUtf8IsRead) {
  EXPECT_TRUE(ExportInput(nullptr).isEmpty());
  const char greeting[] = {'G', 'r', '\xC3', '\xBC', '\xC3', '\x9F', 'e', '\0'};
  EXPECT_EQ(ExportInput(greeting), u"Grüße"_s);
  const char malformed[] = {'a', '\xFF', 'b', '\0'};
  EXPECT_EQ(ExportInput(malformed).size(), 3);  // a malformed byte becomes one replacement
}

}  // namespace
