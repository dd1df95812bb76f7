// ODBC data sources through unixODBC with test-local odbc.ini and
// odbcinst.ini over the SQLite ODBC driver: the lists equal odbcinst's, and
// a table made by the sqlite3 shell reads with its values; the data source
// window adds, edits and removes sources.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>

#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "jobs/import/OdbcSource.h"
#include "jobs/import/OdbcSourceForm.h"
#include "jobs/tests/ImportTestTools.h"

using namespace Qt::StringLiterals;
using namespace importtest;

namespace {

// Tests the ODBC import source and its two windows against a private unixODBC setup. The suite
// writes its own driver file, system odbc.ini and user ini over the SQLite ODBC driver, and fills
// a database through the sqlite3 shell. It then points the ODBCSYSINI, ODBCINSTINI and ODBCINI
// variables at those files, so the fixture's tests see two user sources and one system source.
// Listings are compared with the odbcinst tool's own output, reads with the rows the shell
// inserted, and key edits are read back from the ini files. kLongName is a source name of more
// than 32 characters.
const QString kLongName = u"Adressen der Niederlassung Süd mit langem Namen"_s;  // > 32 characters

// Searches the multiarch folders under /usr/lib whose name matches *-linux-gnu* and returns the
// first libsqlite3odbc.so found, or an empty string when there is none; the first test asserts it
// is non-empty, so a missing driver fails there.
QString SqliteDriver() {
  for (const QString &dir : QDir(u"/usr/lib"_s).entryList({u"*-linux-gnu*"_s}, QDir::Dirs)) {
    const QString path = u"/usr/lib/%1/odbc/libsqlite3odbc.so"_s.arg(dir);
    if (QFileInfo::exists(path)) return path;
  }
  return {};
}

class ImportOdbc : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so later tests see the ini edits of earlier ones;
  // DataSourceKeysAreEditable expects exactly two keys and relies on running before
  // SourceDialogSavesKeys adds Timeout.
  static void SetUpTestSuite() {
    dir_ = new QString(ScratchDir(u"odbc"_s));
    const QString db = QDir(*dir_).filePath(u"kunden.db"_s);
    QProcess sqlite;
    sqlite.start(u"sqlite3"_s, {db});
    sqlite.waitForStarted();
    // The rows cover a quoted table name with a space, a multi-line text, non-ASCII text, NULLs,
    // an empty string and 3000000000, which is above the 32-bit limit of 2147483647; Leer stays
    // empty.
    sqlite.write(R"(
CREATE TABLE "Kunden Liste" (Nr INTEGER, Name TEXT, Betrag REAL, Geburt DATE, Notiz TEXT);
INSERT INTO "Kunden Liste" VALUES (1, 'Müller', 12.5, '2019-01-14', 'Erste Zeile
Zweite Zeile');
INSERT INTO "Kunden Liste" VALUES (2, 'Ærø €', -3.25, NULL, NULL);
INSERT INTO "Kunden Liste" VALUES (3000000000, '', 0, '2000-02-29', 'x');
CREATE TABLE Leer (A TEXT);
)");
    // Closing stdin ends the shell's input so it exits, and waitForFinished makes sure the
    // database exists before any ini names it.
    sqlite.closeWriteChannel();
    sqlite.waitForFinished();
    const QString driver = SqliteDriver();
    WriteFile(*dir_, u"odbcinst.ini"_s,
              u"[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=%1\n"_s.arg(driver).toUtf8());
    WriteFile(*dir_, u"odbc.ini"_s,
              u"[Systemquelle]\nDriver=SQLite3\nDatabase=%1\n"_s.arg(db).toUtf8());
    // Both user sources name the same database file.
    const QString user = WriteFile(
        *dir_, u"user-odbc.ini"_s,
        u"[Adressen]\nDriver=SQLite3\nDatabase=%1\n\n[%2]\nDriver=SQLite3\nDatabase=%1\n"_s
            .arg(db, kLongName)
            .toUtf8());
    // ODBCSYSINI names the folder of the system files, ODBCINSTINI the driver file inside it, and
    // ODBCINI the user file by full path; child processes such as odbcinst inherit them too.
    qputenv("ODBCSYSINI", dir_->toUtf8());
    qputenv("ODBCINSTINI", "odbcinst.ini");
    qputenv("ODBCINI", user.toUtf8());
  }
  // Unsets all three variables and frees the folder name.
  static void TearDownTestSuite() {
    qunsetenv("ODBCSYSINI");
    qunsetenv("ODBCINSTINI");
    qunsetenv("ODBCINI");
    delete dir_;
  }
  // Scratch folder of the suite; allocated in SetUpTestSuite, freed in TearDownTestSuite.
  static QString *dir_;
};
QString *ImportOdbc::dir_ = nullptr;

// Runs "odbcinst -q -s" with kindFlag (-h for user, -l for system sources, as the tests pass them)
// and keeps each output line of the form "[Adressen]" as "Adressen"; all other lines are dropped.
QStringList OdbcinstNames(const QString &kindFlag) {
  QProcess p;
  p.start(u"odbcinst"_s, {u"-q"_s, u"-s"_s, kindFlag});
  p.waitForFinished();
  QStringList names;
  for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n'))
    if (line.startsWith(u'[') && line.endsWith(u']')) names << line.mid(1, line.size() - 2);
  return names;
}

}  // namespace

TEST_F(ImportOdbc, DataSourceListsEqualOdbcinst) {
  ASSERT_FALSE(SqliteDriver().isEmpty());
  struct Case {
    int kind;
    QString flag;
    QStringList expected;
  };
  // Each kind is listed alone and must equal both odbcinst's list and the names in file order.
  const Case cases[] = {{kOdbcUserDsn, u"-h"_s, {u"Adressen"_s, kLongName}},
                        {kOdbcSystemDsn, u"-l"_s, {u"Systemquelle"_s}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    TOdbcDataSourceList list;
    FillODBCDataSourceList(c.kind, list);
    QStringList names;
    for (const TOdbcDataSource &s : list) {
      names << s.Name;
      EXPECT_EQ(s.Kind, c.kind);
    }
    EXPECT_EQ(names, OdbcinstNames(c.flag));
    EXPECT_EQ(names, c.expected);
  }
  // Filling a list that already has entries appends to it: the old entry stays first, and with
  // both kind bits user sources come before system ones.
  TOdbcDataSourceList both{{u"schon da"_s, kOdbcUserDsn}};
  FillODBCDataSourceList(kOdbcUserDsn | kOdbcSystemDsn, both);
  EXPECT_EQ(both, (TOdbcDataSourceList{{u"schon da"_s, kOdbcUserDsn},
                                       {u"Adressen"_s, kOdbcUserDsn},
                                       {kLongName, kOdbcUserDsn},
                                       {u"Systemquelle"_s, kOdbcSystemDsn}}));
  EXPECT_EQ(GetODBCDriverName(kOdbcUserDsn, u"Adressen"_s), u"SQLite3"_s);
  EXPECT_EQ(GetODBCDriverName(kOdbcSystemDsn, u"Systemquelle"_s), u"SQLite3"_s);
  // A name asked for under the wrong kind is not found and gives an empty driver name.
  EXPECT_EQ(GetODBCDriverName(kOdbcSystemDsn, u"Adressen"_s), QString());
}

TEST_F(ImportOdbc, DataSourceKeysAreEditable) {
  // Keys come back in file order with Driver first; writing one new key appends it, so the count
  // goes from 2 to 3 and it is last.
  auto keys = ReadODBCDataSourceKeys(kOdbcUserDsn, u"Adressen"_s);
  ASSERT_EQ(keys.size(), 2);
  EXPECT_EQ(keys.at(0).first, u"Driver"_s);
  WriteODBCDataSourceKeys(kOdbcUserDsn, u"Adressen"_s, {{u"Description"_s, u"Büro"_s}});
  keys = ReadODBCDataSourceKeys(kOdbcUserDsn, u"Adressen"_s);
  EXPECT_EQ(keys.size(), 3);
  EXPECT_EQ(keys.last(), (QPair<QString, QString>{u"Description"_s, u"Büro"_s}));
}

TEST_F(ImportOdbc, TableReadsTheSqliteValues) {
  const QStringList tables = TOdbcTable::TableNames(u"Adressen"_s);
  // The empty table Leer is listed as well.
  EXPECT_EQ(tables, (QStringList{u"Kunden Liste"_s, u"Leer"_s}));
  TOdbcTable t;
  t.DataSourceName = u"Adressen"_s;
  t.TableName = u"Kunden Liste"_s;
  t.Open();
  EXPECT_EQ(FieldNames(t), (QStringList{u"Nr"_s, u"Name"_s, u"Betrag"_s, u"Geburt"_s, u"Notiz"_s}));
  // Integer and real columns are checked only by kind, while the DATE column must map to ftDate
  // exactly.
  EXPECT_EQ(FieldKindOf(t.Field(0).DataType), TFieldKind::Integer);
  EXPECT_EQ(FieldKindOf(t.Field(2).DataType), TFieldKind::Float);
  EXPECT_EQ(t.Field(3).DataType, ftDate);
  EXPECT_EQ(t.RecordCount(), 3);
  // The US English locale passed to ReadAll formats dates as month/day/year; NULLs read as empty
  // strings and the line break inside Notiz is kept.
  const QList<QStringList> expected = {
      {u"1"_s, u"Müller"_s, u"12.5"_s, u"1/14/2019"_s, u"Erste Zeile\nZweite Zeile"_s},
      {u"2"_s, u"Ærø €"_s, u"-3.25"_s, u""_s, u""_s},
      {u"3000000000"_s, u""_s, u"0"_s, u"2/29/2000"_s, u"x"_s},
  };
  EXPECT_EQ(ReadAll(t, QLocale(QLocale::English, QLocale::UnitedStates)), expected);
  // ReadAll leaves the cursor past the last row, where Value gives an invalid QVariant.
  EXPECT_FALSE(t.Value(1).isValid());
  // Read again from the start.
  ASSERT_TRUE(t.First());
  EXPECT_EQ(t.Value(0).toLongLong(), 1);
  t.Close();

  // A missing table makes Open throw and leaves the table inactive.
  t.TableName = u"Fehlt"_s;
  EXPECT_THROW(t.Open(), EImportSourceError);
  EXPECT_FALSE(t.Active());
  // An unknown source name fails in the driver manager, whose message starts with the ODBC state
  // IM002.
  t.DataSourceName = u"Unbekannt"_s;
  try {
    t.Open();
    ADD_FAILURE() << "opened";
  } catch (const EImportSourceError &e) {
    EXPECT_TRUE(e.Message().startsWith(u"ODBC Error IM002"_s)) << e.Message().toStdString();
  }
}

// Check returns an empty string when the keys may be written, otherwise the English message for
// the first fault. Any of these inputs would break the ini layout on writing; the value
// "x\n[Evil]", for example, would start a new section.
TEST(ImportOdbcSourceEdit, KeyChecks) {
  LanguageGuard english(kLangEnglish);
  struct Case {
    const char *name;
    TOdbcKeys keys;
    QString message;  // empty: may be written
  };
  const Case cases[] = {
      {"driver and database",
       {{u"Driver"_s, u"SQLite3"_s}, {u"Database"_s, u"/tmp/a.db"_s}},
       u""_s},
      {"no driver",
       {{u"Database"_s, u"/tmp/a.db"_s}},
       u"The data source needs the key \"Driver\"."_s},
      {"empty driver", {{u"Driver"_s, u" "_s}}, u"The data source needs the key \"Driver\"."_s},
      {"key with =",
       {{u"Driver"_s, u"x"_s}, {u"a=b"_s, u"1"_s}},
       u"The key \"a=b\" is not allowed."_s},
      {"section in a key",
       {{u"Driver"_s, u"x"_s}, {u"[Other]"_s, u"1"_s}},
       u"The key \"[Other]\" is not allowed."_s},
      {"empty key", {{u"Driver"_s, u"x"_s}, {u""_s, u"1"_s}}, u"The key \"\" is not allowed."_s},
      {"line break in a value",
       {{u"Driver"_s, u"x\n[Evil]"_s}},
       u"The value of \"Driver\" must not contain a line break."_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TOdbcSourceEdit::Check(c.keys), c.message);
  }
}

// The hook keeps every message text and answers OK, so no box blocks. The first form adds a
// Timeout row and saves without a message, which is read back from the file once the form is gone.
// The second blanks the Driver value, which must give exactly one message and keep the dialog from
// accepting.
TEST_F(ImportOdbc, SourceDialogSavesKeys) {
  QStringList messages;
  const TMsgBoxHook saved = MsgBoxHook;
  MsgBoxHook = [&](int, const QString &text) {
    messages << text;
    return IDOK;
  };
  {
    TfrmODBCSource form(kOdbcUserDsn, u"Adressen"_s);
    ASSERT_GE(form.grdKeys->rowCount(), 2);
    EXPECT_EQ(form.grdKeys->item(0, 0)->text(), u"Driver"_s);
    form.btnAdd->click();
    const int row = form.grdKeys->rowCount() - 1;
    form.grdKeys->setItem(row, 0, new QTableWidgetItem(u"Timeout"_s));
    form.grdKeys->setItem(row, 1, new QTableWidgetItem(u"2000"_s));
    form.btnOK->click();
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
    EXPECT_EQ(form.result(), QDialog::Accepted);
  }
  const auto keys = ReadODBCDataSourceKeys(kOdbcUserDsn, u"Adressen"_s);
  EXPECT_TRUE(keys.contains(QPair<QString, QString>{u"Timeout"_s, u"2000"_s}));
  {
    TfrmODBCSource form(kOdbcUserDsn, u"Adressen"_s);
    form.grdKeys->item(0, 1)->setText(QString());  // no driver
    form.btnOK->click();
    EXPECT_EQ(messages.size(), 1);
    EXPECT_NE(form.result(), QDialog::Accepted);
  }
  MsgBoxHook = saved;
}

namespace {

// Each row of the source list as its name and the kind stored under Qt::UserRole in column 0.
QList<QPair<QString, int>> Listed(const TfrmODBCAdministrator &form) {
  QList<QPair<QString, int>> rows;
  for (int i = 0; i < form.lvSources->topLevelItemCount(); ++i) {
    const QTreeWidgetItem *item = form.lvSources->topLevelItem(i);
    rows.append({item->text(0), item->data(0, Qt::UserRole).toInt()});
  }
  return rows;
}

// Matches on name and kind together, because a user and a system source may share a name.
void Select(TfrmODBCAdministrator &form, const QString &name, int kind) {
  for (int i = 0; i < form.lvSources->topLevelItemCount(); ++i) {
    QTreeWidgetItem *item = form.lvSources->topLevelItem(i);
    if (item->text(0) == name && item->data(0, Qt::UserRole).toInt() == kind)
      form.lvSources->setCurrentItem(item);
  }
}

}  // namespace

TEST_F(ImportOdbc, DataSourceWindowAddsEditsAndRemoves) {
  LanguageGuard english(kLangEnglish);
  QStringList messages;
  // Every message box returns answer; it starts as No and is set to Yes before the second removal.
  int answer = IDNO;
  const TMsgBoxHook saved = MsgBoxHook;
  MsgBoxHook = [&](int, const QString &text) {
    messages << text;
    return answer;
  };
  const QString db = QDir(*dir_).filePath(u"kunden.db"_s);
  TfrmODBCAdministrator form;
  QList<QPair<int, QString>> configured;
  // The source dialog as the user fills it in for a new source.
  form.Configure = [&](int kind, const QString &name) {
    configured.append({kind, name});
    TfrmODBCSource dialog(kind, name);
    if (dialog.grdKeys->rowCount() == 0) {
      for (const auto &[key, value] : {QPair<QString, QString>{u"Driver"_s, u"SQLite3"_s},
                                       QPair<QString, QString>{u"Database"_s, db}}) {
        dialog.btnAdd->click();
        const int row = dialog.grdKeys->rowCount() - 1;
        dialog.grdKeys->setItem(row, 0, new QTableWidgetItem(key));
        dialog.grdKeys->setItem(row, 1, new QTableWidgetItem(value));
      }
    }
    dialog.btnOK->click();
    return dialog.result() == QDialog::Accepted;
  };
  using Rows = QList<QPair<QString, int>>;
  EXPECT_EQ(Listed(form), (Rows{{u"Adressen"_s, kOdbcUserDsn},
                                {kLongName, kOdbcUserDsn},
                                {u"Systemquelle"_s, kOdbcSystemDsn}}));
  EXPECT_EQ(form.lvSources->topLevelItem(0)->text(2), u"SQLite3"_s);
  // Column 1 shows the kind; column 2 shows the driver.
  EXPECT_EQ(form.lvSources->topLevelItem(2)->text(1), u"System (root only)"_s);
  EXPECT_EQ(form.btnRemove->text(), u"&Remove"_s);

  // Names that cannot be a data source, or one that exists, are refused
  // before any dialog opens.
  struct Case {
    QString name;
    int kindIndex;
  };
  // An empty name, names holding ] or =, and a name differing from an existing user source only by
  // case each give one message and never reach Configure.
  const Case refused[] = {{QString(), 0}, {u"a]b"_s, 0}, {u"x=y"_s, 0}, {u"adressen"_s, 0}};
  for (const Case &c : refused) {
    SCOPED_TRACE(c.name.toStdString());
    messages.clear();
    form.edtName->setText(c.name);
    form.cbxKind->setCurrentIndex(c.kindIndex);
    form.btnAdd->click();
    EXPECT_EQ(messages.size(), 1);
  }
  EXPECT_TRUE(configured.isEmpty());

  // A user source of a system source's name is a new one.
  messages.clear();
  // The user kind with the system source's name is accepted, written to the user file and listed
  // as a second row.
  form.edtName->setText(u"Systemquelle"_s);
  form.cbxKind->setCurrentIndex(0);
  form.btnAdd->click();
  EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
  EXPECT_TRUE(Listed(form).contains(QPair<QString, int>{u"Systemquelle"_s, kOdbcUserDsn}));
  EXPECT_TRUE(OdbcinstNames(u"-h"_s).contains(u"Systemquelle"_s));
  EXPECT_EQ(GetODBCDriverName(kOdbcUserDsn, u"Systemquelle"_s), u"SQLite3"_s);

  // Editing opens the dialog of the chosen source, of its kind.
  configured.clear();
  // Select picks the system row among the two of that name, so Configure gets kOdbcSystemDsn.
  Select(form, u"Systemquelle"_s, kOdbcSystemDsn);
  form.btnEdit->click();
  EXPECT_EQ(configured, (QList<QPair<int, QString>>{{kOdbcSystemDsn, u"Systemquelle"_s}}));

  // Removing asks; "No" keeps the source.
  Select(form, u"Systemquelle"_s, kOdbcUserDsn);
  messages.clear();
  // With No the confirmation shows once and the user source stays in the file.
  form.btnRemove->click();
  EXPECT_EQ(messages.size(), 1);
  EXPECT_TRUE(OdbcinstNames(u"-h"_s).contains(u"Systemquelle"_s));
  answer = IDYES;
  Select(form, u"Systemquelle"_s, kOdbcUserDsn);
  form.btnRemove->click();
  // After Yes only the user source is gone: odbcinst still lists the system one, and the window
  // shows its first three rows again.
  EXPECT_FALSE(OdbcinstNames(u"-h"_s).contains(u"Systemquelle"_s));
  EXPECT_EQ(OdbcinstNames(u"-l"_s), QStringList{u"Systemquelle"_s});
  EXPECT_EQ(Listed(form), (Rows{{u"Adressen"_s, kOdbcUserDsn},
                                {kLongName, kOdbcUserDsn},
                                {u"Systemquelle"_s, kOdbcSystemDsn}}));
  MsgBoxHook = saved;
}
