/*
 * Reads one external source into the recipient builder. The ".eds" definition chooses either an
 * ODBC table or a delimited text file. Its assignments pick the source columns for the recipient
 * fields, and its conditions filter the rows. Every record becomes one row, left empty when
 * refused, and RunRecipientDataSet turns the rows into recipient lines.
 */
#include "jobs/ExternalRecipients.h"

#include <memory>

#include "foundation/Status.h"
#include "jobs/RecipientFile.h"
#include "jobs/import/Conditions.h"
#include "jobs/import/DelimiterTable.h"
#include "jobs/import/Filter.h"
#include "jobs/import/OdbcSource.h"

using namespace Qt::StringLiterals;

bool ReadExternalSource(TRecipientFileBuilder &builder, const QString &filterFolder,
                        const QString &name, IStatus *status) {
  // False here means the user aborted before the source was opened.
  if (!StatusMessage(status, name)) return false;
  TFilter filter(
      DefinitionFileName(filterFolder, name, QString::fromLatin1(kExternalSourceExtension)));
  std::unique_ptr<TRecordSource> source;
  if (!filter.DSN().isEmpty()) {
    // The table's name is quoted as an identifier and the data source name
    // is used as nothing but a name (TOdbcTable refuses "=" and ";").
    auto table = std::make_unique<TOdbcTable>();
    table->DataSourceName = filter.DSN();
    table->TableName = filter.Tablename();
    source = std::move(table);
  } else if (!filter.DataFile().isEmpty()) {
    auto table = std::make_unique<TDelimiterTable>();
    table->Filename = filter.DataFile();
    if (filter.HasDelimiter()) table->Delimiter = filter.Delimiter();
    table->TrimChar = filter.TrimChar();
    table->FirstDataLine = std::max(1, filter.FirstRow());
    table->HeaderLine = std::max(0, filter.FirstRow() - 1);
    source = std::move(table);
  } else {
    return true;
  }
  source->Open();
  const qint64 count = source->RecordCount();
  // A count of 0 or below adds nothing to the total.
  if (count > 0) builder.Counters.AnzTotal += static_cast<int>(count);

  QStringList targets;
  QList<int> columns;
  QStringList keys;
  filter.ReadAssignments(keys);
  for (const QString &key : keys) {
    const int column = source->FindField(filter.GetAssignment(key));
    // Assignments whose column the source lacks are dropped, which keeps targets and columns
    // aligned index for index.
    if (column < 0) continue;
    targets.append(key);
    columns.append(column);
  }
  TConditions conditions;
  QStringList conditionKeys;
  filter.ReadConditions(conditionKeys);
  for (int i = 0; i < conditionKeys.size(); ++i) {
    const QString line = filter.GetCondition(i);
    if (line.isEmpty()) continue;
    QString field, op, value;
    SplitConditionLine(line, field, op, value);
    const int column = source->FindField(field);
    // A condition on a field the source lacks is ignored rather than raised.
    if (column >= 0) conditions.AddCondition(*source, column, op, value);
  }

  QList<QStringList> rows;
  source->First();
  while (!source->Eof()) {
    QStringList row;
    // A row the conditions refuse stays empty: counted and stepped, never
    // accepted.
    if (conditions.Check()) {
      for (int column : columns) row.append(source->Value(column).toString());
    }
    rows.append(row);
    source->Next();
  }
  source->Close();
  const TRecipientFieldMap fields(targets);
  return builder.RunRecipientDataSet(fields, rows, status,
                                     [](const QStringList &row) { return !row.isEmpty(); });
}
