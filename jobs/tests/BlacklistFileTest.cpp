/*
 * Tests the exclusion-list file helpers: the separator chosen from the lines, the decoding of file
 * bytes, importing lines into the QZPBLIST table with its length limits, blank-line skipping and
 * abort, and an export followed by an import. Each fixture test opens a new database file in a
 * temporary folder under its own connection name and creates the table before the test body runs.
 * TearDown closes the database and drops the fixture's handle before it removes the connection.
 * Rows reads the table back in BlId order, which is the order the lines were inserted.
 */
#include <gtest/gtest.h>

#include "core/db/SqlDialect.h"
#include "core/db/TableProviders.h"
#include "jobs/BlacklistFile.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QSqlQuery>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

class BlacklistFileTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    db_ = DefaultDialect().OpenNew(dir_.filePath(u"bl.db"_s), u"bl-test"_s, true);
    ASSERT_TRUE(TBlacklistProvider(db_).CreateTable());
  }
  void TearDown() override {
    // removeDatabase expects every handle on the connection to be released, hence clearing db_
    // before it.
    db_.close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(u"bl-test"_s);
  }
  std::vector<std::pair<QString, QString>> Rows() {
    std::vector<std::pair<QString, QString>> rows;
    QSqlQuery q(u"select BlFax, BlGrund from QZPBLIST order by BlId"_s, db_);
    while (q.next()) rows.emplace_back(q.value(0).toString(), q.value(1).toString());
    return rows;
  }
  QTemporaryDir dir_;
  QSqlDatabase db_;
};

}  // namespace

// The cases show that the first line alone decides: the candidate that comes first in it wins, a
// tab as its last character is ignored, and ';' is the fallback, also for no lines at all.
TEST(BlacklistSeparator, FirstLineChooses) {
  struct Case {
    QStringList lines;
    QChar sep;
  } const cases[] = {
      {{u"0301234;Wunsch"_s, u"0305678\tSpam"_s}, u';'},
      {{u"0301234,Grund;mehr"_s}, u','},
      {{u"0301234\t"_s}, u';'},  // a tab at the very end does not count
      {{u"a:b,c"_s}, u':'},
      {{u"nothing"_s}, u';'},
      {{}, u';'},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lines.join(u'|').toStdString());
    EXPECT_EQ(BlacklistSeparator(c.lines), c.sep);
  }
}

// Case by case: valid UTF-8 without a mark, bytes that are no valid UTF-8 read as ANSI (0x80 the
// euro sign), a UTF-8 mark dropped, and FF FE read as UTF-16 little-endian; the last array is
// built with an explicit length because it holds zero bytes.
TEST(BlacklistText, DecodesMarkUtf8AndAnsi) {
  struct Case {
    QByteArray bytes;
    QString text;
  } const cases[] = {
      {QByteArray("M\xC3\xBCller"), u"Müller"_s},
      {QByteArray("M\xFCller \x80"), u"Müller €"_s},
      {QByteArray("\xEF\xBB\xBFM\xC3\xBCller"), u"Müller"_s},
      {QByteArray("\xFF\xFEM\0\xFC\0", 6), u"Mü"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(DecodeTextFile(c.bytes), c.text);
  }
}

TEST_F(BlacklistFileTest, BlankLinesAndEmptyEntriesAreSkipped) {
  // Empty and whitespace-only lines and a line whose entry is empty are skipped; a missing reason
  // still stores the entry with an empty reason. FailedLine 0 means no line failed.
  const TBlacklistImport r = ImportBlacklistLines(
      db_, {u"0301234;Wunsch"_s, u""_s, u"   "_s, u";nur Grund"_s, u"0305;"_s});
  EXPECT_EQ(r.Inserted, 2);
  EXPECT_EQ(r.FailedLine, 0);
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], std::make_pair(u"0301234"_s, u"Wunsch"_s));
  EXPECT_EQ(rows[1], std::make_pair(u"0305"_s, u""_s));
}

// An entry of 101 characters stops the import at its line; the entries
// before it stay.
TEST_F(BlacklistFileTest, OverlongEntryStopsAtItsLine) {
  struct Case {
    QString line;
    int failed;
  } const cases[] = {{QString(100, u'1') + u";ok"_s, 0},
                     {QString(101, u'1') + u";zu lang"_s, 2},
                     {u"1;"_s + QString(41, u'g'), 2},
                     {u"1;"_s + QString(40, u'g'), 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line.size());
    // All cases share one table, so it is emptied before each case.
    QSqlQuery(u"delete from QZPBLIST"_s, db_);
    const TBlacklistImport r = ImportBlacklistLines(db_, {u"first;one"_s, c.line, u"last;x"_s});
    EXPECT_EQ(r.FailedLine, c.failed);
    EXPECT_EQ(Rows().size(), c.failed ? 1u : 3u);
    if (c.failed) {
      EXPECT_FALSE(r.Error.isEmpty());
    }
  }
}

TEST_F(BlacklistFileTest, AbortKeepsWhatWasImported) {
  int steps = 0;
  const TBlacklistImport r = ImportBlacklistLines(db_, {u"1;a"_s, u"2;b"_s, u"3;c"_s, u"4;d"_s},
                                                  [&] { return ++steps < 2; });
  EXPECT_TRUE(r.Aborted);
  EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(BlacklistFileTest, ExportThenImportGivesTheSameTable) {
  struct Case {
    std::vector<std::pair<QString, QString>> rows;
    bool utf8;
  } const cases[] = {
      {{{u"+49301234"_s, u"Müller möchte nicht"_s}, {u"spam@example.com"_s, u""_s}}, false},
      {{{u"0301234"_s, u"Łódź"_s}, {u"0305"_s, u"€"_s}}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.utf8);
    // The first case is written without a mark; the second, whose text includes "Łódź", gets the
    // UTF-8 mark.
    const QByteArray bytes = BlacklistExportBytes(c.rows);
    EXPECT_EQ(bytes.startsWith("\xEF\xBB\xBF"), c.utf8);
    QSqlQuery(u"delete from QZPBLIST"_s, db_);
    QString text = DecodeTextFile(bytes);
    QStringList lines = text.split(u"\r\n"_s);
    // The export ends every line with CRLF, so splitting leaves one empty string at the end.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    ImportBlacklistLines(db_, lines);
    EXPECT_EQ(Rows(), c.rows);
  }
  // An empty entry is written as ";reason" and never comes back as an entry.
  EXPECT_EQ(BlacklistExportBytes({{u""_s, u"Grund"_s}}), QByteArray(";Grund\r\n"));
}
