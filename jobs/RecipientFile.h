#pragma once
// The job's recipient file <id>.dat: one quoted, comma-separated line per
// accepted recipient, after a header line, in Windows-1252 with CR LF.
//
// TRecipientFileBuilder reads the sources (groups of the client's database,
// then any other table of rows), checks each address, drops invalid,
// blocked and (optionally) duplicate ones and collects the lines; Save
// writes them whole or not at all. The blacklist and duplicate tests use
// hashed sets, so a long blacklist costs no scan per row.
#include <QHash>
#include <QList>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>

class IStatus;

// Job kinds: fax 0, SMS 1, e-mail 2.
constexpr int kRecipientJobFax = 0;
constexpr int kRecipientJobSMS = 1;
constexpr int kRecipientJobMail = 2;

// The number of columns of every line.
constexpr int kRecipientColumns = 24;

struct TRecipientCounters {
  int AnzTotal = 0;      // rows read from all sources
  int AnzInvalid = 0;    // fax or SMS numbers that failed the check
  int AnzBlacklist = 0;  // addresses blocked by the blacklist
  int AnzDupletten = 0;  // addresses dropped as duplicates
  int AnzE = 0;          // recipient lines written
};

// The value in double quotes; a double quote inside it is doubled, so a
// reader splitting at commas keeps its columns.
QString QuoteField(const QString &value);

// A recipient line stays one line: each line break inside a value (CR LF,
// CR or LF) becomes one blank, so that address lines stay apart.
void LineBreaksToBlanks(QString &line);

// Replaces the number by its digits (a leading '+' kept); True when it is
// long enough and no premium-rate number.
bool CheckPhoneNumber(QString &number);

// The database field behind the address column of the kind.
QString RecipientAddressField(int jobArt);

// Where the fields of one source stand in its rows: built once per source
// from its field names (compared without regard to case).
class TRecipientFieldMap {
 public:
  explicit TRecipientFieldMap(const QStringList &sourceFields);
  // The row's value of the field, empty when the source has no such field.
  QString Value(const QStringList &row, const QString &field) const;
  int IndexOf(const QString &field) const;
  // The positions of the fields (-1 for a missing one), looked up once per
  // list so that rows are read by position.
  const QList<int> &Positions(const QStringList &fields) const;

 private:
  QHash<QString, int> FIndex;
  mutable const QStringList *FResolvedFor = nullptr;
  mutable QList<int> FResolved;
};

class TRecipientFileBuilder {
 public:
  TRecipientFileBuilder(int jobArt, bool removeDuplicates);

  // The personalisation titles 1 to 10 head the columns 15 to 24.
  void SetPersonalisationTitles(const QStringList &titles);

  // Replaces the blacklist. Fax and SMS entries are normalised as phone
  // numbers, e-mail entries lower-cased; an entry that normalises to
  // nothing (no digit left, or an empty address) is skipped, since it
  // would block every recipient.
  void LoadBlacklist(const QStringList &entries);
  // The blacklist of the client's database.
  void LoadBlacklist(const QSqlDatabase &connection);
  int BlacklistSize() const { return FPhoneBlacklist.size() + FMailBlacklist.size(); }

  bool IsBlacklisted(const QString &address) const;
  // True when the address was seen before in this run; otherwise it is
  // remembered.
  bool IsDuplicateRecipient(const QString &address);
  // Counts a blocked or duplicate address; True when it may be written.
  bool AcceptRecipientAddress(const QString &address);

  QString BuildRecipientHeader() const;
  // True and the line when the row is accepted.
  bool BuildRecipientRow(const TRecipientFieldMap &fields, const QStringList &row, QString &line);

  // Walks the rows of one source; rowCount rows are announced to the
  // status window. A row for which condition gives False is skipped.
  // False when the user aborted: then no recipient counts.
  bool RunRecipientDataSet(const TRecipientFieldMap &fields, const QList<QStringList> &rows,
                           IStatus *status,
                           const std::function<bool(const QStringList &)> &condition = {});

  // Reads the members of all the groups with one query (ids bound). False
  // on abort; a database error raises EDatabaseError.
  bool ReadGroupRecipients(const QSqlDatabase &connection, const QList<int> &groupIds,
                           IStatus *status);

  // The header and the lines collected so far, written whole (temporary
  // name, then rename) in Windows-1252 with CR LF. A failure raises
  // EInOutError.
  void Save(const QString &fileName) const;

  void Reset();
  int JobArt() const { return FJobArt; }

  TRecipientCounters Counters;
  QStringList Lines;  // recipient lines, without the header
  bool Aborted = false;

 private:
  int FJobArt;
  bool FRemoveDuplicates;
  QStringList FPersTitles;
  QSet<QString> FPhoneBlacklist;  // normalised numbers
  int FPhoneMaxLength = 0;
  QHash<int, QSet<QString>> FMailBlacklist;  // by length, lower case
  QSet<QString> FSeen;
};

// One run: a status window (abortable), the blacklist of the database, the
// groups, then each further source in order (each gets the builder and the
// status window, returns False on abort), and the file written whole, also
// with the header alone. On any error the status window closes and an
// error box is shown; the result is False then, and also without any
// accepted recipient.
using TRecipientSourceReader = std::function<bool(TRecipientFileBuilder &, IStatus *)>;
bool BuildRecipientFile(TRecipientFileBuilder &builder, const QSqlDatabase &connection,
                        const QList<int> &groupIds,
                        const QList<TRecipientSourceReader> &otherSources, const QString &fileName);
