/*
 * Builds small documents with TPdfDoc and checks destinations, outline trees and annotations,
 * first through their getters and then in the bytes SaveToBytes produces, picked out by object
 * number with ObjectBody. The expected numbers follow the order in which objects are registered:
 * the catalog is 1, the outline root is 2 when UseOutlines is set before NewDoc, and the first
 * page is 4 without outlines or 5 with them. Destinations and annotations need a page, so each
 * test calls AddPage before creating them.
 */
#include <gtest/gtest.h>

#include "imaging/pdf/PdfCanvas.h"
#include "imaging/pdf/PdfDoc.h"
#include "imaging/pdf/PdfOutlines.h"
#include "imaging/tests/PdfTestSupport.h"
#include "tests/support/TestSupport.h"

using pdftest::ObjectBody;
using pdftest::SaveToBytes;
using pdftest::Written;

TEST(PdfDestinations, ValuesAndZoomLimits) {
  TPdfDoc doc;
  doc.NewDoc();
  // Without a page there is nothing to point at, so CreateDestination throws instead of returning
  // a destination.
  EXPECT_THROW(doc.CreateDestination(), EPdfInvalidOperation);  // no page yet
  doc.AddPage();
  TPdfDestination *d = doc.CreateDestination();
  std::unique_ptr<TPdfArray> value(d->GetValue());
  // A new destination is /XYZ at left 0, top 0 and zoom 1, and the zoom is written with two
  // decimals after the page reference.
  EXPECT_EQ(Written(*value), QByteArray("[4 0 R /XYZ 0 0 1.00 ]"));
  d->SetZoom(10);
  EXPECT_FLOAT_EQ(d->Zoom(), 10);
  // 10 is accepted, but 10.5 and -1 throw; the failed calls leave the zoom at 10, as the 10.00
  // written below shows.
  try {
    d->SetZoom(10.5f);
    FAIL();
  } catch (const EPdfInvalidValue &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Zoom property cannot set to over 10."));
  }
  EXPECT_THROW(d->SetZoom(-1), EPdfInvalidValue);
  // SetLeft(-50) reads back as -1, and -1 is what every type below writes for the left.
  d->SetLeft(-50);
  EXPECT_EQ(d->Left(), -1);
  d->SetTop(700);
  value.reset(d->GetValue());
  EXPECT_EQ(Written(*value), QByteArray("[4 0 R /XYZ -1 700 10.00 ]"));
  struct Case {
    TPdfDestinationType type;
    const char *written;
  };
  // Right and bottom are written only by /FitR, in the order left, bottom, right, top (-1 20 500
  // 700). /FitH and /FitBH take the top, /FitV and /FitBV the left, and /Fit and /FitB take
  // nothing.
  d->SetRight(500);
  d->SetBottom(20);
  for (const Case &c :
       {Case{dtFit, "[4 0 R /Fit ]"}, Case{dtFitH, "[4 0 R /FitH 700 ]"},
        Case{dtFitV, "[4 0 R /FitV -1 ]"}, Case{dtFitR, "[4 0 R /FitR -1 20 500 700 ]"},
        Case{dtFitB, "[4 0 R /FitB ]"}, Case{dtFitBH, "[4 0 R /FitBH 700 ]"},
        Case{dtFitBV, "[4 0 R /FitBV -1 ]"}}) {
    d->SetDestinationType(c.type);
    value.reset(d->GetValue());
    EXPECT_EQ(Written(*value), QByteArray(c.written));
  }
  // The destination reports the page size, 595 x 842 points by default.
  EXPECT_EQ(d->PageWidth(), 595);
  EXPECT_EQ(d->PageHeight(), 842);
  TPdfDoc closed;
  // A doc on which NewDoc was never called cannot take a destination, so the constructor throws.
  EXPECT_THROW(TPdfDestination{&closed}, EPdfInvalidOperation);
}

TEST(PdfOutlines, CountsAndLinksOfTheTree) {
  TPdfDoc doc;
  // Set before NewDoc, which here registers the outline root as object 2.
  doc.UseOutlines = true;
  doc.NewDoc();
  doc.AddPage();
  TPdfOutlineRoot *root = doc.OutlineRoot();
  EXPECT_EQ(root->Data()->ObjectNumber(), 2);  // registered after the catalog
  TPdfOutlineEntry *first = root->AddChild();
  first->Title = QStringLiteral("Kapitel 1 (Übersicht)");
  first->Opened = true;
  TPdfOutlineEntry *inner = first->AddChild();
  inner->Title = QStringLiteral("1.1");
  inner->Dest = doc.CreateDestination();
  TPdfOutlineEntry *second = root->AddChild();
  second->Title = QStringLiteral("Kapitel 2");
  // The root counts every open descendant: two top entries plus the child of the opened first
  // entry, so 3; the second entry has no children and counts 0.
  EXPECT_EQ(root->Count(), 3);
  EXPECT_EQ(first->Count(), 1);
  EXPECT_EQ(second->Count(), 0);
  EXPECT_EQ(first->Next(), second);
  EXPECT_EQ(second->Prev(), first);
  // CreateEntry refuses a null parent with EPdfError.
  EXPECT_THROW(TPdfOutlineEntry::CreateEntry(nullptr), EPdfError);
  // The open action reuses the inner entry's destination, and both are written inline as arrays,
  // not as references.
  doc.Root()->SetOpenAction(inner->Dest);

  const QByteArray pdf = SaveToBytes(doc);
  EXPECT_TRUE(ObjectBody(pdf, 1).contains("/Outlines 2 0 R\r\n"));
  EXPECT_TRUE(ObjectBody(pdf, 1).contains("/OpenAction [5 0 R /XYZ 0 0 1.00 ]"));
  const QByteArray rootBody = ObjectBody(pdf, 2);
  const int f = first->Data()->ObjectNumber(), i = inner->Data()->ObjectNumber(),
            s = second->Data()->ObjectNumber();
  // The root holds only its type, its count and its first and last children, here first and
  // second.
  EXPECT_EQ(
      rootBody,
      QStringLiteral("<<\r\n/Type /Outlines\r\n/Count 3\r\n/First %1 0 R\r\n/Last %2 0 R\r\n>>")
          .arg(f)
          .arg(s)
          .toLatin1());
  const QByteArray firstBody = ObjectBody(pdf, f);
  // The title's parentheses are escaped and Ü is the single byte DC. The literal is split after
  // \xDC because a C++ hex escape would otherwise take the following b as another hex digit.
  EXPECT_TRUE(
      firstBody.startsWith("<<\r\n/Count 1\r\n/Title (Kapitel 1 \\(\xDC"
                           "bersicht\\))\r\n/Parent 2 0 R\r\n"))
      << firstBody.toStdString();
  // With one child, /First and /Last of the first entry both name inner, and /Next leads to
  // second.
  EXPECT_TRUE(firstBody.contains(
      QStringLiteral("/First %1 0 R\r\n/Last %1 0 R\r\n/Next %2 0 R").arg(i).arg(s).toLatin1()));
  EXPECT_TRUE(ObjectBody(pdf, i).contains("/Dest [5 0 R /XYZ 0 0 1.00 ]"));
  EXPECT_TRUE(ObjectBody(pdf, s).contains(QStringLiteral("/Prev %1 0 R").arg(f).toLatin1()));

  first->Opened = false;
  // Closing the entry turns its count negative: -1 for its one hidden child.
  EXPECT_TRUE(ObjectBody(SaveToBytes(doc), f).startsWith("<<\r\n/Count -1\r\n"));
  // The outside check runs only where qpdf is installed. The open action is removed first, and the
  // later save shows that SetOpenAction(nullptr) drops the catalog entry.
  if (testsupport::HaveProgram(QStringLiteral("qpdf"))) {
    QString report;
    doc.Root()->SetOpenAction(nullptr);
    const QString file = pdftest::SaveToTempFile(doc, QStringLiteral("outlines.pdf"));
    EXPECT_TRUE(pdftest::QpdfCheck(file, &report)) << report.toStdString();
    EXPECT_FALSE(ObjectBody(SaveToBytes(doc), 1).contains("OpenAction"));
  }
}

TEST(PdfOutlines, EmptyRootAndAnnotations) {
  TPdfDoc doc;
  doc.UseOutlines = true;
  doc.NewDoc();
  // Annotations, like destinations, need a page to sit on.
  EXPECT_THROW(doc.CreateAnnotation(asLink, TPdfRect{}), EPdfInvalidOperation);
  doc.AddPage();
  TPdfDictionary *note = doc.CreateAnnotation(asTextNotes, TPdfRect{10, 800, 100, 780});
  TPdfDictionary *link = doc.CreateAnnotation(asLink, TPdfRect{0, 1, 2, 3.5f});
  note->AddItem(QStringLiteral("Contents"), new TPdfText(QStringLiteral("Hinweis")));
  const QByteArray pdf = SaveToBytes(doc);
  // An outline root without entries is written with a count of 0 and no /First or /Last.
  EXPECT_EQ(ObjectBody(pdf, 2), QByteArray("<<\r\n/Type /Outlines\r\n/Count 0\r\n>>"));
  // Object 5 is the page, and its /Annots lists the annotations in the order they were created.
  const QByteArray page = ObjectBody(pdf, 5);
  EXPECT_TRUE(page.contains(QStringLiteral("/Annots [%1 0 R %2 0 R ]")
                                .arg(note->ObjectNumber())
                                .arg(link->ObjectNumber())
                                .toLatin1()))
      << page.toStdString();
  // A link with nothing added holds only its type, subtype and rectangle, each corner number
  // written with two decimals.
  EXPECT_EQ(
      ObjectBody(pdf, link->ObjectNumber()),
      QByteArray("<<\r\n/Type /Annot\r\n/Subtype /Link\r\n/Rect [0.00 1.00 2.00 3.50 ]\r\n>>"));
  EXPECT_EQ(PdfAnnotationSubTypeName(asTextNotes), QStringLiteral("Text"));
}
