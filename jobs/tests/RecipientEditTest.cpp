// The recipient editor, offscreen: when it asks, a country code of its own,
// a text too long for its column, the user-field titles.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "core/db/TableProviders.h"
#include "foundation/Language.h"
#include "foundation/MultiCombo.h"
#include "foundation/forms/VelmoraScaledForm.h"
#include "jobs/fmEmpfaengerEdit.h"
#include "jobs/tests/JobsTestTools.h"

using namespace Qt::StringLiterals;

namespace {

// Opens the test database with German as the interface language and holds a recipient provider on
// the main connection. TearDown releases the provider before the base fixture's own teardown runs.
class RecipientEdit : public jobstest::MainDataFixture {
 protected:
  void SetUp() override {
    MainDataFixture::SetUp();
    ASSERT_TRUE(OpenDatabase());
    Ini->SetSprache(kLangGerman);
    Provider = std::make_unique<TEmpfaengerProvider>(MainData->QZPConnection());
  }
  void TearDown() override {
    Provider.reset();
    MainDataFixture::TearDown();
  }
  // Fills text slots 0, 6, 10 and 12 and inserts the recipient into group 3. The test below reads
  // slot 6 back as RecName, slot 10 as RecLKZ and slot 12 as RecOrt. It returns the new record id.
  std::int32_t AddRecipient(const QString &country) {
    TEmpfaengerProvider::TTexts t;
    t[0] = u"K7"_s;
    t[6] = u"Müller"_s;
    t[10] = country;
    t[12] = u"Köln"_s;
    EXPECT_TRUE(Provider->Insert(3, t));
    return Provider->RecId();
  }
  int Rows() { return Provider->CountRecords(); }
  std::unique_ptr<TEmpfaengerProvider> Provider;
};

// An untouched form closes on Cancel without a box. After one keystroke, Cancel asks once. The
// answer then decides the outcome: IDCANCEL keeps the dialog open, IDNO closes it with no row
// saved, and IDYES closes it with one row saved.
TEST_F(RecipientEdit, AnUntouchedCancelAsksNothingAndOneKeystrokeAsks) {
  {
    TfrmEmpfaengerEdit form(nullptr, Ini, Provider.get(), 0, 3, true);
    form.show();
    form.btnCancel->click();
    EXPECT_TRUE(Boxes.isEmpty());
    EXPECT_FALSE(form.isVisible());
  }
  struct Case {
    int answer;
    bool visible;
    int rows;
  };
  // Each case is an answer to the question box, whether the form then stays visible, and the row
  // count afterwards. Boxes is cleared before each case, so Boxes[0] is that case's only box.
  const Case cases[] = {{IDCANCEL, true, 0}, {IDNO, false, 0}, {IDYES, false, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answer);
    Boxes.clear();
    Answer = c.answer;
    TfrmEmpfaengerEdit form(nullptr, Ini, Provider.get(), 0, 3, true);
    form.show();
    QTest::keyClicks(form.edName, u"x"_s);
    form.btnCancel->click();
    ASSERT_EQ(Boxes.size(), 1);
    // The flags and the German question text are the same for every answer.
    EXPECT_EQ(Boxes[0].Flags, 0x23);
    EXPECT_EQ(Boxes[0].Text, u"Änderungen speichern"_s);
    EXPECT_EQ(form.isVisible(), c.visible);
    EXPECT_EQ(Rows(), c.rows);
  }
}

// The stored three-letter code stays the combo's value after loading. Saving an edit to another
// field writes the city and leaves the code and the name as they were.
TEST_F(RecipientEdit, AnUnknownCountryCodeSurvivesAnotherFieldsEdit) {
  const std::int32_t id = AddRecipient(u"DEU"_s);
  TfrmEmpfaengerEdit form(nullptr, Ini, Provider.get(), id, 3, false);
  form.show();
  EXPECT_EQ(form.mcCountry->Value().toString(), u"DEU"_s);
  // Loading a record alone does not mark the form changed. Only the edit of edOrt does.
  EXPECT_FALSE(form.Changed());
  form.edOrt->setText(u"Bonn"_s);
  EXPECT_TRUE(form.Changed());
  form.btnSaveAndExit->click();
  EXPECT_FALSE(form.isVisible());
  ASSERT_TRUE(Provider->Find(id));
  EXPECT_EQ(Provider->RecLKZ(), u"DEU"_s);
  EXPECT_EQ(Provider->RecOrt(), u"Bonn"_s);
  EXPECT_EQ(Provider->RecName(), u"Müller"_s);
}

TEST_F(RecipientEdit, AKnownCountryIsShownByName) {
  const std::int32_t id = AddRecipient(u"AT"_s);
  TfrmEmpfaengerEdit form(nullptr, Ini, Provider.get(), id, 3, false);
  form.show();
  EXPECT_EQ(form.mcCountry->Value().toString(), u"AT"_s);
  // Column 2 of the combo's current row holds the country's name for the stored code.
  EXPECT_EQ(form.mcCountry->ColumnText(form.mcCountry->currentIndex(), 2), u"Austria"_s);
  form.btnCancel->click();
  EXPECT_TRUE(Boxes.isEmpty());
}

// A 31-character name is refused with an error box that names the field in the current language.
// The text stays in the field, no row is written, and the dialog stays open. A 30-character name
// is then saved.
TEST_F(RecipientEdit, ATextTooLongNamesTheFieldAndKeepsTheDialogOpen) {
  struct Case {
    int language;
    QString text;
  };
  const Case cases[] = {{kLangGerman, u"Das Feld \"Name\" darf höchstens 30 Zeichen lang sein."_s},
                        {3, u"El campo \"Apellidos\" puede tener como máximo 30 caracteres."_s}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.language);
    Boxes.clear();
    // Language 3 gives the Spanish message, in which the field is called "Apellidos".
    Ini->SetSprache(c.language);
    TfrmEmpfaengerEdit form(nullptr, Ini, Provider.get(), 0, 3, true);
    form.show();
    form.edName->setText(QString(31, u'n'));
    form.btnSaveAndExit->click();
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_EQ(Boxes[0].Flags, 0x10);
    EXPECT_EQ(Boxes[0].Text, c.text);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.edName->text().size(), 31);
    EXPECT_EQ(Rows(), 0);
    form.edName->setText(QString(30, u'n'));
    form.btnSaveAndExit->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(Rows(), 1);
    // Empties the table so that the next case again starts from zero rows.
    Provider->DeleteRecords(u"1 = 1"_s);
  }
}

// When no titles are set, the ten user-field labels read Feld1 to Feld10. Index 9 holds Feld10.
TEST_F(RecipientEdit, UserFieldTitlesDefaultToFeldN) {
  TfrmEmpfaengerEdit form(nullptr, Ini, Provider.get(), 0, 3, true);
  form.show();
  EXPECT_EQ(form.lblPers[0]->text(), u"Feld1"_s);
  EXPECT_EQ(form.lblPers[9]->text(), u"Feld10"_s);
  form.btnCancel->click();
}

}  // namespace
