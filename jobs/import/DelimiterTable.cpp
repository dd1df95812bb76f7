#include "jobs/import/DelimiterTable.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>

#include <cstring>
#include <optional>

#include "foundation/AnsiText.h"
#include "foundation/Language.h"

using namespace Qt::StringLiterals;

namespace {

const TLangText kColumnWord = {u"Spalte"_s, u"Column"_s, u"Columna"_s};
const TLangText kCannotRead = {u"Die Datei \"%1\" kann nicht gelesen werden: %2"_s,
                               u"The file \"%1\" cannot be read: %2"_s,
                               u"No se puede leer el archivo \"%1\": %2"_s};
const TLangText kTooLarge = {
    u"Die Datei \"%1\" ist zu groß für den Import (mehr als %2 MB)."_s,
    u"The file \"%1\" is too large to import (more than %2 MB)."_s,
    u"El archivo \"%1\" es demasiado grande para importar (más de %2 MB)."_s};
const TLangText kNotText = {u"Die Datei \"%1\" ist keine Textdatei."_s,
                            u"The file \"%1\" is not a text file."_s,
                            u"El archivo \"%1\" no es un archivo de texto."_s};
const TLangText kRecordTooLong = {
    u"Die Datei \"%1\" hat in Zeile %2 einen Datensatz von mehr als 1 MB; ist sie eine Textdatei?"_s,
    u"The file \"%1\" has a record of more than 1 MB in line %2; is it a text file?"_s,
    u"El archivo \"%1\" tiene un registro de más de 1 MB en la línea %2; ¿es un archivo de texto?"_s};
const TLangText kHeaderBeyondEnd = {
    u"Die Kopfzeile %2 liegt hinter dem Ende der Datei \"%1\"."_s,
    u"The header line %2 lies beyond the end of the file \"%1\"."_s,
    u"La línea de encabezado %2 está más allá del final del archivo \"%1\"."_s};
const TLangText kTooManyColumns = {u"Die Datei \"%1\" hat mehr als %2 Spalten."_s,
                                   u"The file \"%1\" has more than %2 columns."_s,
                                   u"El archivo \"%1\" tiene más de %2 columnas."_s};

constexpr char16_t kQuote = u'"';

// Well-formed UTF-8 decoded in one pass; nullopt at the first byte that is
// not (the file is then Windows-1252). Overlong forms, surrogates and code
// points beyond Unicode count as not well-formed.
std::optional<QString> DecodeWellFormedUtf8(const char *data, qsizetype n, bool decode = true) {
  QString out;
  if (decode) out.resize(n);
  char16_t scratch[8];
  char16_t *o = decode ? reinterpret_cast<char16_t *>(out.data()) : scratch;
  const auto *p = reinterpret_cast<const uchar *>(data);
  qsizetype w = 0;
  for (qsizetype i = 0; i < n;) {
    // Runs of ASCII eight bytes at a time: most of any address list.
    while (i + 8 <= n) {
      quint64 word;
      std::memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080ULL) break;
      if (decode) {
        for (int k = 0; k < 8; ++k) o[w + k] = p[i + k];
        w += 8;
      }
      i += 8;
    }
    if (i >= n) break;
    const uchar c = p[i];
    if (c < 0x80) {
      if (decode) o[w++] = c;
      ++i;
      continue;
    }
    int len;
    char32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + len > n) return std::nullopt;
    for (int k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return std::nullopt;
    if (!decode) {
    } else if (cp >= 0x10000) {
      o[w++] = char16_t(0xD800 + ((cp - 0x10000) >> 10));
      o[w++] = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      o[w++] = char16_t(cp);
    }
    i += len;
  }
  if (decode) out.truncate(w);
  return out;
}

}  // namespace

// ---- TTextDataset ----------------------------------------------------------

TTextDataset::~TTextDataset() = default;

QString TTextDataset::DecodeText(const QByteArray &bytes) {
  return DecodeText(bytes.constData(), bytes.size());
}

QString TTextDataset::DecodeText(const char *data, qsizetype size) {
  const QByteArray bytes = QByteArray::fromRawData(data, size);
  if (bytes.startsWith("\xEF\xBB\xBF"))
    return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
  if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
    QStringDecoder decoder(bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE
                                                        : QStringConverter::Utf16BE);
    return decoder.decode(bytes.mid(2));
  }
  if (std::optional<QString> text = DecodeWellFormedUtf8(data, size)) return std::move(*text);
  return AnsiToString(data, size);
}

namespace {

// Records by the quoting rule of the header comment: a double quote opens a
// quoted part at the start of a column; inside, a quote closes it (a doubled
// quote closes and reopens at once). On bytes (UTF-8, Windows-1252) or on
// UTF-16 units alike. Returns the record number of a record that is too long,
// or 0.
template <typename T>
qsizetype SplitRecords(const T *p, qsizetype n, char16_t delim,
                       QVector<TTextDataset::TSpan> &records) {
  const bool quoting = delim != kQuote;
  qsizetype start = 0;
  bool inQuote = false;
  bool fieldStart = true;
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = p[i];
    if (inQuote) {
      if (c == kQuote)
        inQuote = false;
      else if (c == u'\n' && i - start > TTextDataset::kMaxRecordLength)
        return records.size() + 1;
      continue;
    }
    if (c == u'\n') {
      qsizetype end = i;
      if (end > start && p[end - 1] == u'\r') --end;
      if (end - start > TTextDataset::kMaxRecordLength) return records.size() + 1;
      records.append({start, end - start});
      start = i + 1;
      fieldStart = true;
      continue;
    }
    if (c == delim) {
      fieldStart = true;
      continue;
    }
    if (quoting && c == kQuote && (fieldStart || (i > start && p[i - 1] == kQuote))) inQuote = true;
    fieldStart = false;
  }
  if (start < n) {
    qsizetype end = n;
    if (p[end - 1] == u'\r') --end;
    if (end - start > TTextDataset::kMaxRecordLength) return records.size() + 1;
    records.append({start, end - start});
  }
  return 0;
}

// The columns of one record as spans relative to its start.
template <typename T>
void TokenSpans(const T *p, qsizetype n, char16_t delim, QVector<TTextDataset::TSpan> &tokens) {
  tokens.clear();
  if (n == 0) return;
  const bool quoting = delim != kQuote;
  qsizetype start = 0;
  bool inQuote = false;
  bool fieldStart = true;
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = p[i];
    if (inQuote) {
      if (c == kQuote) inQuote = false;
      continue;
    }
    if (c == delim) {
      tokens.append({start, i - start});
      start = i + 1;
      fieldStart = true;
      continue;
    }
    if (quoting && c == kQuote && (fieldStart || (i > start && p[i - 1] == kQuote))) inQuote = true;
    fieldStart = false;
  }
  if (start < n) tokens.append({start, n - start});
}

}  // namespace

void TTextDataset::Open() {
  if (active_) Close();
  file_.setFileName(Filename);
  if (!file_.open(QIODevice::ReadOnly))
    throw EImportSourceError(LangStr(kCannotRead).arg(Filename, file_.errorString()));
  auto fail = [&](const QString &message) {
    Close();
    throw EImportSourceError(message);
  };
  const qint64 size = file_.size();
  if (size > kMaxFileSize) fail(LangStr(kTooLarge).arg(Filename).arg(kMaxFileSize / (1024 * 1024)));
  // Mapped, not read, and decoded value by value: a large list costs no
  // copy of itself (fresh memory is dear: every page of it faults once).
  if (size > 0) {
    mapped_ = file_.map(0, size);
    if (mapped_) {
      bytes_ = reinterpret_cast<const char *>(mapped_);
    } else {
      copy_ = file_.readAll();
      if (file_.error() != QFileDevice::NoError)
        fail(LangStr(kCannotRead).arg(Filename, file_.errorString()));
      bytes_ = copy_.constData();
    }
  }
  qsizetype n = qsizetype(size);
  const QByteArray head = QByteArray::fromRawData(bytes_, qMin<qsizetype>(n, 3));
  const bool utf16 = head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF");
  // Bytes can be split where the delimiter is one byte in both encodings.
  byteMode_ = !utf16 && quoteDelimiter_.unicode() < 0x80;
  if (byteMode_) {
    if (head.startsWith("\xEF\xBB\xBF")) {
      bytes_ += 3;
      n -= 3;
      utf8_ = true;
    } else {
      utf8_ = DecodeWellFormedUtf8(bytes_, n, false).has_value();
    }
    bytesSize_ = n;
  } else {
    text_ = DecodeText(bytes_, n);
    n = text_.size();
  }
  // A NUL is a column delimiter only when chosen as one; otherwise the file
  // is binary (a spreadsheet or database picked by mistake).
  if (quoteDelimiter_ != QChar(0) && n > 0 &&
      (byteMode_ ? std::memchr(bytes_, 0, size_t(n)) != nullptr : text_.contains(QChar(0))))
    fail(LangStr(kNotText).arg(Filename));

  QVector<TSpan> records;
  const qsizetype tooLong =
      byteMode_ ? SplitRecords(reinterpret_cast<const uchar *>(bytes_), n,
                               quoteDelimiter_.unicode(), records)
                : SplitRecords(reinterpret_cast<const char16_t *>(text_.constData()), n,
                               quoteDelimiter_.unicode(), records);
  if (tooLong) fail(LangStr(kRecordTooLong).arg(Filename).arg(tooLong));
  if (HeaderLine > 0 && HeaderLine > records.size())
    fail(LangStr(kHeaderBeyondEnd).arg(Filename).arg(HeaderLine));

  records_ = std::move(records);
  firstRecord_ = qMin<qsizetype>(qMax(FirstDataLine, 1) - 1, records_.size());
  fields_.clear();
  labels_.clear();
  try {
    DefineFields();
  } catch (...) {
    Close();
    throw;
  }
  for (int i = 0; i < fields_.size(); ++i) {
    QString label = fields_[i].Name;
    GetFieldDisplayLabel(i + 1, label);
    labels_ << label;
  }
  active_ = true;
  First();
}

void TTextDataset::Close() {
  active_ = false;
  text_.clear();
  records_.clear();
  fields_.clear();
  labels_.clear();
  if (mapped_) file_.unmap(mapped_);
  mapped_ = nullptr;
  copy_.clear();
  bytes_ = nullptr;
  bytesSize_ = 0;
  if (file_.isOpen()) file_.close();
  current_ = 0;
  firstRecord_ = 0;
}

QString TTextDataset::Piece(qsizetype start, qsizetype length) const {
  if (!byteMode_) return text_.mid(start, length);
  return utf8_ ? QString::fromUtf8(bytes_ + start, length) : AnsiToString(bytes_ + start, length);
}

QString TTextDataset::RecordText(qsizetype record) const {
  if (record < 0 || record >= records_.size()) return {};
  const TSpan &s = records_.at(record);
  return Piece(s.Start, s.Length);
}

void TTextDataset::CurrentTokens(QChar delimiter, QVector<TSpan> &tokens) const {
  tokens.clear();
  if (current_ < 0 || current_ >= records_.size()) return;
  const TSpan &s = records_.at(current_);
  if (byteMode_)
    TokenSpans(reinterpret_cast<const uchar *>(bytes_) + s.Start, s.Length, delimiter.unicode(),
               tokens);
  else
    TokenSpans(reinterpret_cast<const char16_t *>(text_.constData()) + s.Start, s.Length,
               delimiter.unicode(), tokens);
}

bool TTextDataset::First() {
  current_ = firstRecord_;
  RecordChanged();
  return !Eof();
}

bool TTextDataset::Next() {
  if (current_ < records_.size()) ++current_;
  RecordChanged();
  return !Eof();
}

void TTextDataset::GetFieldName(int FieldNo, QString &FieldName) {
  FieldName = LangStr(kColumnWord) + u' ' + QString::number(FieldNo);
  if (OnGetFieldName) OnGetFieldName(FieldNo, FieldName);
}

void TTextDataset::GetFieldDisplayLabel(int FieldNo, QString &FieldDisplayLabel) {
  if (OnGetFieldDisplayLabel) OnGetFieldDisplayLabel(FieldNo, FieldDisplayLabel);
}

// ---- TDelimiterTable -------------------------------------------------------

void TDelimiterTable::Open() {
  quoteDelimiter_ = Delimiter;
  TTextDataset::Open();
}

QVector<QStringView> TDelimiterTable::Tokens(QStringView record, QChar delimiter) {
  QVector<TSpan> spans;
  TokenSpans(reinterpret_cast<const char16_t *>(record.data()), record.size(), delimiter.unicode(),
             spans);
  QVector<QStringView> tokens;
  tokens.reserve(spans.size());
  for (const TSpan &t : spans) tokens.append(record.mid(t.Start, t.Length));
  return tokens;
}

QString TDelimiterTable::Unquote(QStringView token, QChar trimChar) {
  if (trimChar == QChar(0)) return token.toString();
  if (trimChar == QChar(kQuote) && token.size() >= 2 && token.front() == trimChar) {
    // An enclosed value: up to its closing quote, doubled quotes single,
    // and whatever follows the closing quote kept as it stands.
    QString out;
    out.reserve(token.size());
    qsizetype i = 1;
    bool closed = false;
    while (i < token.size()) {
      const QChar c = token[i];
      if (c == trimChar) {
        if (i + 1 < token.size() && token[i + 1] == trimChar) {
          out += c;
          i += 2;
          continue;
        }
        closed = true;
        ++i;
        break;
      }
      out += c;
      ++i;
    }
    if (closed) {
      out += token.mid(i);
      return out;
    }
  }
  qsizetype b = 0, e = token.size();
  while (b < e && token[b] == trimChar) ++b;
  while (e > b && token[e - 1] == trimChar) --e;
  return token.mid(b, e - b).toString();
}

void TDelimiterTable::DefineFields() {
  if (HeaderLine > 0) {
    const QString header = RecordText(HeaderLine - 1);
    const QVector<QStringView> names = Tokens(header, Delimiter);
    const int count = qMin<int>(names.size(), kMaxHeaderColumns);
    QSet<QString> used;
    for (int i = 0; i < count; ++i) {
      QString name = Unquote(names.at(i), TrimChar);
      if (name.isEmpty()) GetFieldName(i + 1, name);
      while (used.contains(name.toCaseFolded())) name = u"%1_%2"_s.arg(name).arg(i);
      used.insert(name.toCaseFolded());
      fields_.append({name, ftString, kFieldSize});
    }
  } else {
    const qsizetype count = Tokens(RecordText(firstRecord_), Delimiter).size();
    if (count > kMaxColumns)
      throw EImportSourceError(LangStr(kTooManyColumns).arg(Filename).arg(kMaxColumns));
    for (int i = 0; i < count; ++i) {
      QString name;
      GetFieldName(i + 1, name);
      fields_.append({name, ftString, kFieldSize});
    }
  }
}

void TDelimiterTable::RecordChanged() {
  CurrentTokens(Delimiter, tokens_);
}

QString TDelimiterTable::ValueText(int field) const {
  if (field < 0 || field >= tokens_.size()) return {};
  const TSpan &t = tokens_.at(field);
  QString value = Piece(records_.at(current_).Start + t.Start, t.Length);
  // Most values carry no quote character: they need no second copy.
  if (TrimChar != QChar(0) && !value.isEmpty() &&
      (value.front() == TrimChar || value.back() == TrimChar))
    value = Unquote(value, TrimChar);
  if (value.size() > kFieldSize) value.truncate(kFieldSize);
  return value;
}

QVariant TDelimiterTable::Value(int field) const {
  return ValueText(field);
}
