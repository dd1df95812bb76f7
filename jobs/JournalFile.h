#pragma once
// The transmission journal of a job: the ".spr" file the client library
// unpacks into the journal folder (one line per recipient, Windows-1252,
// CR LF, fields separated by NUL outside double quotes) and its reading
// into the in-memory journal data set, each recipient looked up in the
// address book.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

#include "core/db/ColumnTexts.h"
#include "foundation/Exceptions.h"

// A journal file that cannot be opened or read.
class EInOutError : public EMerowinError {
 public:
  using EMerowinError::EMerowinError;
};

class TEmpfaengerProvider;

// Column positions of the journal data set (CreateProtokollFieldDefs).
enum TJournalField : int {
  jfPrId = 0,
  jfPrAuId,
  jfPrKdId,
  jfPrRecipient,
  jfPrKundenName,
  jfPrRemoteId,
  jfPrSendDateTime,
  jfPrResultCode,
  jfPrDuration,
};

// One line of the file, read.
struct TJournalLine {
  QString Recipient;  // field 0, trimmed; an empty one marks a line to skip
  QString RecIdText;  // field 1, trimmed, with the German 7-bit letters mapped
  QString RemoteId;   // what follows the first colon of the result
  std::int32_t ResultCode = 0;
  // The wall-clock time the file gives, held zone-less (Qt::UTC, never
  // converted); invalid when the line gives none.
  QDateTime SendTime;
  std::int32_t Duration = 0;
};

// The fields of one line (without its CR LF): NUL separates, except between
// double quotes, which stay part of the field.
QList<QByteArray> SplitJournalFields(const QByteArray &line);
// The German ISO 646 letters: [ \ ] { | } ~ become Ä Ö Ü ä ö ü ß.
QString MapGermanIso646(QString text);
// The position of the result's prefix in the result table (1 to 11), 0 when
// none matches; letter case counts.
std::int32_t JournalResultCode(const QString &result);
// The record id of field 1: hexadecimal, 0 when it is no number.
std::int32_t JournalRecId(const QString &text);
TJournalLine ParseJournalLine(const QByteArray &line, int defaultYear);

// A recipient look-up by record id: True with the recipient's name when it
// is found. An exception counts as not found.
using TJournalLookup = std::function<bool(std::int32_t recId, QString &name)>;

// The look-up through the recipient provider (one prepared query by key).
TJournalLookup ProviderLookup(TEmpfaengerProvider &provider);
// "Last, First"; the first name alone without a last name.
QString JournalRecipientName(const QString &lastName, const QString &firstName);

// Reads the journal file into the data set (its field definitions made
// anew). The status window opens at the 100th line and shows the progress
// every 100 lines; an abort keeps the rows read so far. After 20 failed look-ups in a row no further
// line is looked up. A file that cannot be opened raises EInOutError.
void LoadJournalFile(TClientDataSet &dataSet, const QString &path, int defaultYear,
                     const TJournalLookup &lookup, int language);

// Value access of a journal row.
inline QVariant JournalValue(const TClientDataSet &dataSet, int row, TJournalField field) {
  return dataSet.Records.at(row).value(field);
}
// The send time as shown and printed: empty when the row has none.
QString JournalSendTimeText(const QVariant &value, const QString &separator = QStringLiteral(" "));
