#pragma once
// Helper of the PDF view tests.
#include <QString>

#include "imaging/viewer/PDFCanvas.h"

// Opens the file's first page in the canvas as the document view does;
// true when the canvas has its page objects.
inline bool ImportIntoCanvas(TPDFCanvas &c, const QString &file) {
  c.Loaded();
  TPDFImport *i = c.PDFInstance();
  i->SetImportFlags(0x8FFFFFFE);
  i->CreateNewPDF(QString());
  i->OpenImportFile(file, 0, QString());
  i->ImportPDFFile(1, 1.0, 1.0);
  return c.InitBaseObjects(3);
}
