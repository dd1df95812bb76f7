#pragma once
// Destinations, the outline (bookmark) tree and page annotations of a
// TPdfDoc. They become PDF dictionaries and arrays when the document is saved.
#include "imaging/pdf/PdfDoc.h"

#include <memory>

enum TPdfDestinationType { dtXYZ, dtFit, dtFitH, dtFitV, dtFitR, dtFitB, dtFitBH, dtFitBV };

// The name of an annotation subtype ("Text", "Link").
QString PdfAnnotationSubTypeName(TPdfAnnotationSubType AType);

class TPdfDestination : public TPdfOwnedObject {
 public:
  // A destination on the current page; raises without an open document or
  // without a page.
  explicit TPdfDestination(TPdfDoc *APdfDoc);

  TPdfDoc *Doc() const { return FDoc; }
  TPdfDestinationType DestinationType() const { return FType; }
  void SetDestinationType(TPdfDestinationType Value) { FType = Value; }
  qint32 GetValueAt(int Index) const { return FValues[Index]; }
  // A different value is stored, a negative one as -1.
  void SetValueAt(int Index, qint32 Value);
  qint32 Left() const { return FValues[0]; }
  void SetLeft(qint32 Value) { SetValueAt(0, Value); }
  qint32 Top() const { return FValues[1]; }
  void SetTop(qint32 Value) { SetValueAt(1, Value); }
  qint32 Right() const { return FValues[2]; }
  void SetRight(qint32 Value) { SetValueAt(2, Value); }
  qint32 Bottom() const { return FValues[3]; }
  void SetBottom(qint32 Value) { SetValueAt(3, Value); }
  float Zoom() const { return FZoom; }
  // 0 to 10.
  void SetZoom(float Value);
  TPdfOwnedObject *Reference() const { return FReference.get(); }
  void SetReference(TPdfOwnedObject *Value) { FReference.reset(Value); }
  int PageWidth() const;
  int PageHeight() const;
  // A new direct array: page reference, type name, coordinates.
  TPdfArray *GetValue() const;

 private:
  TPdfDoc *FDoc;
  TPdfDictionary *FPage;
  TPdfDestinationType FType = dtXYZ;
  qint32 FValues[4] = {0, 0, 0, 0};
  float FZoom = 1;
  std::unique_ptr<TPdfOwnedObject> FReference;
};

class TPdfOutlineEntry : public TPdfDictionaryWrapper {
 public:
  // A new entry below AParent, owned by the document's object list.
  static TPdfOutlineEntry *CreateEntry(TPdfOutlineEntry *AParent);
  // Counts the new child in this entry and every ancestor, then appends it.
  TPdfOutlineEntry *AddChild();
  virtual void Save();

  TPdfOutlineEntry *Parent() const { return FParent; }
  TPdfOutlineEntry *Next() const { return FNext; }
  TPdfOutlineEntry *Prev() const { return FPrev; }
  TPdfOutlineEntry *First() const { return FFirst; }
  TPdfOutlineEntry *Last() const { return FLast; }
  TPdfDoc *Doc() const { return FDoc; }
  TPdfDestination *Dest = nullptr;  // not owned
  QString Title;
  bool Opened = false;
  qint32 Count() const { return FCount; }
  TPdfOwnedObject *Reference() const { return FReference.get(); }
  void SetReference(TPdfOwnedObject *Value) { FReference.reset(Value); }

 protected:
  TPdfOutlineEntry() = default;
  TPdfOutlineEntry *FParent = nullptr;
  TPdfOutlineEntry *FNext = nullptr;
  TPdfOutlineEntry *FPrev = nullptr;
  TPdfOutlineEntry *FFirst = nullptr;
  TPdfOutlineEntry *FLast = nullptr;
  TPdfDoc *FDoc = nullptr;
  qint32 FCount = 0;
  std::unique_ptr<TPdfOwnedObject> FReference;
};

class TPdfOutlineRoot : public TPdfOutlineEntry {
 public:
  static TPdfOutlineRoot *CreateRoot(TPdfDoc *ADoc);
  void Save() override;
};
