#include "jobs/import/RecordSource.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include "jobs/import/LocaleFormats.h"

TFieldKind FieldKindOf(TFieldType type) {
  switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
      return TFieldKind::Integer;
    case ftFloat:
    case ftCurrency:
      return TFieldKind::Float;
    case ftDate:
    case ftTime:
    case ftDateTime:
      return TFieldKind::DateTime;
    default:
      return TFieldKind::Text;
  }
}

TRecordSource::~TRecordSource() = default;

int TRecordSource::FindField(const QString &name) const {
  for (int i = 0; i < FieldCount(); ++i)
    if (Field(i).Name.compare(name, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

QString TRecordSource::DisplayText(int field, const QLocale &locale) const {
  return DisplayText(Value(field), Field(field).DataType, locale);
}

QString TRecordSource::DisplayText(const QVariant &value, TFieldType type, const QLocale &locale) {
  if (!value.isValid() || value.isNull()) return {};
  switch (value.typeId()) {
    case QMetaType::Double:
      return FormatLocaleFloat(value.toDouble(), locale);
    case QMetaType::LongLong:
    case QMetaType::Int:
      return QString::number(value.toLongLong());
    case QMetaType::QDate:
      return value.toDate().toString(LocaleDateFormat(locale));
    case QMetaType::QTime:
      return value.toTime().toString(LocaleTimeFormat(locale));
    case QMetaType::QDateTime: {
      const QDateTime dt = value.toDateTime();
      if (type == ftDate) return dt.date().toString(LocaleDateFormat(locale));
      // A date-time as the Windows format shows it: the time only when there
      // is one.
      if (dt.time() == QTime(0, 0)) return dt.date().toString(LocaleDateFormat(locale));
      return dt.toString(LocaleDateFormat(locale) + u' ' + LocaleTimeFormat(locale));
    }
    case QMetaType::Bool:
      return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    default:
      return value.toString();
  }
}

// ---- Preview model ---------------------------------------------------------

TRecordSourceModel::TRecordSourceModel(QObject *parent) : QAbstractTableModel(parent) {}

void TRecordSourceModel::SetSource(TRecordSource *source, int batchSize) {
  beginResetModel();
  source_ = source;
  batchSize_ = batchSize > 0 ? batchSize : 200;
  rows_.clear();
  atEnd_ = true;
  if (source_ && source_->Active()) atEnd_ = !source_->First();
  endResetModel();
}

int TRecordSourceModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : int(rows_.size());
}

int TRecordSourceModel::columnCount(const QModelIndex &parent) const {
  if (parent.isValid() || !source_ || !source_->Active()) return 0;
  return source_->FieldCount();
}

QVariant TRecordSourceModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole) return {};
  const QStringList &row = rows_.at(index.row());
  return index.column() < row.size() ? row.at(index.column()) : QString();
}

QVariant TRecordSourceModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Vertical) return section + 1;
  if (!source_ || !source_->Active() || section >= source_->FieldCount()) return {};
  return source_->Field(section).Name;
}

bool TRecordSourceModel::canFetchMore(const QModelIndex &parent) const {
  return !parent.isValid() && source_ && source_->Active() && !atEnd_;
}

void TRecordSourceModel::fetchMore(const QModelIndex &parent) {
  if (!canFetchMore(parent)) return;
  QVector<QStringList> batch;
  const int columns = source_->FieldCount();
  const QLocale locale;
  while (batch.size() < batchSize_ && !source_->Eof()) {
    QStringList row;
    row.reserve(columns);
    for (int c = 0; c < columns; ++c) row << source_->DisplayText(c, locale);
    batch << row;
    if (!source_->Next()) break;
  }
  atEnd_ = source_->Eof();
  if (batch.isEmpty()) return;
  beginInsertRows({}, int(rows_.size()), int(rows_.size() + batch.size() - 1));
  rows_ += batch;
  endInsertRows();
}

void TRecordSource::ReadText(int field, QString &text) const {
  text = DisplayText(field);
}
