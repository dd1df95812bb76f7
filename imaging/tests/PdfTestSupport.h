#pragma once
// Helpers of the PDF writer tests: saving to memory or a file, and running
// the outside judges (qpdf, poppler-utils, PDFBox Preflight).
#include "imaging/pdf/PdfDoc.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace pdftest {

QByteArray SaveToBytes(TPdfDoc &doc);
// A file in a fresh temporary folder of the test process.
QString TempPath(const QString &name);
QString SaveToTempFile(TPdfDoc &doc, const QString &name);
// Runs a program; returns its exit code (-1 when it could not run) and
// fills the output (standard output and error together).
int Run(const QString &program, const QStringList &args, QString *output = nullptr);
// "qpdf --check" passes without warnings; the output goes to *report.
bool QpdfCheck(const QString &file, QString *report);
// The body of "n 0 obj ... endobj" in an uncompressed file.
QByteArray ObjectBody(const QByteArray &pdf, int number);
// The written form of one value.
QByteArray Written(const class TPdfObject &object);

}  // namespace pdftest

#define SKIP_WITHOUT(program)                                                   \
  do {                                                                          \
    if (!testsupport::HaveProgram(program)) GTEST_SKIP() << program " missing"; \
  } while (0)
