#pragma once
// The import run and the rows the import wizard edits, without widgets.
//
// The wizard's assignment list (23 fixed rows, one per recipient column),
// its condition list (ending in exactly one empty row) and the run that
// reads every record of a source, selects by the conditions, classifies the
// addresses and inserts the usable records into a group. The run holds one
// transaction: it either stores every usable record or, on an error or an
// abort, nothing at all, so a retry never doubles recipients.
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>

#include "foundation/Exceptions.h"

class TFilter;
class TRecordSource;
class TQZIniFile;

// Raised when a run cannot go on (a column or condition field the source
// lacks, a condition value that is no value of its field's kind, a failing
// insert); the message is in the user's language and nothing was stored.
class EImportRunError : public EMerowinError {
 public:
  using EMerowinError::EMerowinError;
};

constexpr int kImportAssignRows = 23;
constexpr int kImportAssignMaxLength = 50;
constexpr int kImportOperatorMaxLength = 20;
constexpr int kImportValueMaxLength = 100;
// From this many records on a run shows the status window.
constexpr int kImportStatusThreshold = 100;

// The recipient column of an assignment row (0-based, in row order:
// KdFax, KdSMS, KdeMail, KdTelefon, KdNr, ... KdOrt, Feld1 ... Feld10).
QString ImportTargetColumn(int row);
// The caption of a row in the current interface language; the rows 14 to
// 23 take the client's personalisation titles (none without Ini).
QString ImportTargetCaption(int row, const TQZIniFile *Ini);

struct TImportAssignment {
  QString SourceColumn;  // empty while unassigned
  QString Caption;
  QString Target;
};
using TImportAssignments = QList<TImportAssignment>;

// The 23 rows, unassigned, captions in the current language.
TImportAssignments BuildAssignmentRows(const TQZIniFile *Ini);
// At least one row has a source column.
bool HasAssignment(const TImportAssignments &Rows);
void LoadAssignments(const TFilter &Filter, TImportAssignments &Rows);
void SaveAssignments(TFilter &Filter, const TImportAssignments &Rows);

struct TImportCondition {
  QString Field;  // empty for the row that takes a new condition
  QString Operator;
  QString Value;
  friend bool operator==(const TImportCondition &, const TImportCondition &) = default;
};
using TImportConditions = QList<TImportCondition>;

// Removes every row without field name but the last and appends one when
// the last has a field name or there is no row.
void NormalizeConditionRows(TImportConditions &Rows);
// Operator and value cut to their lengths.
TImportCondition MakeConditionRow(const QString &Field, const QString &Operator,
                                  const QString &Value);
void LoadConditions(const TFilter &Filter, TImportConditions &Rows);
void SaveConditions(TFilter &Filter, const TImportConditions &Rows);

// The texts of one record in assignment row order.
using TImportTexts = std::array<QString, kImportAssignRows>;

// What a record is good for.
struct TImportClass {
  bool Fax = false, SMS = false, Mail = false, Phone = false, Postal = false;
  bool Usable() const { return Fax || SMS || Mail || Phone || Postal; }
};

// Classifies a record; the numbers of Texts become their digits (a leading
// "+" kept), the form in which they are stored.
TImportClass ClassifyImportRecord(TImportTexts &Texts);
// The digits of the text form a number of more than 5 characters that is no
// premium-rate number.
bool IsUsableImportNumber(const QString &Text);
// The first row (0-based) whose text is longer than its recipient column,
// or -1.
int OverlongImportColumn(const TImportTexts &Texts);

struct TImportCounters {
  qint64 Records = 0;  // the source's count; kRecordCountUnknown until read
  int Processed = 0;
  int Fax = 0;
  int SMS = 0;
  int Mail = 0;
  int Phone = 0;
  int Postal = 0;
  int Unusable = 0;
  int TooLong = 0;           // of the unusable ones: a value wider than its column
  QStringList TooLongIn;     // the captions of those columns, first seen first
  bool Aborted = false;      // the user aborted; nothing was stored
  std::int32_t GroupId = 0;  // the group the records went into
};

// Where a run stores its records. Without a connection the run is a test
// run that writes nothing. A new group (GroupName not empty) is made inside
// the run's transaction, so an aborted or failed run leaves no group.
struct TImportTarget {
  QSqlDatabase Connection;
  std::int32_t GroupId = 0;
  QString GroupName;
};

// Reads every record of the open source. With Target null a test run.
// Raises EImportRunError (nothing stored). Sources of unknown size are read
// to their end. Language selects the status window's texts.
TImportCounters RunImport(TRecordSource &Source, const TImportAssignments &Assignments,
                          const TImportConditions &Conditions, const TImportTarget *Target,
                          int Language);

// The result message: heading ("Importergebnis" or "Testergebnis"), the
// eight counters, and lines for an abort and for values too long.
QString ImportResultMessage(const TImportCounters &Counters, bool Test, int Language);
