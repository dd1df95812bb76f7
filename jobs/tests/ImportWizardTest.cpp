// The import wizard, offscreen, as a user works it: a CSV file, a
// spreadsheet converted by LibreOffice, a table of an ODBC data source over
// the SQLite ODBC driver, a stored filter run again into an existing group,
// the test run with Ctrl; and the rules beside the form (step markers,
// layout guess, group name preset).
#include <gtest/gtest.h>

#include <cstdio>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "jobs/ImportWizard.h"
#include "jobs/fmQZPImport.h"
#include "jobs/import/Filter.h"
#include "jobs/import/RecordSource.h"
#include "jobs/tests/ImportTestTools.h"
#include "jobs/tests/JobsTestTools.h"
#include "platform/PlatformPaths.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

// Gives an empty array when the file cannot be opened, so a missing file never equals the
// non-empty bytes a test expects.
QByteArray ReadBytes(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Looks in each /usr/lib folder whose name matches *-linux-gnu* for odbc/libsqlite3odbc.so and
// returns the first path found. It returns empty when there is none, and the ODBC fixture skips
// its tests on empty.
QString SqliteOdbcDriver() {
  for (const QString &dir : QDir(u"/usr/lib"_s).entryList({u"*-linux-gnu*"_s}, QDir::Dirs)) {
    const QString path = u"/usr/lib/%1/odbc/libsqlite3odbc.so"_s.arg(dir);
    if (QFileInfo::exists(path)) return path;
  }
  return {};
}

// In import mode three Nexts reach the last of four pages and a fourth is refused. Two Backs then
// make page 1 current. Pages 0 and 2 count as completed, while page 3, reached but never left by
// Next, stays pending.
TEST(ImportWizardRules, StepMarkersFollowNextAndBack) {
  TImportSteps steps(kImportModeImport);
  EXPECT_EQ(steps.Pages(), (QList<TImportPage>{tsFilter, tsConnect, tsConditions, tsImport}));
  EXPECT_EQ(TImportSteps(kImportModeExternal).Pages(),
            (QList<TImportPage>{tsExternalSource, tsConnect, tsConditions, tsExternalSave}));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(steps.Next());
  EXPECT_FALSE(steps.Next());
  EXPECT_TRUE(steps.Back());
  EXPECT_TRUE(steps.Back());
  EXPECT_EQ(steps.Look(0), TStepLook::Completed);
  EXPECT_EQ(steps.Look(1), TStepLook::Current);
  EXPECT_EQ(steps.Look(2), TStepLook::Completed);
  EXPECT_EQ(steps.Look(3), TStepLook::Pending);
}

TEST(ImportWizardRules, TheFirstLineTellsTheLayout) {
  struct Case {
    QString line;
    int separator;
    QChar quote;
    int first;
  };
  const Case cases[] = {
      {u"Name;Fax;Ort"_s, 0, QChar(), 2},   {u"1;2;3"_s, 0, QChar(), 1},
      {u"\"a\",\"b's\",'c'"_s, 1, u'"', 1}, {u"'a':'b':'c'"_s, 2, u'\'', 1},
      {u"Handy\tNummer"_s, 3, QChar(), 2},  {u"\"x;y\""_s, -1, QChar(), 1},
      {u"mobil"_s, -1, QChar(), 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    const TTextLayout l = GuessTextLayout(c.line);
    EXPECT_EQ(l.Separator, c.separator);
    EXPECT_EQ(l.Quote, c.quote);
    EXPECT_EQ(l.FirstDataLine, c.first);
  }
  const TTextLayout missing = GuessTextLayoutOfFile(u"/nonexistent/x.csv"_s);
  EXPECT_EQ(missing.Separator, 0);
  EXPECT_EQ(missing.FirstDataLine, 1);
}

// The preset is the file name, " - " and the time as yyyy-MM-dd HH:mm, cut to 30 characters.
// Kunden.csv makes 10 + 3 + 16 = 29 and stays whole. Kundenliste-Nord.csv makes 20 + 3 + 16 = 39,
// and the cut keeps the first 30, ending in the month.
TEST(ImportWizardRules, TheGroupNamePresetHas30CharactersAtMost) {
  const QDateTime at(QDate(2019, 3, 3), QTime(14, 5));
  EXPECT_EQ(ImportGroupNamePreset(u"Kunden.csv"_s, at), u"Kunden.csv - 2019-03-03 14:05"_s);
  const QString cut = ImportGroupNamePreset(u"Kundenliste-Nord.csv"_s, at);
  EXPECT_EQ(cut.size(), 30);
  EXPECT_EQ(cut, u"Kundenliste-Nord.csv - 2019-03"_s);
}

// Every test gets an open database, German as both the stored and the current language, the filter
// folder created where filters are saved, and an empty scratch folder in Dir.
class ImportWizard : public jobstest::MainDataFixture {
 protected:
  void SetUp() override {
    MainDataFixture::SetUp();
    ASSERT_TRUE(OpenDatabase());
    Ini->SetSprache(kLangGerman);
    CurrentLanguage = kLangGerman;
    QDir().mkpath(Ini->GetFilVerz());
    Dir = importtest::ScratchDir(u"wizard"_s);
  }
  QSqlDatabase &Db() { return MainData->QZPConnection(); }
  // The fixed clock makes group name presets exact: 2026-12-13 15:30. Modifiers reads Mods, so a
  // test can hold Ctrl by setting Mods before a click. Prepare runs before the form is used.
  std::unique_ptr<TfrmImport> NewForm() {
    auto form = std::make_unique<TfrmImport>(Ini, kImportModeImport, Db());
    form->Clock = [] { return QDateTime(QDate(2026, 12, 13), QTime(15, 30)); };
    form->Modifiers = [this] { return Mods; };
    form->Prepare();
    return form;
  }
  // Types the source column into the combo box of every assignment row whose target matches, as a
  // user edits it; a target with no row is ignored.
  void Assign(TfrmImport &f, const QString &target, const QString &source) {
    for (int row = 0; row < f.FAssignments.size(); ++row)
      if (f.FAssignments[row].Target == target)
        qobject_cast<QComboBox *>(f.vtAssign->cellWidget(row, 0))->setEditText(source);
  }
  // Types a condition into the list's empty last row.
  void AddCondition(TfrmImport &f, const QString &field, const QString &op, const QString &value) {
    // The list always ends in an empty row. Once the field is typed, the form appends a new empty
    // row, and the wait makes sure the next condition finds it before the operator is picked by
    // its text.
    const int row = f.vtConditions->rowCount() - 1;
    qobject_cast<QComboBox *>(f.vtConditions->cellWidget(row, 0))->setEditText(field);
    testsupport::WaitUntil([&] { return f.vtConditions->rowCount() == row + 2; });
    auto *ops = qobject_cast<QComboBox *>(f.vtConditions->cellWidget(row, 1));
    ops->setCurrentIndex(ops->findText(op));
    qobject_cast<QLineEdit *>(f.vtConditions->cellWidget(row, 2))->setText(value);
  }
  // Clicks Next until the import page is current. When a click leaves the step unchanged, the
  // assertion fails with the last message box's text and ends the helper, so a refused step cannot
  // loop forever.
  void ToImportPage(TfrmImport &f) {
    while (f.FSteps.CurrentPage() != tsImport) {
      const int step = f.FSteps.AktStep();
      f.btnWeiterClick();
      ASSERT_NE(f.FSteps.AktStep(), step)
          << (Boxes.isEmpty() ? "" : Boxes.last().Text.toStdString());
    }
  }
  // Returns the group's customers in KdId order, each as its columns joined by '|'. The column
  // count is the commas plus one: "KdFax,KdeMail,KdName,Feld1" has 3 commas and reads 4 values.
  // columns goes into the SQL as text.
  QStringList Stored(std::int32_t group, const QString &columns) {
    QSqlQuery q(Db());
    EXPECT_TRUE(q.exec(
        u"SELECT %1 FROM QZPKUNDEN WHERE KdGrId=%2 ORDER BY KdId"_s.arg(columns).arg(group)));
    QStringList rows;
    while (q.next()) {
      QStringList r;
      for (int i = 0; i < columns.count(u',') + 1; ++i) r << q.value(i).toString();
      rows << r.join(u'|');
    }
    return rows;
  }
  // Returns the first column of the first row as an int, or -1 when the query gives no row.
  int Count(const QString &sql) {
    QSqlQuery q(Db());
    EXPECT_TRUE(q.exec(sql));
    return q.next() ? q.value(0).toInt() : -1;
  }
  QString Dir;
  Qt::KeyboardModifiers Mods = Qt::NoModifier;
};

TEST_F(ImportWizard, ACsvFileGoesIntoANewGroup) {
  auto f = NewForm();
  f->btnWeiterClick();
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Text, u"Es muss eine Importquelle angegeben sein!"_s);
  f->ChooseImportFile(QStringLiteral(MEROWIN_TEST_DATA "/ImportKunden.csv"));
  EXPECT_EQ(f->cbDelimiter->currentIndex(), 0);
  EXPECT_EQ(f->udFirstDataLine->value(), 2);
  // The first line has no quotes, so the user picks the quote character.
  EXPECT_EQ(f->cbTrimChar->currentText(), QString());
  f->cbTrimChar->setCurrentIndex(0);
  ASSERT_TRUE(f->tblCSV.Active());
  f->btnWeiterClick();
  f->btnWeiterClick();  // nothing assigned yet
  EXPECT_EQ(f->FSteps.CurrentPage(), tsConnect);
  EXPECT_TRUE(Boxes.last().Text.startsWith(u"Keine Feldzuordnungen vorhanden."_s));
  Assign(*f, u"KdFax"_s, u"Fax"_s);
  Assign(*f, u"KdeMail"_s, u"eMail"_s);
  Assign(*f, u"KdName"_s, u"Name"_s);
  Assign(*f, u"Feld1"_s, u"Notiz"_s);
  ToImportPage(*f);
  // The preset is cut at 30 characters: "ImportKunden.csv" (16) + " - " (3) + "2026-12-13 " (11) =
  // 30, so the time is lost.
  EXPECT_EQ(f->edGruppe->text(), u"ImportKunden.csv - 2026-12-13 "_s);
  f->edGruppe->setText(u"Kunden"_s);
  Boxes.clear();
  f->btnImportClick();
  ASSERT_EQ(Boxes.size(), 1);
  // The result text uses \r as its line break; four records are counted although only two
  // customers are stored below.
  EXPECT_TRUE(Boxes[0].Text.startsWith(u"Importergebnis:\r\r4 von 4 Sätzen bearbeitet"_s));
  EXPECT_EQ(f->result(), QDialog::Accepted);
  EXPECT_EQ(Stored(f->FGroupId, u"KdFax,KdeMail,KdName,Feld1"_s),
            QStringList({u"+49301234567||Müller|Erste Zeile\nZweite Zeile"_s,
                         u"|Zoë Weiß <zoe@example.org>|Weiß|Ärger"_s}));
  EXPECT_EQ(Count(u"SELECT GpMembers FROM QZPGRUPPEN WHERE GpId=%1"_s.arg(f->FGroupId)), 2);
}

// With a filter to save but no filter name, the import stops at one message before any group is
// written. With Ctrl held through Mods, the same click is only a test run: its result box appears,
// nothing is stored and the dialog is not accepted.
TEST_F(ImportWizard, ARefusedFilterNameLeavesNoGroupAndCtrlOnlyTests) {
  auto f = NewForm();
  f->ChooseImportFile(QStringLiteral(MEROWIN_TEST_DATA "/ImportKunden.csv"));
  f->btnWeiterClick();
  Assign(*f, u"KdFax"_s, u"Fax"_s);
  ToImportPage(*f);
  f->edGruppe->setText(u"Neu"_s);
  f->cbSaveFilter->setChecked(true);
  Boxes.clear();
  f->btnImportClick();
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Text, u"Bitte geben Sie einen Dateinamen für den Filter ein"_s);
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM QZPGRUPPEN"_s), 0);
  f->cbSaveFilter->setChecked(false);
  Mods = Qt::ControlModifier;
  Boxes.clear();
  f->btnImportClick();
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_TRUE(
      Boxes[0].Text.startsWith(u"Testergebnis:\r\r4 von 4 Sätzen bearbeitet\r"
                               u"1 gültige Faxnummern"_s));
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM QZPGRUPPEN"_s), 0);
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM QZPKUNDEN"_s), 0);
  EXPECT_NE(f->result(), QDialog::Accepted);
}

// The separator is typed into the combo box's edit field, and the two fields show the file was
// read again with it. The stored fax has its space removed: "030 1234567" becomes 0301234567.
TEST_F(ImportWizard, AFilterWithATypedSeparatorRunsAgainIntoAnExistingGroup) {
  const QString file = importtest::WriteFile(
      Dir, u"pipe.txt"_s, "Nummer|Ort\n030 1234567|Berlin\n040 7654321|Hamburg\n");
  auto f = NewForm();
  f->ChooseImportFile(file);
  f->cbDelimiter->setEditText(u"|"_s);
  ASSERT_EQ(f->tblCSV.FieldCount(), 2);
  f->btnWeiterClick();
  Assign(*f, u"KdFax"_s, u"Nummer"_s);
  f->btnWeiterClick();
  AddCondition(*f, u"Ort"_s, u"="_s, u"Berlin"_s);
  f->btnWeiterClick();
  f->edGruppe->setText(u"Berlin"_s);
  f->cbSaveFilter->setChecked(true);
  f->edFilterName->setText(u"Berliner"_s);
  f->btnImportClick();
  ASSERT_EQ(f->result(), QDialog::Accepted);
  const std::int32_t group = f->FGroupId;
  EXPECT_EQ(Stored(group, u"KdFax"_s), QStringList{u"0301234567"_s});
  // Destroying the first form before the second is made means the second knows the filter only
  // from what was saved.
  f.reset();

  auto g = NewForm();
  ASSERT_EQ(g->cbFilter->findText(u"Berliner"_s), 0);
  g->cbFilter->setCurrentIndex(0);
  // setCurrentIndex does not emit activated, so the signal is emitted here, as a user's pick
  // would; it loads the saved filter into the form.
  emit g->cbFilter->activated(0);
  EXPECT_TRUE(g->cbSaveFilter->isChecked());
  EXPECT_EQ(g->edFilterName->text(), u"Berliner"_s);
  EXPECT_EQ(g->cbDelimiter->currentText(), u"|"_s);
  EXPECT_EQ(g->tblCSV.FieldCount(), 2);
  EXPECT_EQ(g->FAssignments[0].SourceColumn, u"Nummer"_s);
  // Two conditions: the saved Ort = Berlin and the empty row the list always ends in.
  ASSERT_EQ(g->FConditions.size(), 2);
  EXPECT_EQ(g->FConditions[0], (TImportCondition{u"Ort"_s, u"="_s, u"Berlin"_s}));
  ToImportPage(*g);
  g->rbExistingGroup->setChecked(true);
  ASSERT_EQ(g->vstGroups->topLevelItemCount(), 1);
  g->vstGroups->setCurrentItem(g->vstGroups->topLevelItem(0));
  g->btnImportClick();
  EXPECT_EQ(g->result(), QDialog::Accepted);
  EXPECT_EQ(g->FGroupId, group);
  // Running the filter again into the existing group adds the same record a second time; the group
  // keeps its id.
  EXPECT_EQ(Stored(group, u"KdFax"_s), QStringList({u"0301234567"_s, u"0301234567"_s}));
}

// The workbook gets an upper-case suffix and lies next to a Liste.csv. The conversion must not
// write beside the workbook: the neighbour keeps its bytes and the folder keeps its two files. The
// converted text lies under UserLocalDataDir()/office, and that folder is empty once the form is
// destroyed.
TEST_F(ImportWizard, ASpreadsheetIsConvertedPrivatelyAndItsFirstSheetImported) {
  if (!testsupport::HaveProgram(u"soffice"_s)) GTEST_SKIP() << "LibreOffice is not installed";
  ASSERT_TRUE(QFile::copy(QStringLiteral(MEROWIN_TEST_DATA "/ZweiBlaetter.xlsx"),
                          QDir(Dir).filePath(u"Liste.XLSX"_s)));
  const QByteArray neighbour = "Name;Fax\nNicht anfassen;0301111111\n";
  const QString csv = importtest::WriteFile(Dir, u"Liste.csv"_s, neighbour);

  auto f = NewForm();
  f->ChooseImportFile(QDir(Dir).filePath(u"Liste.XLSX"_s));
  ASSERT_TRUE(f->tblCSV.Active()) << (Boxes.isEmpty() ? "" : Boxes.last().Text.toStdString());
  EXPECT_EQ(f->edImportFile->text(), QDir(Dir).filePath(u"Liste.XLSX"_s));
  EXPECT_EQ(ReadBytes(csv), neighbour);
  // The converted text lies in a folder of the program's own, the form's.
  const QString office = platform::UserLocalDataDir() + u"/office"_s;
  EXPECT_TRUE(f->tblCSV.Filename.startsWith(office + u'/')) << f->tblCSV.Filename.toStdString();
  f->btnWeiterClick();
  Assign(*f, u"KdFax"_s, u"Fax"_s);
  Assign(*f, u"KdName"_s, u"Name"_s);
  Assign(*f, u"KdOrt"_s, u"Ort"_s);
  ToImportPage(*f);
  f->edGruppe->setText(u"Tabelle"_s);
  f->btnImportClick();
  ASSERT_EQ(f->result(), QDialog::Accepted);
  EXPECT_EQ(
      Stored(f->FGroupId, u"KdFax,KdName,KdOrt"_s),
      QStringList({u"+49301234567|Müller|Göttingen"_s, u"0407654321|Weiß; Zoë|Halle, Saale"_s}));
  EXPECT_EQ(ReadBytes(csv), neighbour);
  EXPECT_EQ(QDir(Dir).entryList(QDir::Files).size(), 2);
  f.reset();
  EXPECT_EQ(QDir(office).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList());
}

// ActiveSheetOfWorkbookFile counts sheets from 1. When the second sheet was active, its one record
// ("Falsch") is read; otherwise the first sheet's two records, starting with "Müller".
TEST_F(ImportWizard, AWorkbookImportsTheSheetThatWasActive) {
  if (!testsupport::HaveProgram(u"soffice"_s)) GTEST_SKIP() << "LibreOffice is not installed";
  // ZweiBlaetter.fods saved by LibreOffice (tests/data/make-workbook-fixtures.sh).
  struct Case {
    QString fixture;
    bool secondActive;
    QString name;  // of the first record
  };
  const Case cases[] = {
      {u"ZweitesAktiv.xlsx"_s, true, u"Falsch"_s},
      {u"ZweitesAktiv.ods"_s, true, u"Falsch"_s},
      // LibreOffice running headless stores no active sheet in an .ods.
      {u"ZweiBlaetter.ods"_s, false, u"Müller"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fixture.toStdString());
    const QString book = QDir(Dir).filePath(u"Liste."_s + QFileInfo(c.fixture).suffix().toUpper());
    // QFile::copy does not overwrite, so a book left by an earlier case with the same suffix is
    // removed first.
    QFile::remove(book);
    ASSERT_TRUE(QFile::copy(QStringLiteral(MEROWIN_TEST_DATA "/") + c.fixture, book));
    EXPECT_EQ(ActiveSheetOfWorkbookFile(book), c.secondActive ? 2 : 1);
    auto f = NewForm();
    Boxes.clear();
    f->ChooseImportFile(book);
    ASSERT_TRUE(f->tblCSV.Active()) << (Boxes.isEmpty() ? "" : Boxes.last().Text.toStdString());
    EXPECT_TRUE(Boxes.isEmpty());
    ASSERT_TRUE(f->tblCSV.First());
    EXPECT_EQ(f->tblCSV.ValueText(f->tblCSV.FindField(u"Name"_s)), c.name);
    EXPECT_EQ(f->tblCSV.RecordCount(), c.secondActive ? 1 : 2);
  }
}

// Bytes that are no workbook give sheet 1: nothing, a text line, and a ZIP signature followed by
// 100 zero bytes.
TEST(ImportWizardRules, AWorkbookThatIsNoneGivesTheFirstSheet) {
  EXPECT_EQ(ActiveSheetOfWorkbook(QByteArray()), 1);
  EXPECT_EQ(ActiveSheetOfWorkbook("Name;Fax\n"), 1);
  EXPECT_EQ(ActiveSheetOfWorkbook(QByteArray("PK\x03\x04", 4) + QByteArray(100, '\0')), 1);
}

// ---- A file changed while the wizard has it open ------------------------------------

// The child's part: the wizard opens the file named by
// MEROWIN_TEST_IMPORT_FILE, shows its first rows, then the file is cut short
// under it; the preview is scrolled to its end and a test run is started.
// Exit 0 when the run ended in one error box naming the change and the
// wizard is still there.
TEST_CHILD_ROUTINE(ImportFileCutUnderTheWizard) {
  // Exit 2 when the database cannot open, 3 when the file is not open as a source, 4 when the
  // preview has no rows or nothing left to fetch, 5 when the file cannot be cut, 6 unless the test
  // run gave exactly one box containing "geändert", 7 when choosing again gives a box that does
  // not name the file. Codes 6 and 7 are kept in result so the form is destroyed before the
  // return.
  const QString file = qEnvironmentVariable("MEROWIN_TEST_IMPORT_FILE");
  CurrentLanguage = kLangGerman;
  TdmQZPMainData mainData;
  if (!mainData.TestUpdateOpenDatabase()) return 2;
  QStringList boxes;
  MsgBoxHook = [&boxes](int, const QString &text) {
    boxes << text;
    return IDOK;
  };
  int result = 0;
  {
    TfrmImport form(mainData.IniFile(), kImportModeImport, mainData.QZPConnection());
    form.Modifiers = [] { return Qt::NoModifier; };
    form.Prepare();
    form.show();
    form.ChooseImportFile(file);
    if (!form.tblImport || !form.tblImport->Active()) return 3;
    form.btnWeiterClick();
    for (int row = 0; row < form.FAssignments.size(); ++row)
      if (form.FAssignments[row].Target == u"KdFax"_s)
        qobject_cast<QComboBox *>(form.vtAssign->cellWidget(row, 0))->setEditText(u"FAX"_s);
    // The preview shows its first rows, as its grid asks for them.
    QCoreApplication::processEvents();
    // The grid may not have fetched yet. The check after it needs rows shown and more still
    // unread, so the cut lands in the part the preview has not read.
    if (form.dsPreview->rowCount() == 0 && form.dsPreview->canFetchMore({}))
      form.dsPreview->fetchMore({});
    if (form.dsPreview->rowCount() == 0 || !form.dsPreview->canFetchMore({})) return 4;
    // Another program cuts the file short.
    if (!QFile::resize(file, 64)) return 5;
    while (form.dsPreview->canFetchMore({})) form.dsPreview->fetchMore({});
    boxes.clear();
    form.btnResultTestClick();
    std::printf("%d rows; boxes: %s\n", form.dsPreview->rowCount(),
                boxes.join(u" | "_s).toUtf8().constData());
    if (boxes.size() != 1 || !boxes[0].contains(u"geändert"_s)) result = 6;
    // The wizard goes on: choosing the file again reads what it holds now.
    boxes.clear();
    form.ChooseImportFile(file);
    // Choosing the cut file again may show a box, but only one that names the file.
    if (!boxes.isEmpty() && !boxes[0].contains(file)) result = 7;
  }
  MsgBoxHook = nullptr;
  return result;
}

// For each file a child process runs the wizard offscreen with the file's path in
// MEROWIN_TEST_IMPORT_FILE. Its merged output is shown when it fails or exits non-zero.
TEST_F(ImportWizard, AFileCutShortUnderTheWizardGivesAnErrorAndTheProgramGoesOn) {
  // 20,000 lines of text and 2,000 dBase records, read in the preview and
  // the run far beyond the 64 bytes left.
  QByteArray csv = "Name;FAX;Ort\n";
  for (int i = 0; i < 20000; ++i)
    csv += "Kunde " + QByteArray::number(i) + ";030 " + QByteArray::number(1000000 + i) +
           ";Berlin\n";
  QByteArray dbf(32, '\0');
  {
    // The dBase header keeps the version byte at 0, the record count at 4 and 5 (2000 = 0x07D0
    // gives 0xD0, 0x07), the header size at 8 and the record size at 10. Header size is 32 + 2 ×
    // 32 + 1 = 97 and record size 1 + 30 + 20 = 51, both below 256, so their high bytes stay zero.
    // The file comes to 97 + 2000 × 51 + 1 = 102098 bytes.
    const int records = 2000, recordSize = 1 + 30 + 20;
    dbf[0] = 0x03;
    dbf[4] = char(records & 0xFF);
    dbf[5] = char(records >> 8);
    const int headerSize = 32 + 2 * 32 + 1;
    dbf[8] = char(headerSize);
    dbf[10] = char(recordSize);
    // Each field descriptor is 32 bytes: the name padded with zeros to 11, type 'C', 4 zeros, the
    // length and 15 zeros.
    for (const auto &[name, length] : {std::pair<QByteArray, int>{"NAME", 30}, {"FAX", 20}}) {
      QByteArray d = name.leftJustified(11, '\0');
      d += 'C';
      d += QByteArray(4, '\0');
      d += char(length);
      d += QByteArray(15, '\0');
      dbf += d;
    }
    // 0x0D ends the field descriptors. Each record starts with a blank deletion flag, its two
    // values are padded with blanks to 30 and 20, and 0x1A ends the file.
    dbf += '\x0D';
    for (int i = 0; i < records; ++i)
      dbf += ' ' + ("Kunde " + QByteArray::number(i)).leftJustified(30, ' ') +
             ("030 " + QByteArray::number(1000000 + i)).leftJustified(20, ' ');
    dbf += '\x1A';
  }
  for (const auto &[name, bytes] :
       {std::pair<QString, QByteArray>{u"Liste.csv"_s, csv}, {u"Liste.dbf"_s, dbf}}) {
    SCOPED_TRACE(name.toStdString());
    const QString file = importtest::WriteFile(Dir, name, bytes);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(testsupport::kChildRoutineVariable),
               u"ImportFileCutUnderTheWizard"_s);
    env.insert(u"MEROWIN_TEST_IMPORT_FILE"_s, file);
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  }
}

// The list starts with one empty row whose cells show silver (0xC0) italic placeholders. Typing a
// field makes that editor upright, while the empty value cell stays italic. The row keeps its
// widget, one empty row is appended and no more while typing goes on. AddCondition makes three
// entries: two filled and the empty last. Clearing the first row's field removes that row, leaving
// Name and the empty row.
TEST_F(ImportWizard, TheConditionListEndsInOneEmptyRowWhileTyping) {
  auto f = NewForm();
  ASSERT_EQ(f->vtConditions->rowCount(), 1);
  QWidget *editor = f->vtConditions->cellWidget(0, 0);
  // Empty cells show their placeholders in silver italics.
  EXPECT_TRUE(editor->font().italic());
  EXPECT_EQ(editor->palette().color(QPalette::PlaceholderText), QColor(0xC0, 0xC0, 0xC0));
  qobject_cast<QComboBox *>(editor)->setEditText(u"O"_s);
  EXPECT_FALSE(editor->font().italic());
  EXPECT_TRUE(f->vtConditions->cellWidget(0, 2)->font().italic());
  // The row being typed in keeps its editor; an empty row follows.
  EXPECT_EQ(f->vtConditions->cellWidget(0, 0), editor);
  EXPECT_EQ(f->vtConditions->rowCount(), 2);
  qobject_cast<QComboBox *>(editor)->setEditText(u"Ort"_s);
  EXPECT_EQ(f->vtConditions->rowCount(), 2);
  AddCondition(*f, u"Name"_s, u"<>"_s, u"x"_s);
  ASSERT_EQ(f->FConditions.size(), 3);
  qobject_cast<QComboBox *>(f->vtConditions->cellWidget(0, 0))->setEditText(QString());
  ASSERT_TRUE(testsupport::WaitUntil([&] { return f->vtConditions->rowCount() == 2; }));
  EXPECT_EQ(f->FConditions[0].Field, u"Name"_s);
  EXPECT_TRUE(f->FConditions[1].Field.isEmpty());
}

TEST_F(ImportWizard, AFailedConversionLeavesTheSourceClosed) {
  // No LibreOffice on the path: the conversion cannot start.
  const QByteArray path = qgetenv("PATH");
  // PATH is pointed at the scratch folder so LibreOffice cannot be found. It is restored right
  // after the choice, before any assertion could end the test with PATH changed.
  qputenv("PATH", Dir.toUtf8());
  const QString sheet = importtest::WriteFile(Dir, u"Liste.xls"_s, "Name;Fax\nA;0301234567\n");
  auto f = NewForm();
  f->ChooseImportFile(sheet);
  qputenv("PATH", path);
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Text, u"Fehler beim Laden des Excelprogramms"_s);
  // After the failed conversion no source is open and the preview has no columns, so Next stays on
  // the source page.
  EXPECT_FALSE(f->tblCSV.Active());
  EXPECT_EQ(f->dsPreview->columnCount(), 0);
  f->btnWeiterClick();
  EXPECT_EQ(f->FSteps.CurrentPage(), tsFilter);
}

// A dBase file with two fields and no record, as shapelib's dbfcreate
// writes it.
QString EmptyDbfByShapelib(const QString &dir) {
  // Runs dbfcreate with two 20-character string fields and no record. Returns the path, or empty
  // when the program fails or takes longer than 30 s; each case asserts a non-empty file.
  const QString path = QDir(dir).filePath(u"Leer.dbf"_s);
  QProcess p;
  p.start(u"dbfcreate"_s, {path, u"-s"_s, u"NAME"_s, u"20"_s, u"-s"_s, u"FAX"_s, u"20"_s});
  p.waitForFinished(30000);
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? path : QString();
}

// told is looked up at language − 1, so kLangGerman, kLangEnglish and kLangSpanish must be 1, 2
// and 3. columns is what each file has: none for 0 bytes, 2 or 3 from a header line, 2 from the
// dBase fields.
TEST_F(ImportWizard, AFileWithoutRecordsIsToldAndAnotherFileCanBeChosen) {
  if (!testsupport::HaveProgram(u"dbfcreate"_s))
    GTEST_SKIP() << "shapelib is not installed (tools/bootstrap)";
  const QString told[] = {u"Die Importdatei enthält keine Datensätze."_s,
                          u"The file to be imported holds no records."_s,
                          u"El archivo a importar no contiene registros."_s};
  struct Case {
    const char *what;
    QString file;
    int language;
    int columns;
  };
  const Case cases[] = {
      {"0 bytes", importtest::WriteFile(Dir, u"Leer.csv"_s, QByteArray()), kLangGerman, 0},
      {"header line only", importtest::WriteFile(Dir, u"NurKopf.csv"_s, "Name;Fax\r\n"),
       kLangEnglish, 2},
      {"header line only, text", importtest::WriteFile(Dir, u"Kopf.txt"_s, "Name,Fax,Ort\n"),
       kLangSpanish, 3},
      {"dBase without records", EmptyDbfByShapelib(Dir), kLangGerman, 2},
  };
  const std::int32_t language = CurrentLanguage;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.file.isEmpty());
    Ini->SetSprache(c.language);
    CurrentLanguage = c.language;
    auto f = NewForm();
    Boxes.clear();
    f->ChooseImportFile(c.file);
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_EQ(Boxes[0].Flags, MB_ICONWARNING);
    EXPECT_EQ(Boxes[0].Text, told[c.language - 1]);
    // The file stays chosen and open with what columns it has.
    EXPECT_EQ(f->edImportFile->text(), c.file);
    ASSERT_NE(f->tblImport, nullptr);
    EXPECT_TRUE(f->tblImport->Active());
    EXPECT_EQ(f->dsPreview->columnCount(), c.columns);
    EXPECT_EQ(f->dsPreview->rowCount(), 0);
    // Next says it again and stays.
    f->btnWeiterClick();
    ASSERT_EQ(Boxes.size(), 2);
    EXPECT_EQ(Boxes[1].Text, told[c.language - 1]);
    EXPECT_EQ(f->FSteps.CurrentPage(), tsFilter);
    // Another file goes on as ever.
    f->ChooseImportFile(QStringLiteral(MEROWIN_TEST_DATA "/ImportKunden.csv"));
    EXPECT_EQ(Boxes.size(), 2);
    // The preview either has rows already or more waiting to be fetched; either makes the sum
    // positive.
    EXPECT_GT(f->dsPreview->rowCount() + int(f->dsPreview->canFetchMore({})), 0);
    f->btnWeiterClick();
    EXPECT_EQ(Boxes.size(), 2);
    EXPECT_EQ(f->FSteps.CurrentPage(), tsConnect);
  }
  // A single line taken for a header: as the first data line it is a record.
  Ini->SetSprache(kLangGerman);
  CurrentLanguage = kLangGerman;
  auto f = NewForm();
  Boxes.clear();
  f->ChooseImportFile(importtest::WriteFile(Dir, u"Eine.csv"_s, "Name Mueller;0301234567\n"));
  ASSERT_EQ(Boxes.size(), 1);
  f->udFirstDataLine->setValue(1);
  EXPECT_EQ(Boxes.size(), 1);
  EXPECT_EQ(f->tblCSV.RecordCount(), 1);
  f->btnWeiterClick();
  EXPECT_EQ(f->FSteps.CurrentPage(), tsConnect);
  // The current language is put back; Ini keeps German, as SetUp sets it for each test.
  CurrentLanguage = language;
}

// make-header-workbook.sh made the workbook with LibreOffice: its one sheet
// holds the header row only.
TEST_F(ImportWizard, AWorkbookWithoutRecordsIsToldAsWell) {
  if (!testsupport::HaveProgram(u"soffice"_s)) GTEST_SKIP() << "LibreOffice is not installed";
  const QString book = QDir(Dir).filePath(u"KopfOhneDaten.xlsx"_s);
  ASSERT_TRUE(QFile::copy(QStringLiteral(MEROWIN_TEST_DATA "/KopfOhneDaten.xlsx"), book));
  auto f = NewForm();
  Boxes.clear();
  f->ChooseImportFile(book);
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, MB_ICONWARNING);
  EXPECT_EQ(Boxes[0].Text, u"Die Importdatei enthält keine Datensätze."_s);
  EXPECT_TRUE(f->tblCSV.Active());
  EXPECT_EQ(importtest::FieldNames(f->tblCSV), QStringList({u"Name"_s, u"Fax"_s, u"Ort"_s}));
  f->btnWeiterClick();
  EXPECT_EQ(Boxes.size(), 2);
  EXPECT_EQ(f->FSteps.CurrentPage(), tsFilter);
}

// Builds an SQLite database through the sqlite3 program with a table whose name holds a space. It
// writes an odbcinst.ini naming the driver, an empty odbc.ini and a user file with the data source
// Adressen. The environment variables point the ODBC driver manager at these files, and TearDown
// unsets them before the base fixture ends.
class ImportWizardOdbc : public ImportWizard {
 protected:
  void SetUp() override {
    ImportWizard::SetUp();
    // The skip comes after the base SetUp, so the database and Dir exist either way.
    if (SqliteOdbcDriver().isEmpty()) GTEST_SKIP() << "libsqliteodbc is not installed";
    const QString db = QDir(Dir).filePath(u"adressen.db"_s);
    QProcess sqlite;
    sqlite.start(u"sqlite3"_s, {db});
    sqlite.waitForStarted();
    sqlite.write(R"(
CREATE TABLE "Kunden Liste" (Name TEXT, Fax TEXT, Ort TEXT);
INSERT INTO "Kunden Liste" VALUES ('Müller', '+49 30 1234567', 'Berlin');
INSERT INTO "Kunden Liste" VALUES ('Schulz', '040 7654321', 'Hamburg');
INSERT INTO "Kunden Liste" VALUES ('Weiß', '030 7777777', 'Berlin');
)");
    sqlite.closeWriteChannel();
    sqlite.waitForFinished();
    importtest::WriteFile(Dir, u"odbcinst.ini"_s,
                          u"[SQLite3]\nDriver=%1\n"_s.arg(SqliteOdbcDriver()).toUtf8());
    importtest::WriteFile(Dir, u"odbc.ini"_s, QByteArray());
    const QString user = importtest::WriteFile(
        Dir, u"user-odbc.ini"_s, u"[Adressen]\nDriver=SQLite3\nDatabase=%1\n"_s.arg(db).toUtf8());
    qputenv("ODBCSYSINI", Dir.toUtf8());
    qputenv("ODBCINSTINI", "odbcinst.ini");
    qputenv("ODBCINI", user.toUtf8());
  }
  void TearDown() override {
    qunsetenv("ODBCSYSINI");
    qunsetenv("ODBCINSTINI");
    qunsetenv("ODBCINI");
    ImportWizard::TearDown();
  }
};

// Choosing the data source and then the table, each with a hand-emitted activated, opens tblODBC.
// Of three records the condition keeps the two in Berlin. The preset "Adressen - 2026-12-13 15:30"
// has 27 characters and is not cut, and the result box counts one record as unusable.
TEST_F(ImportWizardOdbc, ATableWithAConditionGoesIntoANewGroup) {
  auto f = NewForm();
  f->rbImportFromExternal->setChecked(true);
  const int dsn = f->cbImportDSN->findText(u"Adressen"_s);
  ASSERT_GE(dsn, 0);
  f->cbImportDSN->setCurrentIndex(dsn);
  emit f->cbImportDSN->activated(dsn);
  const int table = f->cbImportODBCTablename->findText(u"Kunden Liste"_s);
  ASSERT_GE(table, 0);
  f->cbImportODBCTablename->setCurrentIndex(table);
  emit f->cbImportODBCTablename->activated(table);
  ASSERT_TRUE(f->tblODBC.Active()) << (Boxes.isEmpty() ? "" : Boxes.last().Text.toStdString());
  f->btnWeiterClick();
  Assign(*f, u"KdFax"_s, u"Fax"_s);
  Assign(*f, u"KdName"_s, u"Name"_s);
  f->btnWeiterClick();
  AddCondition(*f, u"Ort"_s, u"="_s, u"Berlin"_s);
  f->btnWeiterClick();
  EXPECT_EQ(f->edGruppe->text(), u"Adressen - 2026-12-13 15:30"_s);
  f->btnImportClick();
  ASSERT_EQ(f->result(), QDialog::Accepted)
      << (Boxes.isEmpty() ? "" : Boxes.last().Text.toStdString());
  EXPECT_EQ(Stored(f->FGroupId, u"KdFax,KdName"_s),
            QStringList({u"+49301234567|Müller"_s, u"0307777777|Weiß"_s}));
  EXPECT_TRUE(Boxes.last().Text.contains(u"1 Sätze unbrauchbar"_s));
}

// In external mode, Next is refused first for a missing data source, then for a missing table. The
// save page presets the data source name, and the definition is saved as Hamburg.eds in the filter
// folder. The block ends the form before the file is read back with TFilter.
TEST_F(ImportWizardOdbc, AnExternalSourceIsSavedAndThenImportedByName) {
  {
    TfrmImport f(Ini, kImportModeExternal, Db());
    f.Prepare();
    f.btnWeiterClick();
    EXPECT_EQ(Boxes.last().Text, u"Bitte wählen Sie eine ODBC Datenquelle aus"_s);
    const int dsn = f.cbDSN->findText(u"Adressen"_s);
    ASSERT_GE(dsn, 0);
    f.cbDSN->setCurrentIndex(dsn);
    emit f.cbDSN->activated(dsn);
    f.btnWeiterClick();
    EXPECT_EQ(Boxes.last().Text, u"Bitte wählen Sie eine Tabelle aus"_s);
    const int table = f.cbODBCTablename->findText(u"Kunden Liste"_s);
    f.cbODBCTablename->setCurrentIndex(table);
    emit f.cbODBCTablename->activated(table);
    f.btnWeiterClick();
    Assign(f, u"KdFax"_s, u"Fax"_s);
    f.btnWeiterClick();
    AddCondition(f, u"Ort"_s, u"="_s, u"Hamburg"_s);
    f.btnWeiterClick();
    EXPECT_EQ(f.FSteps.CurrentPage(), tsExternalSave);
    EXPECT_EQ(f.edSaveDataSourceName->text(), u"Adressen"_s);
    f.edSaveDataSourceName->setText(u"Hamburg"_s);
    f.btnSaveClick();
  }
  TFilter eds(DefinitionFileName(Ini->GetFilVerz(), u"Hamburg"_s, u".eds"_s));
  EXPECT_EQ(eds.DSN(), u"Adressen"_s);
  EXPECT_EQ(eds.Tablename(), u"Kunden Liste"_s);
  EXPECT_EQ(eds.GetAssignment(u"KdFax"_s), u"Fax"_s);

  auto g = NewForm();
  g->rbImportFromExternal->setChecked(true);
  // Picking the saved source by name opens its table and sets the data source box to Adressen. Its
  // condition Ort = Hamburg comes with it, so only the Hamburg record's fax is stored.
  const int index = g->cbImportExternalSource->findText(u"Hamburg"_s);
  ASSERT_GE(index, 0);
  g->cbImportExternalSource->setCurrentIndex(index);
  emit g->cbImportExternalSource->activated(index);
  ASSERT_TRUE(g->tblODBC.Active());
  EXPECT_EQ(g->cbImportDSN->currentText(), u"Adressen"_s);
  EXPECT_EQ(g->cbImportExternalSource->currentText(), u"Hamburg"_s);
  ToImportPage(*g);
  EXPECT_EQ(g->edGruppe->text(), u"Hamburg - 2026-12-13 15:30"_s);
  g->btnImportClick();
  ASSERT_EQ(g->result(), QDialog::Accepted);
  EXPECT_EQ(Stored(g->FGroupId, u"KdFax"_s), QStringList{u"0407654321"_s});
}

}  // namespace
