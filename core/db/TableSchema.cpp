/*
 * Declares the columns and indexes of the four client tables and turns such declarations into SQL
 * text for creating and changing tables. SQLTypeName gives each field type its column type, and
 * the statement builders reach it through TypeOrRaise, which raises EDatabaseError when a type has
 * none. PlanTableUpdate compares the columns and indexes a table has now, as the caller reports
 * them in a TTableInfo, with a declaration. It returns ordered steps, each carrying its SQL: drops
 * of undeclared indexes and columns, then added and altered columns, then new or rebuilt indexes.
 * Statements are only built here; none is run.
 */
#include "core/db/TableSchema.h"

#include <array>

#include "core/db/DbErrors.h"

using namespace Qt::StringLiterals;

const QString kTableKunden = u"QZPKUNDEN"_s;
const QString kTableGruppen = u"QZPGRUPPEN"_s;
const QString kTableAuftrag = u"QZPAUFTRAG"_s;
const QString kTableBlacklist = u"QZPBLIST"_s;

namespace {

using enum TFieldType;

// The array order is the column order of CREATE TABLE and of the AddColumn steps. The size is the
// VARCHAR length for strings and 0 for other types, and PlanTableUpdate compares it for every
// type.
const std::array kKundenFields = {
    TSQLFieldDef{u"KdId"_s, ftAutoInc, 0},         TSQLFieldDef{u"KdGrId"_s, ftInteger, 0},
    TSQLFieldDef{u"KdNr"_s, ftString, 10},         TSQLFieldDef{u"KdFax"_s, ftString, 30},
    TSQLFieldDef{u"KdSMS"_s, ftString, 30},        TSQLFieldDef{u"KdeMail"_s, ftString, 50},
    TSQLFieldDef{u"KdTelefon"_s, ftString, 30},    TSQLFieldDef{u"KdAnrede"_s, ftString, 10},
    TSQLFieldDef{u"KdName"_s, ftString, 30},       TSQLFieldDef{u"KdVorname"_s, ftString, 30},
    TSQLFieldDef{u"KdNameZusatz"_s, ftString, 30}, TSQLFieldDef{u"KdSTRASSE"_s, ftString, 30},
    TSQLFieldDef{u"KdLKZ"_s, ftString, 3},         TSQLFieldDef{u"KdPLZ"_s, ftString, 10},
    TSQLFieldDef{u"KdOrt"_s, ftString, 30},        TSQLFieldDef{u"Feld1"_s, ftString, 255},
    TSQLFieldDef{u"Feld2"_s, ftString, 255},       TSQLFieldDef{u"Feld3"_s, ftString, 255},
    TSQLFieldDef{u"Feld4"_s, ftString, 255},       TSQLFieldDef{u"Feld5"_s, ftString, 255},
    TSQLFieldDef{u"Feld6"_s, ftString, 255},       TSQLFieldDef{u"Feld7"_s, ftString, 255},
    TSQLFieldDef{u"Feld8"_s, ftString, 255},       TSQLFieldDef{u"Feld9"_s, ftString, 255},
    TSQLFieldDef{u"Feld10"_s, ftString, 255},
};
// Each entry holds the index name, the indexed column text and whether it is the primary index.
const std::array kKundenIndexes = {
    TSQLIndexDef{u"IDX_KdId"_s, u"KdId"_s, true},
    TSQLIndexDef{u"IDX_KdGrId"_s, u"KdGrId"_s, false},
};

const std::array kGruppenFields = {
    TSQLFieldDef{u"GpId"_s, ftAutoInc, 0},      TSQLFieldDef{u"GpTitel"_s, ftString, 30},
    TSQLFieldDef{u"GpMembers"_s, ftInteger, 0}, TSQLFieldDef{u"GpFax"_s, ftInteger, 0},
    TSQLFieldDef{u"GpSMS"_s, ftInteger, 0},     TSQLFieldDef{u"GpeMail"_s, ftInteger, 0},
    TSQLFieldDef{u"GpKelpo"_s, ftInteger, 0},   TSQLFieldDef{u"GpVoice"_s, ftInteger, 0},
};
const std::array kGruppenIndexes = {
    TSQLIndexDef{u"IDX_GpId"_s, u"GpId"_s, true},
};

const std::array kAuftragFields = {
    TSQLFieldDef{u"AuId"_s, ftAutoInc, 0},       TSQLFieldDef{u"AuJobNr"_s, ftString, 10},
    TSQLFieldDef{u"AuADatum"_s, ftTimeStamp, 0}, TSQLFieldDef{u"AuSDatum"_s, ftTimeStamp, 0},
    TSQLFieldDef{u"AuSeiten"_s, ftInteger, 0},   TSQLFieldDef{u"AuEmpf"_s, ftInteger, 0},
    TSQLFieldDef{u"AuDokSize"_s, ftInteger, 0},  TSQLFieldDef{u"AuStatus"_s, ftInteger, 0},
    TSQLFieldDef{u"AuAnzSend"_s, ftInteger, 0},  TSQLFieldDef{u"AuAnzErr"_s, ftInteger, 0},
    TSQLFieldDef{u"AuProt"_s, ftBoolean, 0},     TSQLFieldDef{u"AuTitel"_s, ftString, 8},
    TSQLFieldDef{u"AuFreiFeld"_s, ftString, 40}, TSQLFieldDef{u"AuVerwModus"_s, ftInteger, 0},
};
const std::array kAuftragIndexes = {
    TSQLIndexDef{u"IDX_AuId"_s, u"AuId"_s, true},
    TSQLIndexDef{u"IDX_AuJobNr"_s, u"AuJobNr"_s, false},
};

const std::array kBlistFields = {
    TSQLFieldDef{u"BlId"_s, ftAutoInc, 0},
    TSQLFieldDef{u"BlFax"_s, ftString, 100},
    TSQLFieldDef{u"BlGrund"_s, ftString, 40},
};
const std::array kBlistIndexes = {
    TSQLIndexDef{u"IDX_BlId"_s, u"BlId"_s, true},
    TSQLIndexDef{u"IDX_BlFax"_s, u"BlFax"_s, false},
};

// Gives the builders a column type or stops them with an EDatabaseError naming the field, so no
// statement is built with an empty type.
QString TypeOrRaise(const TSQLFieldDef &field) {
  QString typeName;
  if (!SQLTypeName(field, typeName)) {
    throw EDatabaseError(u"unhandled fieldtype for field %1"_s.arg(field.FieldName));
  }
  return typeName;
}

// Turns ";" separators into ",", so a present index on "A;B" compares equal to a declared Field of
// "A,B". Case and blanks are left as they are.
QString NormalizedFields(const QString &fields) {
  QString result = fields;
  return result.replace(u';', u',');
}

}  // namespace

const TSQLFieldDefs QZPKundenFields{kKundenFields};
const TSQLIndexDefs QZPKundenIndexes{kKundenIndexes};
const TSQLFieldDefs QZPGruppenFields{kGruppenFields};
const TSQLIndexDefs QZPGruppenIndexes{kGruppenIndexes};
const TSQLFieldDefs QZPAuftragFields{kAuftragFields};
const TSQLIndexDefs QZPAuftragIndexes{kAuftragIndexes};
const TSQLFieldDefs QZPBlistFields{kBlistFields};
const TSQLIndexDefs QZPBlistIndexes{kBlistIndexes};

// For example, ftString with DataSize 30 gives "VARCHAR(30)". Types without a case here, such as
// ftWideString, clear typeName and return false.
bool SQLTypeName(const TSQLFieldDef &field, QString &typeName) {
  switch (field.Datatype) {
    case ftString:
      typeName = u"VARCHAR(%1)"_s.arg(field.DataSize);
      return true;
    case ftInteger:
      typeName = u"INTEGER"_s;
      return true;
    case ftBoolean:
      typeName = u"BIT"_s;
      return true;
    case ftFloat:
      typeName = u"FLOAT"_s;
      return true;
    case ftDate:
      typeName = u"DATE"_s;
      return true;
    case ftDateTime:
    case ftTimeStamp:
      typeName = u"TIMESTAMP"_s;
      return true;
    case ftAutoInc:
      typeName = u"AUTOINCREMENT"_s;
      return true;
    case ftMemo:
      typeName = u"MEMO"_s;
      return true;
    default:
      typeName.clear();
      return false;
  }
}

// Folds a present column's type onto the types the declarations use: ftWideString to ftString,
// ftAutoInc to ftInteger, ftDateTime to ftTimeStamp. Any type not listed becomes ftUnknown.
TFieldType NormalizeFieldType(TFieldType type) {
  switch (type) {
    case ftString:
    case ftWideString:
      return ftString;
    case ftInteger:
    case ftAutoInc:
      return ftInteger;
    case ftDateTime:
    case ftTimeStamp:
      return ftTimeStamp;
    case ftBoolean:
    case ftFloat:
    case ftDate:
    case ftMemo:
      return type;
    default:
      return ftUnknown;
  }
}

// For the blacklist this gives "CREATE TABLE QZPBLIST ( BlId AUTOINCREMENT, BlFax VARCHAR(100),
// BlGrund VARCHAR(40) );". A field without a type raises before anything is returned.
QString SQLCreateTable(const QString &table, TSQLFieldDefs fields) {
  QStringList columns;
  for (const TSQLFieldDef &field : fields) {
    columns << u"%1 %2"_s.arg(field.FieldName, TypeOrRaise(field));
  }
  return u"CREATE TABLE %1 ( %2 );"_s.arg(table, columns.join(u", "_s));
}

QString SQLCreateIndex(const QString &table, const TSQLIndexDef &index) {
  if (index.Primary) {
    return u"CREATE INDEX %1 ON %2 (%3) WITH PRIMARY"_s.arg(index.Name, table, index.Field);
  }
  return u"CREATE INDEX %1 on %2 (%3)"_s.arg(index.Name, table, index.Field);
}

QString SQLDropIndex(const QString &table, const QString &indexName) {
  return u"DROP INDEX %1 ON %2"_s.arg(indexName, table);
}

QString SQLAddColumn(const QString &table, const TSQLFieldDef &field) {
  return u"ALTER TABLE %1 ADD COLUMN %2 %3"_s.arg(table, field.FieldName, TypeOrRaise(field));
}

QString SQLAlterColumn(const QString &table, const TSQLFieldDef &field) {
  return u"ALTER TABLE %1 ALTER COLUMN %2 %3"_s.arg(table, field.FieldName, TypeOrRaise(field));
}

QString SQLDropColumn(const QString &table, const QString &columnName) {
  return u"ALTER TABLE %1 DROP COLUMN %2"_s.arg(table, columnName);
}

// Column names match ignoring case. The first match wins, and nullptr comes back when none
// matches.
const TPresentColumn *TTableInfo::Column(const QString &name) const {
  for (const TPresentColumn &column : Columns) {
    if (column.Name.compare(name, Qt::CaseInsensitive) == 0) return &column;
  }
  return nullptr;
}

QList<TTableUpdateStep> PlanTableUpdate(const QString &table, const TTableInfo &present,
                                        TSQLFieldDefs fields, TSQLIndexDefs indexes,
                                        const std::function<bool(const QString &)> &holdsData) {
  // Indexes match by name ignoring case, and any primary index matches any declared primary index.
  // A primary index under another name is therefore kept, not dropped.
  auto declaredIndex = [&](const TPresentIndex &index) -> const TSQLIndexDef * {
    for (const TSQLIndexDef &def : indexes) {
      if (def.Name.compare(index.Name, Qt::CaseInsensitive) == 0) return &def;
      if (def.Primary && index.Primary) return &def;
    }
    return nullptr;
  };
  auto presentIndex = [&](const TSQLIndexDef &def) -> const TPresentIndex * {
    for (const TPresentIndex &index : present.Indexes) {
      if (def.Name.compare(index.Name, Qt::CaseInsensitive) == 0) return &index;
      if (def.Primary && index.Primary) return &index;
    }
    return nullptr;
  };
  // Column names match ignoring case, as they do in TTableInfo::Column.
  auto declaredField = [&](const QString &name) {
    for (const TSQLFieldDef &def : fields) {
      if (def.FieldName.compare(name, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
  };

  QList<TTableUpdateStep> steps;
  // Undeclared indexes are dropped before any column, so an index on a column is gone before that
  // column is dropped.
  for (const TPresentIndex &index : present.Indexes) {
    if (declaredIndex(index)) continue;
    steps.append({TUpdateAction::DropIndex,
                  {},
                  {index.Name, index.Fields, index.Primary},
                  SQLDropIndex(table, index.Name)});
  }
  for (const TPresentColumn &column : present.Columns) {
    if (declaredField(column.Name)) continue;
    // Without a holdsData callable, every undeclared column is planned for dropping. With one,
    // each column it reports as holding data is kept.
    if (holdsData && holdsData(column.Name)) continue;  // never drop data we do not know
    steps.append({TUpdateAction::DropColumn,
                  {column.Name, column.Datatype, column.DataSize},
                  {},
                  SQLDropColumn(table, column.Name)});
  }
  for (const TSQLFieldDef &def : fields) {
    const TPresentColumn *column = present.Column(def.FieldName);
    // A declared column the table lacks is added, with no compare.
    if (!column) {
      steps.append({TUpdateAction::AddColumn, def, {}, SQLAddColumn(table, def)});
      continue;
    }
    // AutoInc columns are never altered. Their present type would fold to ftInteger and so never
    // equal ftAutoInc.
    if (def.Datatype == TFieldType::ftAutoInc) continue;
    // For example, a declared KdName of VARCHAR(30) that is present with size 40 gets an
    // AlterColumn. Declared non-string sizes are 0, so a present size other than 0 alters those
    // columns too.
    if (NormalizeFieldType(column->Datatype) != def.Datatype || column->DataSize != def.DataSize ||
        column->EngineFormDiffers) {
      steps.append({TUpdateAction::AlterColumn, def, {}, SQLAlterColumn(table, def)});
    }
  }
  // A missing index is created. An index whose fields differ is dropped and then created, in that
  // order, so its name is free again.
  for (const TSQLIndexDef &def : indexes) {
    const TPresentIndex *index = presentIndex(def);
    if (!index) {
      steps.append({TUpdateAction::CreateIndex, {}, def, SQLCreateIndex(table, def)});
    } else if (NormalizedFields(index->Fields) != def.Field) {
      steps.append({TUpdateAction::DropIndex,
                    {},
                    {index->Name, index->Fields, index->Primary},
                    SQLDropIndex(table, index->Name)});
      steps.append({TUpdateAction::CreateIndex, {}, def, SQLCreateIndex(table, def)});
    }
  }
  // The steps are meant to be run in the order given.
  return steps;
}
