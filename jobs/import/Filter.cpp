/*
 * Stores import definitions as INI keys through TFilter, whose getters and setters each read or
 * write one key in the sections named below. Characters pass through EscapeChar and UnescapeChar,
 * and condition lines are built and split with the quoting helpers in the anonymous namespace.
 * DefinitionFileName checks a name before it is turned into a path in the definitions folder.
 */
#include "jobs/import/Filter.h"

#include <QDir>

#include "foundation/Language.h"

using namespace Qt::StringLiterals;

namespace {

// Section names as they appear in the INI file; renaming one leaves keys already stored under the
// old name unread.
const QString kSecFilter = u"Filter"_s;
const QString kSecFile = u"FileSource"_s;
const QString kSecODBC = u"ODBCSource"_s;
const QString kSecExternal = u"ExternalSource"_s;
const QString kSecAssignments = u"Assignments"_s;
const QString kSecConditions = u"Conditions"_s;

const TLangText kBadName = {u"Der Name \"%1\" ist als Dateiname nicht zulässig."_s,
                            u"The name \"%1\" is not allowed as a file name."_s,
                            u"El nombre \"%1\" no está permitido como nombre de archivo."_s};

// Key of a condition entry; index 3 gives "Cond3", with no padding.
QString ConditionKey(int index) {
  return u"Cond%1"_s.arg(index);
}

// Empty pieces are never quoted; for example "a,b" and " x" need quotes, "ab" does not.
bool NeedsQuotes(const QString &piece) {
  if (piece.contains(u',') || piece.contains(u'"')) return true;
  return !piece.isEmpty() && (piece.front().isSpace() || piece.back().isSpace());
}

QString QuotePiece(const QString &piece) {
  if (!NeedsQuotes(piece)) return piece;
  QString q = piece;
  // Inner quotes are doubled before enclosing, so a"b becomes "a""b".
  q.replace(u"\""_s, u"\"\""_s);
  return u'"' + q + u'"';
}

// An enclosed piece whose inner quotes are all doubled loses its quotes;
// anything else stays as it is (older files wrote pieces unquoted).
QString UnquotePiece(const QString &piece) {
  if (piece.size() < 2 || piece.front() != u'"' || piece.back() != u'"') return piece;
  const QStringView inner = QStringView(piece).mid(1, piece.size() - 2);
  QString out;
  // Walks the text between the outer quotes: "a""b" gives a"b, but "a"b" has a lone inner quote
  // and the whole piece is returned unchanged, quotes included.
  for (qsizetype i = 0; i < inner.size(); ++i) {
    if (inner[i] == u'"') {
      if (i + 1 >= inner.size() || inner[i + 1] != u'"') return piece;
      ++i;
    }
    out += inner[i];
  }
  return out;
}

}  // namespace

QString DefinitionFileName(const QString &Folder, const QString &Name, const QString &Extension) {
  bool bad = Name.trimmed().isEmpty() || Name.contains(u'/') || Name.contains(u'\\') ||
             Name.contains(u"..");
  // Control characters below 0x20 and DEL mark the name bad, like path separators and "..". The
  // loop does not stop at the first hit because one is enough to throw.
  for (const QChar c : Name)
    if (c.unicode() < 0x20 || c == QChar(0x7F)) bad = true;
  if (bad) throw EImportSourceError(LangStr(kBadName).arg(Name));
  QString file = Name;
  // The comparison ignores case, so "Liste.FLT" keeps its own extension and gets no second one.
  if (!file.endsWith(Extension, Qt::CaseInsensitive)) file += Extension;
  return QDir(Folder).filePath(file);
}

TFilter::TFilter(const QString &FileName) : TIniFile(FileName) {}

QString TFilter::Name() const {
  return ReadString(kSecFilter, u"Name"_s, {});
}
void TFilter::SetName(const QString &Value) {
  WriteString(kSecFilter, u"Name"_s, Value);
}
QString TFilter::DataFile() const {
  return ReadString(kSecFile, u"Filename"_s, {});
}
void TFilter::SetDataFile(const QString &Value) {
  WriteString(kSecFile, u"Filename"_s, Value);
}

// Tab, NUL, blank and backslash get two-character escapes; every other character is stored as
// itself.
QString TFilter::EscapeChar(QChar c) {
  switch (c.unicode()) {
    case 0:
      return u"\\0"_s;
    case 9:
      return u"\\t"_s;
    case u' ':
      return u"\\s"_s;
    case u'\\':
      return u"\\\\"_s;
    default:
      return QString(c);
  }
}

QChar TFilter::UnescapeChar(const QString &text) {
  // An empty entry reads as QChar(0), the same as a stored "\0". That is why HasDelimiter looks at
  // the stored text rather than at this result.
  if (text.isEmpty()) return QChar(0);
  // Only a two-character text starting with a backslash is treated as an escape. An unknown escape
  // such as "\q", and any longer text, yields its first character: "\q" gives a backslash and "ab"
  // gives 'a'.
  if (text.size() == 2 && text[0] == u'\\') {
    switch (text[1].unicode()) {
      case u'0':
        return QChar(0);
      case u't':
        return QChar(9);
      case u's':
        return QChar(u' ');
      case u'\\':
        return QChar(u'\\');
      default:
        break;
    }
  }
  return text[0];
}

QChar TFilter::Delimiter() const {
  return UnescapeChar(ReadString(kSecFile, u"Delimiter"_s, {}));
}
bool TFilter::HasDelimiter() const {
  return !ReadString(kSecFile, u"Delimiter"_s, {}).isEmpty();
}
void TFilter::SetDelimiter(QChar Value) {
  // A NUL delimiter is stored as "\0", not as an empty string, so HasDelimiter still reports it as
  // set.
  WriteString(kSecFile, u"Delimiter"_s, EscapeChar(Value));
}
void TFilter::ClearDelimiter() {
  WriteString(kSecFile, u"Delimiter"_s, {});
}
int TFilter::FirstRow() const {
  return ReadInteger(kSecFile, u"FirstRow"_s, 1);
}
void TFilter::SetFirstRow(int Value) {
  WriteInteger(kSecFile, u"FirstRow"_s, Value);
}
QChar TFilter::TrimChar() const {
  return UnescapeChar(ReadString(kSecFile, u"TrimChar"_s, {}));
}
void TFilter::SetTrimChar(QChar Value) {
  // Unlike the delimiter, no trim character is stored as an empty entry; both forms read back as
  // QChar(0).
  WriteString(kSecFile, u"TrimChar"_s, Value == QChar(0) ? QString() : EscapeChar(Value));
}
QString TFilter::DSN() const {
  return ReadString(kSecODBC, u"DSN"_s, {});
}
void TFilter::SetDSN(const QString &Value) {
  WriteString(kSecODBC, u"DSN"_s, Value);
}
QString TFilter::Tablename() const {
  return ReadString(kSecODBC, u"Tablename"_s, {});
}
void TFilter::SetTablename(const QString &Value) {
  WriteString(kSecODBC, u"Tablename"_s, Value);
}
QString TFilter::ExternalSourcename() const {
  return ReadString(kSecExternal, u"SourceName"_s, {});
}
void TFilter::SetExternalSourcename(const QString &Value) {
  WriteString(kSecExternal, u"SourceName"_s, Value);
}

void TFilter::ReadAssignments(QStringList &Assignments) const {
  ReadSection(kSecAssignments, Assignments);
}
QString TFilter::GetAssignment(const QString &FieldName) const {
  return ReadString(kSecAssignments, FieldName, {});
}
void TFilter::SetAssignment(const QString &FieldName, const QString &Value) {
  // An empty value removes the key, so an unassigned field leaves no entry in the section.
  if (Value.isEmpty())
    DeleteKey(kSecAssignments, FieldName);
  else
    WriteString(kSecAssignments, FieldName, Value);
}

void TFilter::ReadConditions(QStringList &Conditions) const {
  ReadSection(kSecConditions, Conditions);
}
QString TFilter::GetCondition(int Index) const {
  return ReadString(kSecConditions, ConditionKey(Index), {});
}
void TFilter::SetCondition(int Index, const QString &Value) {
  if (Value.isEmpty())
    DeleteKey(kSecConditions, ConditionKey(Index));
  else
    WriteString(kSecConditions, ConditionKey(Index), Value);
}

void TFilter::DeleteSectionFileSource() {
  EraseSection(kSecFile);
}
void TFilter::DeleteSectionODBCSource() {
  EraseSection(kSecODBC);
}
void TFilter::DeleteSectionExternalSource() {
  EraseSection(kSecExternal);
}
void TFilter::DeleteSectionCondition() {
  EraseSection(kSecConditions);
}

QString JoinConditionLine(const QString &Field, const QString &Operator, const QString &Value) {
  return QuotePiece(Field) + u',' + QuotePiece(Operator) + u',' + QuotePiece(Value);
}

void SplitConditionLine(const QString &Line, QString &Field, QString &Operator, QString &Value) {
  QStringList pieces;
  QString piece;
  bool inQuote = false;
  for (const QChar c : Line) {
    // The quote is toggled and still kept in the piece, so UnquotePiece sees the enclosing quotes.
    // A doubled quote toggles twice and leaves the state as it was. For example "\"Halle,
    // Saale\",=,x" splits into three pieces, and the first is unquoted to Halle, Saale.
    if (c == u'"') inQuote = !inQuote;
    if (c == u',' && !inQuote) {
      pieces << piece;
      piece.clear();
      continue;
    }
    piece += c;
  }
  // The last piece is always added, so an empty line yields one empty piece; pieces.value fills
  // any missing one with an empty string.
  pieces << piece;
  Field = UnquotePiece(pieces.value(0));
  Operator = UnquotePiece(pieces.value(1));
  Value = UnquotePiece(pieces.value(2));
}
