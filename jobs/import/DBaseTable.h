#pragma once
// A read-only table over a dBase file (.dbf): dBase III, IV and V, FoxBase,
// FoxPro and Visual FoxPro. dBase 7 files (other field descriptors) are
// refused with a clear message.
//
// The file is read whole into memory of the table's own at opening (others
// may go on writing it; a change shows as CheckUnchanged's error, never in
// what is read). Everything taken from the header is checked against the file
// before use: the field descriptors end at the 0x0D terminator inside the
// header, every field lies inside the record, and the records counted are
// those the file really holds.
//
// Texts are decoded in the code page that the language-driver byte names;
// a byte of 0 means the OEM code page 850, except that a file whose texts
// are well-formed UTF-8 with at least one non-ASCII character is UTF-8
// (LibreOffice writes such files with the byte 0).
#include <QFile>
#include <QString>
#include <QVector>

#include <array>
#include <cstdint>

#include "jobs/import/RecordSource.h"

// The 32-byte file header; multi-byte values little-endian.
// Do not change: the layout is the file's.
struct TDBFHeader {
  std::uint8_t Version;
  std::uint8_t LastUpdate[3];
  std::uint8_t Recordcount[4];
  std::uint8_t HeaderSize[2];
  std::uint8_t RecordSize[2];
  std::uint8_t Reserved[2];
  std::uint8_t Transaction;
  std::uint8_t Encryption;
  std::uint8_t MultiUser[12];
  std::uint8_t ProdIndex;
  std::uint8_t LangDriver;
  std::uint8_t Reserved2[2];
};
static_assert(sizeof(TDBFHeader) == 32);

// One 32-byte field descriptor. FieldAdress is not read from the file: the
// table keeps the field's computed offset in the record there.
struct TDBFField {
  char FieldName[11];
  char FieldType;
  std::uint32_t FieldAdress;
  std::uint8_t FieldLength;
  std::uint8_t Decimal;
  std::uint8_t Flags;  // Visual FoxPro: 0x01 a system column (hidden)
};

// Single-byte code pages as tables; others through iconv.
class TDbfCodePage {
 public:
  // The code page of a language-driver byte ("CP850", "CP1252", ...).
  static const char *NameForDriver(std::uint8_t driver);
  explicit TDbfCodePage(const char *name = "CP850");
  QString Decode(const char *data, qsizetype size) const;
  bool IsUtf8() const { return utf8_; }
  const QString &Name() const { return name_; }

 private:
  QString name_;
  bool utf8_ = false;
  bool table_ = false;
  std::array<char16_t, 256> map_{};
};

class TDBaseDataset : public TRecordSource {
 public:
  // Beyond this a file is refused with a clear message.
  static constexpr qint64 kMaxFileSize = 2047LL * 1024 * 1024;

  QString Filename;

  ~TDBaseDataset() override;

  void Open() override;
  void Close() override;
  bool Active() const override { return active_; }

  int FieldCount() const override { return int(fields_.size()); }
  const TSourceField &Field(int index) const override { return fields_.at(index); }

  bool First() override;
  bool Next() override;
  // The previous record that is not deleted; before the first one the table
  // stands at its beginning (Bof) and Next gives the first record.
  bool Prior();
  bool Eof() const override { return current_ >= available_; }
  bool Bof() const { return current_ < 0; }
  // The header's count, deleted records included, but never more than the
  // file holds.
  qint64 RecordCount() const override { return active_ ? available_ : 0; }
  void CheckUnchanged() const override;

  QVariant Value(int field) const override;

  const TDBFHeader &Header() const { return header_; }
  const TDbfCodePage &CodePage() const { return codePage_; }

 private:
  bool Deleted(qint64 record) const;
  const uchar *RecordData(qint64 record) const;

  TDBFHeader header_{};
  QVector<TDBFField> descriptors_;  // the visible fields, in file order
  QVector<TSourceField> fields_;
  TDbfCodePage codePage_;
  QFile file_;
  TFileBytes copy_;  // the file's bytes as read at opening
  TFileStamp stamp_;
  const uchar *data_ = nullptr;
  qint64 size_ = 0;
  qint64 headerSize_ = 0;
  qint64 recordSize_ = 0;
  qint64 available_ = 0;
  qint64 current_ = 0;
  bool visualFoxPro_ = false;
  bool active_ = false;
};

class TDBaseTable : public TDBaseDataset {};
