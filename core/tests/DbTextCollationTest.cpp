// The text comparison and LIKE of the client database.
#include <gtest/gtest.h>

#include "core/db/TextCollation.h"

using namespace Qt::StringLiterals;

// CompareTextNoCase gives -1, 0 or 1, and each case is also checked swapped. Case differences
// vanish, but ß does not equal ss, ë sorts after e, and the empty text sorts first.
TEST(DbTextCollation, OrderAndEquality) {
  struct Case {
    QString a, b;
    int expected;
  } cases[] = {
      {u"abc"_s, u"ABC"_s, 0},
      {u"Müller"_s, u"MÜLLER"_s, 0},
      {u"Øre"_s, u"øRE"_s, 0},
      {u"Muller"_s, u"Müller"_s, -1},
      {u"Müller"_s, u"Mullerin"_s, -1},
      {u"Müller"_s, u"Nagel"_s, -1},
      {u"Straße"_s, u"Strasse"_s, 1},
      {u""_s, u"a"_s, -1},
      {u"a"_s, u""_s, 1},
      {u"ä"_s, u"b"_s, -1},
      {u"Zoë"_s, u"zoe"_s, 1},
      {u"ÉCOLE"_s, u"école"_s, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(CompareTextNoCase(c.a, c.b), c.expected)
        << c.a.toStdString() << " " << c.b.toStdString();
    EXPECT_EQ(CompareTextNoCase(c.b, c.a), -c.expected);
  }
}

// In LikeMatch, % takes any run including none, and _ takes exactly one character, so "_" misses
// the empty text. The escape character makes the next % or _ literal, and a null QChar means no
// escape. A pattern must cover the whole text.
TEST(DbTextCollation, Like) {
  struct Case {
    QString pattern, text;
    QChar escape;
    bool expected;
  } cases[] = {
      {u"mü%"_s, u"MÜLLER"_s, {}, true},
      {u"%ÜLL%"_s, u"Müller"_s, {}, true},
      {u"m_ller"_s, u"Müller"_s, {}, true},
      {u"m_ller"_s, u"Mueller"_s, {}, false},
      {u"%"_s, u""_s, {}, true},
      {u"_"_s, u""_s, {}, false},
      {u"a%b%c"_s, u"AxxBxxC"_s, {}, true},
      {u"a%b%c"_s, u"AxxBxx"_s, {}, false},
      {u"100!%"_s, u"100%"_s, u'!', true},
      {u"100!%"_s, u"1000"_s, u'!', false},
      {u"a!_b"_s, u"a_b"_s, u'!', true},
      {u"a!_b"_s, u"axb"_s, u'!', false},
      {u"x' OR '1'='1"_s, u"x' or '1'='1"_s, {}, true},
      {u"%%a"_s, u"bba"_s, {}, true},
      {u"abc"_s, u"abcd"_s, {}, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(LikeMatch(c.pattern, c.text, c.escape), c.expected)
        << c.pattern.toStdString() << " / " << c.text.toStdString();
  }
}
