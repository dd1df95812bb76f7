#pragma once
// Import and export of the exclusion list as text files: one entry per line,
// entry and reason split at a separator the first line chooses.
#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

// Longest entry and reason the table holds.
constexpr int kBlacklistEntryMax = 100;
constexpr int kBlacklistReasonMax = 40;

// A text file's bytes as text: a byte-order mark chooses UTF-8 or UTF-16,
// else valid UTF-8 is read as such, else Windows-1252.
QString DecodeTextFile(const QByteArray &Bytes);

// The separator of a file's lines: of TAB, ";", "," and ":" the one that
// comes first in the first line, counting only occurrences before its last
// character; ";" when none does or there is no line.
QChar BlacklistSeparator(const QStringList &Lines);

struct TBlacklistImport {
  int Inserted = 0;
  int FailedLine = 0;  // 1-based line that stopped the import; 0 none
  QString Error;
  bool Aborted = false;
};

// Inserts the entries of the lines in one transaction, committed also when a
// line fails or Step (called after every line, False to abort) stops it, so
// that entries before it stay. Blank lines and lines without an entry are
// skipped: an empty entry would match every recipient.
TBlacklistImport ImportBlacklistLines(QSqlDatabase &Db, const QStringList &Lines,
                                      const std::function<bool()> &Step = {});

// The export file of (entry, reason) rows: "entry;reason" per line with CR
// LF; an empty entry as ";reason". Windows-1252 when every character fits,
// else UTF-8 with a byte-order mark.
QByteArray BlacklistExportBytes(const std::vector<std::pair<QString, QString>> &Rows);
