/*
 * Builds the job's recipient file from the client's database groups and any further row sources. A
 * TRecipientFieldMap is made per source from its column names. BuildRecipientRow uses it to read
 * the address, check it, pass it through the blacklist and duplicate tests, and format one quoted
 * line from the kind's value fields. ReadGroupRecipients and RunRecipientDataSet feed rows to
 * BuildRecipientRow and step the status window. Counters, Lines, Aborted and the seen set are
 * shared state that Reset clears. BuildRecipientFile calls Reset, LoadBlacklist, the groups, the
 * other sources and then Save, in that order.
 */
#include "jobs/RecipientFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include "core/db/ColumnTexts.h"
#include "core/db/DbErrors.h"
#include "foundation/AnsiText.h"
#include "foundation/Exceptions.h"
#include "foundation/FileErrors.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/Status.h"
#include "foundation/StringTools.h"
#include "platform/LockedFile.h"
#include "platform/PlatformPaths.h"
#include "platform/SharedFolder.h"

using namespace Qt::StringLiterals;

namespace {

// The value fields of the columns 2 to 24 after the address, per kind; the
// first entry stands for the record id.
QStringList ValueFields(int jobArt) {
  // The two contact columns after the address hold the kind's other two channels. For fax they are
  // SMS and e-mail, for SMS they are fax and e-mail, and for e-mail they are fax and SMS.
  QString other1 = jobArt == kRecipientJobFax ? u"KdSMS"_s : u"KdFax"_s;
  QString other2 = jobArt == kRecipientJobMail ? u"KdSMS"_s : u"KdeMail"_s;
  QStringList fields = {u"KdId"_s,     u"KdNr"_s,         u"KdAnrede"_s,  u"KdVorname"_s,
                        u"KdName"_s,   u"KdNameZusatz"_s, u"KdSTRASSE"_s, u"KdLKZ"_s,
                        u"KdPLZ"_s,    u"KdOrt"_s,        other1,         other2,
                        u"KdTelefon"_s};
  // Entries 13 to 22 are the ten personalisation fields. With KdId and the twelve fields before
  // them, the list has 23 entries.
  for (int i = 1; i <= 10; ++i) fields.append(u"Feld%1"_s.arg(i));
  return fields;
}

// The caption of a column of the recipient table; its field name when the
// table has no caption for it.
QString FieldCaption(const QString &field) {
  // Searches the recipient table's first 25 columns for the field name, ignoring case.
  for (int i = 0; i < 25; ++i) {
    if (GetEmpfaengerFieldName(i).compare(field, Qt::CaseInsensitive) == 0) {
      QString caption = GetEmpfaengerCaption(i);
      return caption.isEmpty() ? field : caption;
    }
  }
  return field;
}

// The record id as eight upper-case hex digits. For example, "255" gives "000000FF". Text that
// does not parse as an integer gives all zeros.
QString RecIdText(const QString &value) {
  bool ok = false;
  qlonglong id = value.trimmed().toLongLong(&ok);
  if (!ok) return u"00000000"_s;
  return u"%1"_s.arg(static_cast<quint32>(id), 8, 16, QChar(u'0')).toUpper();
}

// The address part of an e-mail text: between '<' and '>' when present.
QString BareMailAddress(const QString &address) {
  qsizetype open = address.indexOf(u'<');
  if (open >= 0) {
    qsizetype close = address.indexOf(u'>', open + 1);
    return address.mid(open + 1, close < 0 ? -1 : close - open - 1).trimmed();
  }
  return address.trimmed();
}

bool HasDigit(const QString &text) {
  for (QChar c : text) {
    if (c >= u'0' && c <= u'9') return true;
  }
  return false;
}

}  // namespace

// For example, a"b becomes "a""b", including the outer quotes.
QString QuoteField(const QString &value) {
  QString quoted = value;
  quoted.replace(u"\""_s, u"\"\""_s);
  return u'"' + quoted + u'"';
}

void LineBreaksToBlanks(QString &line) {
  // Most lines have no break, so they return without a copy.
  if (!line.contains(u'\r') && !line.contains(u'\n')) return;
  QString out;
  out.reserve(line.size());
  for (qsizetype i = 0; i < line.size(); ++i) {
    const QChar c = line.at(i);
    if (c == u'\r' || c == u'\n') {
      // CR LF counts as one break, so "a\r\nb" becomes "a b". Two separate breaks, as in "a\n\nb",
      // give two blanks.
      if (c == u'\r' && i + 1 < line.size() && line.at(i + 1) == u'\n') ++i;
      out += u' ';
    } else {
      out += c;
    }
  }
  line = out;
}

bool CheckPhoneNumber(QString &number) {
  number = StrDigitsOnly(number);
  return IsFaxNumberLongEnough(number) && !IsPremiumRateNumber(number);
}

QString RecipientAddressField(int jobArt) {
  switch (jobArt) {
    case kRecipientJobSMS:
      return u"KdSMS"_s;
    case kRecipientJobMail:
      return u"KdeMail"_s;
    default:
      return u"KdFax"_s;
  }
}

TRecipientFieldMap::TRecipientFieldMap(const QStringList &sourceFields) {
  for (int i = 0; i < sourceFields.size(); ++i) {
    // The keys are lower-cased, and IndexOf lower-cases its argument too, which makes lookups
    // case-insensitive. With a duplicate name, the later column wins.
    FIndex.insert(sourceFields[i].toLower(), i);
  }
}

int TRecipientFieldMap::IndexOf(const QString &field) const {
  return FIndex.value(field.toLower(), -1);
}

const QList<int> &TRecipientFieldMap::Positions(const QStringList &fields) const {
  // The cache is keyed by the list's address, not its contents. BuildRecipientRow passes the same
  // static lists for every row, so the lookups run once per map and list.
  if (FResolvedFor != &fields) {
    FResolved.clear();
    for (const QString &field : fields) FResolved.append(IndexOf(field));
    FResolvedFor = &fields;
  }
  return FResolved;
}

QString TRecipientFieldMap::Value(const QStringList &row, const QString &field) const {
  int i = IndexOf(field);
  return i >= 0 && i < row.size() ? row[i] : QString();
}

TRecipientFileBuilder::TRecipientFileBuilder(int jobArt, bool removeDuplicates)
    : FJobArt(jobArt), FRemoveDuplicates(removeDuplicates) {
  for (int i = 1; i <= 10; ++i) FPersTitles.append(u"Feld%1"_s.arg(i));
}

void TRecipientFileBuilder::SetPersonalisationTitles(const QStringList &titles) {
  // Only the first ten titles are used. Slots without a title keep their "FeldN" default.
  for (int i = 0; i < 10 && i < titles.size(); ++i) FPersTitles[i] = titles[i];
}

void TRecipientFileBuilder::Reset() {
  // Clears the per-run state. FSeen is cleared too, so duplicate detection does not carry over
  // from an earlier run.
  Counters = {};
  Lines.clear();
  Aborted = false;
  FSeen.clear();
}

void TRecipientFileBuilder::LoadBlacklist(const QStringList &entries) {
  FPhoneBlacklist.clear();
  FMailBlacklist.clear();
  FPhoneMaxLength = 0;
  for (const QString &entry : entries) {
    if (FJobArt == kRecipientJobMail) {
      QString e = entry.trimmed().toLower();
      if (e.isEmpty()) continue;
      // E-mail entries are grouped by length, so IsBlacklisted can take substrings of exactly the
      // lengths that occur.
      FMailBlacklist[static_cast<int>(e.size())].insert(e);
    } else {
      QString e = NormalizePhoneNumber(entry);
      if (!HasDigit(e)) continue;
      FPhoneBlacklist.insert(e);
      // The longest entry bounds the prefixes that IsBlacklisted tries.
      FPhoneMaxLength = std::max(FPhoneMaxLength, static_cast<int>(e.size()));
    }
  }
}

void TRecipientFileBuilder::LoadBlacklist(const QSqlDatabase &connection) {
  QSqlQuery query(connection);
  query.setForwardOnly(true);
  // Any query error becomes EDatabaseError. BuildRecipientFile catches it and shows an error box.
  if (!query.exec(u"SELECT BlFax FROM QZPBLIST"_s)) {
    throw EDatabaseError(query.lastError().text());
  }
  QStringList entries;
  while (query.next()) entries.append(query.value(0).toString());
  LoadBlacklist(entries);
}

bool TRecipientFileBuilder::IsBlacklisted(const QString &address) const {
  if (FJobArt == kRecipientJobMail) {
    if (FMailBlacklist.isEmpty()) return false;
    const QString bare = BareMailAddress(address).toLower();
    for (auto it = FMailBlacklist.cbegin(); it != FMailBlacklist.cend(); ++it) {
      const int len = it.key();
      for (qsizetype from = 0; from + len <= bare.size(); ++from) {
        if (it.value().contains(bare.mid(from, len))) return true;
      }
    }
    return false;
  }
  if (FPhoneBlacklist.isEmpty()) return false;
  const QString number = NormalizePhoneNumber(address);
  // Prefix match: the prefixes of the number are tried from length 1 up to the longest entry. For
  // example, the entry "0900" blocks "09001234".
  const int longest = std::min(FPhoneMaxLength, static_cast<int>(number.size()));
  for (int len = 1; len <= longest; ++len) {
    if (FPhoneBlacklist.contains(number.left(len))) return true;
  }
  return false;
}

bool TRecipientFileBuilder::IsDuplicateRecipient(const QString &address) {
  // Case is ignored. For fax and SMS, the address reaching here is already reduced to digits by
  // CheckPhoneNumber.
  QString key = address.toLower();
  if (FSeen.contains(key)) return true;
  FSeen.insert(key);
  return false;
}

bool TRecipientFileBuilder::AcceptRecipientAddress(const QString &address) {
  // The blacklist is tested before the duplicate check, so a blocked address is never remembered
  // in FSeen.
  if (IsBlacklisted(address)) {
    ++Counters.AnzBlacklist;
    return false;
  }
  if (FRemoveDuplicates && IsDuplicateRecipient(address)) {
    ++Counters.AnzDupletten;
    return false;
  }
  return true;
}

QString TRecipientFileBuilder::BuildRecipientHeader() const {
  QStringList columns;
  // The header's first column is the address caption. It is followed by "RecId" in place of the
  // record id's own caption.
  columns.append(QuoteField(FieldCaption(RecipientAddressField(FJobArt))));
  const QStringList fields = ValueFields(FJobArt);
  columns.append(QuoteField(u"RecId"_s));
  // Starting at 1 skips KdId, which "RecId" already headed. Indexes 1 to 12 are the captioned
  // table fields. The ten Feld columns take the personalisation titles instead of captions.
  for (int i = 1; i < 13; ++i) columns.append(QuoteField(FieldCaption(fields[i])));
  for (const QString &title : FPersTitles) columns.append(QuoteField(title));
  return columns.join(u',');
}

bool TRecipientFileBuilder::BuildRecipientRow(const TRecipientFieldMap &fields,
                                              const QStringList &row, QString &line) {
  QString address = fields.Value(row, RecipientAddressField(FJobArt));
  if (FJobArt == kRecipientJobMail) {
    // An e-mail address that fails validation is dropped without counting in AnzInvalid.
    if (!IsValidMailAddressEx(address)) return false;
  } else if (!CheckPhoneNumber(address)) {
    ++Counters.AnzInvalid;
    return false;
  }
  if (!AcceptRecipientAddress(address)) return false;

  static const QStringList kFax = ValueFields(kRecipientJobFax);
  static const QStringList kSMS = ValueFields(kRecipientJobSMS);
  static const QStringList kMail = ValueFields(kRecipientJobMail);
  // Any kind other than e-mail or SMS uses the fax list, matching the default in
  // RecipientAddressField.
  const QStringList &valueFields =
      FJobArt == kRecipientJobMail ? kMail : (FJobArt == kRecipientJobSMS ? kSMS : kFax);

  const QList<int> &positions = fields.Positions(valueFields);
  auto valueAt = [&row](int position) {
    // A field the source lacks has position -1 and yields an empty column. The line therefore
    // always has all its columns.
    return position >= 0 && position < row.size() ? row[position] : QString();
  };
  line.clear();
  line += QuoteField(address);
  line += u',';
  line += QuoteField(RecIdText(valueAt(positions[0])));
  for (int i = 1; i < valueFields.size(); ++i) {
    line += u',';
    line += QuoteField(valueAt(positions[i]));
  }
  // Runs on the whole joined line. This is safe because the quoting never inserts line breaks.
  LineBreaksToBlanks(line);
  return true;
}

bool TRecipientFileBuilder::RunRecipientDataSet(
    const TRecipientFieldMap &fields, const QList<QStringList> &rows, IStatus *status,
    const std::function<bool(const QStringList &)> &condition) {
  StatusRange(status, 1, static_cast<int>(rows.size()));
  QString line;
  for (const QStringList &row : rows) {
    // The status advances for every row, accepted or not, so the range set from rows.size() is
    // reached exactly.
    if ((!condition || condition(row)) && BuildRecipientRow(fields, row, line)) {
      ++Counters.AnzE;
      Lines.append(line);
    }
    if (!StatusStep(status, 1)) {
      // On abort the lines gathered so far stay in Lines, but AnzE is zeroed, so
      // BuildRecipientFile reports failure.
      Counters.AnzE = 0;
      Aborted = true;
      return false;
    }
  }
  return true;
}

bool TRecipientFileBuilder::ReadGroupRecipients(const QSqlDatabase &connection,
                                                const QList<int> &groupIds, IStatus *status) {
  if (groupIds.isEmpty()) return true;
  QStringList conditions;
  // One placeholder per group id. The run lambda binds the ids in the same order.
  for (qsizetype i = 0; i < groupIds.size(); ++i) conditions.append(u"(KdGrId = ?)"_s);
  const QString from = u" FROM QZPKunden WHERE ( "_s + conditions.join(u" OR "_s) + u" ) AND  ("_s +
                       RecipientAddressField(FJobArt) + u" <> '' )"_s;

  auto run = [&](QSqlQuery &query, const QString &sql) {
    query.setForwardOnly(true);
    if (!query.prepare(sql)) throw EDatabaseError(query.lastError().text());
    for (int id : groupIds) query.addBindValue(id);
    if (!query.exec()) throw EDatabaseError(query.lastError().text());
  };

  QSqlQuery count(connection);
  run(count, u"SELECT COUNT(*)"_s + from);
  // The count query runs first to fill AnzTotal and size the status range. A count of zero skips
  // the row query entirely.
  int total = count.next() ? count.value(0).toInt() : 0;
  // Releases the count query's result before the second query runs on the same connection.
  count.finish();
  Counters.AnzTotal += total;
  if (total <= 0) return true;

  QSqlQuery query(connection);
  // Rowid order keeps the file in the order the recipients were entered,
  // whichever index the engine picks for the OR.
  run(query, u"SELECT *"_s + from + u" ORDER BY KdId"_s);
  // Rows are read by column index in the record's order. The field map is built from the same
  // names, so its positions match.
  const QSqlRecord record = query.record();
  QStringList names;
  for (int i = 0; i < record.count(); ++i) names.append(record.fieldName(i));
  TRecipientFieldMap fields(names);

  StatusRange(status, 1, total);
  QStringList row;
  QString line;
  while (query.next()) {
    row.clear();
    for (int i = 0; i < names.size(); ++i) row.append(query.value(i).toString());
    if (BuildRecipientRow(fields, row, line)) {
      ++Counters.AnzE;
      Lines.append(line);
    }
    if (!StatusStep(status, 1)) {
      Counters.AnzE = 0;
      Aborted = true;
      return false;
    }
  }
  // A failure while fetching ends the loop like the last row would. Checking lastError here keeps
  // it from passing as a complete read.
  if (query.lastError().isValid()) throw EDatabaseError(query.lastError().text());
  return true;
}

void TRecipientFileBuilder::Save(const QString &fileName) const {
  QByteArray data;
  // Reserves about 160 bytes per line, plus the header, to avoid regrowing for typical rows.
  data.reserve((Lines.size() + 1) * 160);
  // Every line, including the header, is converted by StringToAnsi and ended with CR LF.
  data += StringToAnsi(BuildRecipientHeader());
  data += "\r\n";
  for (const QString &line : Lines) {
    data += StringToAnsi(line);
    data += "\r\n";
  }
  // Creates the target folder first, so a missing folder does not make the write fail.
  platform::EnsureDir(QFileInfo(fileName).absolutePath());
  QString error;
  if (!platform::WriteFileInFolder(fileName, data, platform::TPlaceMode::Replace, &error))
    throw EMerowinError(FileErrorText(fileName, errno));
}

namespace {
const TLangText kCollecting = {u"Empfänger zusammenstellen ..."_s, u"collecting recipients ..."_s,
                               u"agrupando destinatarios ..."_s};
const TLangText kCannotCreate = {u"Konnte die Sendedatei nicht erstellen"_s,
                                 u"Unable to create transmission file!"_s,
                                 u"Imposible crear los archivos de envío"_s};
}  // namespace

bool BuildRecipientFile(TRecipientFileBuilder &builder, const QSqlDatabase &connection,
                        const QList<int> &groupIds,
                        const QList<TRecipientSourceReader> &otherSources,
                        const QString &fileName) {
  // Reset comes before anything else, so counters, lines and duplicates from an earlier run do not
  // leak into this file.
  builder.Reset();
  IStatus *status = nullptr;
  try {
    status = CreateStatus(LangStr(kCollecting), LangStr(kCollecting), 0, 0, true, CurrentLanguage);
    builder.LoadBlacklist(connection);
    bool going = builder.ReadGroupRecipients(connection, groupIds, status);
    for (const TRecipientSourceReader &read : otherSources) {
      // Once a source aborts, the remaining sources are skipped.
      if (!going) break;
      going = read(builder, status);
      if (!going) {
        builder.Counters.AnzE = 0;
        builder.Aborted = true;
      }
    }
    // The file is written even after an abort, and with the header alone when no row was accepted.
    builder.Save(fileName);
    StatusClose(status);
  } catch (const EMerowinError &e) {
    StatusClose(status);
    MsgBox(MB_ICONERROR, LangStr(kCannotCreate) + u"\r\rException: "_s + e.Message());
    return false;
  } catch (const std::exception &e) {
    StatusClose(status);
    MsgBox(MB_ICONERROR,
           LangStr(kCannotCreate) + u"\r\rException: "_s + QString::fromUtf8(e.what()));
    return false;
  }
  // True only when at least one recipient line was accepted. An abort zeroes AnzE, so it also
  // gives False.
  return builder.Counters.AnzE > 0;
}
