// Every plain key of the configuration, walked from the key tables: its
// default, its round trip, where and how it lands in the file, and that
// crudini reads the file the same way.
#include <gtest/gtest.h>

#include <QSet>

#include "foundation/Scrambler.h"
#include "foundation/ini/QZIniFile.h"
#include "foundation/tests/IniTestTools.h"

namespace {

// The FreshRoots fixture is shared with the layer tests.
class IniKeys : public initest::FreshRoots {};

// Maps a layer to the file that the TQZIniFile object uses for it. System, Common and Mandant can
// all be the same file.
QString LayerFile(const TQZIniFile &f, TIniLayer layer) {
  switch (layer) {
    case TIniLayer::System:
      return f.FileName();
    case TIniLayer::Common:
      return f.CommonIniFile()->FileName();
    case TIniLayer::Mandant:
      return f.MandantIniFile()->FileName();
    case TIniLayer::User:
      return f.UserIniFile()->FileName();
  }
  return {};
}

// Both LUMO contexts use each key's LumoSection and LumoKey instead of Section and Key.
bool IsLumo(TiniContext c) {
  return c == ini_LUMO_2 || c == ini_LUMO_3;
}

// A value other than the default, distinct per key.
QVariant OtherValue(const TIniKeyInfo &k, int row) {
  // Int gives 4711 plus the row, or minus the row if the default is already that. Row 3 gives 4714
  // unless the default is 4714. Texts carry non-ASCII characters, and plain texts contain " = " to
  // test a value that itself holds "=".
  const QString type = k.Type;
  if (type == "Int") return QVariant(k.Default().toInt() == 4711 + row ? -row : 4711 + row);
  if (type == "Bool") return QVariant(!k.Default().toBool());
  if (type == "Scrambled") return QVariant(QString::fromUtf8("Pässwort € %1").arg(row));
  return QVariant(QString::fromUtf8("Wert ä € %1 = x").arg(k.Property));
}

// The text the value must have in the file.
void ExpectStored(const TIniKeyInfo &k, const QString &stored, const QVariant &value,
                  const QString &scrambleKey) {
  // A scrambled value must not appear as plain text, must be all upper case and must unscramble
  // with the key in use back to the value.
  const QString type = k.Type;
  if (type == "Int") {
    EXPECT_EQ(stored, QString::number(value.toInt())) << k.Property;
  } else if (type == "Bool") {
    EXPECT_EQ(stored, value.toBool() ? "1" : "0") << k.Property;
  } else if (type == "Scrambled") {
    EXPECT_NE(stored, value.toString()) << k.Property;
    EXPECT_EQ(stored, stored.toUpper()) << k.Property;
    EXPECT_EQ(UnscrambleSetting(stored, scrambleKey), value.toString()) << k.Property;
  } else {
    EXPECT_EQ(stored, value.toString()) << k.Property;
  }
}

// Each key, and its LUMO place if that differs, must have a file, section and key of its own. The
// lower-cased form is compared, because reads ignore case.
TEST_F(IniKeys, NoTwoKeysShareAPlace) {
  // The system, common and (in single-client operation) client layers are one file.
  QSet<QString> seen;
  for (const TIniKeyInfo &k : IniKeyTable()) {
    const QString file = k.Layer == TIniLayer::User ? "user" : "machine";
    QStringList places = {file + '/' + QString(k.Section) + '/' + QString(k.Key)};
    if (QString(k.LumoSection) != k.Section || QString(k.LumoKey) != k.Key)
      places.append(file + '/' + QString(k.LumoSection) + '/' + QString(k.LumoKey));
    for (const QString &place : places) {
      EXPECT_FALSE(seen.contains(place.toLower())) << k.Property << " " << qPrintable(place);
      seen.insert(place.toLower());
    }
  }
  // Guards against an empty or truncated table, which would make the loop above pass trivially.
  EXPECT_GT(IniKeyTable().size(), 120);
}

// An empty scrambleKey keeps the object's default key; GetScrambleKey then gives the key that
// ExpectStored must unscramble with.
void CheckEveryKey(TiniContext context, const QString &scrambleKey) {
  TQZIniFile f(0, context);
  if (!scrambleKey.isEmpty()) f.SetScrambleKey(scrambleKey);
  const QString key = f.GetScrambleKey();
  const auto &table = IniKeyTable();
  // Defaults on files that hold none of the keys.
  for (const TIniKeyInfo &k : table) EXPECT_EQ(k.Get(f), k.Default()) << k.Property;
  // Round trips.
  int row = 0;
  // Collects, per file, what each key should read as in crudini. Section case is kept and key
  // names are lower-cased.
  QMap<QString, QMap<QString, QString>> expected;  // file -> "section/key" -> stored text
  for (const TIniKeyInfo &k : table) {
    ++row;
    const QString section = IsLumo(context) ? k.LumoSection : k.Section;
    const QString name = IsLumo(context) ? k.LumoKey : k.Key;
    const QString file = LayerFile(f, k.Layer);
    const QVariant value = OtherValue(k, row);
    // Read-only keys cannot be set through the table. The value is written into the file directly
    // as 1 or 0, and Get must then read it back.
    if (k.ReadOnly) {
      TIniFile(file).WriteString(section, name, value.toBool() ? "1" : "0");
    } else {
      k.Set(f, value);
    }
    EXPECT_EQ(k.Get(f), value) << k.Property;
    // Reads the raw text through a separate TIniFile, so the check sees the file and not anything
    // held by f.
    const auto stored = TIniFile(file).Load().Value(section, name);
    ASSERT_TRUE(stored.has_value()) << k.Property;
    ExpectStored(k, *stored, value, key);
    expected[file].insert(section + '/' + name.toLower(), *stored);
  }
  // The defaults and round trips above run even without crudini; only the comparison with another
  // parser is skipped.
  if (!testsupport::HaveProgram("crudini")) return;
  for (auto it = expected.begin(); it != expected.end(); ++it) {
    bool ok = false;
    const auto seen = initest::CrudiniValues(it.key(), &ok);
    ASSERT_TRUE(ok) << qPrintable(it.key());
    for (auto v = it.value().begin(); v != it.value().end(); ++v)
      EXPECT_EQ(seen.value(v.key(), "<missing>"), v.value()) << qPrintable(v.key());
  }
}

TEST_F(IniKeys, EveryKeyInTheProfessionalContext) {
  CheckEveryKey(ini_Prof_3, QString());
}

TEST_F(IniKeys, EveryKeyInTheLumoContext) {
  CheckEveryKey(ini_LUMO_3, QString());
}

TEST_F(IniKeys, EveryKeyWithAnotherScrambleKey) {
  // A 50-character key, so a scrambled value that only worked with the default key would fail.
  CheckEveryKey(ini_Prof_3, QString(50, QLatin1Char('x')));
}

TEST_F(IniKeys, LanguageDefaultsFollowTheInterfaceLanguage) {
  TQZIniFile f(0, ini_Prof_3);
  struct Case {
    std::int32_t language;
    const char *faxTo, *subject, *form, *field;
  };
  const Case cases[] = {{kLangGerman, "</faxnr:", "</betreff:", "</formular:", "Feld3"},
                        {kLangEnglish, "</faxto:", "</reference:", "</form:", "Field3"},
                        {kLangSpanish, "</nrfax:", "</asunto:", "</formulario:", "Campo3"}};
  for (const Case &c : cases) {
    // CurrentLanguage is global and changes the default texts right away; it is set back to
    // English afterwards.
    CurrentLanguage = c.language;
    EXPECT_EQ(f.GetFaxFaxToPrefix(), c.faxTo);
    EXPECT_EQ(f.GetFaxSubjectPrefix(), c.subject);
    EXPECT_EQ(f.GetLetterSubjectPrefix(), c.subject);
    EXPECT_EQ(f.GetInvoiceSubjectPrefix(), c.subject);
    EXPECT_EQ(f.GetPDFSubjectPrefix(), c.subject);
    EXPECT_EQ(f.GetFormularPrefix(), c.form);
    EXPECT_EQ(f.GetPersonalisierung(3), c.field);
  }
  CurrentLanguage = kLangEnglish;
  EXPECT_EQ(f.GetPersonalisierung(10), "Field10");
  // A value once written does not change with the language.
  f.SetFaxSubjectPrefix("</betreff:");
  // Once stored, the German prefix is returned while the language is English, instead of the
  // English default.
  EXPECT_EQ(f.GetFaxSubjectPrefix(), "</betreff:");
}

// Only Germany, Spain and the United States give a code; the same language in another country
// gives an empty string.
TEST_F(IniKeys, CountryCodeByLocale) {
  EXPECT_EQ(GetCountryCode(QLocale(QLocale::German, QLocale::Germany)), "DE");
  EXPECT_EQ(GetCountryCode(QLocale(QLocale::German, QLocale::Austria)), "");
  EXPECT_EQ(GetCountryCode(QLocale(QLocale::Spanish, QLocale::Spain)), "ES");
  EXPECT_EQ(GetCountryCode(QLocale(QLocale::Spanish, QLocale::Mexico)), "");
  EXPECT_EQ(GetCountryCode(QLocale(QLocale::English, QLocale::UnitedStates)), "US");
  EXPECT_EQ(GetCountryCode(QLocale(QLocale::English, QLocale::UnitedKingdom)), "");
  EXPECT_EQ(GetCountryCode(QLocale(QLocale::French, QLocale::France)), "");
}

}  // namespace
