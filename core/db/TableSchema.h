#pragma once
// The schema of the client database: each table described by a column array
// and an index array, the SQL type of a column, and the statement texts that
// create a table and bring an existing one to its declaration.
//
// The statement texts are those of the Access dialect, the reference form in
// which the schema is written down and logged. The engine that actually runs
// them is known only to the dialect class (SqlDialect.h), which turns the same
// declarations and update steps into its own statements.
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <span>

// Field types of a column (one byte), as the data-set layer knows them.
enum class TFieldType : std::uint8_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftWideString,
  ftLargeint,
  ftTimeStamp,
  ftFMTBcd,
};

// One column: its name, field type and, for text columns, its length.
struct TSQLFieldDef {
  QString FieldName;
  TFieldType Datatype = TFieldType::ftUnknown;
  std::int32_t DataSize = 0;
};

// One index: its name, its column (several joined by ","), primary or not.
struct TSQLIndexDef {
  QString Name;
  QString Field;
  bool Primary = false;
};

using TSQLFieldDefs = std::span<const TSQLFieldDef>;
using TSQLIndexDefs = std::span<const TSQLIndexDef>;

// ---- The four tables ---------------------------------------------------------

extern const QString kTableKunden;     // "QZPKUNDEN", recipients
extern const QString kTableGruppen;    // "QZPGRUPPEN", recipient groups
extern const QString kTableAuftrag;    // "QZPAUFTRAG", local job list
extern const QString kTableBlacklist;  // "QZPBLIST", blacklist

extern const TSQLFieldDefs QZPKundenFields;
extern const TSQLIndexDefs QZPKundenIndexes;
extern const TSQLFieldDefs QZPGruppenFields;
extern const TSQLIndexDefs QZPGruppenIndexes;
extern const TSQLFieldDefs QZPAuftragFields;
extern const TSQLIndexDefs QZPAuftragIndexes;
extern const TSQLFieldDefs QZPBlistFields;
extern const TSQLIndexDefs QZPBlistIndexes;

// ---- Types ------------------------------------------------------------------------

// The Access type text of the column ("VARCHAR(30)", "INTEGER", "BIT", ...).
// False (and typeName empty) for a field type outside the type map.
bool SQLTypeName(const TSQLFieldDef &field, QString &typeName);

// The type a present column is compared under: string and wide string give
// string, integer and auto-increment integer, date-time and time stamp time
// stamp; Boolean, float, date and memo stay; anything else is unknown.
TFieldType NormalizeFieldType(TFieldType type);

// ---- Statement texts (Access dialect) ---------------------------------------------
// The builders raise EDatabaseError "unhandled fieldtype for field %s" for a
// column whose type is outside the type map.

QString SQLCreateTable(const QString &table, TSQLFieldDefs fields);
QString SQLCreateIndex(const QString &table, const TSQLIndexDef &index);
QString SQLDropIndex(const QString &table, const QString &indexName);
QString SQLAddColumn(const QString &table, const TSQLFieldDef &field);
QString SQLAlterColumn(const QString &table, const TSQLFieldDef &field);
QString SQLDropColumn(const QString &table, const QString &columnName);

// ---- Present schema and the update of one table -------------------------------------

// What the engine reports of an existing table.
struct TPresentColumn {
  QString Name;
  TFieldType Datatype = TFieldType::ftUnknown;
  std::int32_t DataSize = 0;
  QString EngineType;  // the engine's own type text, kept for columns we keep
  // Type and size as declared, but not in the form the engine gives a
  // declared column (a Yes/No column allowing NULL, a text column without
  // the case rule): the column is changed like one of another type.
  bool EngineFormDiffers = false;
};
struct TPresentIndex {
  QString Name;
  QString Fields;  // several columns joined by "," or ";"
  bool Primary = false;
};
struct TTableInfo {
  QList<TPresentColumn> Columns;
  QList<TPresentIndex> Indexes;
  const TPresentColumn *Column(const QString &name) const;  // case ignored
};

enum class TUpdateAction { DropIndex, DropColumn, AddColumn, AlterColumn, CreateIndex };

struct TTableUpdateStep {
  TUpdateAction Action;
  TSQLFieldDef Field;  // AddColumn, AlterColumn; DropColumn: the name only
  TSQLIndexDef Index;  // CreateIndex; DropIndex: the present index
  QString Sql;         // the step in the Access dialect
};

// The steps that bring a present table to its declaration, in this order:
// drop every present index not declared (a present primary index stands for
// the declared primary index whatever its name, since some engines do not
// name it); drop every present column not declared, unless holdsData says it
// still holds data (such a column is kept, never dropped with its data); add
// or change every declared column (auto-increment columns are never changed);
// create every declared index that is missing, or drop and create it when its
// fields differ (";" read as ",", letter case counts). Names of columns and
// indexes are matched without regard to case. An empty list: nothing to do.
QList<TTableUpdateStep> PlanTableUpdate(const QString &table, const TTableInfo &present,
                                        TSQLFieldDefs fields, TSQLIndexDefs indexes,
                                        const std::function<bool(const QString &)> &holdsData);
