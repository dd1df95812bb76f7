#include "jobs/import/DelimiterTable.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>
#include <QVarLengthArray>

#include <algorithm>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <bit>
#include <cstring>
#include <optional>

#include "core/dmQZPMain.h"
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
#ifdef __SSE2__
    if (!decode) {
      // Checking only: sixteen bytes at a time while they are ASCII or whole
      // two-byte sequences (the umlauts and accents of most lists), up to
      // the first byte of a chunk that is neither. i stays at the start of
      // a sequence: a chunk ending in a lead byte is taken without it.
      const __m128i mC0 = _mm_set1_epi8(char(0xC0)), m80 = _mm_set1_epi8(char(0x80)),
                    mC2 = _mm_set1_epi8(char(0xC2)), m1D = _mm_set1_epi8(0x1D),
                    zero = _mm_setzero_si128();
      while (i + 16 <= n) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const unsigned high = unsigned(_mm_movemask_epi8(x));
        if (!high) {
          i += 16;
          continue;
        }
        // Continuation bytes 80..BF; lead bytes C2..DF of two-byte sequences.
        const unsigned cont =
            unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(x, mC0), m80)));
        const unsigned lead = unsigned(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(x, mC2), m1D), zero)));
        if ((lead | cont) == high && cont == ((lead << 1) & 0xFFFFu)) {
          i += (lead & 0x8000u) ? 15 : 16;
          continue;
        }
        i += std::countr_zero(high);
        break;
      }
    }
#endif
    // Runs of ASCII eight bytes at a time: most of any address list.
    while (i + 8 <= n) {
      quint64 word;
      std::memcpy(&word, p + i, 8);
      if (const quint64 high = word & 0x8080808080808080ULL) {
        // Past the ASCII bytes before the first that is not.
        const int ascii = std::countr_zero(high) >> 3;
        if (decode)
          for (int k = 0; k < ascii; ++k) o[w + k] = p[i + k];
        w += decode ? ascii : 0;
        i += ascii;
        break;
      }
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

// The high bit of every zero byte of x.
inline quint64 ZeroBytes(quint64 x) {
  constexpr quint64 k7F = 0x7F7F7F7F7F7F7F7FULL;
  return ~(((x & k7F) + k7F) | x | k7F);
}

// The first index from i on whose unit is a line feed, the delimiter or
// (when quoting) a double quote; n when none is.
template <typename T>
qsizetype NextSpecial(const T *p, qsizetype i, qsizetype n, const bool (&special)[256],
                      char16_t delim, bool quoting) {
  if constexpr (sizeof(T) == 1) {
#ifdef __SSE2__
    const __m128i lf16 = _mm_set1_epi8('\n'), dl16 = _mm_set1_epi8(char(delim & 0xFF)),
                  qt16 = _mm_set1_epi8(quoting ? '"' : '\n');
    for (; i + 16 <= n; i += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
      const __m128i hit = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(x, lf16), _mm_cmpeq_epi8(x, dl16)), _mm_cmpeq_epi8(x, qt16));
      if (const unsigned m = unsigned(_mm_movemask_epi8(hit))) return i + std::countr_zero(m);
    }
#endif
    // Eight bytes at a time: values are mostly runs of ordinary bytes.
    constexpr quint64 kOnes = 0x0101010101010101ULL;
    const quint64 lf = kOnes * u'\n', dl = kOnes * (delim & 0xFF),
                  qt = kOnes * (quoting ? kQuote : u'\n');
    for (; i + 8 <= n; i += 8) {
      quint64 x;
      std::memcpy(&x, p + i, 8);
      const quint64 m = ZeroBytes(x ^ lf) | ZeroBytes(x ^ dl) | ZeroBytes(x ^ qt);
      if (m) return i + (std::countr_zero(m) >> 3);
    }
    while (i < n && !special[p[i]]) ++i;
  } else {
    while (i < n && (p[i] < 256 ? !special[p[i]] : p[i] != delim)) ++i;
  }
  return i;
}

// Appends through a pointer (a vector's append costs more than a short
// column's scan); the vector grows by doubling, without filling, and Finish
// cuts it to what was appended.
template <typename T>
struct TAppender {
  explicit TAppender(TTextDataset::TMarks<T> &v) : vector(v) {
    vector.resize(qMax<size_t>(vector.capacity(), 64));
    data = vector.data();
  }
  void Append(const T &value) {
    if (size_t(used) == vector.size()) {
      vector.resize(vector.size() * 2);
      data = vector.data();
    }
    data[used++] = value;
  }
  void Finish() { vector.resize(size_t(used)); }
  TTextDataset::TMarks<T> &vector;
  T *data;
  qsizetype used = 0;
};

// Records and their columns by the quoting rule of the header comment: a
// double quote opens a quoted part at the start of a column; inside, a quote
// closes it (a doubled quote closes and reopens at once). On bytes (UTF-8,
// Windows-1252) or on UTF-16 units alike. Returns the record number of a
// record that is too long, or 0.
template <typename T>
qsizetype SplitRecords(const T *p, qsizetype n, char16_t delim, TTextDataset::TSplit &out) {
  const bool quoting = delim != kQuote;
  // The units that end a run of ordinary ones outside quotes.
  bool special[256] = {};
  special[u'\n'] = true;
  if (delim < 256) special[delim] = true;
  if (quoting) special[kQuote] = true;
  auto isSpecial = [&](char16_t c) { return c < 256 ? special[c] : c == delim; };

  TAppender<quint32> columns(out.Columns), recordColumns(out.RecordColumns);
  TAppender<TTextDataset::TRecordSpan> records(out.Records);
  auto mark = [&](qsizetype value) { columns.Append(quint32(value)); };
  qsizetype start = 0, column = 0;
  quint32 recordMark = 0;
  bool fieldStart = true;
  auto endRecord = [&](qsizetype i) -> bool {
    qsizetype end = i;
    if (end > start && p[end - 1] == u'\r') --end;
    if (end - start > TTextDataset::kMaxRecordLength) return false;
    if (column < end) {
      mark(column);
      mark(end + 1);
    } else if (quint32(columns.used) > recordMark) {
      // The record ends with a delimiter (or with a carriage return that is
      // the delimiter, at the file's end): no further column.
      mark(column);
    }
    records.Append({quint32(start), quint32(end - start)});
    recordColumns.Append(recordMark);
    start = column = i + 1;
    recordMark = quint32(columns.used);
    fieldStart = true;
    return true;
  };
  for (qsizetype i = 0; i < n; ++i) {
    if (!isSpecial(p[i])) {
      i = NextSpecial(p, i + 1, n, special, delim, quoting) - 1;
      fieldStart = false;
      continue;
    }
    const char16_t c = p[i];
    if (c == u'\n') {
      if (!endRecord(i)) return records.used + 1;
      continue;
    }
    if (c == delim) {
      if (delim == u'\r' && i + 1 < n && p[i + 1] == u'\n') continue;  // the line's end
      mark(column);
      column = i + 1;
      fieldStart = true;
      continue;
    }
    // A quote (quoting is on).
    if (fieldStart || (i > start && p[i - 1] == kQuote)) {
      // Skip the quoted part up to its closing quote.
      qsizetype j = i + 1;
      while (j < n && p[j] != kQuote) {
        if (p[j] == u'\n' && j - start > TTextDataset::kMaxRecordLength) return records.used + 1;
        ++j;
      }
      i = j < n ? j : n - 1;
      if (j >= n && n - start > TTextDataset::kMaxRecordLength) return records.used + 1;
    }
    fieldStart = false;
  }
  if (start < n && !endRecord(n)) return records.used + 1;
  recordColumns.Append(quint32(columns.used));
  columns.Finish();
  recordColumns.Finish();
  records.Finish();
  return 0;
}

// Line feeds, delimiters and quotes among the 64 bytes from p (of which
// `valid` are the file's), one bit per byte. A line feed is only that, also
// when it is the delimiter too.
struct TByteMasks {
  quint64 Lf, Delim, Quote;
};

// Whether the bytes seen so far are ASCII and whole two-byte UTF-8
// sequences (the umlauts and accents of most lists), and so well-formed
// UTF-8; Lead: the last byte seen opens a sequence.
struct TTwoByteUtf8 {
  bool Simple = true;
  unsigned Lead = 0;
};

inline TByteMasks ByteMasks(const uchar *p, qsizetype valid, uchar delim, bool quoting,
                            TTwoByteUtf8 &utf8) {
  uchar tail[64];
  if (valid < 64) {
    std::memcpy(tail, p, size_t(valid));
    std::memset(tail + valid, 0, size_t(64 - valid));
    p = tail;
  }
  quint64 lf = 0, dl = 0, qt = 0;
#ifdef __SSE2__
  const __m128i lf16 = _mm_set1_epi8('\n'), dl16 = _mm_set1_epi8(char(delim)),
                qt16 = _mm_set1_epi8('"');
  for (int k = 0; k < 4; ++k) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
    lf |= quint64(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, lf16)))) << (16 * k);
    dl |= quint64(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, dl16)))) << (16 * k);
    qt |= quint64(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, qt16)))) << (16 * k);
    // Continuation bytes 80..BF, each right after a lead byte C2..DF (also
    // across chunks); any other byte past 0x7F needs the full check. The
    // padding of the file's last block is zeros, so a sequence cut by the
    // file's end fails here too.
    const unsigned high = unsigned(_mm_movemask_epi8(x));
    if (high | utf8.Lead) {
      const unsigned cont = unsigned(_mm_movemask_epi8(
          _mm_cmpeq_epi8(_mm_and_si128(x, _mm_set1_epi8(char(0xC0))), _mm_set1_epi8(char(0x80)))));
      const unsigned lead = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(
          _mm_subs_epu8(_mm_sub_epi8(x, _mm_set1_epi8(char(0xC2))), _mm_set1_epi8(0x1D)),
          _mm_setzero_si128())));
      if ((lead | cont) != high || cont != (((lead << 1) | utf8.Lead) & 0xFFFFu))
        utf8.Simple = false;
      utf8.Lead = lead >> 15;
    }
  }
#else
  for (int k = 0; k < 64; ++k) {
    lf |= quint64(p[k] == '\n') << k;
    dl |= quint64(p[k] == delim) << k;
    qt |= quint64(p[k] == '"') << k;
    if (p[k] >= 0x80) utf8.Simple = false;
  }
#endif
  const quint64 inside = valid < 64 ? (quint64(1) << valid) - 1 : ~quint64(0);
  lf &= inside;
  return {lf, dl & inside & ~lf, quoting ? qt & inside & ~lf & ~dl : 0};
}

// SplitRecords on bytes, the same rule found through bit masks of 64 bytes:
// a file's values are short, and a mask answers for several of them at once.
// A quote opens a quoted part where a column starts (right after the last
// delimiter or line end) or right after a quote. On the way it tells whether
// the file is plainly well-formed UTF-8 (see TTwoByteUtf8; false: unknown).
qsizetype SplitRecordBytes(const uchar *p, qsizetype n, uchar delim, TTextDataset::TSplit &out,
                           bool &twoByteUtf8) {
  TTwoByteUtf8 utf8;
  const bool quoting = delim != kQuote;
  TAppender<quint32> columns(out.Columns), recordColumns(out.RecordColumns);
  TAppender<TTextDataset::TRecordSpan> records(out.Records);
  qsizetype start = 0, column = 0;
  quint32 recordMark = 0;
  auto endRecord = [&](qsizetype i) -> bool {
    qsizetype end = i;
    if (end > start && p[end - 1] == '\r') --end;
    if (end - start > TTextDataset::kMaxRecordLength) return false;
    if (column < end) {
      columns.Append(quint32(column));
      columns.Append(quint32(end + 1));
    } else if (quint32(columns.used) > recordMark) {
      columns.Append(quint32(column));
    }
    records.Append({quint32(start), quint32(end - start)});
    recordColumns.Append(recordMark);
    start = column = i + 1;
    recordMark = quint32(columns.used);
    return true;
  };
  qsizetype base = 0;
  TByteMasks m{};
  quint64 rest = 0;
  auto load = [&](qsizetype b) {
    base = b;
    m = ByteMasks(p + b, qMin<qsizetype>(64, n - b), delim, quoting, utf8);
    rest = m.Lf | m.Delim | m.Quote;
  };
  if (n > 0) load(0);
  for (;;) {
    while (rest == 0) {
      if (base + 64 >= n) goto done;
      load(base + 64);
    }
    const int bit = std::countr_zero(rest);
    rest &= rest - 1;
    const qsizetype i = base + bit;
    const quint64 b = quint64(1) << bit;
    if (m.Lf & b) {
      if (!endRecord(i)) return records.used + 1;
      continue;
    }
    if (m.Delim & b) {
      if (delim == '\r' && i + 1 < n && p[i + 1] == '\n') continue;  // the line's end
      columns.Append(quint32(column));
      column = i + 1;
      continue;
    }
    // A quote: opens a quoted part, or is an ordinary character.
    if (i != column && !(i > start && p[i - 1] == kQuote)) continue;
    // To the closing quote; a line feed on the way must not lie beyond the
    // longest record.
    quint64 after = bit == 63 ? 0 : ~quint64(0) << (bit + 1);
    for (;;) {
      const quint64 q = m.Quote & after;
      const quint64 upTo = q ? (q & (~q + 1)) - 1 : ~quint64(0);  // bits before the close
      if (const quint64 lf = m.Lf & after & upTo) {
        const qsizetype last = base + 63 - std::countl_zero(lf);
        if (last - start > TTextDataset::kMaxRecordLength) return records.used + 1;
      }
      if (q) {
        const int close = std::countr_zero(q);
        rest = (m.Lf | m.Delim | m.Quote) & (close == 63 ? 0 : ~quint64(0) << (close + 1));
        break;
      }
      if (base + 64 >= n) {
        // Never closed: the quoted part runs to the file's end.
        if (n - start > TTextDataset::kMaxRecordLength) return records.used + 1;
        rest = 0;
        break;
      }
      load(base + 64);
      after = ~quint64(0);
    }
  }
done:
  twoByteUtf8 = utf8.Simple && !utf8.Lead;
  if (start < n && !endRecord(n)) return records.used + 1;
  recordColumns.Append(quint32(columns.used));
  columns.Finish();
  recordColumns.Finish();
  records.Finish();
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

// Well-formed UTF-8 (checked at opening) to UTF-16 at o; the units written.
// readable: the bytes readable from p on (at least n); o has room for
// n + 16 units.
qsizetype DecodeUtf8(const uchar *p, qsizetype n, qsizetype readable, char16_t *o) {
  qsizetype w = 0, i = 0;
  while (i < n) {
#ifdef __SSE2__
    // Sixteen bytes at a time while they are ASCII, also beyond the value's
    // end where the text goes on (w <= i keeps the stores inside o).
    while (i + 16 <= readable) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
      const __m128i zero = _mm_setzero_si128();
      _mm_storeu_si128(reinterpret_cast<__m128i *>(o + w), _mm_unpacklo_epi8(bytes, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(o + w + 8), _mm_unpackhi_epi8(bytes, zero));
      unsigned stop = unsigned(_mm_movemask_epi8(bytes));
      if (n - i < 16) stop |= 0xFFFFu << (n - i);
      const int ascii = stop ? std::countr_zero(stop) : 16;
      i += ascii;
      w += ascii;
      if (stop) break;
    }
    if (i >= n) break;
#endif
    const uchar c = p[i];
    if (c < 0x80) {
      o[w++] = c;
      ++i;
    } else if (c < 0xE0 && i + 1 < n) {
      o[w++] = char16_t(((c & 0x1F) << 6) | (p[i + 1] & 0x3F));
      i += 2;
    } else if (c < 0xF0 && i + 2 < n) {
      o[w++] = char16_t(((c & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F));
      i += 3;
    } else if (c >= 0xF0 && i + 3 < n) {
      const char32_t cp = ((c & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12) |
                          ((p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
      o[w++] = char16_t(0xD800 + ((cp - 0x10000) >> 10));
      o[w++] = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
      i += 4;
    } else {
      o[w++] = QChar::ReplacementCharacter;  // a cut sequence: never at a column's edge
      ++i;
    }
  }
  return w;
}

// The rule of TDelimiterTable::Unquote on text in place (the result is
// never longer).
void UnquoteInPlace(QString &text, QChar trimChar) {
  const char16_t trim = trimChar.unicode();
  char16_t *d = reinterpret_cast<char16_t *>(text.data());
  const qsizetype n = text.size();
  if (trim == kQuote && n >= 2 && d[0] == trim) {
    // Mostly the value is enclosed whole, without a quote inside.
    if (d[n - 1] == trim && std::find(d + 1, d + n - 1, trim) == d + n - 1) {
      std::memmove(d, d + 1, size_t(n - 2) * sizeof(char16_t));
      text.resize(n - 2);
      return;
    }
    qsizetype i = 1, w = 0;
    bool closed = false;
    while (i < n) {
      const char16_t c = d[i];
      if (c == trim) {
        if (i + 1 < n && d[i + 1] == trim) {
          d[w++] = c;
          i += 2;
          continue;
        }
        closed = true;
        ++i;
        break;
      }
      d[w++] = c;
      ++i;
    }
    if (closed) {
      while (i < n) d[w++] = d[i++];
      text.resize(w);
      return;
    }
  }
  qsizetype b = 0, e = n;
  while (b < e && d[b] == trim) ++b;
  while (e > b && d[e - 1] == trim) --e;
  if (b > 0) std::memmove(d, d + b, size_t(e - b) * sizeof(char16_t));
  text.resize(e - b);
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
  // Read whole into memory of our own, never mapped: another program may
  // shorten or rewrite the file while the wizard has it open (it is opened
  // with others allowed to write), and a mapping would then end the program
  // at the next value read. Values are decoded one by one from this copy.
  QString error;
  if (!copy_.Read(file_, kMaxFileSize, stamp_, error))
    fail(LangStr(kCannotRead).arg(Filename, error));
  file_.close();
  bytes_ = copy_.Data();
  qsizetype n = copy_.Size();
  const QByteArray head = QByteArray::fromRawData(bytes_, qMin<qsizetype>(n, 3));
  const bool utf16 = head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF");
  bool bom = false;
  // Bytes can be split where the delimiter is one byte in both encodings.
  byteMode_ = !utf16 && quoteDelimiter_.unicode() < 0x80;
  if (byteMode_) {
    // UTF-8 or not is settled after the split, which mostly answers it.
    bom = head.startsWith("\xEF\xBB\xBF");
    if (bom) {
      bytes_ += 3;
      n -= 3;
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

  TSplit split;
  // About one record per 64 bytes and a column per 12: room for most lists
  // without growing.
  split.Records.reserve(n / 64 + 16);
  split.RecordColumns.reserve(n / 64 + 16);
  split.Columns.reserve(n / 12 + 16);
  const char16_t delim = quoteDelimiter_.unicode();
  bool twoByteUtf8 = false;
  const qsizetype tooLong =
      byteMode_
          ? SplitRecordBytes(reinterpret_cast<const uchar *>(bytes_), n, uchar(delim), split,
                             twoByteUtf8)
          : SplitRecords(reinterpret_cast<const char16_t *>(text_.constData()), n, delim, split);
  if (tooLong) fail(LangStr(kRecordTooLong).arg(Filename).arg(tooLong));
  if (byteMode_) utf8_ = bom || twoByteUtf8 || DecodeWellFormedUtf8(bytes_, n, false).has_value();
  if (HeaderLine > 0 && HeaderLine > qsizetype(split.Records.size()))
    fail(LangStr(kHeaderBeyondEnd).arg(Filename).arg(HeaderLine));

  records_ = std::move(split.Records);
  columnMarks_ = std::move(split.Columns);
  recordMarks_ = std::move(split.RecordColumns);
  firstRecord_ = qMin<qsizetype>(qMax(FirstDataLine, 1) - 1, RecordTotal());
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
  if (FilterActive()) {
    count_ = 0;
    for (qsizetype r = Seek(firstRecord_); r < RecordTotal(); r = Seek(r + 1)) ++count_;
  } else {
    count_ = RecordTotal() - firstRecord_;
  }
  First();
}

void TTextDataset::Close() {
  active_ = false;
  text_.clear();
  // Given back, not only emptied: a large list's offsets take megabytes.
  TMarks<TRecordSpan>().swap(records_);
  TMarks<quint32>().swap(columnMarks_);
  TMarks<quint32>().swap(recordMarks_);
  fields_.clear();
  labels_.clear();
  copy_.Clear();
  stamp_ = TFileStamp();
  bytes_ = nullptr;
  bytesSize_ = 0;
  if (file_.isOpen()) file_.close();
  current_ = 0;
  firstRecord_ = 0;
  count_ = 0;
}

void TTextDataset::CheckUnchanged() const {
  if (active_) stamp_.CheckPath(Filename);
}

void TTextDataset::Piece(qsizetype start, qsizetype length, QString &out) const {
  // A reused buffer that is large enough is written in place and only its
  // length set (QString::resize is out of line and costs as much as a short
  // value's decoding); else it grows once.
  if (length == 0) {
    out.resize(0);
    return;
  }
  // Room for the decoder's sixteen-unit stores beyond the value.
  if (!out.isDetached() || out.capacity() < length + 16) out.resize(length + 16);
  char16_t *o = reinterpret_cast<char16_t *>(out.data());
  qsizetype w = length;
  if (!byteMode_) {
    std::memcpy(o, text_.constData() + start, size_t(length) * sizeof(QChar));
  } else if (utf8_) {
    w = DecodeUtf8(reinterpret_cast<const uchar *>(bytes_) + start, length, bytesSize_ - start, o);
  } else {
    const auto *p = reinterpret_cast<const uchar *>(bytes_) + start;
    for (qsizetype i = 0; i < length; ++i) o[i] = p[i] < 0x80 ? char16_t(p[i]) : AnsiToChar(p[i]);
  }
  out.data_ptr().size = w;
  o[w] = 0;  // w <= capacity, and there is room for the terminator beyond it
}

QString TTextDataset::RecordText(qsizetype record) const {
  QString text;
  if (record < 0 || record >= RecordTotal()) return text;
  const TRecordSpan &s = records_[size_t(record)];
  Piece(s.Start, s.Length, text);
  return text;
}

qsizetype TTextDataset::Seek(qsizetype from) {
  current_ = qMin(from, RecordTotal());
  if (!FilterActive()) return current_;
  for (; current_ < RecordTotal(); ++current_) {
    bool accept = true;
    try {
      OnFilterRecord(*this, accept);
    } catch (const std::exception &e) {
      if (OnApplicationException)
        OnApplicationException(nullptr, e);
      else
        qWarning("%s", e.what());
      current_ = RecordTotal();
      break;
    }
    if (accept) break;
  }
  return current_;
}

bool TTextDataset::First() {
  Seek(firstRecord_);
  return !Eof();
}

bool TTextDataset::Next() {
  if (current_ < RecordTotal()) Seek(current_ + 1);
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
  QString text = token.toString();
  if (trimChar != QChar(0)) UnquoteInPlace(text, trimChar);
  return text;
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
    // The first record the filter lets through names the columns.
    const qsizetype first = Seek(firstRecord_);
    const qsizetype count = Tokens(RecordText(first), Delimiter).size();
    if (count > kMaxColumns)
      throw EImportSourceError(LangStr(kTooManyColumns).arg(Filename).arg(kMaxColumns));
    for (int i = 0; i < count; ++i) {
      QString name;
      GetFieldName(i + 1, name);
      fields_.append({name, ftString, kFieldSize});
    }
  }
}

void TDelimiterTable::ReadText(int field, QString &text) const {
  TSpan t;
  if (!CurrentToken(field, t)) {
    text.resize(0);
    return;
  }
  Piece(t.Start, t.Length, text);
  // Most values carry no trim character: they are done.
  if (TrimChar != QChar(0) && !text.isEmpty() &&
      (text.front() == TrimChar || text.back() == TrimChar))
    UnquoteInPlace(text, TrimChar);
  if (text.size() > kFieldSize) text.truncate(kFieldSize);
}

QString TDelimiterTable::ValueText(int field) const {
  QString text;
  ReadText(field, text);
  return text;
}

QVariant TDelimiterTable::Value(int field) const {
  return ValueText(field);
}
