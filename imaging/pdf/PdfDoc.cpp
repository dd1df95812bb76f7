/*
 * Builds a PDF document in memory as a cross-reference table of numbered objects and writes it out
 * as a file. NewDoc creates the catalog, an optional outline root, the info dictionary, the PDF/A
 * colour profile and output intent when PDFA is set, and the root page tree. AddPage and AddForm
 * then create content streams and point the shared canvas at them. Fonts and images are registered
 * by name so pages can refer to them through their resources. SaveToStream writes the header
 * (unless BeginStream already did), every object not yet written with its byte offset recorded,
 * then the xref table and trailer. BeginStream and WriteObject let objects go out early and drop
 * their stream bytes, and most accessors throw until NewDoc has succeeded.
 */
#include "imaging/pdf/PdfDoc.h"

#include "foundation/FileErrors.h"
#include "imaging/pdf/PdfCanvas.h"
#include "imaging/pdf/PdfOutlines.h"
#include "imaging/pdf/SrgbProfile.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QUuid>

namespace {

const QString kProducer = QStringLiteral("Velmora Pdf Engine");
const QString kOutputCondition = QStringLiteral("sRGB IEC61966-2.1");

}  // namespace

// ---------------------------------------------------------------- xref

TPdfXrefEntry::TPdfXrefEntry(TPdfObject *AValue) : FValue(AValue) {
  // An entry with no object is marked free ("f"); one holding an object is marked in use ("n").
  EntryType = AValue ? QStringLiteral("n") : QStringLiteral("f");
}

// Formats the fixed 20-byte xref line: a 10-digit offset, a 5-digit generation, the type and CRLF;
// a negative offset prints as zero. Offset 1234 with generation 0 gives "0000001234 00000 n"
// followed by CRLF.
QByteArray TPdfXrefEntry::AsString() const {
  return QStringLiteral("%1 %2 %3\r\n")
      .arg(ByteOffset < 0 ? 0 : ByteOffset, 10, 10, QLatin1Char('0'))
      .arg(GenerationNumber, 5, 10, QLatin1Char('0'))
      .arg(EntryType)
      .toLatin1();
}

// Slot 0 is the head of the free list with generation 65535, so the first object added gets number
// 1.
TPdfXref::TPdfXref() {
  auto entry = std::make_unique<TPdfXrefEntry>(nullptr);
  entry->GenerationNumber = 65535;
  FArray.push_back(std::move(entry));
}

// Only direct objects are accepted; each gets the index of its new entry as its object number, so
// numbers follow the order of adding.
void TPdfXref::AddObject(TPdfObject *AObject) {
  if (!AObject || AObject->ObjectType() != otDirectObject)
    throw EPdfInvalidOperation(QStringLiteral("AddObject --wrong object type."));
  auto entry = std::make_unique<TPdfXrefEntry>(AObject);
  entry->GenerationNumber = AObject->GenerationNumber();
  FArray.push_back(std::move(entry));
  AObject->SetObjectNumber(int(FArray.size()) - 1);
}

// Out-of-range IDs give null instead of throwing; ID 0 also gives null because the free entry
// holds no object.
TPdfObject *TPdfXref::GetObject(int ObjectID) const {
  if (ObjectID < 0 || ObjectID >= int(FArray.size())) return nullptr;
  return FArray[ObjectID]->Value();
}

// ---------------------------------------------------------------- header, trailer

void TPdfHeader::WriteToStream(QIODevice &AStream, const QString &AVersion) const {
  WriteAnsiText(QStringLiteral("%PDF-") + AVersion + QStringLiteral("\r\n"), AStream);
  // A comment line of non-ASCII bytes follows the version line so that transfer tools treat the
  // file as binary.
  AStream.write("%\xE2\xE3\xCF\xD3\r\n");
  for (const QString &line : Comments) WriteAnsiText(QLatin1Char('%') + line + "\r\n", AStream);
}

// Size starts at 0 and is filled in at save time; ID holds the same freshly generated UUID, lower
// case without braces, in both of its slots.
TPdfTrailer::TPdfTrailer(TPdfObjectMgr *AObjectMgr)
    : FAttributes(std::make_unique<TPdfDictionary>(AObjectMgr)) {
  FAttributes->AddNumberItem(QStringLiteral("Size"), 0);
  const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
  auto *ids = new TPdfArray(AObjectMgr);
  ids->AddItem(new TPdfString(id));
  ids->AddItem(new TPdfString(id));
  FAttributes->AddItem(QStringLiteral("ID"), ids);
}

// XrefAddress must already be set; SaveToStream sets it just before calling this.
void TPdfTrailer::WriteToStream(QIODevice &AStream) const {
  AStream.write("trailer\r\n");
  FAttributes->WriteToStream(AStream);
  WriteAnsiText(QStringLiteral("\r\nstartxref\r\n%1\r\n%%EOF\r\n").arg(XrefAddress), AStream);
}

// ---------------------------------------------------------------- info

QString TPdfInfo::TextValue(const QString &AKey) const {
  // A missing data dictionary or a missing key both read as an empty string.
  const TPdfText *text = FData ? FData->PdfTextByName(AKey) : nullptr;
  return text ? text->Value : QString();
}

void TPdfInfo::SetTextValue(const QString &AKey, const QString &Value) {
  // Requires FData to be set; there is no null check here, unlike in TextValue.
  FData->AddItem(AKey, new TPdfText(Value));
}

QDateTime TPdfInfo::DateValue(const QString &AKey) const {
  const TPdfText *text = FData ? FData->PdfTextByName(AKey) : nullptr;
  if (!text) return QDateTime();
  // A date that fails to parse reads as an invalid QDateTime instead of letting EPdfConvertError
  // escape.
  try {
    return ParsePdfDate(text->Value);
  } catch (const EPdfConvertError &) {
    return QDateTime();
  }
}

void TPdfInfo::SetDateValue(const QString &AKey, const QDateTime &Value) {
  FData->AddItem(AKey, new TPdfText(FormatPdfDate(Value)));
}

// ---------------------------------------------------------------- catalog

namespace {

// The index of a name is cast straight to the matching enum, so the order of each array must match
// the order of its enum.
const char *const kPageLayoutNames[] = {"SinglePage", "OneColumn", "TwoColumnLeft",
                                        "TwoColumnRight"};
const char *const kPageModeNames[] = {"UseNone", "UseOutlines", "UseThumbs", "FullScreen"};
const char *const kViewerPreferenceNames[] = {"HideToolbar", "HideMenubar", "HideWindowUI",
                                              "FitWindow", "CenterWindow"};

// Returns the index of the matching name, or 0 when the name is absent or unknown, so a missing
// entry reads as the first value of the enum.
template <size_t N>
int IndexOfName(const char *const (&names)[N], const TPdfName *name) {
  if (!name) return 0;
  for (size_t i = 0; i < N; ++i)
    if (name->Value == QLatin1String(names[i])) return int(i);
  return 0;
}

// Changes an existing name object in place so the dictionary never holds two entries for the key.
void SetNameInPlace(TPdfDictionary *dict, const QString &key, const QString &value) {
  if (TPdfName *name = dict->PdfNameByName(key))
    name->Value = value;
  else
    dict->AddNameItem(key, value);
}

}  // namespace

TPdfPageLayout TPdfCatalog::PageLayout() const {
  return TPdfPageLayout(IndexOfName(kPageLayoutNames, FData->PdfNameByName("PageLayout")));
}

void TPdfCatalog::SetPageLayout(TPdfPageLayout Value) {
  // Value indexes the array without a range check, so it must be one of the enum's values.
  SetNameInPlace(FData, QStringLiteral("PageLayout"), QLatin1String(kPageLayoutNames[Value]));
}

TPdfPageMode TPdfCatalog::PageMode() const {
  return TPdfPageMode(IndexOfName(kPageModeNames, FData->PdfNameByName("PageMode")));
}

void TPdfCatalog::SetPageMode(TPdfPageMode Value) {
  SetNameInPlace(FData, QStringLiteral("PageMode"), QLatin1String(kPageModeNames[Value]));
}

// Without a ViewerPreferences dictionary the mode reads as pmUseNone.
TPdfPageMode TPdfCatalog::NonFullScreenPageMode() const {
  const TPdfDictionary *prefs = FData->PdfDictionaryByName(QStringLiteral("ViewerPreferences"));
  if (!prefs) return pmUseNone;
  return TPdfPageMode(IndexOfName(kPageModeNames, prefs->PdfNameByName("NonFullScreenPageMode")));
}

void TPdfCatalog::SetNonFullScreenPageMode(TPdfPageMode Value) {
  TPdfDictionary *prefs = FData->PdfDictionaryByName(QStringLiteral("ViewerPreferences"));
  if (!prefs) {
    prefs = new TPdfDictionary(FData->ObjectMgr());
    FData->AddItem(QStringLiteral("ViewerPreferences"), prefs);
  }
  // Only UseOutlines and UseThumbs are stored; any other mode removes the key, which then reads
  // back as index 0.
  if (Value == pmUseOutlines || Value == pmUseThumbs)
    SetNameInPlace(prefs, QStringLiteral("NonFullScreenPageMode"),
                   QLatin1String(kPageModeNames[Value]));
  else
    prefs->RemoveItem(QStringLiteral("NonFullScreenPageMode"));
}

// Builds a bit set with bit i set when the i-th name is present and true; HideMenubar and
// FitWindow both true give 2 + 8 = 10.
TPdfViewerPreferences TPdfCatalog::ViewerPreference() const {
  const TPdfDictionary *prefs = FData->PdfDictionaryByName(QStringLiteral("ViewerPreferences"));
  TPdfViewerPreferences result = 0;
  if (!prefs) return result;
  for (int i = 0; i < 5; ++i) {
    const TPdfBoolean *flag = prefs->PdfBooleanByName(QLatin1String(kViewerPreferenceNames[i]));
    if (flag && flag->Value) result |= 1 << i;
  }
  return result;
}

// When no dictionary exists and Value is 0, nothing is created; otherwise each set bit writes a
// true entry and each clear bit removes its entry, so 5 leaves only HideToolbar and HideWindowUI.
void TPdfCatalog::SetViewerPreference(TPdfViewerPreferences Value) {
  TPdfDictionary *prefs = FData->PdfDictionaryByName(QStringLiteral("ViewerPreferences"));
  if (!prefs) {
    if (Value == 0) return;
    prefs = new TPdfDictionary(FData->ObjectMgr());
    FData->AddItem(QStringLiteral("ViewerPreferences"), prefs);
  }
  for (int i = 0; i < 5; ++i) {
    const QString key = QLatin1String(kViewerPreferenceNames[i]);
    if (Value & (1 << i))
      prefs->AddItem(key, new TPdfBoolean(true));
    else
      prefs->RemoveItem(key);
  }
}

TPdfDictionary *TPdfCatalog::Pages() const {
  TPdfDictionary *pages = FData->PdfDictionaryByName(QStringLiteral("Pages"));
  // Throws instead of returning null, so callers can use the result directly.
  if (!pages) throw EPdfInvalidOperation(QStringLiteral("GetPages --page object is null.."));
  return pages;
}

void TPdfCatalog::SetPages(TPdfDictionary *Value) {
  // A dictionary whose Type is not Pages is ignored without an error.
  if (DictionaryType(Value) == QLatin1String("Pages"))
    FData->AddItem(QStringLiteral("Pages"), Value);
}

// Writes the current open action, or removes a stale one when none is set; SaveToStream calls this
// before writing.
void TPdfCatalog::SaveOpenAction() {
  if (FOpenAction)
    FData->AddItem(QStringLiteral("OpenAction"), FOpenAction->GetValue());
  else
    FData->RemoveItem(QStringLiteral("OpenAction"));
}

// ---------------------------------------------------------------- fonts

TPdfFont::TPdfFont(TPdfXref *AXref, const QString &AName) : FXref(AXref), FName(AName) {}

// The base font reports 0 for every character, whatever the text and index.
int TPdfFont::GetCharWidth(const QByteArray &, int) const {
  return 0;
}

// Replaces the face names case-insensitively anywhere in the string, so "Courier New,Bold" becomes
// "Courier,Bold" and "arial" becomes "Helvetica".
QString MapStandardFontName(const QString &AName) {
  QString result = AName;
  result.replace(QStringLiteral("Courier New"), QStringLiteral("Courier"), Qt::CaseInsensitive);
  result.replace(QStringLiteral("Arial"), QStringLiteral("Helvetica"), Qt::CaseInsensitive);
  return result;
}

// ---------------------------------------------------------------- document

TPdfDoc::TPdfDoc()
    : FCanvas(std::make_unique<TPdfCanvas>(this)), FFontFactory(&DefaultPdfFontFactory()) {}

TPdfDoc::~TPdfDoc() {
  // FreeDoc calls into the canvas, so the canvas is released only after it.
  FreeDoc();
  FCanvas.reset();
}

void TPdfDoc::FreeDoc() {
  // The FXref test also catches a NewDoc that failed partway, where FHasDoc is still false but
  // objects exist.
  if (!FHasDoc && !FXref) return;
  // The canvas is told first so it drops its pointers into the page objects freed below.
  FCanvas->DocumentClosed();
  FXObjectList.reset();
  FXObjectNames.clear();
  FFontList.clear();
  FObjectList.clear();
  FForms.clear();
  FInfoData.reset();
  FXref.reset();
  FHeader.reset();
  FTrailer.reset();
  FInfo = nullptr;
  FRoot = nullptr;
  FOutlineRoot = nullptr;
  FCurrentPages = nullptr;
  FColorProfile = nullptr;
  FStream = nullptr;
  FHasDoc = false;
}

void TPdfDoc::NewDoc() {
  // The xref must exist before any object is created, since each one registers with it; the
  // catalog therefore becomes object 1.
  FreeDoc();
  FXref = std::make_unique<TPdfXref>();
  FHeader = std::make_unique<TPdfHeader>();
  FTrailer = std::make_unique<TPdfTrailer>(FXref.get());
  FXObjectList = std::make_unique<TPdfArray>(FXref.get());
  try {
    auto *catalog = new TPdfDictionary(FXref.get());
    FXref->AddObject(catalog);
    catalog->AddNameItem(QStringLiteral("Type"), QStringLiteral("Catalog"));
    FTrailer->Attributes()->AddItem(QStringLiteral("Root"), catalog);
    FRoot = new TPdfCatalog;
    FRoot->SetData(catalog);
    FObjectList.emplace_back(FRoot);

    // UseOutlines and PDFA are read only here, so changing them later does not affect a document
    // already begun.
    if (UseOutlines) {
      FOutlineRoot = TPdfOutlineRoot::CreateRoot(this);
      catalog->AddItem(QStringLiteral("Outlines"), FOutlineRoot->Data());
    }
    CreateInfo();
    if (PDFA) {
      // The profile must be loaded first because the output intent refers to FColorProfile.
      LoadColorProfile();
      CreateOutputIntent();
    }
    FInfo->SetCreationDate(QDateTime::currentDateTime());
    // Needs FRoot, since a pages node without a parent becomes the catalog's page tree.
    FCurrentPages = CreatePages(nullptr);
    FHasDoc = true;
  } catch (...) {
    FreeDoc();
    throw;
  }
}

// In PDF/A mode the info dictionary stays out of the xref and the trailer and is owned by
// FInfoData; its values reach the file only through the XMP metadata. Otherwise it becomes an
// indirect object named by the trailer's Info entry.
void TPdfDoc::CreateInfo() {
  auto *info = new TPdfDictionary(FXref.get());
  info->AddItem(QStringLiteral("Producer"), new TPdfText(kProducer));
  if (PDFA) {
    FInfoData.reset(info);
  } else {
    FXref->AddObject(info);
    FTrailer->Attributes()->AddItem(QStringLiteral("Info"), info);
  }
  FInfo = new TPdfInfo;
  FInfo->SetData(info);
  FObjectList.emplace_back(FInfo);
}

// With a parent whose Type is Pages the new node becomes its kid; any other parent, or none, makes
// it the catalog's page tree.
TPdfDictionary *TPdfDoc::CreatePages(TPdfDictionary *AParent) {
  auto *pages = new TPdfDictionary(FXref.get());
  FXref->AddObject(pages);
  pages->AddNameItem(QStringLiteral("Type"), QStringLiteral("Pages"));
  pages->AddItem(QStringLiteral("Kids"), new TPdfArray(FXref.get()));
  pages->AddNumberItem(QStringLiteral("Count"), 0);
  if (AParent && DictionaryType(AParent) == QLatin1String("Pages")) {
    pages->AddItem(QStringLiteral("Parent"), AParent);
    AppendKid(AParent, pages);
  } else {
    FRoot->SetPages(pages);
  }
  return pages;
}

// Count is set to the number of direct kids of this node, not to the number of leaf pages beneath
// it; the parent must already have a Kids array.
void TPdfDoc::AppendKid(TPdfDictionary *AParent, TPdfDictionary *AKid) {
  TPdfArray *kids = AParent->PdfArrayByName(QStringLiteral("Kids"));
  kids->AddItem(AKid);
  AParent->AddNumberItem(QStringLiteral("Count"), kids->ItemCount());
}

TPdfCatalog *TPdfDoc::Root() const {
  if (!FHasDoc)
    throw EPdfInvalidOperation(QStringLiteral("GetRoot --this method can not use this state.."));
  return FRoot;
}

TPdfCanvas *TPdfDoc::Canvas() const {
  if (!FHasDoc) throw EPdfInvalidOperation(QStringLiteral("GetCanvas --Document is null"));
  return FCanvas.get();
}

TPdfInfo *TPdfDoc::Info() {
  if (!FHasDoc)
    throw EPdfInvalidOperation(QStringLiteral("GetInfo --this method can not use this state.."));
  // The info dictionary is recreated on demand when it is missing.
  if (!FInfo) CreateInfo();
  return FInfo;
}

TPdfOutlineRoot *TPdfDoc::OutlineRoot() const {
  if (!FHasDoc) throw EPdfInvalidOperation(QStringLiteral("GetOutlineRoot --document is null.."));
  if (!FOutlineRoot)
    throw EPdfInvalidOperation(QStringLiteral("GetOutlineRoot --not use outline mode.."));
  return FOutlineRoot;
}

// Reads Count from the current pages node, and gives 0 before NewDoc.
int TPdfDoc::PageCount() const {
  if (!FCurrentPages) return 0;
  const TPdfNumber *count = FCurrentPages->PdfNumberByName(QStringLiteral("Count"));
  return count ? count->Value : 0;
}

void TPdfDoc::AddOwnedObject(TPdfOwnedObject *AObject) {
  FObjectList.emplace_back(AObject);
}

namespace {

// Each page or form gets its own empty Font and XObject dictionaries; only pages also get a
// ProcSet array.
TPdfDictionary *NewResources(TPdfObjectMgr *mgr, bool withProcSet) {
  auto *resources = new TPdfDictionary(mgr);
  resources->AddItem(QStringLiteral("Font"), new TPdfDictionary(mgr));
  resources->AddItem(QStringLiteral("XObject"), new TPdfDictionary(mgr));
  if (withProcSet) {
    auto *procSet = new TPdfArray(mgr);
    for (const char *name : {"PDF", "Text", "ImageC"}) procSet->AddItem(new TPdfName(name));
    resources->AddItem(QStringLiteral("ProcSet"), procSet);
  }
  return resources;
}

}  // namespace

// The page joins the tree and the xref before its keys are filled in. Its single content stream
// sits inside a Contents array so UseForm can insert form streams, and the canvas then draws on
// this page.
void TPdfDoc::AddPage() {
  if (!FCurrentPages) throw EPdfInvalidOperation(QStringLiteral("AddPage --current pages null."));
  auto *page = new TPdfDictionary(FXref.get());
  FXref->AddObject(page);
  AppendKid(FCurrentPages, page);
  page->AddNameItem(QStringLiteral("Type"), QStringLiteral("Page"));
  page->AddItem(QStringLiteral("Parent"), FCurrentPages);
  page->AddItem(
      QStringLiteral("MediaBox"),
      TPdfArray::CreateNumArray(FXref.get(), {0, 0, DefaultPageWidth, DefaultPageHeight}));
  page->AddItem(QStringLiteral("Resources"), NewResources(FXref.get(), true));
  auto *content = new TPdfStream(FXref.get());
  content->FlateDecode = CompressionMethod == cmFlateDecode;
  FXref->AddObject(content);
  auto *contents = new TPdfArray(FXref.get());
  contents->AddItem(content);
  page->AddItem(QStringLiteral("Contents"), contents);
  FCanvas->SetPageAndContent(page, content);
}

// A form is not part of the page tree: only its content stream enters the xref, FForms owns the
// dictionary, and Contents names the stream directly rather than an array. The canvas draws into
// the form until the next AddPage or AddForm.
TPdfDictionary *TPdfDoc::AddForm() {
  if (!FHasDoc) throw EPdfInvalidOperation(QStringLiteral("AddForm --document is null."));
  auto *form = new TPdfDictionary(FXref.get());
  FForms.emplace_back(form);
  auto *content = new TPdfStream(FXref.get());
  content->FlateDecode = CompressionMethod == cmFlateDecode;
  FXref->AddObject(content);
  form->AddItem(QStringLiteral("Contents"), content);
  form->AddItem(QStringLiteral("Resources"), NewResources(FXref.get(), false));
  FCanvas->SetPageAndContent(form, content);
  return form;
}

// Merges a form into the page the canvas currently holds: the form's stream joins the page's
// Contents array, and its indirect font and image entries are copied into the page resources. When
// the canvas holds a form, Contents is a stream, not an array, so no stream is inserted.
void TPdfDoc::UseForm(TPdfDictionary *APage) {
  if (!APage) return;
  TPdfDictionary *page = FCanvas->Page();
  if (page == APage) return;
  TPdfObject *formContent = APage->ValueByName(QStringLiteral("Contents"));
  if (TPdfArray *contents = page->PdfArrayByName(QStringLiteral("Contents"));
      contents && formContent)
    contents->InsertItem(formContent);
  const TPdfDictionary *formResources = APage->PdfDictionaryByName(QStringLiteral("Resources"));
  TPdfDictionary *pageResources = page->PdfDictionaryByName(QStringLiteral("Resources"));
  if (!formResources || !pageResources) return;
  for (const QString &key : {QStringLiteral("Font"), QStringLiteral("XObject")}) {
    const TPdfDictionary *from = formResources->PdfDictionaryByName(key);
    TPdfDictionary *to = pageResources->PdfDictionaryByName(key);
    if (!from || !to) continue;
    for (int i = 0; i < from->ItemCount(); ++i) {
      const TPdfDictionaryElement *element = from->GetItems(i);
      if (element->Value()->ObjectType() == otDirectObject) continue;  // only references are shared
      to->AddItem(element->KeyText(), element->Value());
    }
  }
}

// ---------------------------------------------------------------- fonts

TPdfFont *TPdfDoc::FindFont(const QString &FontName) const {
  for (const auto &font : FFontList)
    if (font->Name() == FontName) return font.get();
  return nullptr;
}

void TPdfDoc::AddFontToList(TPdfFont *AFont) {
  // Ownership is taken first so the font is freed if naming it throws; resource names follow list
  // order as F0, F1, and so on.
  std::unique_ptr<TPdfFont> owned(AFont);
  AFont->Data()->AddNameItem(QStringLiteral("Name"), QStringLiteral("F%1").arg(FFontList.size()));
  FFontList.push_back(std::move(owned));
}

TPdfFont *TPdfDoc::CreateFontByName(const QString &FontName) {
  TPdfFont *font = nullptr;
  // Outside PDF/A a standard font is tried first; the TrueType font, told whether PDF/A is on, is
  // the fallback.
  if (!PDFA) font = FFontFactory->CreateStandardFont(FXref.get(), FontName);
  if (!font) font = FFontFactory->CreateTrueTypeFont(FXref.get(), FontName, PDFA);
  AddFontToList(font);
  return font;
}

TPdfFont *TPdfDoc::GetFont(const QString &FontName) {
  if (!FHasDoc) throw EPdfInvalidOperation(QStringLiteral("GetFont --document is null."));
  // Names are mapped only outside PDF/A, so PDF/A looks up and creates fonts under their real face
  // names.
  const QString name = PDFA ? FontName : MapStandardFontName(FontName);
  if (TPdfFont *font = FindFont(name)) return font;
  return CreateFontByName(name);
}

void TPdfDoc::AddFont(TPdfLogFont &lf) {
  if (!FHasDoc) throw EPdfInvalidOperation(QStringLiteral("AddFont --document is null."));
  QString name = PDFA ? lf.lfFaceName : MapStandardFontName(lf.lfFaceName);
  // A weight above 400 counts as bold, and italic only when lfItalic is exactly 1; "Arial" at
  // weight 700 with italic 1 becomes "Helvetica,BoldItalic" outside PDF/A.
  const bool bold = lf.lfWeight > 400;
  const bool italic = lf.lfItalic == 1;
  if (bold || italic) {
    name += QLatin1Char(',');
    if (bold) name += QStringLiteral("Bold");
    if (italic) name += QStringLiteral("Italic");
  }
  // A font already listed under the composed name is reused and nothing new is added.
  if (FindFont(name)) return;
  TPdfFont *font = nullptr;
  if (!PDFA) font = FFontFactory->CreateStandardFont(FXref.get(), name);
  if (!font) font = FFontFactory->CreateTrueTypeFontIndirect(FXref.get(), name, lf, PDFA);
  AddFontToList(font);
}

// ---------------------------------------------------------------- images

void TPdfDoc::AddXObject(const QString &AName, TPdfXObject *AXObject) {
  if (!FHasDoc) throw EPdfInvalidOperation(QStringLiteral("AddImage --document is null."));
  if (GetXObject(AName))
    throw EPdfError(QStringLiteral("AddImage --the image named %1 is already exists..").arg(AName));
  // Accepts only an object whose attributes have Type XObject and Subtype Image.
  if (!AXObject || DictionaryType(AXObject->Attributes()) != QLatin1String("XObject") ||
      !AXObject->Attributes()->PdfNameByName(QStringLiteral("Subtype")) ||
      AXObject->Attributes()->PdfNameByName(QStringLiteral("Subtype"))->Value !=
          QLatin1String("Image"))
    throw EPdfError(QStringLiteral("AddImage --the image is not valid TPdfImage.."));
  AXObject->FlateDecode = CompressionMethod == cmFlateDecode;
  // A direct object gets its number here, and its attributes dictionary takes the xref as object
  // manager.
  if (AXObject->ObjectType() == otDirectObject) {
    FXref->AddObject(AXObject);
    AXObject->Attributes()->SetObjectMgr(FXref.get());
  }
  RegisterXObject(AXObject, AName);
}

// Accepts any XObject stream and numbers it when it is still direct. A stream that already has a
// Name was registered before and is left unchanged; only TPdfXObject instances enter the name map,
// so GetXObject finds just those.
void TPdfDoc::RegisterXObject(TPdfObject *AObject, const QString &AName) {
  if (!AObject) throw EPdfInvalidValue(QStringLiteral("RegisterXObject --AObject is null"));
  auto *stream = dynamic_cast<TPdfStream *>(AObject);
  if (!stream || DictionaryType(stream->Attributes()) != QLatin1String("XObject"))
    throw EPdfInvalidValue(QStringLiteral("RegisterXObject --not XObject"));
  if (stream->ObjectType() == otDirectObject) FXref->AddObject(stream);
  if (stream->Attributes()->ValueByName(QStringLiteral("Name"))) return;
  if (GetXObject(AName))
    throw EPdfInvalidValue(QStringLiteral("RegisterXObject --duplicate name: %1").arg(AName));
  FXObjectList->AddItem(stream);
  stream->Attributes()->AddNameItem(QStringLiteral("Name"), AName);
  if (auto *image = dynamic_cast<TPdfXObject *>(stream)) FXObjectNames.insert(AName, image);
}

TPdfXObject *TPdfDoc::GetXObject(const QString &AName) const {
  // Gives null before NewDoc, when no image list exists.
  return FXObjectList ? FXObjectNames.value(AName) : nullptr;
}

// ---------------------------------------------------------------- navigation

TPdfDestination *TPdfDoc::CreateDestination() {
  auto *destination = new TPdfDestination(this);
  AddOwnedObject(destination);
  return destination;
}

// The annotation goes onto the page the canvas currently holds; Rect is written in Left, Top,
// Right, Bottom order, and the Annots array is created on first use.
TPdfDictionary *TPdfDoc::CreateAnnotation(TPdfAnnotationSubType AType, const TPdfRect &ARect) {
  if (!FHasDoc) throw EPdfInvalidOperation(QStringLiteral("AddAnotation --document is null."));
  TPdfDictionary *page = FCanvas->Page();
  auto *annotation = new TPdfDictionary(FXref.get());
  FXref->AddObject(annotation);
  annotation->AddNameItem(QStringLiteral("Type"), QStringLiteral("Annot"));
  annotation->AddNameItem(QStringLiteral("Subtype"), PdfAnnotationSubTypeName(AType));
  annotation->AddItem(
      QStringLiteral("Rect"),
      TPdfArray::CreateRealArray(FXref.get(), {ARect.Left, ARect.Top, ARect.Right, ARect.Bottom}));
  TPdfArray *annots = page->PdfArrayByName(QStringLiteral("Annots"));
  if (!annots) {
    annots = new TPdfArray(FXref.get());
    page->AddItem(QStringLiteral("Annots"), annots);
  }
  annots->AddItem(annotation);
  return annotation;
}

// Starts a fresh document with one page and marks the canvas as virtual.
void TPdfDoc::SetVirtualMode() {
  NewDoc();
  AddPage();
  FCanvas->SetVirtual(true);
}

// ---------------------------------------------------------------- PDF/A

void TPdfDoc::LoadColorProfile() {
  // The profile stream is always compressed and declares three components with DeviceRGB as its
  // alternate.
  auto *profile = new TPdfStream(FXref.get());
  FXref->AddObject(profile);
  profile->FlateDecode = true;
  profile->Attributes()->AddNumberItem(QStringLiteral("N"), 3);
  profile->Attributes()->AddNameItem(QStringLiteral("Alternate"), QStringLiteral("DeviceRGB"));
  profile->Stream() = SrgbIccProfile();
  // Gives the stream its own copy of the profile bytes rather than sharing them.
  profile->Stream().detach();
  FColorProfile = profile;
}

void TPdfDoc::CreateOutputIntent() {
  // The same output condition string fills all three descriptive entries, and DestOutputProfile
  // refers to the stream from LoadColorProfile.
  auto *intent = new TPdfDictionary(FXref.get());
  FXref->AddObject(intent);
  intent->AddNameItem(QStringLiteral("Type"), QStringLiteral("OutputIntent"));
  intent->AddNameItem(QStringLiteral("S"), QStringLiteral("GTS_PDFA1"));
  intent->AddItem(QStringLiteral("OutputCondition"), new TPdfString(kOutputCondition));
  intent->AddItem(QStringLiteral("OutputConditionIdentifier"), new TPdfString(kOutputCondition));
  intent->AddItem(QStringLiteral("Info"), new TPdfString(kOutputCondition));
  intent->AddItem(QStringLiteral("DestOutputProfile"), FColorProfile);
  auto *intents = new TPdfArray(FXref.get());
  intents->AddItem(intent);
  FRoot->Data()->AddItem(QStringLiteral("OutputIntents"), intents);
}

namespace {

// The text as XML character data: markup characters escaped, and the
// control characters that XML 1.0 cannot carry left out.
QString XmlEscaped(const QString &text) {
  QString clean;
  clean.reserve(text.size());
  // Characters below 0x20 are dropped except tab, LF and CR; the rest then have &, <, > and the
  // double quote escaped.
  for (QChar c : text)
    if (c.unicode() >= 0x20 || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
        c == QLatin1Char('\r'))
      clean += c;
  return clean.toHtmlEscaped();
}

}  // namespace

// Builds the XMP packet from the info values, each escaped, with dates formatted through
// FormatXmpDate and every line ending in CRLF. It then stores the packet as a Metadata stream on
// the catalog; Info() may create the info dictionary first.
void TPdfDoc::WriteMetadata() {
  TPdfInfo *info = Info();
  const QString indent2(2, QLatin1Char(' ')), indent4(4, QLatin1Char(' ')),
      indent6(6, QLatin1Char(' ')), indent8(8, QLatin1Char(' ')), indent10(10, QLatin1Char(' '));
  const QStringList lines = {
      QStringLiteral("<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"),
      QStringLiteral("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"),
      indent2 + "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">",
      indent4 + "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">",
      indent6 + "<pdfaid:part>1</pdfaid:part>",
      indent6 + "<pdfaid:conformance>B</pdfaid:conformance>",
      indent4 + "</rdf:Description>",
      indent4 + "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">",
      indent6 + "<dc:creator>",
      indent8 + "<rdf:Seq>",
      indent10 + "<rdf:li>" + XmlEscaped(info->Author()) + "</rdf:li>",
      indent8 + "</rdf:Seq>",
      indent6 + "</dc:creator>",
      indent6 + "<dc:title>",
      indent8 + "<rdf:Alt>",
      indent10 + "<rdf:li xml:lang=\"x-default\">" + XmlEscaped(info->Title()) + "</rdf:li>",
      indent8 + "</rdf:Alt>",
      indent6 + "</dc:title>",
      indent6 + "<dc:description>",
      indent8 + "<rdf:Alt>",
      indent10 + "<rdf:li xml:lang=\"x-default\">" + XmlEscaped(info->Subject()) + "</rdf:li>",
      indent8 + "</rdf:Alt>",
      indent6 + "</dc:description>",
      indent4 + "</rdf:Description>",
      indent4 + "<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">",
      indent6 + "<pdf:Producer>" + XmlEscaped(kProducer) + "</pdf:Producer>",
      indent6 + "<pdf:Keywords>" + XmlEscaped(info->Keywords()) + "</pdf:Keywords>",
      indent4 + "</rdf:Description>",
      indent4 + "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">",
      indent6 + "<xmp:CreatorTool>" + XmlEscaped(info->Creator()) + "</xmp:CreatorTool>",
      indent6 + "<xmp:CreateDate>" + FormatXmpDate(info->CreationDate()) + "</xmp:CreateDate>",
      indent6 + "<xmp:ModifyDate>" + FormatXmpDate(info->ModDate()) + "</xmp:ModifyDate>",
      indent4 + "</rdf:Description>",
      indent2 + "</rdf:RDF>",
      QStringLiteral("</x:xmpmeta>"),
      QStringLiteral("<?xpacket end=\"r\"?>"),
  };
  auto *metadata = new TPdfStream(FXref.get());
  FXref->AddObject(metadata);
  metadata->Attributes()->AddNameItem(QStringLiteral("Type"), QStringLiteral("Metadata"));
  metadata->Attributes()->AddNameItem(QStringLiteral("Subtype"), QStringLiteral("XML"));
  for (const QString &line : lines) metadata->Stream().append(line.toUtf8()).append("\r\n");
  FRoot->Data()->AddItem(QStringLiteral("Metadata"), metadata);
}

// Every listed font must have a FontDescriptor holding one of the FontFile keys; the first font
// without one stops the save with its name in the message.
void TPdfDoc::CheckPdfAFonts() const {
  for (const auto &font : FFontList) {
    const TPdfDictionary *descriptor =
        font->Data()->PdfDictionaryByName(QStringLiteral("FontDescriptor"));
    const bool embedded = descriptor && (descriptor->ValueByName(QStringLiteral("FontFile")) ||
                                         descriptor->ValueByName(QStringLiteral("FontFile2")) ||
                                         descriptor->ValueByName(QStringLiteral("FontFile3")));
    if (!embedded)
      throw EPdfInvalidOperation(
          QStringLiteral("SaveToStream --the font %1 cannot be embedded, which PDF/A requires.")
              .arg(font->Name()));
  }
}

// ---------------------------------------------------------------- saving

void TPdfDoc::SaveToStream(QIODevice &AStream) {
  if (!FHasDoc)
    throw EPdfInvalidOperation(QStringLiteral("SaveToStream --there is no document to save."));
  // Checks run before anything changes: no page throws here, and in PDF/A mode unembedded fonts
  // throw before any byte is written.
  FCanvas->Page();  // raises without a page
  if (PDFA && FColorProfile) CheckPdfAFonts();
  FInfo->SetModDate(QDateTime::currentDateTime());
  // Metadata is added before writing so its new object falls inside the loop below.
  if (PDFA && FColorProfile) WriteMetadata();
  FRoot->SaveOpenAction();
  if (FOutlineRoot) FOutlineRoot->Save();

  // Once BeginStream has run, saving must go to that same stream.
  if (FStream && FStream != &AStream)
    throw EPdfInvalidOperation(
        QStringLiteral("SaveToStream --the document was begun on another stream."));
  // The header is written only when BeginStream did not already write it.
  if (!FStream) {
    AStream.seek(0);
    WriteHeader(AStream);
  }
  // Starts at 1 to skip the free entry and skips objects WriteObject already wrote; offsets are
  // stored as 32-bit values.
  for (int i = 1; i < FXref->ItemCount(); ++i) {
    TPdfXrefEntry *entry = FXref->Items(i);
    if (!entry->Value() || entry->Written) continue;
    entry->ByteOffset = qint32(AStream.pos());
    entry->Value()->WriteValueToStream(AStream);
  }
  FTrailer->XrefAddress = qint32(AStream.pos());
  // One xref section from object 0 that lists every entry, the free one included.
  WriteAnsiText(QStringLiteral("xref\r\n0 %1\r\n").arg(FXref->ItemCount()), AStream);
  for (int i = 0; i < FXref->ItemCount(); ++i) AStream.write(FXref->Items(i)->AsString());
  // Size counts every entry including object 0; with the catalog as the only object it is 2.
  FTrailer->Attributes()->PdfNumberByName(QStringLiteral("Size"))->Value = FXref->ItemCount();
  FTrailer->WriteToStream(AStream);
}

void TPdfDoc::WriteHeader(QIODevice &AStream) {
  // PDF/A-1 builds on PDF 1.4 (metadata streams, output intents).
  FHeader->WriteToStream(AStream, FColorProfile ? QStringLiteral("1.4") : QStringLiteral("1.2"));
}

// Writes the header from the start of the stream and remembers the stream, so WriteObject can
// write there and SaveToStream must later be given the same stream.
void TPdfDoc::BeginStream(QIODevice &AStream) {
  if (!FHasDoc)
    throw EPdfInvalidOperation(QStringLiteral("BeginStream --there is no document to save."));
  if (FStream) throw EPdfInvalidOperation(QStringLiteral("BeginStream --already begun."));
  AStream.seek(0);
  WriteHeader(AStream);
  FStream = &AStream;
}

// The object must be indirect, numbered within this xref and be the very object held at that slot.
void TPdfDoc::WriteObject(TPdfObject *AObject) {
  if (!FStream) throw EPdfInvalidOperation(QStringLiteral("WriteObject --no stream begun."));
  if (!AObject || AObject->ObjectType() != otIndirectObject)
    throw EPdfInvalidOperation(QStringLiteral("WriteObject --not an indirect object."));
  const int number = AObject->ObjectNumber();
  if (number <= 0 || number >= FXref->ItemCount() || FXref->Items(number)->Value() != AObject)
    throw EPdfInvalidOperation(QStringLiteral("WriteObject --not an object of this document."));
  TPdfXrefEntry *entry = FXref->Items(number);
  // Each object is written at most once; the later save skips entries marked Written.
  if (entry->Written) return;
  entry->ByteOffset = qint32(FStream->pos());
  AObject->WriteValueToStream(*FStream);
  entry->Written = true;
  // A stream's bytes are dropped after writing to free memory, since they are never written again.
  if (auto *stream = dynamic_cast<TPdfStream *>(AObject)) stream->Stream() = QByteArray();
}

// The whole document is built in a memory buffer and then written in one go; a non-empty error
// string from SaveWholeFile becomes an EPdfError. After BeginStream this throws, because the
// buffer is not the begun stream.
void TPdfDoc::SaveToFile(const QString &FileName) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  SaveToStream(buffer);
  buffer.close();
  const QString error = SaveWholeFile(FileName, data);
  if (!error.isEmpty()) throw EPdfError(error);
}
