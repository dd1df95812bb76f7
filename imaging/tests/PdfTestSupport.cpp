/*
 * Saves a TPdfDoc to memory or to a file in one temporary folder and runs outside programs such as
 * qpdf. It also cuts object bodies and single written values out of the bytes, so tests can
 * compare them as plain strings.
 */
#include "imaging/tests/PdfTestSupport.h"

#include "imaging/pdf/PdfTypes.h"

#include <QBuffer>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

namespace pdftest {

// The QBuffer writes straight into data, which holds the whole file once SaveToStream returns.
QByteArray SaveToBytes(TPdfDoc &doc) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  doc.SaveToStream(buffer);
  return data;
}

QString TempPath(const QString &name) {
  // One static folder serves the whole process, so a second file of the same name replaces the
  // first.
  static QTemporaryDir dir;
  return QDir(dir.path()).filePath(name);
}

QString SaveToTempFile(TPdfDoc &doc, const QString &name) {
  const QString path = TempPath(name);
  doc.SaveToFile(path);
  return path;
}

int Run(const QString &program, const QStringList &args, QString *output) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, args);
  // A program that does not start within kChildWaitMs gives -1, and so does one that does not exit
  // normally, through the exit status check.
  if (!process.waitForStarted(testsupport::kChildWaitMs)) return -1;
  process.waitForFinished(120000);
  if (output) *output = QString::fromLocal8Bit(process.readAll());
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool QpdfCheck(const QString &file, QString *report) {
  QString out;
  const int rc = Run(QStringLiteral("qpdf"), {QStringLiteral("--check"), file}, &out);
  if (report) *report = out;
  // Passing needs both exit code 0 and no WARNING anywhere in the output, in any letter case.
  return rc == 0 && !out.contains(QStringLiteral("WARNING"), Qt::CaseInsensitive);
}

QByteArray ObjectBody(const QByteArray &pdf, int number) {
  const QByteArray head = QByteArray::number(number) + " 0 obj\r\n";
  qsizetype start = -1;
  for (qsizetype from = 0;;) {
    const qsizetype at = pdf.indexOf(head, from);
    if (at < 0) return QByteArray();
    // A head counts only at the start of the file or of a line. When looking for object 2, this
    // skips the match inside "12 0 obj", whose byte before is 1.
    if (at == 0 || pdf.at(at - 1) == '\n') {
      start = at + head.size();
      break;
    }
    from = at + 1;
  }
  // The body runs up to the first endobj line after the head; a missing head or end gives an empty
  // array.
  const qsizetype end = pdf.indexOf("\r\nendobj\r\n", start);
  return end < 0 ? QByteArray() : pdf.mid(start, end - start);
}

// An indirect object comes out as its reference, "n 0 R", not as its definition.
QByteArray Written(const TPdfObject &object) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  object.WriteToStream(buffer);
  return data;
}

}  // namespace pdftest
