#pragma once
// The one read-only view of an import source (delimited text, dBase file,
// ODBC table, contact folder) that the import wizard, its preview grid, the
// conditions and the import run share.
//
// A source is opened, then read forward: First() stands on the first record,
// Next() moves on, Eof() tells when no record is current. Values are read
// from the current record by field index (0-based). RecordCount() is the
// count the source knows at opening, or kRecordCountUnknown.
#include <QAbstractTableModel>
#include <QFile>
#include <QLocale>
#include <QString>
#include <QVariant>
#include <QVector>

#include <memory>

#include "core/db/TableSchema.h"
#include "foundation/Exceptions.h"

// Raised by a source that cannot be opened or read; the message is in the
// user's language and names the file or data source.
class EImportSourceError : public EMerowinError {
 public:
  using EMerowinError::EMerowinError;
};

// Source fields carry the data-access layer's field types, the same the
// database schema uses; the conditions compare by the kind behind them.
using enum TFieldType;

// The kind by which a condition compares a field.
enum class TFieldKind { Text, Integer, Float, DateTime };
TFieldKind FieldKindOf(TFieldType type);

struct TSourceField {
  QString Name;
  TFieldType DataType = ftString;
  int Size = 0;  // characters of a string field, 0 for the others
};

constexpr qint64 kRecordCountUnknown = -1;

// What tells a file's state on the disk: another program that shortens,
// rewrites or replaces the file changes it.
struct TFileStamp {
  qint64 Size = -1;
  qint64 ModifiedNs = 0;
  quint64 Device = 0, Inode = 0;
  // The state of the open file, or of the file the path names now (Size -1
  // when there is none).
  static TFileStamp OfHandle(int fd);
  static TFileStamp OfPath(const QString &path);
  // Raises EImportSourceError, in the user's language, when the file the
  // path names is no longer the one this stamp was taken of.
  void CheckPath(const QString &path) const;
  friend bool operator==(const TFileStamp &, const TFileStamp &) = default;
};

// A file's whole content in memory of its own (a private copy: what another
// program does to the file afterwards cannot change it). The memory is
// taken from the system in one piece and made present before the read, so
// a large list costs no page fault per 4 KB.
class TFileBytes {
 public:
  TFileBytes() = default;
  ~TFileBytes() { Clear(); }
  TFileBytes(const TFileBytes &) = delete;
  TFileBytes &operator=(const TFileBytes &) = delete;

  // Reads the open file from its start, at most maxBytes (fewer when it
  // was shortened meanwhile); false with the reason in error. stamp is the
  // file's state as it was read.
  bool Read(QFile &file, qint64 maxBytes, TFileStamp &stamp, QString &error);
  void Clear();
  const char *Data() const { return data_; }
  qsizetype Size() const { return size_; }

 private:
  char *data_ = nullptr;
  size_t mapped_ = 0;
  qsizetype size_ = 0;
};

class TRecordSource {
 public:
  virtual ~TRecordSource();

  // Raises EImportSourceError when the source cannot be opened; the source
  // then stays closed.
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual bool Active() const = 0;

  virtual int FieldCount() const = 0;
  virtual const TSourceField &Field(int index) const = 0;
  // The index of the field of that name (compared without case), or -1.
  int FindField(const QString &name) const;

  // True when a record is current afterwards.
  virtual bool First() = 0;
  virtual bool Next() = 0;
  virtual bool Eof() const = 0;
  virtual qint64 RecordCount() const = 0;

  // Raises EImportSourceError when what the source was opened on has
  // changed since (a file shortened or rewritten by another program), so
  // that a run never reads a mix of old and new content. The sources read
  // on from what they took at opening.
  virtual void CheckUnchanged() const {}

  // The current record's value of the field: QString for text, qint64 for
  // integers, double for floats, QDate/QTime/QDateTime, bool; an invalid
  // QVariant for an empty value that is no text (a blank date, a NULL).
  virtual QVariant Value(int field) const = 0;
  // The value as text into text, whose buffer is reused where the source
  // can: a caller that reads a whole file as text keeps one string.
  virtual void ReadText(int field, QString &text) const;

  // The value as the preview shows it and as a condition compares it:
  // numbers and dates in the locale's form.
  QString DisplayText(int field, const QLocale &locale = QLocale()) const;
  static QString DisplayText(const QVariant &value, TFieldType type, const QLocale &locale);
};

// A table model over a source for previews: the records are read in batches
// as the view asks for them (fetchMore), so a large file shows at once.
// The model does not own the source; reset it when the source reopens.
class TRecordSourceModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TRecordSourceModel(QObject *parent = nullptr);

  void SetSource(TRecordSource *source, int batchSize = 200);
  TRecordSource *Source() const { return source_; }

  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  bool canFetchMore(const QModelIndex &parent) const override;
  void fetchMore(const QModelIndex &parent) override;

 private:
  TRecordSource *source_ = nullptr;
  int batchSize_ = 200;
  bool atEnd_ = true;
  QVector<QStringList> rows_;
};
