/*
 * Builds import conditions that each test one field of a record source's current record against a
 * value given as text, and a list of them that holds only when all hold. Each condition converts
 * its value once, at construction, by the field's kind; Check then reads the field's value from
 * the source on each call. The operators =, <>, contains, not contains and starts with compare the
 * field's display text. The ordering operators compare integers, floats, date-times, or text, by
 * that same kind.
 */
#include "jobs/import/Conditions.h"

#include "foundation/Exceptions.h"
#include "foundation/Language.h"
#include "foundation/StringTools.h"
#include "jobs/import/LocaleFormats.h"

using namespace Qt::StringLiterals;

namespace {

const TLangText kNoDate = {u"\"%1\" ist kein gültiges Datum und keine gültige Uhrzeit."_s,
                           u"\"%1\" is not a valid date or time."_s,
                           u"\"%1\" no es una fecha ni una hora válida."_s};

// Day zero of the Windows date format (30 December 1899), which an empty
// date reads as in comparisons.
const QDateTime kDayZero(QDate(1899, 12, 30), QTime(0, 0));

// A date reads as midnight of that day, a time as that time on day zero, and any other value (a
// null one too) as day zero itself. For example, a time of 08:30 compares as 30 December 1899
// 08:30.
QDateTime AsDateTime(const QVariant &v) {
  switch (v.typeId()) {
    case QMetaType::QDateTime:
      return v.toDateTime();
    case QMetaType::QDate:
      return QDateTime(v.toDate(), QTime(0, 0));
    case QMetaType::QTime:
      return QDateTime(kDayZero.date(), v.toTime());
    default:
      return kDayZero;
  }
}

// Only the four ordering operators reach a result here; any other operator yields false.
template <typename T>
bool Compare(TConditionOperator op, const T &a, const T &b) {
  switch (op) {
    case co_GT:
      return a > b;
    case co_GE:
      return a >= b;
    case co_LT:
      return a < b;
    case co_LE:
      return a <= b;
    default:
      return false;
  }
}

}  // namespace

const QStringList &ConditionOperatorWords() {
  static const QStringList words = {u"="_s,          u"<>"_s, u">"_s,        u">="_s,
                                    u"<"_s,          u"<="_s, u"contains"_s, u"not contains"_s,
                                    u"starts with"_s};
  return words;
}

// A word not in the list, an empty word or a differently cased one included, falls back to co_EQ.
// Otherwise the operator is the enum value with the word's index, so ">=" at index 3 becomes
// TConditionOperator(3).
TConditionOperator ConditionOperatorOf(const QString &Word) {
  const int i = int(ConditionOperatorWords().indexOf(Word));
  return i < 0 ? co_EQ : TConditionOperator(i);
}

TCondition::TCondition(const TRecordSource &Source, int AField, const QString &AOperator,
                       const QString &AValue, const QLocale &Locale)
    : FSource(Source),
      FField(AField),
      FOperator(ConditionOperatorOf(AOperator)),
      FStringValue(AValue),
      FKind(FieldKindOf(Source.Field(AField).DataType)),
      FLocale(Locale) {
  switch (FKind) {
    case TFieldKind::Integer: {
      bool ok = false;
      FIntegerValue = AValue.trimmed().toLongLong(&ok, 10);
      // An integer value that does not parse, such as "12a" or an empty text, becomes 0 rather
      // than raising.
      if (!ok) FIntegerValue = 0;
      break;
    }
    case TFieldKind::Float:
      FFloatValue = StrToFloatNoThousands(AValue, Locale);
      break;
    case TFieldKind::DateTime:
      FDateTimeValue = ParseLocaleDateTime(AValue, Locale);
      // Only a date or time refuses an unreadable value, so AddCondition then adds nothing and the
      // exception reaches its caller.
      if (!FDateTimeValue.isValid()) throw EConvertError(LangStr(kNoDate).arg(AValue));
      break;
    case TFieldKind::Text:
      break;
  }
}

bool TCondition::Check() const {
  const QVariant value = FSource.Value(FField);
  const QString text = TRecordSource::DisplayText(value, FSource.Field(FField).DataType, FLocale);
  switch (FOperator) {
    case co_EQ:
      return text == FStringValue;
    case co_NE:
      return text != FStringValue;
    case co_CONTAINS:
      // With an empty value, contains and starts with never match, and not contains always does.
      return !FStringValue.isEmpty() && text.contains(FStringValue, Qt::CaseSensitive);
    case co_NOTCONTAINS:
      return FStringValue.isEmpty() || !text.contains(FStringValue, Qt::CaseSensitive);
    case co_STARTSWITH:
      return !FStringValue.isEmpty() && text.startsWith(FStringValue, Qt::CaseSensitive);
    default:
      break;
  }
  switch (FKind) {
    case TFieldKind::Integer:
      // A field value that does not convert, a null one for instance, compares as 0.
      return Compare(FOperator, value.toLongLong(), FIntegerValue);
    case TFieldKind::Float:
      return Compare(FOperator, value.toDouble(), FFloatValue);
    case TFieldKind::DateTime:
      return Compare(FOperator, AsDateTime(value), FDateTimeValue);
    case TFieldKind::Text:
      // By UTF-16 code units, so case counts.
      return Compare(FOperator, QString::compare(text, FStringValue, Qt::CaseSensitive), 0);
  }
  return false;
}

void TConditions::AddCondition(const TRecordSource &Source, int Field, const QString &Operator,
                               const QString &Value, const QLocale &Locale) {
  FItems.push_back(std::make_unique<TCondition>(Source, Field, Operator, Value, Locale));
}

// An empty list always holds; otherwise checking stops at the first condition that fails.
bool TConditions::Check() const {
  for (const auto &c : FItems)
    if (!c->Check()) return false;
  return true;
}
