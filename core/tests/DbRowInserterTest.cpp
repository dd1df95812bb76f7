// The row inserter of bulk work: values bound as given (texts with quotes
// and umlauts, integers, NULL), a value the table refuses raises with the
// engine's text, and the Qt query road gives the same rows as the engine's.
#include <gtest/gtest.h>

#include <QSqlQuery>

#include "DbTestSupport.h"
#include "core/db/DbErrors.h"
#include "core/db/SqlDialect.h"

using namespace Qt::StringLiterals;

namespace {

TEST(DbRowInserter, RowsAreStoredAsBoundAndRefusalsRaise) {
  dbtest::TempDatabase t;
  QSqlDatabase &db = t.Open();
  dbtest::CreateAllTables(db);
  const QStringList columns = {u"KdGrId"_s, u"KdName"_s, u"KdOrt"_s, u"Feld1"_s};
  const TSqlDialect &dialect = DialectFor(db);
  std::unique_ptr<TRowInserter> engine = dialect.PrepareRowInserter(db, u"QZPKUNDEN"_s, columns);
  std::unique_ptr<TRowInserter> query =
      dialect.TSqlDialect::PrepareRowInserter(db, u"QZPKUNDEN"_s, columns);
  for (TRowInserter *inserter : {engine.get(), query.get()}) {
    inserter->Insert({7, u"O'Brien \"x\"; DROP TABLE X"_s, u"Köln"_s, QVariant()});
    EXPECT_THROW(inserter->Insert({7, QString(31, u'x'), u""_s, u""_s}), EDatabaseError);
  }
  QSqlQuery q(db);
  ASSERT_TRUE(
      q.exec(u"SELECT KdGrId, KdName, KdOrt, Feld1 IS NULL FROM QZPKUNDEN ORDER BY KdId"_s));
  int rows = 0;
  while (q.next()) {
    ++rows;
    EXPECT_EQ(q.value(0).toInt(), 7);
    EXPECT_EQ(q.value(1).toString(), u"O'Brien \"x\"; DROP TABLE X"_s);
    EXPECT_EQ(q.value(2).toString(), u"Köln"_s);
    EXPECT_EQ(q.value(3).toInt(), 1);
  }
  EXPECT_EQ(rows, 2);
}

}  // namespace
