#include "jobs/JournalFile.h"

#include <QFile>
#include <QLocale>
#include <QSqlError>
#include <QSqlQuery>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>

#include "core/db/TableProviders.h"
#include "foundation/AnsiText.h"
#include "foundation/FileErrors.h"
#include "foundation/Language.h"
#include "foundation/Status.h"
#include "platform/SharedFolder.h"

using namespace Qt::StringLiterals;

namespace {

const TLangText kLoading = {u"Lade Sende-Protokoll ..."_s, u"Loading transmission protocol ..."_s,
                            u"Cargando protocolo de envío..."_s};

constexpr int kMaxMissesInARow = 20;
constexpr int kStatusEvery = 100;

// Blanks and control characters at both ends go, NUL included: a line of
// NULs and blanks is an empty one.
QString TrimJournal(const QString &text) {
  qsizetype from = 0, to = text.size();
  while (from < to && text.at(from).unicode() <= 0x20) ++from;
  while (to > from && text.at(to - 1).unicode() <= 0x20) --to;
  return text.mid(from, to - from);
}

// A whole decimal number (blanks around allowed), nullopt otherwise.
std::optional<int> Number(const QString &text) {
  bool ok = false;
  const int value = TrimJournal(text).toInt(&ok, 10);
  if (!ok) return std::nullopt;
  return value;
}

QDateTime SendTimeOf(const QString &date, const QString &time, int defaultYear) {
  const QStringList d = date.split(u'.');
  const QStringList t = time.split(u':');
  std::optional<int> year = Number(d.value(2));
  if (!year) year = defaultYear;
  if (*year < 100) *year += 2000;
  const std::optional<int> month = Number(d.value(1)), day = Number(d.value(0));
  const std::optional<int> hour = Number(t.value(0)), minute = Number(t.value(1)),
                           second = Number(t.value(2));
  if (!month || !day || !hour || !minute || !second) return {};
  const QDate qd(*year, *month, *day);
  const QTime qt(*hour, *minute, *second);
  if (!qd.isValid() || !qt.isValid()) return {};
  // The station's wall-clock time as it stands, without a zone: read as
  // local time each value would look up the zone rules on disk.
  return QDateTime(qd, qt, Qt::UTC);
}

}  // namespace

QList<QByteArray> SplitJournalFields(const QByteArray &line) {
  QList<QByteArray> fields;
  QByteArray current;
  bool quoted = false;
  for (const char c : line) {
    if (c == '"') quoted = !quoted;
    if (c == '\0' && !quoted) {
      fields.append(current);
      current.clear();
    } else {
      current.append(c);
    }
  }
  fields.append(current);
  return fields;
}

QString MapGermanIso646(QString text) {
  for (QChar &c : text) {
    switch (c.unicode()) {
      case u'[':
        c = u'Ä';
        break;
      case u'\\':
        c = u'Ö';
        break;
      case u']':
        c = u'Ü';
        break;
      case u'{':
        c = u'ä';
        break;
      case u'|':
        c = u'ö';
        break;
      case u'}':
        c = u'ü';
        break;
      case u'~':
        c = u'ß';
        break;
      default:
        break;
    }
  }
  return text;
}

std::int32_t JournalResultCode(const QString &result) {
  static const QString kPrefixes[] = {
      u"OK:"_s,
      u"* Busy *"_s,
      u"* No Answer *"_s,
      u"* Voice *"_s,
      u"* No Ring *"_s,
      u"* Intercept *"_s,
      u"* Call Failed *"_s,
      u"* Send-Fail *"_s,
      u"* Black-List *"_s,
      u"Noch offen"_s,
      u"Sendung läuft"_s,
  };
  for (int i = 0; i < int(std::size(kPrefixes)); ++i) {
    if (result.startsWith(kPrefixes[i], Qt::CaseSensitive)) return i + 1;
  }
  return 0;
}

std::int32_t JournalRecId(const QString &text) {
  const QString t = TrimJournal(text);
  if (t.isEmpty() || t.startsWith(u'-') || t.startsWith(u'+')) return 0;
  bool ok = false;
  const qulonglong value = t.toULongLong(&ok, 16);
  if (!ok || value > 0xFFFFFFFFull) return 0;
  return std::int32_t(quint32(value));
}

TJournalLine ParseJournalLine(const QByteArray &line, int defaultYear) {
  const QList<QByteArray> raw = SplitJournalFields(line);
  auto field = [&raw](int i) { return i < raw.size() ? AnsiToString(raw[i]) : QString(); };
  TJournalLine out;
  // Addresses and the remote station's identifier are taken as they stand:
  // the 7-bit letter mapping would turn "a{b}@x.de" into a wrong address.
  out.Recipient = TrimJournal(field(0));
  out.RecIdText = MapGermanIso646(TrimJournal(field(1)));
  const QString result = TrimJournal(field(2));
  bool quoted = false;
  for (qsizetype i = 0; i < result.size(); ++i) {
    if (result.at(i) == u'"') quoted = !quoted;
    if (result.at(i) == u':' && !quoted) {
      out.RemoteId = result.mid(i + 1);
      break;
    }
  }
  out.ResultCode = JournalResultCode(result);
  // A station writing 7-bit text gives "Sendung l{uft".
  if (out.ResultCode == 0) out.ResultCode = JournalResultCode(MapGermanIso646(result));
  out.SendTime = SendTimeOf(field(4), field(5), defaultYear);
  out.Duration = Number(field(6)).value_or(0);
  return out;
}

QString JournalRecipientName(const QString &lastName, const QString &firstName) {
  if (lastName.isEmpty()) return firstName;
  return lastName + u", "_s + firstName;
}

namespace {

// The look-up statement, and one read transaction around all look-ups of a
// file: each statement on its own would take and drop the file's locks.
struct TLookupStatement {
  explicit TLookupStatement(TEmpfaengerProvider &provider)
      : connection(provider.QZConnection()), query(connection) {
    query.setForwardOnly(true);
    prepared = query.prepare(u"select KdName, KdVorname from %1 where %2=?"_s.arg(
        provider.TableName(), provider.PrimaryKey()));
    inTransaction = prepared && connection.transaction();
  }
  ~TLookupStatement() {
    query.finish();
    if (inTransaction) connection.commit();
  }
  QSqlDatabase connection;
  QSqlQuery query;
  bool prepared = false;
  bool inTransaction = false;
};

}  // namespace

TJournalLookup ProviderLookup(TEmpfaengerProvider &provider) {
  // One statement prepared for the whole file, the id bound each time.
  auto statement = std::make_shared<TLookupStatement>(provider);
  return [statement](std::int32_t recId, QString &name) {
    if (!statement->prepared) return false;
    QSqlQuery &query = statement->query;
    query.bindValue(0, recId);
    if (!query.exec()) throw EInOutError(query.lastError().text());
    const bool found = query.next();
    if (found) name = JournalRecipientName(query.value(0).toString(), query.value(1).toString());
    query.finish();
    return found;
  };
}

void LoadJournalFile(TClientDataSet &dataSet, const QString &path, int defaultYear,
                     const TJournalLookup &lookup, int language) {
  CreateProtokollFieldDefs(dataSet);
  // The journal folder is shared: a plain file only, read through the
  // descriptor opened here (no link followed, no FIFO waited on).
  QFile file;
  if (!platform::OpenPlainFileForReading(file, path)) throw EInOutError(FileErrorText(path, errno));
  const qint64 size = file.size();
  // The status window shows progress and takes an abort only every 100
  // lines: it opens there, so a journal of fewer lines opens its window
  // without a status window flashing up and taking the focus on the way.
  IStatus *status = nullptr;
  bool statusOpened = false;
  struct Closer {
    IStatus *&s;
    ~Closer() { StatusClose(s); }
  } closer{status};

  int misses = 0;
  qint64 lines = 0, chars = 0;
  std::int32_t nextId = 1;
  while (!file.atEnd()) {
    QByteArray line = file.readLine();
    if (line.isEmpty() && file.error() != QFileDevice::NoError) {
      throw EInOutError(u"%1: %2"_s.arg(path, file.errorString()));
    }
    if (line.endsWith('\n')) line.chop(1);
    if (line.endsWith('\r')) line.chop(1);
    ++lines;
    chars += line.size() + 2;

    const TJournalLine parsed = ParseJournalLine(line, defaultYear);
    std::int32_t kdId = 0;
    QString name = parsed.RecIdText;
    if (misses < kMaxMissesInARow) {
      const std::int32_t recId = JournalRecId(parsed.RecIdText);
      bool found = false;
      if (recId != 0 && lookup) {
        try {
          QString foundName;
          found = lookup(recId, foundName);
          if (found) {
            kdId = recId;
            name = foundName;
          }
        } catch (const std::exception &) {
          found = false;
        }
      }
      misses = found ? 0 : misses + 1;
    }
    if (!parsed.Recipient.isEmpty()) {
      // Texts stay whole: a cut e-mail address would be a wrong address.
      dataSet.Records.append({nextId++, 0, kdId, parsed.Recipient, name, parsed.RemoteId,
                              parsed.SendTime.isValid() ? QVariant(parsed.SendTime) : QVariant(),
                              parsed.ResultCode, parsed.Duration});
    }
    if (lines % kStatusEvery == 0) {
      if (!statusOpened) {
        statusOpened = true;
        const QString text = LangStrIdx(kLoading, language);
        status = CreateStatus(text, text, 0, int(std::min<qint64>(size / 128 * 128, INT_MAX)),
                              true, language);
      }
      if (!StatusPosition(status, int(std::min<qint64>(chars, INT_MAX)))) break;
    }
  }
}

QString JournalSendTimeText(const QVariant &value, const QString &separator) {
  const QDateTime dt = value.toDateTime();
  if (value.isNull() || !dt.isValid()) return {};
  const QLocale locale;
  return locale.toString(dt.date(), QLocale::ShortFormat) + separator +
         locale.toString(dt.time(), QLocale::ShortFormat);
}
