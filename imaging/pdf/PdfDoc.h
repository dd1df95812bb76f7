#pragma once
// The PDF file being built: object numbering, cross-reference table, catalog,
// page tree, document information, fonts and images, and the one-pass writer.
#include "imaging/pdf/PdfTypes.h"

#include <QHash>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class TPdfCanvas;
class TPdfDestination;
class TPdfOutlineRoot;
class TPdfFontFactory;

enum TPdfPageLayout { plSinglePage, plOneColumn, plTwoColumnLeft, plTwoColumnRight };
enum TPdfPageMode { pmUseNone, pmUseOutlines, pmUseThumbs, pmFullScreen };
enum TPdfViewerPreference {
  vpHideToolbar = 1,
  vpHideMenubar = 2,
  vpHideWindowUI = 4,
  vpFitWindow = 8,
  vpCenterWindow = 16
};
using TPdfViewerPreferences = int;  // a set of TPdfViewerPreference bits
enum TPdfCompressionMethod { cmNone, cmFlateDecode };
enum TPdfAnnotationSubType { asTextNotes, asLink };

// A logical font as the drawing side describes it (the fields of a Windows
// LOGFONTW that the writer reads).
struct TPdfLogFont {
  qint32 lfHeight = 0;
  qint32 lfWidth = 0;
  qint32 lfEscapement = 0;
  qint32 lfOrientation = 0;
  qint32 lfWeight = 400;
  quint8 lfItalic = 0;
  quint8 lfUnderline = 0;
  quint8 lfStrikeOut = 0;
  quint8 lfCharSet = 0;
  QString lfFaceName;
};

class TPdfXrefEntry {
 public:
  explicit TPdfXrefEntry(TPdfObject *AValue);
  QString EntryType;  // "n" object, "f" free
  qint32 ByteOffset = -1;
  qint32 GenerationNumber = 0;
  // Already in the file (TPdfDoc::WriteObject); the save skips it.
  bool Written = false;
  TPdfObject *Value() const { return FValue.get(); }
  // The 20-byte line of the cross-reference section.
  QByteArray AsString() const;

 private:
  std::unique_ptr<TPdfObject> FValue;
};

class TPdfXref : public TPdfObjectMgr {
 public:
  TPdfXref();
  // Numbers the object and takes it; refuses an indirect or virtual one.
  void AddObject(TPdfObject *AObject) override;
  TPdfObject *GetObject(int ObjectID) const override;
  TPdfXrefEntry *Items(int Index) const { return FArray.at(Index).get(); }
  int ItemCount() const { return int(FArray.size()); }

 private:
  std::vector<std::unique_ptr<TPdfXrefEntry>> FArray;
};

class TPdfHeader {
 public:
  QStringList Comments;
  void WriteToStream(QIODevice &AStream, const QString &AVersion) const;
};

class TPdfTrailer {
 public:
  explicit TPdfTrailer(TPdfObjectMgr *AObjectMgr);
  TPdfDictionary *Attributes() const { return FAttributes.get(); }
  qint32 XrefAddress = 0;
  void WriteToStream(QIODevice &AStream) const;

 private:
  std::unique_ptr<TPdfDictionary> FAttributes;
};

// Objects the document keeps in its object list.
class TPdfOwnedObject {
 public:
  virtual ~TPdfOwnedObject() = default;
};

class TPdfDictionaryWrapper : public TPdfOwnedObject {
 public:
  TPdfDictionary *Data() const { return FData; }
  virtual void SetData(TPdfDictionary *AData) { FData = AData; }
  bool HasData() const { return FData != nullptr; }

 protected:
  TPdfDictionary *FData = nullptr;
};

class TPdfInfo : public TPdfDictionaryWrapper {
 public:
  QString Author() const { return TextValue(QStringLiteral("Author")); }
  void SetAuthor(const QString &Value) { SetTextValue(QStringLiteral("Author"), Value); }
  QString Creator() const { return TextValue(QStringLiteral("Creator")); }
  void SetCreator(const QString &Value) { SetTextValue(QStringLiteral("Creator"), Value); }
  QString Keywords() const { return TextValue(QStringLiteral("Keywords")); }
  void SetKeywords(const QString &Value) { SetTextValue(QStringLiteral("Keywords"), Value); }
  QString Subject() const { return TextValue(QStringLiteral("Subject")); }
  void SetSubject(const QString &Value) { SetTextValue(QStringLiteral("Subject"), Value); }
  QString Title() const { return TextValue(QStringLiteral("Title")); }
  void SetTitle(const QString &Value) { SetTextValue(QStringLiteral("Title"), Value); }
  // An invalid date-time when missing or unreadable.
  QDateTime CreationDate() const { return DateValue(QStringLiteral("CreationDate")); }
  void SetCreationDate(const QDateTime &Value) {
    SetDateValue(QStringLiteral("CreationDate"), Value);
  }
  QDateTime ModDate() const { return DateValue(QStringLiteral("ModDate")); }
  void SetModDate(const QDateTime &Value) { SetDateValue(QStringLiteral("ModDate"), Value); }

 private:
  QString TextValue(const QString &AKey) const;
  void SetTextValue(const QString &AKey, const QString &Value);
  QDateTime DateValue(const QString &AKey) const;
  void SetDateValue(const QString &AKey, const QDateTime &Value);
};

class TPdfCatalog : public TPdfDictionaryWrapper {
 public:
  TPdfDestination *OpenAction() const { return FOpenAction; }
  void SetOpenAction(TPdfDestination *Value) { FOpenAction = Value; }
  TPdfPageLayout PageLayout() const;
  void SetPageLayout(TPdfPageLayout Value);
  TPdfPageMode PageMode() const;
  void SetPageMode(TPdfPageMode Value);
  TPdfPageMode NonFullScreenPageMode() const;
  void SetNonFullScreenPageMode(TPdfPageMode Value);
  TPdfViewerPreferences ViewerPreference() const;
  void SetViewerPreference(TPdfViewerPreferences Value);
  TPdfDictionary *Pages() const;
  void SetPages(TPdfDictionary *Value);
  // Writes "OpenAction" from the destination, or removes it.
  void SaveOpenAction();

 private:
  TPdfDestination *FOpenAction = nullptr;
};

class TPdfFont : public TPdfDictionaryWrapper {
 public:
  TPdfFont(TPdfXref *AXref, const QString &AName);
  const QString &Name() const { return FName; }
  // The width of the byte at the 1-based position, in thousandths of the
  // font size.
  virtual int GetCharWidth(const QByteArray &AText, int APos) const;

 protected:
  TPdfXref *FXref;

 private:
  QString FName;
};

// How the document makes its fonts, so that it does not depend on the font
// classes themselves.
class TPdfFontFactory {
 public:
  virtual ~TPdfFontFactory() = default;
  // The standard font registered under the name (case ignored), or none.
  virtual TPdfFont *CreateStandardFont(TPdfXref *AXref, const QString &AName) = 0;
  virtual TPdfFont *CreateTrueTypeFont(TPdfXref *AXref, const QString &AName, bool AEmbed) = 0;
  virtual TPdfFont *CreateTrueTypeFontIndirect(TPdfXref *AXref, const QString &AName,
                                               TPdfLogFont &ALogFont, bool AEmbed) = 0;
};

// The factory of the standard and TrueType font classes.
TPdfFontFactory &DefaultPdfFontFactory();

class TPdfDoc {
 public:
  TPdfDoc();
  ~TPdfDoc();
  TPdfDoc(const TPdfDoc &) = delete;
  TPdfDoc &operator=(const TPdfDoc &) = delete;

  void NewDoc();
  void FreeDoc();
  void AddPage();
  TPdfDictionary *AddForm();
  void UseForm(TPdfDictionary *APage);
  void AddPage2(TPdfDictionary *) {}
  void RemovePage(TPdfDictionary *) {}
  void AddFont(TPdfLogFont &lf);
  TPdfFont *GetFont(const QString &FontName);
  // Registers an image under a name; the document owns it from then on (on
  // an error the caller keeps it).
  void AddXObject(const QString &AName, TPdfXObject *AXObject);
  void RegisterXObject(TPdfObject *AObject, const QString &AName);
  TPdfXObject *GetXObject(const QString &AName) const;
  // On a begun stream (BeginStream) only what WriteObject has not written
  // yet follows, then the cross-reference table and the trailer.
  void SaveToStream(QIODevice &AStream);
  // Written whole or not at all (temporary file, then rename).
  void SaveToFile(const QString &FileName);
  // Begins the file on the stream at once (the stream stays the caller's and
  // must outlive the document's saving): from then on WriteObject sends a
  // finished object out and frees its data, so a long document does not hold
  // every page's pictures until it is saved. SaveToStream on the same stream
  // completes the file.
  void BeginStream(QIODevice &AStream);
  bool Streaming() const { return FStream != nullptr; }
  // Writes a finished indirect object now and empties its stream data;
  // references to it stay valid. Nothing may change it afterwards.
  void WriteObject(TPdfObject *AObject);
  void SetVirtualMode();
  TPdfDictionary *CreateAnnotation(TPdfAnnotationSubType AType, const TPdfRect &ARect);
  TPdfDestination *CreateDestination();
  TPdfDictionary *CreatePages(TPdfDictionary *AParent);

  QString Filename;
  TPdfCatalog *Root() const;
  TPdfCanvas *Canvas() const;
  TPdfInfo *Info();
  TPdfXref *Xref() const { return FXref.get(); }
  bool HasDoc() const { return FHasDoc; }
  TPdfOutlineRoot *OutlineRoot() const;
  QStringList &Comments() { return FHeader->Comments; }
  int PageCount() const;
  // The pages node that receives new pages, none without a document.
  TPdfDictionary *CurrentPages() const { return FCurrentPages; }

  quint16 DefaultPageWidth = 595;
  quint16 DefaultPageHeight = 842;
  TPdfCompressionMethod CompressionMethod = cmNone;
  bool UseOutlines = false;
  bool PDFA = false;

  void SetFontFactory(TPdfFontFactory *AFactory) { FFontFactory = AFactory; }
  // Adds an owned wrapper (destinations, outline entries) to the object list.
  void AddOwnedObject(TPdfOwnedObject *AObject);

 private:
  void CreateInfo();
  void WriteHeader(QIODevice &AStream);
  void LoadColorProfile();
  void CreateOutputIntent();
  void WriteMetadata();
  void CheckPdfAFonts() const;
  void AppendKid(TPdfDictionary *AParent, TPdfDictionary *AKid);
  TPdfFont *CreateFontByName(const QString &FontName);
  void AddFontToList(TPdfFont *AFont);
  TPdfFont *FindFont(const QString &FontName) const;

  TPdfCatalog *FRoot = nullptr;
  TPdfDictionary *FCurrentPages = nullptr;
  std::unique_ptr<TPdfCanvas> FCanvas;
  std::unique_ptr<TPdfHeader> FHeader;
  std::unique_ptr<TPdfTrailer> FTrailer;
  std::unique_ptr<TPdfXref> FXref;
  TPdfInfo *FInfo = nullptr;
  bool FHasDoc = false;
  std::vector<std::unique_ptr<TPdfFont>> FFontList;
  std::vector<std::unique_ptr<TPdfOwnedObject>> FObjectList;
  TPdfOutlineRoot *FOutlineRoot = nullptr;
  std::unique_ptr<TPdfArray> FXObjectList;
  // The first image of each name in FXObjectList, found without walking the
  // list: a document of many pages names an image on every page.
  QHash<QString, TPdfXObject *> FXObjectNames;
  TPdfStream *FColorProfile = nullptr;
  TPdfFontFactory *FFontFactory;
  QIODevice *FStream = nullptr;
  // Forms are never part of the page tree, and a PDF/A info dictionary is
  // never registered: the document keeps them itself.
  std::vector<std::unique_ptr<TPdfDictionary>> FForms;
  std::unique_ptr<TPdfDictionary> FInfoData;
};

// Replaces every "Courier New" by "Courier" and every "Arial" by "Helvetica",
// ignoring case.
QString MapStandardFontName(const QString &AName);
