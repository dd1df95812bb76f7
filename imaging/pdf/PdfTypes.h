#pragma once
// The in-memory model of PDF values and the exact syntax each value writes.
//
// Ownership: a container owns what it holds. Indirect objects belong to the
// cross-reference table of the document; whenever an indirect or virtual
// object is put into an array or dictionary, a fresh TPdfVirtualObject with
// the same number is stored instead, and the container owns that placeholder.
#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>
#include <vector>

// Base of every error the PDF writer raises; carries only the message.
class EPdfError : public std::runtime_error {
 public:
  explicit EPdfError(const QString &message);
  QString Message() const { return QString::fromUtf8(what()); }
};

// A bad argument or value.
class EPdfInvalidValue : public EPdfError {
 public:
  using EPdfError::EPdfError;
};

// A call in a wrong state.
class EPdfInvalidOperation : public EPdfError {
 public:
  using EPdfError::EPdfError;
};

// A text that is no number or date (ParsePdfDate).
class EPdfConvertError : public EPdfError {
 public:
  using EPdfError::EPdfError;
};

enum TPdfObjectType : quint8 { otDirectObject, otIndirectObject, otVirtualObject };

class TPdfObjectMgr;

class TPdfObject {
 public:
  TPdfObject() = default;
  virtual ~TPdfObject() = default;
  TPdfObject(const TPdfObject &) = delete;
  TPdfObject &operator=(const TPdfObject &) = delete;

  TPdfObjectType ObjectType() const { return FObjectType; }
  int ObjectNumber() const { return FObjectNumber; }
  int GenerationNumber() const { return FGenerationNumber; }
  // Sets the number; the object becomes indirect when Value > 0, direct otherwise.
  void SetObjectNumber(int Value);

  // A reference ("5 0 R") for an indirect or virtual object, else the body.
  void WriteToStream(QIODevice &AStream) const;
  // The indirect object definition: "n g obj" CR LF body CR LF "endobj" CR LF.
  void WriteValueToStream(QIODevice &AStream) const;
  // The value's own syntax; nothing in the base.
  virtual void WriteBodyToStream(QIODevice &AStream) const;

 protected:
  TPdfObjectType FObjectType = otDirectObject;
  int FObjectNumber = -1;
  int FGenerationNumber = 0;
};

// Stands for an indirect object inside containers.
class TPdfVirtualObject : public TPdfObject {
 public:
  static TPdfVirtualObject *CreateVirtual(int AObjectId);

 private:
  TPdfVirtualObject() = default;
};

class TPdfNull : public TPdfObject {
 public:
  void WriteBodyToStream(QIODevice &AStream) const override;
};

class TPdfBoolean : public TPdfObject {
 public:
  explicit TPdfBoolean(bool AValue = false) : Value(AValue) {}
  static TPdfBoolean *CreateBoolean(bool AValue) { return new TPdfBoolean(AValue); }
  void WriteBodyToStream(QIODevice &AStream) const override;
  bool Value;
};

class TPdfNumber : public TPdfObject {
 public:
  explicit TPdfNumber(qint32 AValue = 0) : Value(AValue) {}
  static TPdfNumber *CreateNumber(qint32 AValue) { return new TPdfNumber(AValue); }
  void WriteBodyToStream(QIODevice &AStream) const override;
  qint32 Value;
};

class TPdfReal : public TPdfObject {
 public:
  explicit TPdfReal(double AValue = 0) : Value(AValue) {}
  static TPdfReal *CreateReal(double AValue) { return new TPdfReal(AValue); }
  void WriteBodyToStream(QIODevice &AStream) const override;
  double Value;
};

// A byte string (IDs, output-condition texts).
class TPdfString : public TPdfObject {
 public:
  explicit TPdfString(const QString &AValue = QString()) : Value(AValue) {}
  static TPdfString *CreateString(const QString &AValue) { return new TPdfString(AValue); }
  void WriteBodyToStream(QIODevice &AStream) const override;
  QString Value;
};

// A text string meant for readers (info entries, outline titles). A text that
// Windows-1252 cannot hold is written as UTF-16BE.
class TPdfText : public TPdfObject {
 public:
  explicit TPdfText(const QString &AValue = QString()) : Value(AValue) {}
  static TPdfText *CreateText(const QString &AValue) { return new TPdfText(AValue); }
  void WriteBodyToStream(QIODevice &AStream) const override;
  QString Value;
};

// A name without its leading slash.
class TPdfName : public TPdfObject {
 public:
  explicit TPdfName(const QString &AValue = QString()) : Value(AValue) {}
  static TPdfName *CreateName(const QString &AValue) { return new TPdfName(AValue); }
  void WriteBodyToStream(QIODevice &AStream) const override;
  QString Value;
};

class TPdfDictionary;

class TPdfArray : public TPdfObject {
 public:
  explicit TPdfArray(TPdfObjectMgr *AObjectMgr = nullptr) : FObjectMgr(AObjectMgr) {}
  static TPdfArray *CreateArray(TPdfObjectMgr *AObjectMgr) { return new TPdfArray(AObjectMgr); }
  static TPdfArray *CreateNumArray(TPdfObjectMgr *AObjectMgr, const std::vector<qint32> &AArray);
  static TPdfArray *CreateRealArray(TPdfObjectMgr *AObjectMgr, const std::vector<double> &AArray);

  // Appends (AddItem) or puts first (InsertItem). A direct item becomes owned;
  // one already in this array is ignored. An indirect or virtual item is
  // stored as a new placeholder and stays with its owner.
  void AddItem(TPdfObject *AItem);
  void InsertItem(TPdfObject *AItem);
  // The item, a placeholder resolved through the object manager (none
  // without one).
  TPdfObject *GetItems(int Index) const;
  // The item as stored (placeholders unresolved).
  TPdfObject *RawItem(int Index) const { return FArray.at(Index).get(); }
  int ItemCount() const { return int(FArray.size()); }
  // The first item whose string value equals AName, or none.
  TPdfObject *FindName(const QString &AName) const;
  bool RemoveName(const QString &AName);
  TPdfObjectMgr *ObjectMgr() const { return FObjectMgr; }
  void SetObjectMgr(TPdfObjectMgr *Value) { FObjectMgr = Value; }

  void WriteBodyToStream(QIODevice &AStream) const override;

 private:
  std::unique_ptr<TPdfObject> Adopt(TPdfObject *AItem) const;
  bool Holds(const TPdfObject *AItem) const;
  std::vector<std::unique_ptr<TPdfObject>> FArray;
  TPdfObjectMgr *FObjectMgr;
};

class TPdfDictionaryElement {
 public:
  // Takes ownership of AKey and AValue; raises without a value.
  TPdfDictionaryElement(TPdfName *AKey, TPdfObject *AValue, bool AInternal = false);
  static TPdfDictionaryElement *CreateAsInternal(TPdfName *AKey, TPdfObject *AValue) {
    return new TPdfDictionaryElement(AKey, AValue, true);
  }
  const QString &KeyText() const { return FKey->Value; }
  TPdfName *Key() const { return FKey.get(); }
  TPdfObject *Value() const { return FValue.get(); }
  bool IsInternal() const { return FIsInternal; }
  TPdfObject *ReleaseValue() { return FValue.release(); }

 private:
  std::unique_ptr<TPdfName> FKey;
  std::unique_ptr<TPdfObject> FValue;
  bool FIsInternal;
};

class TPdfStream;
class TPdfText;

class TPdfDictionary : public TPdfObject {
 public:
  explicit TPdfDictionary(TPdfObjectMgr *AObjectMgr = nullptr) : FObjectMgr(AObjectMgr) {}
  static TPdfDictionary *CreateDictionary(TPdfObjectMgr *AObjectMgr) {
    return new TPdfDictionary(AObjectMgr);
  }

  // Removes any element with that key, then appends a new one (so re-setting
  // a key moves it to the end). A direct value becomes owned; an indirect or
  // virtual one is stored as a placeholder.
  void AddItem(const QString &AKey, TPdfObject *AValue);
  void AddNumberItem(const QString &AKey, qint32 AValue);
  void AddNameItem(const QString &AKey, const QString &AValue);
  // An element kept for the program's own lookups, never written.
  void AddInternalItem(const QString &AKey, TPdfObject *AValue);
  void RemoveItem(const QString &AKey);
  // The value of the first element with that key (exact comparison), a
  // placeholder resolved through the object manager, or none.
  TPdfObject *ValueByName(const QString &AKey) const;
  TPdfBoolean *PdfBooleanByName(const QString &AKey) const;
  TPdfNumber *PdfNumberByName(const QString &AKey) const;
  TPdfText *PdfTextByName(const QString &AKey) const;
  TPdfReal *PdfRealByName(const QString &AKey) const;
  TPdfString *PdfStringByName(const QString &AKey) const;
  TPdfName *PdfNameByName(const QString &AKey) const;
  TPdfDictionary *PdfDictionaryByName(const QString &AKey) const;
  TPdfArray *PdfArrayByName(const QString &AKey) const;
  TPdfDictionaryElement *GetItems(int Index) const { return FArray.at(Index).get(); }
  int ItemCount() const { return int(FArray.size()); }
  TPdfObjectMgr *ObjectMgr() const { return FObjectMgr; }
  void SetObjectMgr(TPdfObjectMgr *Value) { FObjectMgr = Value; }

  void WriteBodyToStream(QIODevice &AStream) const override;

 private:
  void AddElement(const QString &AKey, TPdfObject *AValue, bool AInternal);
  std::vector<std::unique_ptr<TPdfDictionaryElement>> FArray;
  TPdfObjectMgr *FObjectMgr;
};

class TPdfStream : public TPdfObject {
 public:
  explicit TPdfStream(TPdfObjectMgr *AObjectMgr = nullptr);
  static TPdfStream *CreateStream(TPdfObjectMgr *AObjectMgr) { return new TPdfStream(AObjectMgr); }

  TPdfDictionary *Attributes() const { return FAttributes.get(); }
  // The unencoded (or already encoded) data.
  QByteArray &Stream() { return FStream; }
  const QByteArray &Stream() const { return FStream; }
  bool FlateDecode = false;

  void WriteBodyToStream(QIODevice &AStream) const override;

 private:
  std::unique_ptr<TPdfDictionary> FAttributes;
  QByteArray FStream;
  // The writer put "FlateDecode" in front of the filters itself, so a later
  // write compresses again instead of copying raw data under that filter.
  mutable bool FWriterAddedFlate = false;
};

class TPdfXObject : public TPdfStream {
 public:
  using TPdfStream::TPdfStream;
};

// Bytes written as they are, with no delimiters.
class TPdfBinary : public TPdfObject {
 public:
  QByteArray &Stream() { return FStream; }
  const QByteArray &Stream() const { return FStream; }
  void WriteBodyToStream(QIODevice &AStream) const override;

 private:
  QByteArray FStream;
};

class TPdfObjectMgr {
 public:
  virtual ~TPdfObjectMgr() = default;
  virtual void AddObject(TPdfObject *AObject) = 0;
  virtual TPdfObject *GetObject(int ObjectID) const = 0;
};

struct TPDF_STR_TBL {
  const char *KEY;
  const char *VAL;
};
struct TPDF_INT_TBL {
  const char *KEY;
  qint32 VAL;
};

struct TPdfRect {
  float Left = 0, Top = 0, Right = 0, Bottom = 0;
};
enum TPdfAlignment { paLeftJustify, paRightJustify, paCenter };

void SetNameTable(TPdfDictionary *ADictionary, const std::vector<TPDF_STR_TBL> &ATable);
void SetNumberTable(TPdfDictionary *ADictionary, const std::vector<TPDF_INT_TBL> &ATable);

// Every piece of PDF syntax reaches a stream through these: the text in
// Windows-1252.
void WriteAnsiText(const QString &Text, QIODevice &AStream);
void WriteAnsiText(const QString &Text, QByteArray &AStream);
QString EscapeLiteral(const QString &Text);
QString EscapeName(const QString &Text);
QString CharsToHex(const QString &Text);
QString TextToUtf16Hex(const QString &Text);
QString LanguagePrefix();
bool HasSurrogates(const QString &Text);
QString FormatNumber2(double Value);
QString FormatNumber3(double Value);
QString FormatFixed2(double Value);
// "D:YYYYMMDDHHmmSS" and the value's own offset from UTC, such as +01'00'.
QString FormatPdfDate(const QDateTime &Value);
// "YYYY-MM-DDTHH:mm:SS" and the offset, such as +01:00 (XMP metadata).
QString FormatXmpDate(const QDateTime &Value);
// Reads the fields back; raises EPdfConvertError on a short, non-digit or
// impossible text.
QDateTime ParsePdfDate(const QString &Text);
QString DictionaryType(const TPdfDictionary *ADictionary);
