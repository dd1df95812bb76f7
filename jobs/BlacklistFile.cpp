/*
 * Reads and writes blacklist text files. DecodeTextFile turns raw bytes into text.
 * BlacklistSeparator picks the field separator from the first line. ImportBlacklistLines then
 * inserts "entry<sep>reason" lines through the table provider inside one transaction when the
 * database grants one. It stops at the first line that is too long or fails to insert, and
 * whenever the progress callback returns false. BlacklistExportBytes writes rows as semicolon
 * lines, in ANSI when ANSI holds them exactly, otherwise in UTF-8 with a byte-order mark.
 */
#include "jobs/BlacklistFile.h"

#include "core/db/TableProviders.h"
#include "foundation/AnsiText.h"
#include "foundation/StringTools.h"

#include <QStringDecoder>

#include "foundation/Language.h"

using namespace Qt::StringLiterals;

namespace {

const TLangText kLineTooLong = {
    u"Zeile %1: Die Sperre ist länger als %2 oder der Grund länger als %3 Zeichen."_s,
    u"Line %1: the entry is longer than %2 or the cause longer than %3 characters."_s,
    u"Línea %1: la exclusión tiene más de %2 o el motivo más de %3 caracteres."_s};

}  // namespace

QString DecodeTextFile(const QByteArray &Bytes) {
  if (Bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(Bytes.mid(3));
  if (Bytes.startsWith("\xFF\xFE")) {
    QStringDecoder d(QStringDecoder::Utf16LE);
    return d(Bytes.mid(2));
  }
  if (Bytes.startsWith("\xFE\xFF")) {
    QStringDecoder d(QStringDecoder::Utf16BE);
    return d(Bytes.mid(2));
  }
  // Without a mark, strict UTF-8 is tried first; any invalid sequence sets hasError and the bytes
  // are read as ANSI instead. Pure ASCII comes out the same either way.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8(Bytes);
  if (!utf8.hasError()) return text;
  return AnsiToString(Bytes);
}

QChar BlacklistSeparator(const QStringList &Lines) {
  if (Lines.isEmpty()) return QLatin1Char(';');
  const QString &first = Lines.first();
  int best = -1;
  QChar sep = QLatin1Char(';');
  for (QChar c : {QChar(u'\t'), QChar(u';'), QChar(u','), QChar(u':')}) {
    const int at = int(first.indexOf(c));
    // The earliest of the four in the first line wins, and a separator that is the line's last
    // character does not count. "12,ab;x" picks ',' at 2 over ';' at 5.
    if (at >= 0 && at < first.size() - 1 && (best < 0 || at < best)) {
      best = at;
      sep = c;
    }
  }
  return sep;
}

TBlacklistImport ImportBlacklistLines(QSqlDatabase &Db, const QStringList &Lines,
                                      const std::function<bool()> &Step) {
  TBlacklistImport result;
  const QChar sep = BlacklistSeparator(Lines);
  TBlacklistProvider provider(Db);
  // If the database refuses a transaction, each insert stands alone and no commit follows.
  const bool inTransaction = Db.transaction();
  for (int i = 0; i < Lines.size(); ++i) {
    const QString &line = Lines[i];
    const QString entry = StrTokenAt(line, sep, 0);
    const QString reason = StrTokenAt(line, sep, 1);
    // Blank lines and lines with a blank entry are skipped, but they still count for line numbers
    // and still call Step.
    if (!line.trimmed().isEmpty() && !entry.trimmed().isEmpty()) {
      // Lengths are measured before any trimming, so surrounding spaces count.
      if (entry.size() > kBlacklistEntryMax || reason.size() > kBlacklistReasonMax) {
        result.FailedLine = i + 1;
        result.Error =
            LangStr(kLineTooLong).arg(i + 1).arg(kBlacklistEntryMax).arg(kBlacklistReasonMax);
        break;
      }
      bool inserted = false;
      try {
        inserted = provider.InsertNew(entry, reason);
      } catch (const std::exception &e) {
        result.Error = QString::fromUtf8(e.what());
      }
      // A thrown error keeps its message in Error; a plain false from InsertNew stops the import
      // with only FailedLine set.
      if (!inserted) {
        result.FailedLine = i + 1;
        break;
      }
      ++result.Inserted;
    }
    if (Step && !Step()) {
      result.Aborted = true;
      break;
    }
  }
  // The commit runs after every kind of stop as well, so rows inserted before the stop are kept.
  if (inTransaction) Db.commit();
  return result;
}

QByteArray BlacklistExportBytes(const std::vector<std::pair<QString, QString>> &Rows) {
  QString text;
  for (const auto &[entry, reason] : Rows)
    text += entry + QLatin1Char(';') + reason + QStringLiteral("\r\n");
  const QByteArray ansi = StringToAnsi(text);
  // If the text survives a round trip through ANSI, the ANSI bytes are written; otherwise UTF-8
  // with the mark that DecodeTextFile recognises.
  if (AnsiToString(ansi) == text) return ansi;
  return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}
