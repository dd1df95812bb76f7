// Column captions, column names, status and result texts, and the journal
// data set's fields.
#include <gtest/gtest.h>

#include "core/db/ColumnTexts.h"
#include "core/db/TableSchema.h"
#include "foundation/Language.h"

using namespace Qt::StringLiterals;

namespace {
// Restores CurrentLanguage to the value it had at construction when the guard leaves scope, so the
// languages a test sets do not carry into later tests, even when the test ends early.
class LanguageGuard {
 public:
  LanguageGuard() : saved_(CurrentLanguage) {}
  ~LanguageGuard() { CurrentLanguage = saved_; }

 private:
  std::int32_t saved_;
};
}  // namespace

// Each case checks one text routine at one index in all three languages. Captions and status texts
// past their range come back empty (status 7 and -1 included), while a result code without a text
// comes back as its own number, so 42 gives "42" and -3 gives "-3".
TEST(DbColumnTexts, CaptionsInEachLanguage) {
  LanguageGuard guard;
  struct Case {
    // Every routine under test has this signature, so one table can mix captions, status texts and
    // result texts.
    QString (*routine)(std::int32_t);
    int index;
    const char16_t *de, *en, *es;
  } cases[] = {
      {GetGruppenCaption, 2, u"Mitglieder", u"Members", u"Miembros"},
      {GetGruppenCaption, 3, u"Fax", u"Fax", u"Fax"},
      {GetGruppenCaption, 0, u"", u"", u""},
      {GetEmpfaengerCaption, 0, u"Id", u"Id", u"Id"},
      {GetEmpfaengerCaption, 10, u"Name Zusatz", u"Name", u"Nombre"},
      {GetEmpfaengerCaption, 13, u"PLZ", u"ZIP", u"Código Postal"},
      {GetEmpfaengerCaption, 15, u"", u"", u""},
      {GetAuftragCaption, 8, u"Größe", u"Size", u"Tamaño"},
      {GetAuftragCaption, 11, u"", u"", u""},
      {GetAuftragStatusText, 4, u"*PARK*", u"*PARK*", u"*Retención de llamadas*"},
      {GetAuftragStatusText, 6, u"gespeichert", u"saved", u"Guardado"},
      {GetAuftragStatusText, 7, u"", u"", u""},
      {GetAuftragStatusText, -1, u"", u"", u""},
      {GetProtokollCaption, 8, u"Verbindungsdauer", u"Duration", u"Duration"},
      {GetProtokollCaption, 4, u"Kundenname", u"Custumer name", u"Nombre cliente"},
      {GetProtokollResultText, 4, u"Voice", u"Voice", u"sin señal"},
      {GetProtokollResultText, 6, u"Intercept", u"Intercept", u"Intercept"},
      {GetProtokollResultText, 1, u"versendet", u"success", u"enviado"},
      {GetProtokollResultText, 0, u"0", u"0", u"0"},
      {GetProtokollResultText, 42, u"42", u"42", u"42"},
      {GetProtokollResultText, -3, u"-3", u"-3", u"-3"},
  };
  for (const Case &c : cases) {
    // Language numbers start at 1, so language 1 picks the German text, 2 the English and 3 the
    // Spanish.
    const char16_t *expected[] = {c.de, c.en, c.es};
    for (int language = 1; language <= 3; ++language) {
      CurrentLanguage = language;
      EXPECT_EQ(c.routine(c.index), QString::fromUtf16(expected[language - 1]))
          << "index " << c.index << " language " << language;
    }
  }
}

// Field names map list indices to database columns. Recipient indices 15 to 24 are Feld1 to
// Feld10, and an index past the end gives an empty name. The journal accepts -1, which gives its
// id column, but not -2.
TEST(DbColumnTexts, FieldNamesAreDeclaredColumns) {
  EXPECT_EQ(GetEmpfaengerFieldName(15), u"Feld1"_s);
  EXPECT_EQ(GetEmpfaengerFieldName(24), u"Feld10"_s);
  EXPECT_EQ(GetEmpfaengerFieldName(25), u""_s);
  EXPECT_EQ(GetAuftragFieldName(3), u"AuFreiFeld"_s);
  EXPECT_EQ(GetAuftragFieldName(10), u"AuAnzErr"_s);
  EXPECT_EQ(GetBlacklistFieldName(2), u"BlGrund"_s);
  EXPECT_EQ(GetBlacklistFieldName(3), u""_s);
  EXPECT_EQ(GetProtokollFieldName(-1), u"PrId"_s);
  EXPECT_EQ(GetProtokollFieldName(5), u"PrResultCode"_s);
  EXPECT_EQ(GetProtokollFieldName(9), u""_s);
  EXPECT_EQ(GetProtokollFieldName(-2), u""_s);
  // Every list column that names a database column names a declared one.
  auto declared = [](TSQLFieldDefs fields, const QString &name) {
    for (const TSQLFieldDef &f : fields) {
      if (f.FieldName == name) return true;
    }
    return false;
  };
  for (int i = 0; i <= 24; ++i) EXPECT_TRUE(declared(QZPKundenFields, GetEmpfaengerFieldName(i)));
  for (int i = 0; i <= 10; ++i) EXPECT_TRUE(declared(QZPAuftragFields, GetAuftragFieldName(i)));
  for (int i = 0; i <= 2; ++i) EXPECT_TRUE(declared(QZPBlistFields, GetBlacklistFieldName(i)));
}

// Building the journal fields drops any earlier definitions and records. It then declares nine
// optional fields in a fixed order, with sizes only on the strings.
TEST(DbColumnTexts, JournalFieldDefinitionsReplaceOldOnes) {
  TClientDataSet data;
  data.FieldDefs = {{u"Alt"_s, TFieldType::ftString, 5, true}};
  data.Records = {{QVariant(1)}};
  CreateProtokollFieldDefs(data);
  ASSERT_EQ(data.FieldDefs.size(), 9);
  EXPECT_TRUE(data.Records.isEmpty());
  EXPECT_EQ(data.FieldDefIndex(u"Alt"_s), -1);
  struct Expected {
    const char16_t *name;
    TFieldType type;
    int size;
  } expected[] = {{u"PrId", TFieldType::ftAutoInc, 0},
                  {u"PrAuId", TFieldType::ftInteger, 0},
                  {u"PrKdId", TFieldType::ftInteger, 0},
                  {u"PrRecipient", TFieldType::ftString, 30},
                  {u"PrKundenName", TFieldType::ftString, 60},
                  {u"PrRemoteId", TFieldType::ftString, 30},
                  {u"PrSendDateTime", TFieldType::ftTimeStamp, 0},
                  {u"PrResultCode", TFieldType::ftInteger, 0},
                  {u"PrDuration", TFieldType::ftInteger, 0}};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(data.FieldDefs[i].Name, QString::fromUtf16(expected[i].name));
    EXPECT_EQ(data.FieldDefs[i].DataType, expected[i].type);
    EXPECT_EQ(data.FieldDefs[i].Size, expected[i].size);
    EXPECT_FALSE(data.FieldDefs[i].Required);
  }
  // The lookup ignores letter case: "prkundenname" finds PrKundenName at position 4.
  EXPECT_EQ(data.FieldDefIndex(u"prkundenname"_s), 4);
}
