#pragma once
// Stored import definitions: filters (".flt") and external data sources
// (".eds") in the common filter folder, one INI file each.
//
// Every property reads or writes its one key at once (the INI engine keeps
// key order and compares names without case). Two kinds of value need more
// than the bare text to survive the file:
// - a separator or quote character that the INI line would lose (tab, NUL,
//   blank, backslash) is stored escaped ("\t", "\0", "\s", "\\"); a stored
//   single character is read as that character, as older files hold it;
// - a condition line joins column, operator and value with commas; a piece
//   holding a comma, a double quote or surrounding blanks is enclosed in
//   double quotes with its quotes doubled, so "Halle, Saale" reads back whole.
#include <QString>
#include <QStringList>

#include "foundation/ini/IniFile.h"
#include "jobs/import/RecordSource.h"

inline constexpr char kFilterExtension[] = ".flt";
inline constexpr char kExternalSourceExtension[] = ".eds";

// The file of a definition named Name in Folder with the extension (".flt"
// or ".eds"). The extension is appended (a name "Liste.neu" gives
// "Liste.neu.flt"), unless the name already ends with it. Raises
// EImportSourceError, in the user's language, for an empty name and for
// one holding a path ("/", "\", "..") or control characters.
QString DefinitionFileName(const QString &Folder, const QString &Name, const QString &Extension);

class TFilter : public TIniFile {
 public:
  explicit TFilter(const QString &FileName);

  QString Name() const;
  void SetName(const QString &Value);
  QString DataFile() const;
  void SetDataFile(const QString &Value);
  QChar Delimiter() const;  // QChar(0) when none is stored; see HasDelimiter
  bool HasDelimiter() const;
  void SetDelimiter(QChar Value);
  void ClearDelimiter();
  int FirstRow() const;
  void SetFirstRow(int Value);
  QChar TrimChar() const;  // QChar(0) for none
  void SetTrimChar(QChar Value);
  QString DSN() const;
  void SetDSN(const QString &Value);
  QString Tablename() const;
  void SetTablename(const QString &Value);
  QString ExternalSourcename() const;
  void SetExternalSourcename(const QString &Value);

  void ReadAssignments(QStringList &Assignments) const;
  QString GetAssignment(const QString &FieldName) const;
  void SetAssignment(const QString &FieldName, const QString &Value);  // empty deletes

  void ReadConditions(QStringList &Conditions) const;
  QString GetCondition(int Index) const;
  void SetCondition(int Index, const QString &Value);  // empty deletes

  void DeleteSectionFileSource();
  void DeleteSectionODBCSource();
  void DeleteSectionExternalSource();
  void DeleteSectionCondition();

  // One stored character and its text in the file.
  static QString EscapeChar(QChar c);
  static QChar UnescapeChar(const QString &text);
};

// A condition line and its pieces (quoting as in the header comment).
QString JoinConditionLine(const QString &Field, const QString &Operator, const QString &Value);
// Splits at commas outside double quotes; enclosed pieces lose their quotes.
// Pieces beyond the third are dropped, missing ones are empty.
void SplitConditionLine(const QString &Line, QString &Field, QString &Operator, QString &Value);
