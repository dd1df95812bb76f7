/*
 * Writes the in-memory PDF values in their file syntax and supplies the escaping, hex, number and
 * date formatting they use. Every object prints through WriteToStream, which emits a reference for
 * indirect and placeholder objects and the body otherwise, while WriteValueToStream wraps an
 * indirect object's body in its obj/endobj definition. Arrays and dictionaries own their direct
 * members and store a new TPdfVirtualObject for anything indirect, resolving it through the object
 * manager on lookup. A stream rewrites its own Filter, DecodeParms and Length entries each time it
 * is written, compressing with a per-thread zlib deflater, so its dictionary reflects the last
 * write.
 */
#include "imaging/pdf/PdfTypes.h"

#include "foundation/AnsiText.h"

#include <QTimeZone>

#include <zlib.h>
#include <cmath>

// The message is stored as UTF-8 for std::runtime_error; Message() decodes it back.
EPdfError::EPdfError(const QString &message) : std::runtime_error(message.toUtf8().toStdString()) {}

namespace {

const char kCrLf[] = "\r\n";

void WriteRaw(QIODevice &AStream, const char *text) {
  AStream.write(text);
}

}  // namespace

// ---------------------------------------------------------------- routines

void WriteAnsiText(const QString &Text, QIODevice &AStream) {
  AStream.write(StringToAnsi(Text));
}

void WriteAnsiText(const QString &Text, QByteArray &AStream) {
  AStream.append(StringToAnsi(Text));
}

// Only the three delimiters and six control characters with named escapes are changed; everything
// else passes through, so "a(b)" plus a line feed becomes a\(b\)\n. The result still goes through
// the Windows-1252 conversion when written.
QString EscapeLiteral(const QString &Text) {
  QString result;
  // Room for a few escapes; more only makes the string grow.
  result.reserve(Text.size() + 8);
  for (QChar c : Text) {
    switch (c.unicode()) {
      case '(':
        result += QLatin1String("\\(");
        break;
      case ')':
        result += QLatin1String("\\)");
        break;
      case '\\':
        result += QLatin1String("\\\\");
        break;
      case '\r':
        result += QLatin1String("\\r");
        break;
      case '\n':
        result += QLatin1String("\\n");
        break;
      case '\t':
        result += QLatin1String("\\t");
        break;
      case '\b':
        result += QLatin1String("\\b");
        break;
      case '\f':
        result += QLatin1String("\\f");
        break;
      default:
        result += c;
    }
  }
  return result;
}

namespace {

// Only the low eight bits of b are used, as two uppercase digits: 27 gives "1B".
void AppendHexByte(QString &out, unsigned b) {
  static const char digits[] = "0123456789ABCDEF";
  out += QLatin1Char(digits[(b >> 4) & 15]);
  out += QLatin1Char(digits[b & 15]);
}

}  // namespace

// Printable ASCII other than the listed delimiters stays as it is; every other character becomes
// one or more #xx escapes, so "A B" gives "A#20B" and U+00E9 gives "#E9".
QString EscapeName(const QString &Text) {
  static const QString special = QStringLiteral("#%()/<>[]{}");
  QString result;
  for (int i = 0; i < Text.size(); ++i) {
    const char16_t c = Text.at(i).unicode();
    // 33 to 126 leaves out the space (32) and DEL (127), which are escaped.
    if (c >= 33 && c <= 126 && !special.contains(QChar(c))) {
      result += QChar(c);
    } else if (c < 256) {
      result += QLatin1Char('#');
      AppendHexByte(result, c);
    } else {
      // Above Latin-1: the Windows-1252 byte when there is one, else the
      // UTF-8 bytes, each escaped.
      const int ansi = CharToAnsi(c);
      QByteArray bytes;
      if (ansi >= 0) {
        bytes.append(char(ansi));
      } else if (QChar::isHighSurrogate(c) && i + 1 < Text.size() &&
                 Text.at(i + 1).isLowSurrogate()) {
        // Both halves of the pair are encoded together as four UTF-8 bytes, and i skips the low
        // surrogate so it is not encoded a second time.
        bytes = Text.mid(i, 2).toUtf8();
        ++i;
      } else {
        bytes = QString(QChar(c)).toUtf8();
      }
      for (char b : bytes) {
        result += QLatin1Char('#');
        AppendHexByte(result, uchar(b));
      }
    }
  }
  return result;
}

// Width varies per character: two digits for codes up to 255, four above, so U+00E9 then U+20AC
// gives "E920AC". Surrogate code units are all above 255 and so always take four digits.
QString CharsToHex(const QString &Text) {
  QString result;
  for (QChar c : Text) {
    const unsigned code = c.unicode();
    if (code > 255) AppendHexByte(result, code >> 8);
    AppendHexByte(result, code & 255);
  }
  return result;
}

// Always four digits per UTF-16 code unit, high byte first, so "A" gives "0041" and a surrogate
// pair gives eight digits.
QString TextToUtf16Hex(const QString &Text) {
  QString result;
  result.reserve(Text.size() * 4);
  for (QChar c : Text) {
    AppendHexByte(result, c.unicode() >> 8);
    AppendHexByte(result, c.unicode() & 255);
  }
  return result;
}

// The byte-order mark, the 001B escape, "en" as 656E and the closing escape: "FEFF001B656E001B".
QString LanguagePrefix() {
  return QStringLiteral("FEFF001B") + CharsToHex(QStringLiteral("en")) + QStringLiteral("001B");
}

bool HasSurrogates(const QString &Text) {
  for (QChar c : Text)
    if (c.isSurrogate()) return true;
  return false;
}

namespace {

// Rounds by adding 0.5 and truncating, then prints with up to 15 significant digits and no
// trailing zeros: 2.346 with factor 100 gives 234.6 + 0.5 = 235.1, truncated to 235, printed
// "2.35"; 3.0 prints "3".
QString FormatRounded(double Value, double factor) {
  if (!std::isfinite(Value)) return QStringLiteral("0");  // never "nan" or "inf" in a file
  const double t = std::trunc(Value * factor + 0.5);
  double v = t / factor;
  // Truncation of a value between -1 and 0 gives -0: -0.008 with factor 100 gives -0.8 + 0.5 =
  // -0.3, which truncates to -0 and would print "-0".
  if (v == 0) v = 0;  // no "-0"
  return QString::number(v, 'g', 15);
}

}  // namespace

QString FormatNumber2(double Value) {
  return FormatRounded(Value, 100);
}

QString FormatNumber3(double Value) {
  return FormatRounded(Value, 1000);
}

// Always two decimals, which is what every TPdfReal prints: 1.5 gives "1.50", and -0.001 gives
// "-0.00", turned into "0.00".
QString FormatFixed2(double Value) {
  if (!std::isfinite(Value)) return QStringLiteral("0.00");
  QString s = QString::number(Value, 'f', 2);
  if (s == QLatin1String("-0.00")) s = QStringLiteral("0.00");
  return s;
}

namespace {

// The value's offset from UTC: sign, hours, separator, minutes.
QString UtcOffset(const QDateTime &Value, QLatin1Char separator) {
  // offsetFromUtc is in seconds; the minutes come from its absolute value and the sign is added
  // separately, so -5400 seconds gives 90 minutes, written "-01" separator "30".
  const int offset = Value.offsetFromUtc();
  const int minutes = std::abs(offset) / 60;
  return QStringLiteral("%1%2%3%4")
      .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
      .arg(minutes / 60, 2, 10, QLatin1Char('0'))
      .arg(separator)
      .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

// UtcOffset leaves the minutes field open; the final apostrophe closes it.
QString FormatPdfDate(const QDateTime &Value) {
  return QStringLiteral("D:") + Value.toString(QStringLiteral("yyyyMMddHHmmss")) +
         UtcOffset(Value, QLatin1Char('\'')) + QLatin1Char('\'');
}

QString FormatXmpDate(const QDateTime &Value) {
  // An invalid value gets a fixed all-zero stamp with a zero offset.
  if (!Value.isValid()) return QStringLiteral("0000-00-00T00:00:00+00:00");
  return Value.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + UtcOffset(Value, QLatin1Char(':'));
}

namespace {

// Reads count decimal digits starting at pos, for example 12 from "D:12" at pos 2 with count 2. A
// text too short or a non-digit raises, so every caller either gets a number or an exception.
int DigitsAt(const QString &Text, int pos, int count) {
  if (pos + count > Text.size())
    throw EPdfConvertError(QStringLiteral("'%1' is not a valid date").arg(Text));
  int value = 0;
  for (int i = pos; i < pos + count; ++i) {
    const QChar c = Text.at(i);
    if (c < QLatin1Char('0') || c > QLatin1Char('9'))
      throw EPdfConvertError(QStringLiteral("'%1' is not a valid date").arg(Text));
    value = value * 10 + (c.unicode() - '0');
  }
  return value;
}

}  // namespace

// The first two characters are skipped without being checked. Year, month, day, hour, minute and
// second are all required at fixed places, so any text shorter than 16 characters raises.
QDateTime ParsePdfDate(const QString &Text) {
  const QDate date(DigitsAt(Text, 2, 4), DigitsAt(Text, 6, 2), DigitsAt(Text, 8, 2));
  const QTime time(DigitsAt(Text, 10, 2), DigitsAt(Text, 12, 2), DigitsAt(Text, 14, 2));
  // The digit checks let through values such as month 13 or hour 24; QDate and QTime validity
  // rejects those.
  if (!date.isValid() || !time.isValid())
    throw EPdfConvertError(QStringLiteral("'%1' is not a valid date").arg(Text));
  // The offset from UTC, when the text carries one ("Z", or +hh'mm').
  if (Text.size() >= 17) {
    const QChar sign = Text.at(16);
    if (sign == QLatin1Char('Z')) return QDateTime(date, time, QTimeZone::utc());
    // "+05" alone gives 18000 seconds; "+05'30" (22 characters in all with the date) adds 1800 for
    // 19800. A sign with fewer than two hour digits falls through to local time.
    if ((sign == QLatin1Char('+') || sign == QLatin1Char('-')) && Text.size() >= 19) {
      int seconds = DigitsAt(Text, 17, 2) * 3600;
      if (Text.size() >= 22 && Text.at(19) == QLatin1Char('\''))
        seconds += DigitsAt(Text, 20, 2) * 60;
      if (sign == QLatin1Char('-')) seconds = -seconds;
      return QDateTime(date, time, QTimeZone(seconds));
    }
  }
  // No offset, or a character at position 16 that is neither Z nor a sign: the value is taken as
  // local time.
  return QDateTime(date, time);
}

// Empty when there is no dictionary, no Type key, or a Type value that is not a name.
QString DictionaryType(const TPdfDictionary *ADictionary) {
  if (!ADictionary) return QString();
  const TPdfName *type = ADictionary->PdfNameByName(QStringLiteral("Type"));
  return type ? type->Value : QString();
}

// Keys and values are read as Latin-1; since each AddNameItem replaces the key, a repeated key
// keeps the last row's value.
void SetNameTable(TPdfDictionary *ADictionary, const std::vector<TPDF_STR_TBL> &ATable) {
  for (const TPDF_STR_TBL &row : ATable)
    ADictionary->AddNameItem(QString::fromLatin1(row.KEY), QString::fromLatin1(row.VAL));
}

void SetNumberTable(TPdfDictionary *ADictionary, const std::vector<TPDF_INT_TBL> &ATable) {
  for (const TPDF_INT_TBL &row : ATable)
    ADictionary->AddNumberItem(QString::fromLatin1(row.KEY), row.VAL);
}

// ---------------------------------------------------------------- objects

void TPdfObject::SetObjectNumber(int Value) {
  // Zero and negative numbers, the default -1 among them, make the object direct again.
  FObjectNumber = Value;
  FObjectType = Value > 0 ? otIndirectObject : otDirectObject;
}

// Any non-direct object, placeholders included, prints as a reference such as "5 0 R".
void TPdfObject::WriteToStream(QIODevice &AStream) const {
  if (FObjectType == otDirectObject) {
    WriteBodyToStream(AStream);
  } else {
    WriteAnsiText(QStringLiteral("%1 %2 R").arg(FObjectNumber).arg(FGenerationNumber), AStream);
  }
}

// Only indirect objects have a definition; direct values and placeholders raise here.
void TPdfObject::WriteValueToStream(QIODevice &AStream) const {
  if (FObjectType != otIndirectObject)
    throw EPdfInvalidOperation(QStringLiteral("internal error wrong object type"));
  WriteAnsiText(QStringLiteral("%1 %2 obj\r\n").arg(FObjectNumber).arg(FGenerationNumber), AStream);
  WriteBodyToStream(AStream);
  WriteRaw(AStream, "\r\nendobj\r\n");
}

void TPdfObject::WriteBodyToStream(QIODevice &) const {}

// The placeholder keeps the default generation 0 and has no body, so it always prints as "n 0 R".
TPdfVirtualObject *TPdfVirtualObject::CreateVirtual(int AObjectId) {
  auto *result = new TPdfVirtualObject;
  result->FObjectType = otVirtualObject;
  result->FObjectNumber = AObjectId;
  return result;
}

void TPdfNull::WriteBodyToStream(QIODevice &AStream) const {
  WriteRaw(AStream, "null");
}

void TPdfBoolean::WriteBodyToStream(QIODevice &AStream) const {
  WriteRaw(AStream, Value ? "true" : "false");
}

void TPdfNumber::WriteBodyToStream(QIODevice &AStream) const {
  AStream.write(QByteArray::number(Value));
}

// Reals always print with two decimals, so 1.5 is written "1.50".
void TPdfReal::WriteBodyToStream(QIODevice &AStream) const {
  WriteAnsiText(FormatFixed2(Value), AStream);
}

// With surrogates the hex form is used, four digits per code unit above 255 and two below;
// otherwise the escaped literal form.
void TPdfString::WriteBodyToStream(QIODevice &AStream) const {
  if (HasSurrogates(Value))
    WriteAnsiText(QLatin1Char('<') + CharsToHex(Value) + QLatin1Char('>'), AStream);
  else
    WriteAnsiText(QLatin1Char('(') + EscapeLiteral(Value) + QLatin1Char(')'), AStream);
}

void TPdfText::WriteBodyToStream(QIODevice &AStream) const {
  if (HasSurrogates(Value) || !IsAnsiRepresentable(Value))
    // UTF-16BE with its byte-order mark. No language escape: readers of
    // PDF before 1.5 (poppler among them) show the escape's code as a
    // character.
    WriteAnsiText(QStringLiteral("<FEFF") + TextToUtf16Hex(Value) + QLatin1Char('>'), AStream);
  else
    WriteAnsiText(QLatin1Char('(') + EscapeLiteral(Value) + QLatin1Char(')'), AStream);
}

// "Font Name" is written /Font#20Name.
void TPdfName::WriteBodyToStream(QIODevice &AStream) const {
  WriteAnsiText(QLatin1Char('/') + EscapeName(Value), AStream);
}

// ---------------------------------------------------------------- arrays

TPdfArray *TPdfArray::CreateNumArray(TPdfObjectMgr *AObjectMgr, const std::vector<qint32> &AArray) {
  // Each value becomes a new direct TPdfNumber owned by the array.
  auto *result = new TPdfArray(AObjectMgr);
  for (qint32 v : AArray) result->AddItem(new TPdfNumber(v));
  return result;
}

TPdfArray *TPdfArray::CreateRealArray(TPdfObjectMgr *AObjectMgr,
                                      const std::vector<double> &AArray) {
  auto *result = new TPdfArray(AObjectMgr);
  for (double v : AArray) result->AddItem(new TPdfReal(v));
  return result;
}

// Compares pointers only; two objects with equal values are not duplicates.
bool TPdfArray::Holds(const TPdfObject *AItem) const {
  for (const auto &item : FArray)
    if (item.get() == AItem) return true;
  return false;
}

// A direct item is owned from now on; for any other item a new placeholder with the same number is
// stored and the caller's object is left alone.
std::unique_ptr<TPdfObject> TPdfArray::Adopt(TPdfObject *AItem) const {
  if (AItem->ObjectType() == otDirectObject) return std::unique_ptr<TPdfObject>(AItem);
  return std::unique_ptr<TPdfObject>(TPdfVirtualObject::CreateVirtual(AItem->ObjectNumber()));
}

void TPdfArray::AddItem(TPdfObject *AItem) {
  if (!AItem) return;
  // Storing the same direct pointer twice would put it under two owners and free it twice;
  // indirect items may repeat since each gets its own placeholder.
  if (AItem->ObjectType() == otDirectObject && Holds(AItem)) return;
  FArray.push_back(Adopt(AItem));
}

void TPdfArray::InsertItem(TPdfObject *AItem) {
  if (!AItem) return;
  if (AItem->ObjectType() == otDirectObject && Holds(AItem)) return;
  FArray.insert(FArray.begin(), Adopt(AItem));
}

// at() raises std::out_of_range for a bad index; a placeholder that cannot be resolved gives
// nullptr.
TPdfObject *TPdfArray::GetItems(int Index) const {
  TPdfObject *item = FArray.at(Index).get();
  if (item->ObjectType() == otVirtualObject)
    return FObjectMgr ? FObjectMgr->GetObject(item->ObjectNumber()) : nullptr;
  return item;
}

namespace {

// Only names, byte strings and texts have a string value here; other types and nullptr give
// nullptr.
const QString *StringValue(const TPdfObject *o) {
  if (auto *n = dynamic_cast<const TPdfName *>(o)) return &n->Value;
  if (auto *s = dynamic_cast<const TPdfString *>(o)) return &s->Value;
  if (auto *t = dynamic_cast<const TPdfText *>(o)) return &t->Value;
  return nullptr;
}

}  // namespace

// Items are resolved through GetItems, so a name held by reference is found; an unresolved
// placeholder yields nullptr and is skipped.
TPdfObject *TPdfArray::FindName(const QString &AName) const {
  for (int i = 0; i < ItemCount(); ++i) {
    TPdfObject *item = GetItems(i);
    const QString *value = StringValue(item);
    if (value && *value == AName) return item;
  }
  return nullptr;
}

// Looks at stored items without resolving placeholders, so a name held by reference is not found
// here. Only the first match is removed, and erasing it frees the item.
bool TPdfArray::RemoveName(const QString &AName) {
  for (auto it = FArray.begin(); it != FArray.end(); ++it) {
    const QString *value = StringValue(it->get());
    if (value && *value == AName) {
      FArray.erase(it);
      return true;
    }
  }
  return false;
}

void TPdfArray::WriteBodyToStream(QIODevice &AStream) const {
  // Above 16 items a line break starts every group of 16, the first included: 20 items give "[",
  // break, items 0 to 15, break, items 16 to 19, break, "]". Every item is followed by a space.
  const bool wrap = FArray.size() > 16;
  WriteRaw(AStream, "[");
  for (size_t i = 0; i < FArray.size(); ++i) {
    if (wrap && i % 16 == 0) WriteRaw(AStream, "\r\n ");
    FArray[i]->WriteToStream(AStream);
    WriteRaw(AStream, " ");
  }
  if (wrap) WriteRaw(AStream, kCrLf);
  WriteRaw(AStream, "]");
}

// ---------------------------------------------------------------- dictionaries

TPdfDictionaryElement::TPdfDictionaryElement(TPdfName *AKey, TPdfObject *AValue, bool AInternal)
    : FKey(AKey), FIsInternal(AInternal) {
  // The key is already owned by FKey, so it is freed when this raises.
  if (!AValue) throw EPdfInvalidValue(QStringLiteral("internal error. wrong object."));
  if (AValue->ObjectType() == otDirectObject)
    FValue.reset(AValue);
  else
    FValue.reset(TPdfVirtualObject::CreateVirtual(AValue->ObjectNumber()));
}

// Only the first element with the key is removed; since every add goes through here, a key never
// appears twice.
void TPdfDictionary::AddElement(const QString &AKey, TPdfObject *AValue, bool AInternal) {
  if (!AValue) throw EPdfInvalidValue(QStringLiteral("internal error. wrong object."));
  // Re-setting a key to the value it already holds must not free that value.
  for (auto it = FArray.begin(); it != FArray.end(); ++it) {
    if ((*it)->KeyText() == AKey) {
      // Without the release, erasing the element would free the object that is about to be stored
      // again, for example re-adding a direct value fetched with ValueByName under the same key.
      if ((*it)->Value() == AValue) (*it)->ReleaseValue();
      FArray.erase(it);
      break;
    }
  }
  FArray.push_back(std::make_unique<TPdfDictionaryElement>(new TPdfName(AKey), AValue, AInternal));
}

void TPdfDictionary::AddItem(const QString &AKey, TPdfObject *AValue) {
  AddElement(AKey, AValue, false);
}

void TPdfDictionary::AddNumberItem(const QString &AKey, qint32 AValue) {
  AddItem(AKey, new TPdfNumber(AValue));
}

void TPdfDictionary::AddNameItem(const QString &AKey, const QString &AValue) {
  AddItem(AKey, new TPdfName(AValue));
}

void TPdfDictionary::AddInternalItem(const QString &AKey, TPdfObject *AValue) {
  AddElement(AKey, AValue, true);
}

// Erasing frees the element's value; for a placeholder only the placeholder goes, not the object
// it stands for.
void TPdfDictionary::RemoveItem(const QString &AKey) {
  for (auto it = FArray.begin(); it != FArray.end(); ++it) {
    if ((*it)->KeyText() == AKey) {
      FArray.erase(it);
      return;
    }
  }
}

// Without an object manager a placeholder value resolves to nullptr, so the key looks absent.
TPdfObject *TPdfDictionary::ValueByName(const QString &AKey) const {
  for (const auto &element : FArray) {
    if (element->KeyText() == AKey) {
      TPdfObject *value = element->Value();
      if (value->ObjectType() == otVirtualObject)
        return FObjectMgr ? FObjectMgr->GetObject(value->ObjectNumber()) : nullptr;
      return value;
    }
  }
  return nullptr;
}

// nullptr both when the key is missing and when its value has another type, such as Length held as
// a TPdfReal.
TPdfBoolean *TPdfDictionary::PdfBooleanByName(const QString &AKey) const {
  return dynamic_cast<TPdfBoolean *>(ValueByName(AKey));
}
TPdfNumber *TPdfDictionary::PdfNumberByName(const QString &AKey) const {
  return dynamic_cast<TPdfNumber *>(ValueByName(AKey));
}
TPdfText *TPdfDictionary::PdfTextByName(const QString &AKey) const {
  return dynamic_cast<TPdfText *>(ValueByName(AKey));
}
TPdfReal *TPdfDictionary::PdfRealByName(const QString &AKey) const {
  return dynamic_cast<TPdfReal *>(ValueByName(AKey));
}
TPdfString *TPdfDictionary::PdfStringByName(const QString &AKey) const {
  return dynamic_cast<TPdfString *>(ValueByName(AKey));
}
TPdfName *TPdfDictionary::PdfNameByName(const QString &AKey) const {
  return dynamic_cast<TPdfName *>(ValueByName(AKey));
}
TPdfDictionary *TPdfDictionary::PdfDictionaryByName(const QString &AKey) const {
  return dynamic_cast<TPdfDictionary *>(ValueByName(AKey));
}
TPdfArray *TPdfDictionary::PdfArrayByName(const QString &AKey) const {
  return dynamic_cast<TPdfArray *>(ValueByName(AKey));
}

// Internal elements are left out; every other one is written on its own line as key, space and
// value, with indirect values as references.
void TPdfDictionary::WriteBodyToStream(QIODevice &AStream) const {
  WriteRaw(AStream, "<<\r\n");
  for (const auto &element : FArray) {
    if (element->IsInternal()) continue;
    element->Key()->WriteBodyToStream(AStream);
    WriteRaw(AStream, " ");
    element->Value()->WriteToStream(AStream);
    WriteRaw(AStream, kCrLf);
  }
  WriteRaw(AStream, ">>");
}

// ---------------------------------------------------------------- streams

TPdfStream::TPdfStream(TPdfObjectMgr *AObjectMgr)
    : FAttributes(std::make_unique<TPdfDictionary>(AObjectMgr)) {
  // Both entries exist from the start; an empty Filter array is dropped when the stream is
  // written.
  FAttributes->AddItem(QStringLiteral("Length"), new TPdfNumber(0));
  FAttributes->AddItem(QStringLiteral("Filter"), new TPdfArray(AObjectMgr));
}

namespace {

// One compressor per thread, reset for every stream: setting up zlib's
// tables anew costs more than compressing a small page content.
class Deflater {
 public:
  // windowBits 15 gives zlib-wrapped data, the form FlateDecode expects. A failed setup only
  // leaves FReady false, so the error is raised at the first Compress.
  Deflater() {
    if (deflateInit2(&FStream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) ==
        Z_OK)
      FReady = true;
  }
  ~Deflater() {
    if (FReady) deflateEnd(&FStream);
  }
  // deflateReset clears the previous stream's state and keeps its allocations. The output is sized
  // with deflateBound, so one Z_FINISH call must complete; any other result raises.
  QByteArray Compress(const QByteArray &data) {
    if (!FReady || deflateReset(&FStream) != Z_OK)
      throw EPdfError(QStringLiteral("Deflate --cannot start compression."));
    QByteArray out;
    out.resize(qsizetype(deflateBound(&FStream, uLong(data.size()))));
    FStream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    FStream.avail_in = uInt(data.size());
    FStream.next_out = reinterpret_cast<Bytef *>(out.data());
    FStream.avail_out = uInt(out.size());
    const int rc = deflate(&FStream, Z_FINISH);
    if (rc != Z_STREAM_END) throw EPdfError(QStringLiteral("Deflate --compression failed."));
    // total_out counts from the reset, so it is this stream's compressed size.
    out.resize(qsizetype(FStream.total_out));
    return out;
  }

 private:
  z_stream FStream{};
  bool FReady = false;
};

QByteArray Deflate(const QByteArray &data) {
  // Built on the first call in each thread and destroyed when the thread ends, so no two threads
  // share one z_stream.
  thread_local Deflater deflater;
  return deflater.Compress(data);
}

}  // namespace

// Raw data is copied when compression is off, or when the caller already listed FlateDecode and
// supplied encoded data; otherwise the data is compressed on every write. Though const, this
// changes the attribute dictionary.
void TPdfStream::WriteBodyToStream(QIODevice &AStream) const {
  TPdfArray *filter = FAttributes->PdfArrayByName(QStringLiteral("Filter"));
  const QString flate = QStringLiteral("FlateDecode");
  const bool hasFlate = filter && filter->FindName(flate);
  QByteArray buffer;
  if (!FlateDecode || (hasFlate && !FWriterAddedFlate)) {
    buffer = FStream;
  } else {
    if (!FWriterAddedFlate) {
      // The Filter array may be gone after an earlier write removed it as empty; a new one is made
      // and owned by the dictionary.
      if (!filter) {
        filter = new TPdfArray(FAttributes->ObjectMgr());
        FAttributes->AddItem(QStringLiteral("Filter"), filter);
      }
      // Put first so it is the first filter readers apply: [/DCTDecode] becomes [/FlateDecode
      // /DCTDecode], and inflating gives back the data as the other filters encoded it.
      filter->InsertItem(new TPdfName(flate));
      if (TPdfArray *parms = FAttributes->PdfArrayByName(QStringLiteral("DecodeParms")))
        parms->InsertItem(new TPdfNull);
      // Set once, so a later write compresses again without inserting a second FlateDecode.
      FWriterAddedFlate = true;
    }
    buffer = Deflate(FStream);
  }
  // With no filters left the key is dropped; an uncompressed, unfiltered stream has no Filter
  // entry.
  if (filter && filter->ItemCount() == 0) FAttributes->RemoveItem(QStringLiteral("Filter"));
  // Length is the byte count of exactly what follows "stream": 100 uncompressed bytes give /Length
  // 100.
  if (TPdfNumber *length = FAttributes->PdfNumberByName(QStringLiteral("Length")))
    length->Value = qint32(buffer.size());
  else
    FAttributes->AddItem(QStringLiteral("Length"), new TPdfNumber(qint32(buffer.size())));
  FAttributes->WriteToStream(AStream);
  WriteRaw(AStream, "\r\nstream\r\n");
  AStream.write(buffer);
  // The line feed before endstream is not counted in Length.
  WriteRaw(AStream, "\nendstream");
}

// No delimiters and no length: the bytes go out as they are.
void TPdfBinary::WriteBodyToStream(QIODevice &AStream) const {
  AStream.write(FStream);
}
