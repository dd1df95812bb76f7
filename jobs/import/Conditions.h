#pragma once
// Conditions that select source records by the current values of a
// source's fields. A condition reads its field's value at every test, so one
// condition serves every record of the source.
#include <QDateTime>
#include <QLocale>
#include <QString>

#include <memory>
#include <vector>

#include "jobs/import/RecordSource.h"

enum TConditionOperator {
  co_EQ,
  co_NE,
  co_GT,
  co_GE,
  co_LT,
  co_LE,
  co_CONTAINS,
  co_NOTCONTAINS,
  co_STARTSWITH,
};

// The operator words in table order; the same in every interface language.
const QStringList &ConditionOperatorWords();
// The first word equal to Word (same case); co_EQ when none is.
TConditionOperator ConditionOperatorOf(const QString &Word);

class TCondition {
 public:
  // AField is a field of an open source (callers resolve the column name
  // first). Raises EConvertError when the value is no number of the locale
  // for a float field or no date or time of the locale for a date-time field.
  TCondition(const TRecordSource &Source, int AField, const QString &AOperator,
             const QString &AValue, const QLocale &Locale = QLocale());

  bool Check() const;

  TConditionOperator Operator() const { return FOperator; }
  const QString &StringValue() const { return FStringValue; }

 private:
  const TRecordSource &FSource;
  int FField;
  TConditionOperator FOperator;
  QString FStringValue;
  double FFloatValue = 0;
  qint64 FIntegerValue = 0;  // 64 bits: sources also have 64-bit integer fields
  QDateTime FDateTimeValue;
  TFieldKind FKind;
  QLocale FLocale;
};

class TConditions {
 public:
  void AddCondition(const TRecordSource &Source, int Field, const QString &Operator,
                    const QString &Value, const QLocale &Locale = QLocale());
  // True when every condition holds (and when there is none).
  bool Check() const;
  int Count() const { return int(FItems.size()); }
  void Delete(int Index) { FItems.erase(FItems.begin() + Index); }
  void Clear() { FItems.clear(); }

 private:
  std::vector<std::unique_ptr<TCondition>> FItems;
};
