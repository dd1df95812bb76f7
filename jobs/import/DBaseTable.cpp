/*
 * Reads a dBase, FoxPro or Visual FoxPro table file into memory and serves its records through a
 * cursor with typed field values. Open copies the whole file and checks the header. It then turns
 * the field descriptors into TSourceField types, settles how many records exist and picks a code
 * page for text. First, Next and Prior move current_ over the records, skipping those marked
 * deleted, and Value converts one field of the current record by the type chosen in Open. Close
 * drops all of this, and CheckUnchanged compares the file on disk with the stamp taken at Open.
 */
#include "jobs/import/DBaseTable.h"

#include <QDate>
#include <QDateTime>
#include <QStringDecoder>

#include <iconv.h>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "foundation/Language.h"

using namespace Qt::StringLiterals;

namespace {

const TLangText kCannotOpen = {u"Die Datei \"%1\" kann nicht geöffnet werden: %2"_s,
                               u"The file \"%1\" cannot be opened: %2"_s,
                               u"No se puede abrir el archivo \"%1\": %2"_s};
const TLangText kNotDBase = {u"Die Datei \"%1\" ist keine dBase-Tabelle."_s,
                             u"The file \"%1\" is not a dBase table."_s,
                             u"El archivo \"%1\" no es una tabla dBase."_s};
const TLangText kDamaged = {u"Der Kopf der dBase-Tabelle \"%1\" ist beschädigt."_s,
                            u"The header of the dBase table \"%1\" is damaged."_s,
                            u"La cabecera de la tabla dBase \"%1\" está dañada."_s};
const TLangText kDBase7 = {
    u"Die Tabelle \"%1\" hat das Format dBase 7, das nicht gelesen werden kann."_s,
    u"The table \"%1\" is in the dBase 7 format, which cannot be read."_s,
    u"La tabla \"%1\" tiene el formato dBase 7, que no se puede leer."_s};

const TLangText kTooLarge = {
    u"Die Datei \"%1\" ist zu groß für den Import (mehr als %2 MB)."_s,
    u"The file \"%1\" is too large to import (more than %2 MB)."_s,
    u"El archivo \"%1\" es demasiado grande para importar (más de %2 MB)."_s};

// Bytes with a fixed meaning: the end of the descriptor list, the end of the record data, and the
// first byte of a record marked deleted.
constexpr uchar kTerminator = 0x0D;
constexpr uchar kEndOfData = 0x1A;
constexpr uchar kDeleted = 0x2A;

// Header numbers are little-endian and are assembled byte by byte, so the result does not depend
// on the machine's byte order; bytes 0x41 0x01 give 0x0141, which is 321.
std::uint16_t U16(const std::uint8_t *p) {
  return std::uint16_t(p[0] | (p[1] << 8));
}
std::uint32_t U32(const std::uint8_t *p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}

// Language-driver bytes of dBase and FoxPro and their code pages.
struct TDriver {
  std::uint8_t Id;
  const char *CodePage;
};
// NameForDriver searches this table linearly and falls back to CP850 for an id that is not listed.
constexpr TDriver kDrivers[] = {
    {0x01, "CP437"},
    {0x02, "CP850"},
    {0x03, "CP1252"},
    {0x04, "MACINTOSH"},
    {0x08, "CP865"},
    {0x09, "CP437"},
    {0x0A, "CP850"},
    {0x0B, "CP437"},
    {0x0D, "CP437"},
    {0x0E, "CP850"},
    {0x0F, "CP437"},
    {0x10, "CP850"},
    {0x11, "CP437"},
    {0x12, "CP850"},
    {0x13, "CP932"},
    {0x14, "CP850"},
    {0x15, "CP437"},
    {0x16, "CP850"},
    {0x17, "CP865"},
    {0x18, "CP437"},
    {0x19, "CP437"},
    {0x1A, "CP850"},
    {0x1B, "CP437"},
    {0x1C, "CP863"},
    {0x1D, "CP850"},
    {0x1F, "CP852"},
    {0x22, "CP852"},
    {0x23, "CP852"},
    {0x24, "CP860"},
    {0x25, "CP850"},
    {0x26, "CP866"},
    {0x37, "CP850"},
    {0x40, "CP852"},
    {0x4D, "CP936"},
    {0x4E, "CP949"},
    {0x4F, "CP950"},
    {0x50, "CP874"},
    {0x57, "CP1252"},
    {0x58, "CP1252"},
    {0x59, "CP1252"},
    {0x64, "CP852"},
    {0x65, "CP866"},
    {0x66, "CP865"},
    {0x67, "CP861"},
    {0x6A, "CP737"},
    {0x6B, "CP857"},
    {0x6C, "CP863"},
    {0x78, "CP950"},
    {0x79, "CP949"},
    {0x7A, "CP936"},
    {0x7B, "CP932"},
    {0x7C, "CP874"},
    {0x7D, "CP1255"},
    {0x7E, "CP1256"},
    {0x86, "CP737"},
    {0x87, "CP852"},
    {0x88, "CP857"},
    {0x96, "MAC-CYRILLIC"},
    {0x97, "MAC-CENTRALEUROPE"},
    {0x98, "MACGREEK"},
    {0xC8, "CP1250"},
    {0xC9, "CP1251"},
    {0xCA, "CP1254"},
    {0xCB, "CP1253"},
    {0xCC, "CP1257"},
};

// Every byte up to and including space counts as padding, so NUL, tab, CR and LF are trimmed too.
bool IsBlankOrControl(uchar c) {
  return c <= 0x20;
}

// The field's bytes up to the first zero byte, without surrounding blanks
// and control characters.
std::pair<const char *, qsizetype> FieldBytes(const uchar *record, const TDBFField &f) {
  // FieldAdress counts from the start of the record, whose byte 0 is the deletion flag.
  const char *p = reinterpret_cast<const char *>(record + f.FieldAdress);
  qsizetype n = f.FieldLength;
  // A zero byte ends the value, so binary padding after text is dropped.
  if (const void *zero = std::memchr(p, 0, size_t(n))) n = static_cast<const char *>(zero) - p;
  qsizetype b = 0;
  while (b < n && IsBlankOrControl(uchar(p[b]))) ++b;
  while (n > b && IsBlankOrControl(uchar(p[n - 1]))) --n;
  return {p + b, n - b};
}

// The number at the start of the text: sign, digits, point and decimals,
// exponent; the length of that part (0: none).
qsizetype NumberPrefix(const char *p, qsizetype n) {
  // For example "-12.5e3x" gives 7. "." gives 0 because it has no digits, and "1e" gives 1 because
  // an exponent without digits is not taken.
  qsizetype i = 0;
  if (i < n && (p[i] == '+' || p[i] == '-')) ++i;
  const qsizetype digitsFrom = i;
  while (i < n && p[i] >= '0' && p[i] <= '9') ++i;
  qsizetype digits = i - digitsFrom;
  if (i < n && p[i] == '.') {
    const qsizetype from = ++i;
    while (i < n && p[i] >= '0' && p[i] <= '9') ++i;
    digits += i - from;
  }
  if (digits == 0) return 0;
  if (i < n && (p[i] == 'e' || p[i] == 'E')) {
    qsizetype j = i + 1;
    if (j < n && (p[j] == '+' || p[j] == '-')) ++j;
    const qsizetype from = j;
    while (j < n && p[j] >= '0' && p[j] <= '9') ++j;
    // The exponent is taken only when digits follow it.
    if (j > from) i = j;
  }
  return i;
}

double ParseDouble(const char *p, qsizetype n) {
  // A blank or non-numeric field gives 0 rather than an error, and text after the number is
  // ignored.
  const qsizetype len = NumberPrefix(p, n);
  if (len == 0) return 0;
  const char *b = p;
  if (*b == '+') ++b;  // from_chars takes no plus sign
  double value = 0;
  // from_chars always reads '.' as the decimal point, whatever the user's locale.
  std::from_chars(b, p + len, value);
  return value;
}

// A YYYYMMDD date; a part that is no number takes day zero of the Windows
// date format (1899, 12, 30). A date that does not exist is empty.
QVariant ParseDate(const char *p, qsizetype n) {
  // An empty field is a null value, not day zero.
  if (n == 0) return {};
  // Reads a fixed-width decimal part. A part that runs past the field or holds a non-digit takes
  // its default, so a non-numeric month becomes 12. A month of 13 makes QDate invalid, and the
  // value is then empty.
  auto part = [&](qsizetype from, qsizetype len, int def) {
    if (from + len > n) return def;
    int v = 0;
    for (qsizetype i = from; i < from + len; ++i) {
      if (p[i] < '0' || p[i] > '9') return def;
      v = v * 10 + (p[i] - '0');
    }
    return v;
  };
  const QDate d(part(0, 4, 1899), part(4, 2, 12), part(6, 2, 30));
  return d.isValid() ? QVariant(d) : QVariant();
}

// Visual FoxPro date-time: Julian day number and milliseconds since midnight.
QVariant ParseFoxDateTime(const uchar *p) {
  const std::uint32_t day = U32(p);
  const std::uint32_t ms = U32(p + 4);
  // Day 0 marks an empty value.
  if (day == 0) return {};
  const QDate d = QDate::fromJulianDay(day);
  // A millisecond count of a whole day or more is out of range and also gives an empty value.
  if (!d.isValid() || ms >= 86400000u) return {};
  return QDateTime(d, QTime::fromMSecsSinceStartOfDay(int(ms)));
}

// True only when the lead and continuation bytes form well-formed UTF-8 and at least one
// multi-byte sequence occurs; pure ASCII returns false.
bool WellFormedUtf8WithNonAscii(const uchar *p, qint64 n) {
  bool nonAscii = false;
  for (qint64 i = 0; i < n;) {
    const uchar c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Takes the sequence length from the lead byte. Bytes 0x80–0xC1 and 0xF5–0xFF give 0, which
    // rejects the data.
    int len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    if (len == 0 || i + len > n) return false;
    for (int k = 1; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    nonAscii = true;
    i += len;
  }
  return nonAscii;
}

}  // namespace

// ---- Code pages ------------------------------------------------------------

const char *TDbfCodePage::NameForDriver(std::uint8_t driver) {
  // An unknown driver byte, 0 included, gives CP850.
  for (const TDriver &d : kDrivers)
    if (d.Id == driver) return d.CodePage;
  return "CP850";
}

// UTF-8 needs no table. For any other name iconv is probed once per byte value to fill map_. If
// iconv cannot open the name, table_ is not set, and Decode tries iconv again for each value
// before falling back to Latin-1.
TDbfCodePage::TDbfCodePage(const char *name) : name_(QString::fromLatin1(name)) {
  if (std::strcmp(name, "UTF-8") == 0) {
    utf8_ = true;
    return;
  }
  // A single-byte code page converts byte by byte: one table, made once.
  iconv_t cd = iconv_open("UTF-16LE", name);
  if (cd == iconv_t(-1)) return;
  table_ = true;
  for (int b = 0; b < 256 && table_; ++b) {
    char in = char(b);
    char16_t out[2] = {0, 0};
    char *ip = &in;
    size_t il = 1;
    char *op = reinterpret_cast<char *>(out);
    size_t ol = sizeof(out);
    // Resets the converter's shift state, so that each byte is converted on its own.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    errno = 0;
    // A byte is kept in the table only when it yields exactly one UTF-16 unit, that is when ol
    // shrank by two bytes.
    if (iconv(cd, &ip, &il, &op, &ol) != size_t(-1) && ol == sizeof(out) - 2)
      map_[b] = out[0];
    else if (errno == EILSEQ)
      map_[b] = u'\uFFFD';  // a byte that the code page leaves undefined
    else
      table_ = false;  // a lead byte: a multi-byte code page
  }
  iconv_close(cd);
}

// Three paths are set by the constructor: UTF-8, the byte table, or iconv per call. The table
// gives exactly one character per input byte.
QString TDbfCodePage::Decode(const char *data, qsizetype size) const {
  if (utf8_) return QString::fromUtf8(data, size);
  if (table_) {
    QString s(size, Qt::Uninitialized);
    char16_t *o = reinterpret_cast<char16_t *>(s.data());
    for (qsizetype i = 0; i < size; ++i) o[i] = map_[uchar(data[i])];
    return s;
  }
  // Multi-byte code pages (Far East drivers): iconv per value.
  const QByteArray codec = name_.toLatin1();
  iconv_t cd = iconv_open("UTF-16LE", codec.constData());
  if (cd == iconv_t(-1)) return QString::fromLatin1(data, size);
  // The buffer holds one UTF-16 unit per input byte, and conversion stops when it is full.
  QString s(size, Qt::Uninitialized);
  char *ip = const_cast<char *>(data);
  size_t il = size_t(size);
  char *op = reinterpret_cast<char *>(s.data());
  size_t ol = size_t(size) * 2;
  // When iconv stops on a bad or incomplete sequence, the offending byte becomes U+FFFD and
  // conversion resumes after it, until the input or the buffer runs out.
  while (il > 0 && iconv(cd, &ip, &il, &op, &ol) == size_t(-1)) {
    if (ol < 2) break;
    *reinterpret_cast<char16_t *>(op) = u'\uFFFD';
    op += 2;
    ol -= 2;
    ++ip;
    --il;
  }
  iconv_close(cd);
  // Shrinks the string to the units actually written.
  s.truncate((op - reinterpret_cast<char *>(s.data())) / 2);
  return s;
}

// ---- The table -------------------------------------------------------------

TDBaseDataset::~TDBaseDataset() {
  Close();
}

void TDBaseDataset::Open() {
  // Reopening closes first, so no state of the previous table survives.
  if (active_) Close();
  file_.setFileName(Filename);
  if (!file_.open(QIODevice::ReadOnly))
    throw EImportSourceError(LangStr(kCannotOpen).arg(Filename, file_.errorString()));
  // Every error after the file is open closes the dataset before raising, which leaves it
  // inactive.
  auto fail = [&](const TLangText &text) {
    Close();
    throw EImportSourceError(LangStr(text).arg(Filename));
  };
  // The size is checked before reading, and the message states the limit in whole megabytes.
  if (file_.size() > kMaxFileSize) {
    Close();
    throw EImportSourceError(LangStr(kTooLarge).arg(Filename).arg(kMaxFileSize / (1024 * 1024)));
  }
  // Read whole into memory of the table's own, never mapped: another
  // program may shorten or rewrite the file while the wizard has it open
  // (others may write it), and a mapping would then end the program at the
  // next record read.
  QString error;
  // stamp_ is passed to Read here, and CheckUnchanged later checks it against the path.
  if (!copy_.Read(file_, kMaxFileSize, stamp_, error)) {
    Close();
    throw EImportSourceError(LangStr(kCannotOpen).arg(Filename, error));
  }
  file_.close();
  data_ = reinterpret_cast<const uchar *>(copy_.Data());
  size_ = copy_.Size();
  // The data must hold at least the fixed header and one more byte.
  if (size_ < qint64(sizeof(TDBFHeader)) + 1) fail(kNotDBase);
  std::memcpy(&header_, data_, sizeof header_);

  const std::uint8_t v = header_.Version;
  // Visual FoxPro enables 8-byte binary 'B' doubles and the skipping of descriptors with flag bit
  // 0x01.
  visualFoxPro_ = v == 0x30 || v == 0x31 || v == 0x32;
  const bool fox = visualFoxPro_ || v == 0xF5 || v == 0xFB || v == 0x02;
  // The low three bits decide the level: 4 is refused as dBase 7, and only 3 or 5 pass unless the
  // version is one of the FoxPro bytes. For example 0x83 has low bits 3 and is accepted, while
  // 0x8C has 4 and is refused.
  if ((v & 0x07) == 4 && !fox) fail(kDBase7);
  if (!fox && (v & 0x07) != 3 && (v & 0x07) != 5) fail(kNotDBase);

  headerSize_ = U16(header_.HeaderSize);
  recordSize_ = U16(header_.RecordSize);
  // The header needs at least 33 bytes, the 32-byte fixed part plus a terminator. A record needs
  // at least 2 bytes, the deletion flag plus one field byte.
  if (headerSize_ < 33 || headerSize_ > size_ || recordSize_ < 2) fail(kDamaged);

  // Descriptors up to the terminator; a header without one is damaged.
  qint64 at = 32;
  // Field offsets start at 1 because byte 0 of each record is the deletion flag.
  std::uint32_t offset = 1;
  bool terminated = false;
  while (at < headerSize_) {
    if (data_[at] == kTerminator) {
      terminated = true;
      break;
    }
    // A descriptor that would run past the header ends the scan without a terminator, and the
    // header is then reported as damaged.
    if (at + 32 > headerSize_) break;
    const uchar *d = data_ + at;
    TDBFField f{};
    std::memcpy(f.FieldName, d, 11);
    f.FieldType = char(d[11]);
    f.FieldLength = d[16];
    f.Decimal = d[17];
    f.Flags = d[18];
    f.FieldAdress = offset;
    offset += f.FieldLength;
    // Every field needs a length and must end within the record; fields of 10 and 20 bytes fill
    // offsets 1 to 30 and need recordSize_ of at least 31.
    if (f.FieldLength == 0 || offset > recordSize_) fail(kDamaged);
    at += 32;
    // Skipped fields still advance offset, so the fields after them keep their byte positions.
    if (visualFoxPro_ && (f.Flags & 0x01)) continue;  // _NullFlags and the like
    descriptors_.append(f);
  }
  // A table without any usable field is refused as well.
  if (!terminated || descriptors_.isEmpty()) fail(kDamaged);

  for (const TDBFField &f : descriptors_) {
    // The name: up to the zero padding, without blanks and control characters.
    qsizetype n = qsizetype(strnlen(f.FieldName, 11));
    qsizetype b = 0;
    while (b < n && IsBlankOrControl(uchar(f.FieldName[b]))) ++b;
    while (n > b && IsBlankOrControl(uchar(f.FieldName[n - 1]))) --n;
    TSourceField field;
    // Field names are read as Latin-1, whatever the table's code page.
    field.Name = QString::fromLatin1(f.FieldName + b, n - b);
    const char t = f.FieldType;
    // The width without the decimal point. Length 17 with 2 decimals gives 16 digits, so the value
    // becomes ftFMTBcd text, while length 18 with no decimals becomes ftLargeint.
    const int digits = f.FieldLength - (f.Decimal > 0 ? 1 : 0);
    if (t == 'D') {
      field.DataType = ftDate;
    } else if (t == 'N' && digits > 15) {
      // More digits than a double keeps (amounts, account numbers): whole
      // numbers up to 18 digits as 64-bit integers, the rest as their text.
      field.DataType = (f.Decimal == 0 && f.FieldLength <= 18) ? ftLargeint : ftFMTBcd;
      // Only the text form needs a size.
      field.Size = field.DataType == ftFMTBcd ? f.FieldLength : 0;
    } else if (t == 'N') {
      field.DataType = ftFloat;
    } else if (t == 'B' && visualFoxPro_ && f.FieldLength == 8) {
      // An 8-byte 'B' in Visual FoxPro is a binary double; in other tables 'B' falls through to
      // the memo case.
      field.DataType = ftFloat;
    } else if (t == 'B' || t == 'G' || t == 'P' || (t == 'M' && f.FieldLength == 4)) {
      field.DataType = ftBlob;  // the contents live in the memo file
    } else if (t == 'I' && f.FieldLength == 4) {
      field.DataType = ftInteger;
    } else if (t == 'Y' && f.FieldLength == 8) {
      field.DataType = ftCurrency;
    } else if (t == 'T' && f.FieldLength == 8) {
      field.DataType = ftDateTime;
    } else {
      // Character fields and every unrecognised type are read as text of the field's width.
      field.DataType = ftString;
      field.Size = f.FieldLength;
    }
    fields_.append(field);
  }

  // Counts only whole records in the data, so a partial last record is ignored and the header's
  // count cannot exceed what the file holds.
  const qint64 held = (size_ - headerSize_) / recordSize_;
  available_ = qMin<qint64>(U32(header_.Recordcount), held);
  // A count beyond the data (some writers leave it 0 or stale) is cut at the
  // end-of-data mark.
  for (qint64 r = 0; r < available_; ++r)
    if (data_[headerSize_ + r * recordSize_] == kEndOfData) {
      available_ = r;
      break;
    }

  const std::uint8_t driver = header_.LangDriver;
  const char *cp = TDbfCodePage::NameForDriver(driver);
  // Driver byte 0 names no code page, so the record data is tested for UTF-8. ASCII-only or
  // non-UTF-8 data keeps the CP850 fallback.
  if (driver == 0 && available_ > 0 &&
      WellFormedUtf8WithNonAscii(data_ + headerSize_, available_ * recordSize_))
    cp = "UTF-8";
  codePage_ = TDbfCodePage(cp);
  active_ = true;
  // -1 is before the first record; Value returns nothing until First or Next is called.
  current_ = -1;
}

// Called by Open on every failure and by the destructor. It leaves the dataset inactive with all
// sizes zero, so Next, Prior and Value return nothing.
void TDBaseDataset::Close() {
  active_ = false;
  descriptors_.clear();
  fields_.clear();
  data_ = nullptr;
  copy_.Clear();
  stamp_ = TFileStamp();
  if (file_.isOpen()) file_.close();
  size_ = headerSize_ = recordSize_ = available_ = 0;
  current_ = 0;
}

void TDBaseDataset::CheckUnchanged() const {
  // Does nothing on a closed dataset.
  if (active_) stamp_.CheckPath(Filename);
}

const uchar *TDBaseDataset::RecordData(qint64 record) const {
  // Does no bounds check; callers pass a record from 0 to available_ - 1.
  return data_ + headerSize_ + record * recordSize_;
}

bool TDBaseDataset::Deleted(qint64 record) const {
  return RecordData(record)[0] == kDeleted;
}

bool TDBaseDataset::First() {
  // Starting at -1 makes Next land on the first record not marked deleted.
  current_ = -1;
  return Next();
}

bool TDBaseDataset::Next() {
  if (!active_) return false;
  do {
    // current_ never goes past available_. With records 0 and 1 both deleted and available_ 2,
    // Next from -1 ends at 2.
    if (current_ < available_) ++current_;
  } while (current_ < available_ && Deleted(current_));
  return !Eof();
}

bool TDBaseDataset::Prior() {
  if (!active_) return false;
  qint64 r = current_;
  do {
    --r;
  } while (r >= 0 && Deleted(r));
  // Stops at -1, before the first record, when no earlier record is live; Value then returns
  // nothing.
  current_ = qMax<qint64>(r, -1);
  return current_ >= 0;
}

QVariant TDBaseDataset::Value(int field) const {
  // No current record or an out-of-range index gives a null QVariant. Field indexes follow
  // descriptors_, which lists the same fields as fields_ in the same order.
  if (!active_ || current_ < 0 || current_ >= available_ || field < 0 ||
      field >= descriptors_.size())
    return {};
  const TDBFField &f = descriptors_.at(field);
  const uchar *record = RecordData(current_);
  switch (fields_.at(field).DataType) {
    case ftInteger:
      // A 4-byte little-endian signed integer widened to qint64.
      return qint64(std::int32_t(U32(record + f.FieldAdress)));
    case ftCurrency: {
      std::int64_t v = std::int64_t(U32(record + f.FieldAdress)) |
                       (std::int64_t(U32(record + f.FieldAdress + 4)) << 32);
      // Currency is a 64-bit count of ten-thousandths, so 123450 gives 12.345.
      return double(v) / 10000.0;
    }
    case ftDateTime:
      return ParseFoxDateTime(record + f.FieldAdress);
    case ftBlob:
      // Memo contents are not read, so blob fields always give null.
      return {};
    default:
      break;
  }
  // Handled before FieldBytes, since a binary double may contain zero bytes that trimming would
  // cut off.
  if (fields_.at(field).DataType == ftFloat && f.FieldType == 'B') {
    double d;
    std::memcpy(&d, record + f.FieldAdress, 8);  // little-endian machines only
    return d;
  }
  const auto [p, n] = FieldBytes(record, f);
  switch (fields_.at(field).DataType) {
    case ftFloat:
      return ParseDouble(p, n);
    case ftDate:
      return ParseDate(p, n);
    case ftLargeint: {
      const qsizetype len = NumberPrefix(p, n);
      qint64 v = 0;
      // A leading '+' is skipped. A value beyond 64 bits leaves v at 0, because from_chars does
      // not assign on overflow.
      if (len > 0) std::from_chars(p + (*p == '+' ? 1 : 0), p + len, v);
      return v;
    }
    case ftFMTBcd: {
      const qsizetype len = NumberPrefix(p, n);
      // Kept as its numeric text so that no digits are lost; a blank field gives "0".
      return len > 0 ? QString::fromLatin1(p, len) : u"0"_s;
    }
    default:
      // Strings are decoded with the table's code page after blanks and control bytes are trimmed.
      return codePage_.Decode(p, n);
  }
}
