/*
 * Supports the import's record sources. Field types are mapped to the kinds the import tells
 * apart; files are stamped by size, modification time, device and inode to notice a change between
 * opening and rereading; and a whole file is read into private anonymous memory. TRecordSource
 * adds name lookup and locale display text on top of the virtual reading methods that subclasses
 * implement. TRecordSourceModel turns an active source into a preview table, reading forward in
 * batches as a view asks for more rows and keeping them as display strings.
 */
#include "jobs/import/RecordSource.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/Language.h"
#include "foundation/SystemTools.h"
#include "jobs/import/LocaleFormats.h"

// Every type not listed here counts as Text.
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

using namespace Qt::StringLiterals;

namespace {

// Time in whole nanoseconds, e.g. 10 s and 5 ns give 10000000005; device and inode make a file
// replaced under the same name differ even when size and time match.
TFileStamp StampOf(const struct stat &st) {
  TFileStamp stamp;
  stamp.Size = qint64(st.st_size);
  stamp.ModifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.Device = quint64(st.st_dev);
  stamp.Inode = quint64(st.st_ino);
  return stamp;
}

}  // namespace

TFileStamp TFileStamp::OfHandle(int fd) {
  struct stat st {};
  // A failed fstat or stat gives a default-constructed stamp instead of raising.
  return ::fstat(fd, &st) == 0 ? StampOf(st) : TFileStamp();
}

TFileStamp TFileStamp::OfPath(const QString &path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? StampOf(st) : TFileStamp();
}

void TFileStamp::CheckPath(const QString &path) const {
  static const TLangText kChanged = {
      u"Die Datei \"%1\" wurde geändert, seit sie geöffnet wurde. Bitte wählen Sie sie erneut."_s,
      u"The file \"%1\" has changed since it was opened. Please choose it again."_s,
      u"El archivo \"%1\" ha cambiado desde que se abrió. Por favor, selecciónelo de nuevo."_s};
  // Raised when the stamp of the path taken now differs from the stored one.
  if (OfPath(path) != *this) throw EImportSourceError(LangStr(kChanged).arg(path));
}

void TFileBytes::Clear() {
  // Unmaps the used length in mapped_, which is all that stays mapped after Read trims the
  // surplus.
  if (data_) ::munmap(data_, mapped_);
  data_ = nullptr;
  mapped_ = 0;
  size_ = 0;
}

bool TFileBytes::Read(QFile &file, qint64 maxBytes, TFileStamp &stamp, QString &error) {
  Clear();
  stamp = TFileStamp::OfHandle(file.handle());
  // The stamp's size is used when known, capped by maxBytes: a 5000-byte file with maxBytes 4096
  // reads 4096 bytes.
  const qint64 size = qMin(stamp.Size >= 0 ? stamp.Size : file.size(), maxBytes);
  // An empty file leaves no mapping and still succeeds.
  if (size <= 0) return true;
  // Large pages where the system offers them (the memory starts at a
  // large page's edge), and every page present before the copy: both only
  // advice, without them the read still works.
  constexpr size_t kLargePage = 2 * 1024 * 1024;
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  // Rounded up to whole pages: with 4096-byte pages, 5000 bytes use 8192.
  const size_t used = (size_t(size) + page - 1) / page * page;
  // From 2 MiB on, one extra large page is mapped so that a large-page edge falls inside; e.g. 3
  // MiB used asks for 5 MiB.
  const size_t want = used + (used >= kLargePage ? kLargePage : 0);
  void *p = ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  char *start = static_cast<char *>(p);
  if (want > used) {
    // Give back what lies before the edge and beyond the end.
    char *aligned = reinterpret_cast<char *>((reinterpret_cast<quintptr>(start) + kLargePage - 1) &
                                             ~quintptr(kLargePage - 1));
    if (aligned > start) ::munmap(start, size_t(aligned - start));
    // Front cut plus tail always equal the extra large page, so exactly used bytes stay mapped
    // from the edge.
    const size_t tail = want - size_t(aligned - start) - used;
    if (tail > 0) ::munmap(aligned + used, tail);
    start = aligned;
  }
  data_ = start;
  mapped_ = used;
  MapAtOnce(data_, mapped_);
  // Read with the system call straight into the memory: QFile's own buffer
  // would copy every byte once more.
  qint64 got = 0;
  while (got < size) {
    // Reads from the descriptor's current position.
    const ssize_t n = ::read(file.handle(), data_ + got, size_t(size - got));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = QString::fromLocal8Bit(std::strerror(errno));
      // Unmaps on failure so the object is left empty.
      Clear();
      return false;
    }
    if (n == 0) break;  // shortened meanwhile: what is there
    got += n;
  }
  size_ = qsizetype(got);
  return true;
}

TRecordSource::~TRecordSource() = default;

// Case-insensitive; the first match wins, -1 when no field has the name.
int TRecordSource::FindField(const QString &name) const {
  for (int i = 0; i < FieldCount(); ++i)
    if (Field(i).Name.compare(name, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

QString TRecordSource::DisplayText(int field, const QLocale &locale) const {
  return DisplayText(Value(field), Field(field).DataType, locale);
}

// The format follows the value's stored type; the field type only decides whether a date-time
// shows its time.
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
      // Fixed English words, whatever the locale.
      return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    default:
      return value.toString();
  }
}

// ---- Preview model ---------------------------------------------------------

TRecordSourceModel::TRecordSourceModel(QObject *parent) : QAbstractTableModel(parent) {}

// Resets to an empty table and moves the source to its first record, so rows come only from
// fetchMore; a batch size of 0 or less becomes 200.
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
  // Columns past a short row show as empty text.
  return index.column() < row.size() ? row.at(index.column()) : QString();
}

QVariant TRecordSourceModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  // Row headers count from 1.
  if (orientation == Qt::Vertical) return section + 1;
  if (!source_ || !source_->Active() || section >= source_->FieldCount()) return {};
  return source_->Field(section).Name;
}

bool TRecordSourceModel::canFetchMore(const QModelIndex &parent) const {
  return !parent.isValid() && source_ && source_->Active() && !atEnd_;
}

// Each pass reads the current record, then steps forward: 450 records in batches of 200 give 200,
// 200 and 50 rows over three calls, and atEnd_ follows Eof so views stop asking.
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
  // Rows continue from the existing count, e.g. the second batch inserts rows 200 to 399.
  beginInsertRows({}, int(rows_.size()), int(rows_.size() + batch.size() - 1));
  rows_ += batch;
  endInsertRows();
}

void TRecordSource::ReadText(int field, QString &text) const {
  text = DisplayText(field);
}
