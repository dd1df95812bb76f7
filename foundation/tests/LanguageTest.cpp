/*
 * Checks how a text is chosen from a TLangText. LangStr reads the global CurrentLanguage and
 * LangStrIdx takes an explicit index, and both pick the entry for that language. When that entry
 * is missing or empty they fall back to English, then to German. GetSystemLanguage maps a locale
 * to German, English or Spanish by its language part alone. LanguageGuard saves CurrentLanguage
 * and puts it back, so a test that changes the global leaves it as it found it.
 */
#include <gtest/gtest.h>

#include "foundation/Language.h"

using namespace Qt::StringLiterals;

namespace {

// Puts CurrentLanguage back after a test that changes it.
class LanguageGuard {
 public:
  LanguageGuard() : saved_(CurrentLanguage) {}
  // The destructor runs when the scope ends even after a failed EXPECT, so the saved value always
  // comes back.
  ~LanguageGuard() { CurrentLanguage = saved_; }

 private:
  std::int32_t saved_;
};

// Entries are ordered German, English, Spanish, which the cases below address as 1, 2 and 3.
const TLangText kYes = {u"&Ja"_s, u"&Yes"_s, u"&Sí"_s};
const TLangText kCancel = {u"Abbrechen"_s, u"Cancel"_s};
const TLangText kOk = {u"OK"_s};
// The empty English slot makes the English lookup fall through to German.
const TLangText kNoEnglish = {u"Nur Deutsch"_s, QString(), u"Sólo español"_s};
const TLangText kNone = {};

}  // namespace

// Runs first in this file, before any test sets the language.
TEST(Language, CurrentLanguageStartsAsTheSystemLanguage) {
  EXPECT_EQ(CurrentLanguage, GetSystemLanguage());
  // These two bounds assume German is the lowest language value and Spanish the highest.
  EXPECT_GE(CurrentLanguage, kLangGerman);
  EXPECT_LE(CurrentLanguage, kLangSpanish);
}

TEST(Language, LangStrFollowsCurrentLanguageWithFallbacks) {
  LanguageGuard guard;
  struct Case {
    const TLangText *texts;
    std::int32_t language;
    QString expected;
  };
  // Example fallbacks: kCancel in 3 has no Spanish entry and gives "Cancel". kNoEnglish in 2 has
  // an empty English entry and gives "Nur Deutsch". kNone gives a null QString.
  const Case cases[] = {
      {&kYes, 1, u"&Ja"_s},
      {&kYes, 2, u"&Yes"_s},
      {&kYes, 3, u"&Sí"_s},
      {&kCancel, 1, u"Abbrechen"_s},
      {&kCancel, 3, u"Cancel"_s},
      {&kOk, 1, u"OK"_s},
      {&kOk, 2, u"OK"_s},
      {&kOk, 3, u"OK"_s},
      {&kNoEnglish, 2, u"Nur Deutsch"_s},
      {&kNoEnglish, 3, u"Sólo español"_s},
      {&kNone, 3, QString()},
  };
  for (const Case &c : cases) {
    CurrentLanguage = c.language;
    EXPECT_EQ(LangStr(*c.texts), c.expected) << c.expected.toStdString() << " in " << c.language;
    // The explicit index must agree with the global-driven lookup for every case.
    EXPECT_EQ(LangStrIdx(*c.texts, c.language), c.expected);
  }
}

TEST(Language, IndexOutsideOneToThreeGivesEnglishThenGerman) {
  LanguageGuard guard;
  // An out-of-range index is treated like English. kNoEnglish therefore still ends on German.
  for (const std::int32_t index : {0, 4, -1, 1000}) {
    EXPECT_EQ(LangStrIdx(kYes, index), u"&Yes"_s) << index;
    EXPECT_EQ(LangStrIdx(kOk, index), u"OK"_s) << index;
    EXPECT_EQ(LangStrIdx(kNoEnglish, index), u"Nur Deutsch"_s) << index;
    CurrentLanguage = index;
    EXPECT_EQ(LangStr(kYes), u"&Yes"_s) << index;
  }
}

TEST(Language, SystemLanguageFromTheLocaleLanguageOnly) {
  struct Case {
    const char *locale;
    std::int32_t expected;
  };
  // Only the language part matters, so de_CH and de_LU count as German while it_CH, French and "C"
  // fall to English.
  const Case cases[] = {
      {"de_DE", kLangGerman},  {"de_AT", kLangGerman},  {"de_CH", kLangGerman},
      {"de_LU", kLangGerman},  {"es_ES", kLangSpanish}, {"es_MX", kLangSpanish},
      {"en_US", kLangEnglish}, {"en_GB", kLangEnglish}, {"fr_FR", kLangEnglish},
      {"it_CH", kLangEnglish}, {"C", kLangEnglish},
  };
  for (const Case &c : cases)
    EXPECT_EQ(GetSystemLanguage(QLocale(QString::fromLatin1(c.locale))), c.expected) << c.locale;
}
