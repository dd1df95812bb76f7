#pragma once
// Creating a table from its declaration and bringing an existing table to
// it, on an open connection. The table providers call these from their
// CreateTable and UpdateTable.
#include <QSqlDatabase>
#include <QString>

#include "core/db/TableSchema.h"

// Creates the table and its indexes. True; exceptions pass to the caller.
bool CreateSQLTable(QSqlDatabase &db, const QString &table, TSQLFieldDefs fields,
                    TSQLIndexDefs indexes);

// Brings the table to its declaration (PlanTableUpdate) in one transaction.
// A table that already matches runs no statement and no transaction.
// True; an exception rolls back the table's steps and passes to the caller.
bool UpdateSQLTable(QSqlDatabase &db, const QString &table, TSQLFieldDefs fields,
                    TSQLIndexDefs indexes);
