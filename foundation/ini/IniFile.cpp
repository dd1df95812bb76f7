/*
 * Reads and writes INI files as a list of text lines, so that a change touches only the lines it
 * concerns and every other line, comments and blank lines included, is written back as it was.
 * TIniDocument turns bytes into lines, finds sections and keys by scanning those lines on every
 * lookup and edits the list in place; it keeps no index, so the first matching section and key are
 * found afresh each time. TIniFile holds only a file name: each read loads the whole file into a
 * fresh document, and each write goes through Modify, which rereads the file under a lock, applies
 * the change and hands back new bytes only when a line changed. ParseIniInteger turns a stored
 * text into an int for ReadInteger and ReadBool.
 */
#include "foundation/ini/IniFile.h"

#include <limits>

#include "foundation/AnsiText.h"
#include "foundation/FileErrors.h"
#include "foundation/Language.h"
#include "foundation/Logging.h"
#include "platform/LockedFile.h"

#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace {

// Message for a file locked by another program, in German, English and Spanish as picked by
// LangStr; %1 takes the file name and each \r starts a new line of the message.
const TLangText kFileHeld = {
    u"Die Datei\r%1\rwird von einem anderen Programm gesperrt gehalten. Es wurde nichts "
    u"geändert; bitte versuchen Sie es später noch einmal."_s,
    u"The file\r%1\ris held locked by another program. Nothing was changed; please try "
    u"again later."_s,
    u"El archivo\r%1\restá bloqueado por otro programa. No se ha cambiado nada; vuelva a "
    u"intentarlo más tarde."_s};

// Section and key names match regardless of case, so "proxy" finds "[Proxy]".
bool SameName(const QString &a, const QString &b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The name of a section header line, or nothing when the line is none.
std::optional<QString> HeaderName(const QString &line) {
  // Surrounding blanks are dropped first, so "  [ Proxy ] ;x" gives "Proxy". A line with "[" but
  // no "]" still counts as a header: "[Proxy" gives "Proxy".
  const QString t = line.trimmed();
  if (!t.startsWith(QLatin1Char('['))) return std::nullopt;
  qsizetype end = t.indexOf(QLatin1Char(']'));
  if (end < 0) end = t.size();
  return t.mid(1, end - 1).trimmed();
}

struct KeyLine {
  QString name;
  QString value;
};

// Comment lines, blank lines and header lines are never key lines. Only the first "=" splits, so
// "a=b=c" gives the name "a" and the value "b=c". A line without "=" or starting with "=" is not a
// key.
std::optional<KeyLine> ParseKeyLine(const QString &line) {
  const QString t = line.trimmed();
  if (t.isEmpty() || t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#')) ||
      t.startsWith(QLatin1Char('[')))
    return std::nullopt;
  const qsizetype eq = t.indexOf(QLatin1Char('='));
  if (eq <= 0) return std::nullopt;
  KeyLine k{t.left(eq).trimmed(), t.mid(eq + 1).trimmed()};
  if (k.name.isEmpty()) return std::nullopt;
  return k;
}

// A leading UTF-8 byte-order mark is dropped so it does not become part of the first line. The
// decoder is stateless, so the whole buffer is judged at once; any invalid sequence makes the
// whole file go through AnsiToString instead.
QString DecodeFile(const QByteArray &bytes) {
  QByteArrayView view(bytes);
  if (view.startsWith("\xEF\xBB\xBF")) view = view.sliced(3);
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(view);
  if (!utf8.hasError()) return text;
  return AnsiToString(view.data(), view.size());
}

}  // namespace

// An optional sign, then an optional "$" or "0x" prefix, then only digits of that base. "+$10"
// gives 16, while "0x", "-", "1 2" and "--5" give nothing.
std::optional<int> ParseIniInteger(const QString &text) {
  QString t = text.trimmed();
  bool negative = false;
  if (t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'))) {
    negative = t.startsWith(QLatin1Char('-'));
    t = t.mid(1);
  }
  int base = 10;
  if (t.startsWith(QLatin1Char('$'))) {
    base = 16;
    t = t.mid(1);
  } else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
    base = 16;
    t = t.mid(2);
  }
  if (t.isEmpty()) return std::nullopt;
  // Checks every character itself, so toULongLong never sees blanks or a second sign that it might
  // otherwise accept.
  for (QChar c : t) {
    const bool ok = base == 10 ? (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                               : QStringLiteral("0123456789abcdefABCDEF").contains(c);
    if (!ok) return std::nullopt;
  }
  bool ok = false;
  // ok is false when the digits overflow 64 bits, so a huge decimal is rejected here before the
  // range checks below.
  const qulonglong magnitude = t.toULongLong(&ok, base);
  if (!ok) return std::nullopt;
  if (base == 16) {
    if (magnitude > 0xFFFFFFFFull) return std::nullopt;
    // Without a sign hexadecimal covers the 32 bits: $FFFFFFFF is -1. With a
    // minus the digits are the amount, negated in 64 bits and range-checked:
    // -$80000000 is the smallest integer, -$80000001 is none.
    if (!negative) return static_cast<qint32>(static_cast<quint32>(magnitude));
    const qint64 v = -static_cast<qint64>(magnitude);
    if (v < std::numeric_limits<qint32>::min()) return std::nullopt;
    return static_cast<int>(v);
  }
  // Decimal magnitudes run to 2147483648 with a minus and 2147483647 without: "-2147483648" is
  // accepted, "2147483648" is not.
  if (negative) {
    if (magnitude > 2147483648ull) return std::nullopt;
    return static_cast<int>(-static_cast<qlonglong>(magnitude));
  }
  if (magnitude > 2147483647ull) return std::nullopt;
  return static_cast<int>(magnitude);
}

// ---------------------------------------------------------------- TIniDocument

TIniDocument TIniDocument::FromBytes(const QByteArray &bytes) {
  TIniDocument doc;
  // "\r\n" is replaced before a lone "\r", so "a\r\nb" becomes two lines and not three with an
  // empty one between.
  QString text = DecodeFile(bytes);
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  doc.lines_ = text.split(QLatin1Char('\n'));
  // The final line end makes split produce one empty trailing element, which is removed so that
  // ToBytes gives back the same bytes. Empty input therefore yields no lines at all.
  if (!doc.lines_.isEmpty() && doc.lines_.last().isEmpty()) doc.lines_.removeLast();
  return doc;
}

// Every line, the last included, ends in "\n"; a document with no lines gives empty bytes.
QByteArray TIniDocument::ToBytes() const {
  QByteArray out;
  for (const QString &line : lines_) {
    out += line.toUtf8();
    out += '\n';
  }
  return out;
}

// Returns the index of the first header at or after from that names the section, or -1; DeleteKey
// and EraseSection pass from to reach later headers of the same name.
int TIniDocument::FindSection(const QString &section, int from) const {
  for (int i = from; i < lines_.size(); ++i) {
    const auto name = HeaderName(lines_.at(i));
    if (name && SameName(*name, section)) return i;
  }
  return -1;
}

// The index of the next header line, or the line count when the section runs to the end of the
// file; the lines in between are the section body.
int TIniDocument::SectionEnd(int header) const {
  int i = header + 1;
  while (i < lines_.size() && !HeaderName(lines_.at(i))) ++i;
  return i;
}

// Only lines of this section's body are searched, and comment lines are skipped because
// ParseKeyLine rejects them.
int TIniDocument::FindKey(int header, const QString &key) const {
  const int end = SectionEnd(header);
  for (int i = header + 1; i < end; ++i) {
    const auto k = ParseKeyLine(lines_.at(i));
    if (k && SameName(k->name, key)) return i;
  }
  return -1;
}

std::optional<QString> TIniDocument::Value(const QString &section, const QString &key) const {
  const int header = FindSection(section);
  if (header < 0) return std::nullopt;
  const int line = FindKey(header, key);
  if (line < 0) return std::nullopt;
  // Parsing again cannot fail, since FindKey accepted the same line.
  return ParseKeyLine(lines_.at(line))->value;
}

void TIniDocument::SetValue(const QString &section, const QString &key, const QString &value) {
  const int header = FindSection(section);
  if (header < 0) {
    // A blank line is added before a new section unless the file is empty or already ends in a
    // blank line.
    if (!lines_.isEmpty() && !lines_.last().trimmed().isEmpty()) lines_.append(QString());
    lines_.append(QLatin1Char('[') + section + QLatin1Char(']'));
    lines_.append(key + QLatin1Char('=') + value);
    return;
  }
  const int line = FindKey(header, key);
  if (line >= 0) {
    // The line keeps its stored spelling of the key, so writing "host" over "Host=a" gives
    // "Host=b"; blanks around the name are lost.
    lines_[line] = ParseKeyLine(lines_.at(line))->name + QLatin1Char('=') + value;
    return;
  }
  // After the section's last line that is not blank.
  int at = SectionEnd(header);
  while (at > header + 1 && lines_.at(at - 1).trimmed().isEmpty()) --at;
  // For ["[A]","x=1","","[B]"], SectionEnd gives 3, the blank line moves at back to 2, and the new
  // key lands before the blank, so the separator stays just before "[B]". A trailing comment
  // counts as not blank, so the key goes after it.
  lines_.insert(at, key + QLatin1Char('=') + value);
}

bool TIniDocument::DeleteKey(const QString &section, const QString &key) {
  bool found = false;
  // Each search starts again after the header it found, because a removal only shortens the body
  // and never shifts that header.
  for (int header = FindSection(section); header >= 0; header = FindSection(section, header + 1)) {
    // FindKey restarts after each removal, since removing a line shifts the indices that follow
    // it.
    for (int line = FindKey(header, key); line >= 0; line = FindKey(header, key)) {
      lines_.removeAt(line);
      found = true;
    }
  }
  return found;
}

bool TIniDocument::EraseSection(const QString &section) {
  bool found = false;
  // The next search starts at the same index because erasing moved the following lines up into it.
  // The header, its keys, comments and blank lines all go, up to the next header.
  for (int header = FindSection(section); header >= 0; header = FindSection(section, header)) {
    const int end = SectionEnd(header);
    lines_.erase(lines_.begin() + header, lines_.begin() + end);
    found = true;
  }
  return found;
}

bool TIniDocument::HasSection(const QString &section) const {
  return FindSection(section) >= 0;
}

// Every header in file order, so a section that appears twice is listed twice.
QStringList TIniDocument::Sections() const {
  QStringList out;
  for (const QString &line : lines_)
    if (const auto name = HeaderName(line)) out.append(*name);
  return out;
}

QStringList TIniDocument::Keys(const QString &section) const {
  QStringList out;
  const int header = FindSection(section);
  if (header < 0) return out;
  const int end = SectionEnd(header);
  for (int i = header + 1; i < end; ++i)
    if (const auto k = ParseKeyLine(lines_.at(i))) out.append(k->name);
  return out;
}

// -------------------------------------------------------------------- TIniFile

TIniFile::TIniFile(const QString &fileName) : fileName_(fileName) {}

TIniFile::~TIniFile() = default;

// A file that is missing or cannot be read gives an empty document, so every read falls back to
// its default. Only a file locked by another program raises an exception.
TIniDocument TIniFile::Load() const {
  QByteArray bytes;
  bool exists = false;
  QString error;
  bool held = false;
  if (!platform::ReadFileShared(fileName_, &bytes, &exists, &error, &held)) {
    if (held) throw EIniFileException(LangStr(kFileHeld).arg(fileName_));
    return TIniDocument();
  }
  return TIniDocument::FromBytes(bytes);
}

// A blank name is refused. A section may not hold "]", since HeaderName would cut the name there.
// A key may not hold "=" or start with "[", ";" or "#", since the line would then read as a header
// or a comment, or split in a different place.
void TIniFile::CheckName(const QString &fileName, const QString &what, const QString &name) {
  bool bad = name.trimmed().isEmpty();
  for (QChar c : name)
    if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0)) bad = true;
  const QString t = name.trimmed();
  if (what == QLatin1String("section")) {
    if (t.contains(QLatin1Char(']'))) bad = true;
  } else if (t.contains(QLatin1Char('=')) || t.startsWith(QLatin1Char('[')) ||
             t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#'))) {
    bad = true;
  }
  if (bad)
    throw EIniFileException(
        QStringLiteral("Invalid %1 name \"%2\" for \"%3\"").arg(what, name, fileName));
}

// An empty value is allowed and is stored as "Key=".
void TIniFile::CheckValue(const QString &fileName, const QString &value) {
  for (QChar c : value)
    if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
      throw EIniFileException(
          QStringLiteral("A value with a line break or NUL cannot be stored in \"%1\"")
              .arg(fileName));
}

void TIniFile::Modify(const std::function<void(TIniDocument &)> &change) {
  QString error;
  bool held = false;
  // The lambda runs while the file is locked: it parses the old bytes, applies change and returns
  // no new content when every line stayed as it was. An unchanged document is therefore never
  // written back, not even when decoding or line ends would alter its bytes.
  const bool ok = platform::UpdateFileLocked(
      fileName_,
      [&](const QByteArray &old, bool) -> std::optional<QByteArray> {
        TIniDocument doc = TIniDocument::FromBytes(old);
        const QStringList before = doc.Lines();
        change(doc);
        if (doc.Lines() == before) return std::nullopt;
        return doc.ToBytes();
      },
      &error, &held);
  // errno is saved at once, before any later call can overwrite it.
  const int err = errno;
  if (ok) return;
  if (!held && RefusalToldBefore(err)) {
    // The user was told at the start why this folder is not used: each
    // later setting lost for that cause is only logged.
    LogMessage(2, u"Not saved (a refused link, told at the start): "_s + fileName_);
    return;
  }
  // A lock held by another program gets the localized message; any other failure gets
  // FileErrorText for the saved errno.
  throw EIniFileException(held ? LangStr(kFileHeld).arg(fileName_) : FileErrorText(fileName_, err));
}

QString TIniFile::ReadString(const QString &section, const QString &key, const QString &def) const {
  // A key that is present with an empty value gives "", not def.
  return Load().Value(section, key).value_or(def);
}

void TIniFile::WriteString(const QString &section, const QString &key, const QString &value) {
  // The names and the value are checked before the file is locked, so a refused text never opens
  // the file.
  CheckName(fileName_, QStringLiteral("section"), section);
  CheckName(fileName_, QStringLiteral("key"), key);
  CheckValue(fileName_, value);
  // The trimmed names are stored, matching the way ParseKeyLine reads them back; the value is
  // passed on as given.
  Modify([&](TIniDocument &doc) { doc.SetValue(section.trimmed(), key.trimmed(), value); });
}

int TIniFile::ReadInteger(const QString &section, const QString &key, int def) const {
  const auto text = Load().Value(section, key);
  if (!text) return def;
  // A key that is present but does not parse, such as "abc" or "99999999999", also gives def.
  return ParseIniInteger(*text).value_or(def);
}

void TIniFile::WriteInteger(const QString &section, const QString &key, int value) {
  WriteString(section, key, QString::number(value));
}

bool TIniFile::ReadBool(const QString &section, const QString &key, bool def) const {
  // def becomes 1 or 0, so an unreadable value gives def. "2" and "$FF" give true, while "0" and
  // "0x0" give false.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteBool(const QString &section, const QString &key, bool value) {
  WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TIniFile::SectionExists(const QString &section) const {
  return Load().HasSection(section);
}

// True even when the stored value is empty.
bool TIniFile::ValueExists(const QString &section, const QString &key) const {
  return Load().Value(section, key).has_value();
}

void TIniFile::ReadSection(const QString &section, QStringList &keys) const {
  keys = Load().Keys(section);
}

void TIniFile::ReadSections(QStringList &sections) const {
  sections = Load().Sections();
}

void TIniFile::ReadSectionValues(const QString &section, QStringList &values) const {
  // The file is read once, and every value is then looked up in that same document.
  const TIniDocument doc = Load();
  values.clear();
  for (const QString &key : doc.Keys(section))
    values.append(key + QLatin1Char('=') + doc.Value(section, key).value_or(QString()));
}

void TIniFile::DeleteKey(const QString &section, const QString &key) {
  // A refused deletion is ignored, as the profile functions do.
  try {
    // When no such key exists, the document is unchanged and the file is not written.
    Modify([&](TIniDocument &doc) { doc.DeleteKey(section, key); });
  } catch (const EIniFileException &) {
  }
}

void TIniFile::EraseSection(const QString &section) {
  // Unlike DeleteKey, a refused erase raises EIniFileException to the caller.
  Modify([&](TIniDocument &doc) { doc.EraseSection(section); });
}
