/*
 * Builds a PDF document's link targets and its bookmark tree, and writes both as PDF objects. A
 * destination remembers the page that was current when it was made, a fit type and up to four
 * coordinates plus a zoom, and GetValue turns these into the array that a bookmark's Dest entry
 * holds. Outline entries form a tree through parent, first/last child and prev/next sibling
 * pointers. AddChild keeps the counts of the entry and every ancestor up to date. Saving starts at
 * the root and recurses through first children and next siblings, writing the links between the
 * entries' dictionaries.
 */
#include "imaging/pdf/PdfOutlines.h"

#include "imaging/pdf/PdfCanvas.h"

namespace {

const char *const kAnnotationNames[] = {
    "Text",      "Link",      "Sound",     "FreeText", "Stamp",          "Square", "Circle",
    "StrikeOut", "Highlight", "Underline", "Ink",      "FileAttachment", "Popup"};

const char *const kDestinationNames[] = {"XYZ",  "Fit",  "FitH",  "FitV",
                                         "FitR", "FitB", "FitBH", "FitBV"};

}  // namespace

// asLink gives "Link"; every other subtype gives "Text", whatever its position in
// kAnnotationNames.
QString PdfAnnotationSubTypeName(TPdfAnnotationSubType AType) {
  return QLatin1String(kAnnotationNames[AType == asLink ? 1 : 0]);
}

// ---------------------------------------------------------------- destination

TPdfDestination::TPdfDestination(TPdfDoc *APdfDoc) : FDoc(APdfDoc), FPage(nullptr) {
  // The page is taken from the document's canvas at construction, so a destination always points
  // at the page that was current then, not at a later one.
  if (!APdfDoc || !APdfDoc->HasDoc())
    throw EPdfInvalidOperation(QStringLiteral("TPdfDestination --cannot destination object."));
  FPage = APdfDoc->Canvas()->Page();
}

void TPdfDestination::SetValueAt(int Index, qint32 Value) {
  if (FValues[Index] == Value) return;
  // The equality test uses the raw argument, so setting -5 over a stored -1 still rewrites -1. Any
  // negative value is kept as -1.
  FValues[Index] = Value < 0 ? -1 : Value;
}

void TPdfDestination::SetZoom(float Value) {
  // The equality check comes before the range checks, so re-setting the current value never
  // throws. Accepted values run from 0 to 10 inclusive.
  if (Value == FZoom) return;
  if (Value < 0) throw EPdfInvalidValue(QStringLiteral("Zoom property cannot set to under 0."));
  if (Value > 10)
    throw EPdfInvalidValue(QStringLiteral("Zoom property cannot set to over %1.").arg(10));
  FZoom = Value;
}

int TPdfDestination::PageWidth() const {
  const TPdfArray *box = FPage->PdfArrayByName(QStringLiteral("MediaBox"));
  // Only a four-item MediaBox whose third item (upper-right x) is a TPdfNumber is used. A missing
  // box, a box of another length or an item of another type falls back to the document default.
  const auto *width =
      box && box->ItemCount() == 4 ? dynamic_cast<TPdfNumber *>(box->GetItems(2)) : nullptr;
  return width ? width->Value : FDoc->DefaultPageWidth;
}

int TPdfDestination::PageHeight() const {
  const TPdfArray *box = FPage->PdfArrayByName(QStringLiteral("MediaBox"));
  const auto *height =
      box && box->ItemCount() == 4 ? dynamic_cast<TPdfNumber *>(box->GetItems(3)) : nullptr;
  return height ? height->Value : FDoc->DefaultPageHeight;
}

TPdfArray *TPdfDestination::GetValue() const {
  auto *result = new TPdfArray(FDoc->Xref());
  result->AddItem(FPage);
  // kDestinationNames is indexed by the enum value, so its order must stay the same as
  // TPdfDestinationType (dtXYZ is 0, "XYZ"; dtFitBV is 7, "FitBV").
  result->AddItem(new TPdfName(QLatin1String(kDestinationNames[FType])));
  switch (FType) {
    case dtXYZ:
      result->AddItem(new TPdfNumber(Left()));
      result->AddItem(new TPdfNumber(Top()));
      result->AddItem(new TPdfReal(FZoom < 0 ? 0 : FZoom));
      break;
    case dtFit:
    case dtFitB:
      break;
    case dtFitH:
    case dtFitBH:
      result->AddItem(new TPdfNumber(Top()));
      break;
    case dtFitV:
    case dtFitBV:
      result->AddItem(new TPdfNumber(Left()));
      break;
    // FitR takes its coordinates in the order left, bottom, right, top. Example: Left 10, Top 700,
    // Right 300, Bottom 500 gives [page /FitR 10 500 300 700].
    case dtFitR:
      result->AddItem(new TPdfNumber(Left()));
      result->AddItem(new TPdfNumber(Bottom()));
      result->AddItem(new TPdfNumber(Right()));
      result->AddItem(new TPdfNumber(Top()));
      break;
  }
  return result;
}

// ---------------------------------------------------------------- outline

TPdfOutlineEntry *TPdfOutlineEntry::CreateEntry(TPdfOutlineEntry *AParent) {
  if (!AParent) throw EPdfError(QStringLiteral("CreateEntry --invalid parent."));
  TPdfDoc *doc = AParent->FDoc;
  doc->Canvas()->Page();  // entries are made while a page is current
  auto *entry = new TPdfOutlineEntry;
  // The entry is owned through the document's owned-object list. Its dictionary is registered with
  // the xref, so Parent, First, Next and the other links can refer to it.
  doc->AddOwnedObject(entry);
  entry->FParent = AParent;
  entry->FDoc = doc;
  auto *data = new TPdfDictionary(doc->Xref());
  doc->Xref()->AddObject(data);
  entry->SetData(data);
  return entry;
}

TPdfOutlineEntry *TPdfOutlineEntry::AddChild() {
  // The entry and every ancestor up to the root are counted before the child exists. Example: if
  // the root already has one child A, A->AddChild() raises A's count from 0 to 1 and the root's
  // count from 1 to 2.
  for (TPdfOutlineEntry *e = this; e; e = e->FParent) ++e->FCount;
  TPdfOutlineEntry *child = CreateEntry(this);
  // The first child becomes FFirst. Later children are linked after the current FLast, which keeps
  // the sibling chain in insertion order.
  if (!FFirst) FFirst = child;
  if (FLast) {
    FLast->FNext = child;
    child->FPrev = FLast;
  }
  FLast = child;
  return child;
}

void TPdfOutlineEntry::Save() {
  // A closed entry writes its count as negative. Example: a closed entry with 3 descendants writes
  // Count -3.
  FData->AddNumberItem(QStringLiteral("Count"), Opened ? FCount : -FCount);
  FData->AddItem(QStringLiteral("Title"), new TPdfText(Title));
  // FParent is set by CreateEntry for every entry this method runs on. For top-level entries it is
  // the root, whose Save is overridden because the root has no parent.
  FData->AddItem(QStringLiteral("Parent"), FParent->Data());
  if (Dest) FData->AddItem(QStringLiteral("Dest"), Dest->GetValue());
  if (FFirst) {
    FData->AddItem(QStringLiteral("First"), FFirst->Data());
    // Saving the first child also saves all of its later siblings through the Next recursion at
    // the end. A single call on the first child therefore writes the whole child list and each
    // list below it.
    FFirst->Save();
    FData->AddItem(QStringLiteral("Last"), FLast->Data());
  }
  if (FPrev) FData->AddItem(QStringLiteral("Prev"), FPrev->Data());
  if (FNext) {
    FData->AddItem(QStringLiteral("Next"), FNext->Data());
    FNext->Save();
  }
}

TPdfOutlineRoot *TPdfOutlineRoot::CreateRoot(TPdfDoc *ADoc) {
  auto *root = new TPdfOutlineRoot;
  ADoc->AddOwnedObject(root);
  root->FDoc = ADoc;
  // The root is created opened and with Type Outlines. Its FParent stays null, so it must only be
  // saved through the override below.
  root->Opened = true;
  auto *data = new TPdfDictionary(ADoc->Xref());
  ADoc->Xref()->AddObject(data);
  data->AddNameItem(QStringLiteral("Type"), QStringLiteral("Outlines"));
  root->SetData(data);
  return root;
}

void TPdfOutlineRoot::Save() {
  // The root's count is the number of all entries in the tree, because AddChild adds to every
  // ancestor.
  FData->AddNumberItem(QStringLiteral("Count"), FCount);
  if (FFirst) {
    FData->AddItem(QStringLiteral("First"), FFirst->Data());
    FData->AddItem(QStringLiteral("Last"), FLast->Data());
    FFirst->Save();
  }
}
