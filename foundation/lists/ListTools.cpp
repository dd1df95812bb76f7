/*
 * Maps a sort direction to its SQL keyword and asks the user, in the current language, to confirm
 * deleting one or more selected entries.
 */
#include "foundation/lists/ListTools.h"

#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/SystemTools.h"

using namespace Qt::StringLiterals;

namespace {

const TLangText kDeleteOne = {u"Ausgewählten Eintrag löschen ?"_s, u"Delete selected entry ?"_s,
                              u"¿Borrar la entrada seleccionada?"_s};
const TLangText kDeleteMany = {u"%d ausgewählte Einträge löschen ?"_s,
                               u"Delete %d selected entries ?"_s,
                               u"¿Borrar %d entrada seleccionada?"_s};

}  // namespace

QString SortDirectionToSQL(TSortDirection direction) {
  switch (direction) {
    case sdAscending:
      return u"ASC"_s;
    case sdDescending:
      return u"DESC"_s;
  }
  // Reached only for a value outside the two enumerators, which gives an empty string.
  return QString();
}

bool ConfirmDelete(int count) {
  if (count <= 0) return false;
  // For a count of 3 the many-entries text is used with its %d replaced by 3, e.g. "Delete 3
  // selected entries ?".
  const QString text = count == 1 ? LangStr(kDeleteOne)
                                  : LangStr(kDeleteMany).replace(u"%d"_s, QString::number(count));
  const int answer = MsgBox(MB_YESNO | MB_ICONQUESTION, text);
  ProcessPendingMessages();
  return answer == IDYES;
}
