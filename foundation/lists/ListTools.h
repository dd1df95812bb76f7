#pragma once
// Small routines of the list frames.
#include <QString>

#include "foundation/lists/StringTree.h"

// "ASC" or "DESC" for the SQL ORDER BY clause.
QString SortDirectionToSQL(TSortDirection direction);

// Asks whether to delete count selected entries (a yes/no question);
// false without asking for a count of 0 or less. True on Yes.
bool ConfirmDelete(int count);
