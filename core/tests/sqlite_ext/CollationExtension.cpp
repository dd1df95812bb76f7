// A loadable extension for the sqlite3 program with the database's text
// collation, so that the tests can let sqlite3 check whole database files
// (its index checks need the collation of the text columns):
//   sqlite3 -cmd ".load <this library>" file.db "PRAGMA integrity_check"
#include <sqlite3ext.h>

#include "core/db/TextCollation.h"

SQLITE_EXTENSION_INIT1

namespace {

int Collate(void *, int lengthA, const void *a, int lengthB, const void *b) {
  return CompareTextNoCase(QStringView(static_cast<const char16_t *>(a), lengthA / 2),
                           QStringView(static_cast<const char16_t *>(b), lengthB / 2));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int sqlite3_extension_init(
    sqlite3 *db, char **, const sqlite3_api_routines *api) {
  SQLITE_EXTENSION_INIT2(api);
  return sqlite3_create_collation_v2(db, "MWNOCASE", SQLITE_UTF16, nullptr, Collate, nullptr);
}
