#pragma once
// A read-only table over a delimited text file (CSV, TXT).
//
// The file is read whole into memory of the table's own at opening (never
// mapped: another program may shorten or rewrite it meanwhile, which then
// shows as CheckUnchanged's error). A byte-order mark decides its encoding, else
// well-formed UTF-8 is UTF-8 (LibreOffice and most current programs write
// it), else the bytes are Windows-1252 (older exports). Records end at a line
// feed (a carriage return before it is dropped); a line feed inside a value
// enclosed in double quotes belongs to the value, as RFC 4180 has it. Line
// numbers (HeaderLine, FirstDataLine) count records.
//
// Opening splits the file into records and columns in one pass and keeps
// only their offsets; a value is decoded when it is asked for.
//
// A double quote opens a quoted part only at the start of a column, so a
// stray inch sign in a value neither swallows the delimiters after it nor
// joins the following lines into one record.
#include <QFile>
#include <QString>
#include <QStringDecoder>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

#include "jobs/import/RecordSource.h"

class TTextDataset : public TRecordSource {
 public:
  // Beyond these a file is refused with a clear message, so that a binary or
  // runaway file never makes the preview allocate without end.
  static constexpr qint64 kMaxFileSize = 512LL * 1024 * 1024;
  static constexpr qsizetype kMaxRecordLength = 1024 * 1024;

  QString Filename;
  int HeaderLine = 0;     // 1-based; 0: no header line
  int FirstDataLine = 1;  // 1-based
  std::function<void(int FieldNo, QString &FieldName)> OnGetFieldName;
  std::function<void(int FieldNo, QString &FieldDisplayLabel)> OnGetFieldDisplayLabel;
  // While Filtered, only the records that OnFilterRecord accepts are read
  // and counted; the event sees the candidate as the current record. An
  // exception from the event goes to the application's exception handler
  // and ends the reading (First or Next answer false, the table is at its
  // end).
  bool Filtered = false;
  std::function<void(TTextDataset &DataSet, bool &Accept)> OnFilterRecord;

  ~TTextDataset() override;

  void Open() override;
  void Close() override;
  bool Active() const override { return active_; }

  int FieldCount() const override { return int(fields_.size()); }
  const TSourceField &Field(int index) const override { return fields_.at(index); }
  // The display label of each field (the name unless the event changes it).
  QString DisplayLabel(int index) const { return labels_.value(index); }

  bool First() override;
  bool Next() override;
  bool Eof() const override { return current_ >= RecordTotal(); }
  qint64 RecordCount() const override { return active_ ? count_ : 0; }
  void CheckUnchanged() const override;

  // "Spalte %d" (or the interface language's word), then OnGetFieldName.
  virtual void GetFieldName(int FieldNo, QString &FieldName);
  virtual void GetFieldDisplayLabel(int FieldNo, QString &FieldDisplayLabel);

  // The decoded text of a file's bytes by the rule above.
  static QString DecodeText(const QByteArray &bytes);
  static QString DecodeText(const char *data, qsizetype size);

  struct TSpan {
    qsizetype Start = 0;
    qsizetype Length = 0;
  };
  // A record's place in the file (files stay far below 4 GB), left unset by
  // its default constructor as the split's arrays are.
  struct TRecordSpan {
    quint32 Start;
    quint32 Length;
  };
  // Allocates without filling: the split's arrays are sized ahead of the
  // entries it writes, and filling them first would be one more pass over
  // megabytes of memory.
  template <typename T>
  struct TUninitAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
      using other = TUninitAllocator<U>;
    };
    TUninitAllocator() = default;
    template <typename U>
    TUninitAllocator(const TUninitAllocator<U> &) {}
    template <typename U, typename... Args>
    void construct(U *p, Args &&...args) {
      if constexpr (sizeof...(Args) == 0)
        ::new (static_cast<void *>(p)) U;
      else
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
  };
  template <typename T>
  using TMarks = std::vector<T, TUninitAllocator<T>>;
  // The records of a file and the starts of their columns (see below).
  struct TSplit {
    TMarks<TRecordSpan> Records;
    TMarks<quint32> Columns;
    TMarks<quint32> RecordColumns;
  };

 protected:
  virtual void DefineFields() = 0;
  QString RecordText(qsizetype record) const;
  // The file's text from start (in bytes or, for UTF-16 files, characters)
  // into out, reusing its buffer.
  void Piece(qsizetype start, qsizetype length, QString &out) const;
  // The column of the current record at the delimiter the split respects
  // (its start from the beginning of the text);
  // false when the record has no such column.
  // Inline: it runs once per value read.
  bool CurrentToken(int column, TSpan &token) const {
    if (current_ < 0 || current_ >= RecordTotal() || column < 0) return false;
    const qsizetype mark = qsizetype(recordMarks_[size_t(current_)]) + column;
    if (mark + 1 >= qsizetype(recordMarks_[size_t(current_) + 1])) return false;
    token.Start = columnMarks_[size_t(mark)];
    token.Length = qsizetype(columnMarks_[size_t(mark) + 1]) - 1 - token.Start;
    return true;
  }
  // The first record from `from` on that the filter accepts (the end of
  // the records when none does or the event failed); current_ moves there.
  qsizetype Seek(qsizetype from);
  bool FilterActive() const { return Filtered && OnFilterRecord; }
  qsizetype RecordTotal() const { return qsizetype(records_.size()); }

  QVector<TSourceField> fields_;
  QStringList labels_;
  QFile file_;
  TFileBytes copy_;  // the file's bytes as read at opening
  TFileStamp stamp_;
  const char *bytes_ = nullptr;
  qsizetype bytesSize_ = 0;
  bool byteMode_ = true;  // split on bytes; else on text_, decoded whole
  bool utf8_ = true;
  // Values of UTF-8 files; stateless, so it serves a const reader.
  mutable QStringDecoder utf8Decoder_{
      QStringConverter::Utf8,
      QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom};
  QString text_;
  TMarks<TRecordSpan> records_;
  // Column starts of all records (each record's run ends with one entry
  // past its last column), and where each record's run begins (one more
  // entry than records).
  TMarks<quint32> columnMarks_;
  TMarks<quint32> recordMarks_;
  qsizetype firstRecord_ = 0;
  qsizetype count_ = 0;
  qsizetype current_ = 0;
  QChar quoteDelimiter_ = QChar(0);  // the delimiter the record split respects
  bool active_ = false;
};

class TDelimiterTable : public TTextDataset {
 public:
  static constexpr int kMaxHeaderColumns = 256;
  // Without a header line the first record names the columns; beyond this
  // a file is no table the import could assign.
  static constexpr int kMaxColumns = 4096;
  static constexpr int kFieldSize = 255;

  QChar Delimiter = QChar(0);
  QChar TrimChar = QChar(0);

  void Open() override;
  QVariant Value(int field) const override;
  void ReadText(int field, QString &text) const override;
  QString ValueText(int field) const;

  // Splits one record into its columns by the rule of the file comment;
  // a delimiter at the very end opens no further column, an empty record
  // has none.
  static QVector<QStringView> Tokens(QStringView record, QChar delimiter);
  // A column value without its enclosing TrimChar characters; for the double
  // quote an enclosed value also gets its doubled quotes back to single ones.
  static QString Unquote(QStringView token, QChar trimChar);

 protected:
  void DefineFields() override;
};
