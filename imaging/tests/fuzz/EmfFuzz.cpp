// libFuzzer entry: any bytes as an EMF (reader, trace, player with and
// without grey) and as a MetaDoc file, whose pages (a placeable WMF becomes
// one, converted to EMF) are played too. Only our own errors may come out.
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdint>
#include <cstdlib>

#include "imaging/emf/EmfTrace.h"
#include "imaging/emf/EnhMetaFile.h"
#include "imaging/emf/MetaToDC.h"
#include "imaging/emf/Metafile.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QGuiApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
  try {
    const HENHMETAFILE emf = emf::TEnhMetaFile::FromBytes(bytes);
    emf::THandleTable handles;
    for (int i = 0; i < emf->RecordCount(); ++i) emf::EmfRecordTrace(emf->Record(i), handles);
    QImage image(96, 128, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    EnhMetaFileToDC(&painter, emf, QRect(0, 0, 96, 128), false);
    EnhMetaFileToDC(&painter, emf, QRect(4, 4, 40, 60), true);
  } catch (const EMerowinError &) {
  }
  try {
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    TMetaDoc doc;
    doc.LoadFromStream(buffer);
    doc.IsColored();
    doc.IsBW();
    QImage page(96, 128, QImage::Format_RGB32);
    for (int i = 0; i < doc.PageCount(); ++i) {
      page.fill(Qt::white);
      QPainter painter(&page);
      doc.GetPage(i)->Draw(painter, QRect(0, 0, 96, 128));
    }
  } catch (const EMerowinError &) {
  }
  return 0;
}
