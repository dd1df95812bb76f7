#include "jobs/fmFaxPage.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTransform>
#include <QVBoxLayout>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/PrinterInstall.h"
#include "foundation/Exceptions.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/Status.h"
#include "foundation/ini/QZIniFile.h"
#include "imaging/bitmap/BitmapRoutines.h"
#include "imaging/bitmap/PictureCheck.h"
#include "imaging/conversion/DocConvert.h"
#include "imaging/emf/MetaToDC.h"
#include "imaging/emf/Metafile.h"
#include "imaging/emf/WmfToEmf.h"
#include "imaging/scanner/TwainScanner.h"
#include "imaging/tiff/TIFFImage.h"
#include "imaging/viewer/SmsView.h"
#include "jobs/fmNewJob.h"
#include "platform/OfficeConvert.h"
#include "platform/SharedFolder.h"

using namespace Qt::StringLiterals;

namespace {

const TLangText kDocSrc = {u"Dokumentenquelle"_s, u"Document source"_s, u"Fuente del documento"_s};
const TLangText kAdvice = {
    u"Einen neuen Auftrag erteilen Sie aus der Anwendung, mit der Sie Ihr Dokument erstellen. Drucken Sie Ihr Dokument mit dem Drucker \"%s\", die Auftragserstellung startet dann automatisch.\r\n\r\nSie können aber auch hier Dokumente einscannen, wenn an Ihrem PC ein Scanner angeschlossen ist, den SANE unterstützt, oder Dokumente laden, die in einem Grafikformat gespeichert sind.\r\n"_s,
    u"You place a new job from the application in which you create your document. Print your document on the printer \"%s\", and the job creation then starts automatically.\r\n\r\nYou can also scan documents here if a scanner supported by SANE is connected to your PC, or load documents saved in a graphics format.\r\n"_s,
    u"Un nuevo pedido se crea desde la aplicación con la que crea su documento. Imprima su documento con la impresora \"%s\" y la creación del pedido se iniciará automáticamente.\r\n\r\nTambién puede escanear documentos aquí si hay un escáner compatible con SANE conectado a su PC, o cargar documentos guardados en un formato gráfico.\r\n"_s};
const TLangText kScan = {u"Scannen"_s, u"Scan"_s, u"Escanear"_s};
const TLangText kLoad = {u"Laden"_s, u"Load"_s, u"Cargar"_s};
const TLangText kShow = {u"Anzeigen"_s, u"Show"_s, u"Mostrar"_s};
const TLangText kDelete = {u"Löschen"_s, u"Delete"_s, u"Eliminar"_s};
const TLangText kClearAll = {u"Alles löschen"_s, u"Clear all"_s, u"Eliminar todo"_s};
const TLangText kLoadImage = {u"Grafik laden"_s, u"Load image"_s, u"Cargar imagen"_s};
const TLangText kFilter = {
    u"Alle (*.gif *.tif *.tiff *.jpg *.jpeg *.bmp *.emf *.wmf);;GIF Image (*.gif);;TIFF Class F (*.tif *.tiff);;JPEG Image File (*.jpg *.jpeg);;Bitmaps (*.bmp)"_s,
    u"All (*.gif *.tif *.tiff *.jpg *.jpeg *.bmp *.emf *.wmf);;GIF Image (*.gif);;TIFF Class F (*.tif *.tiff);;JPEG Image File (*.jpg *.jpeg);;Bitmaps (*.bmp)"_s,
    u"Todos (*.gif *.tif *.tiff *.jpg *.jpeg *.bmp *.emf *.wmf);;Imagen GIF (*.gif);;TIFF Clase F (*.tif *.tiff);;Imagen JPEG (*.jpg *.jpeg);;Mapas de bits (*.bmp)"_s};
const TLangText kNoFaxDocument = {u"kein Faxdokument vorhanden"_s, u"no fax document"_s,
                                  u"No hay ningún documento de fax"_s};
const TLangText kUnreadable = {u"Die Datei \"%1\" kann nicht als Bild gelesen werden: %2"_s,
                               u"The file \"%1\" cannot be read as a picture: %2"_s,
                               u"El archivo \"%1\" no se puede leer como imagen: %2"_s};
const TLangText kNotFound = {u"Die Datei wurde nicht gefunden."_s, u"The file was not found."_s,
                             u"No se ha encontrado el archivo."_s};
const TLangText kCannotRead = {u"Die Datei kann nicht gelesen werden."_s,
                               u"The file cannot be read."_s, u"No se puede leer el archivo."_s};
const TLangText kEmptyFile = {u"Die Datei ist leer."_s, u"The file is empty."_s,
                              u"El archivo está vacío."_s};
const TLangText kNotAPicture = {
    u"Die Datei ist kein Bild in einem der Formate GIF, TIFF, JPEG, PNG, BMP, EMF oder WMF."_s,
    u"The file is no picture in one of the formats GIF, TIFF, JPEG, PNG, BMP, EMF or WMF."_s,
    u"El archivo no es una imagen en uno de los formatos GIF, TIFF, JPEG, PNG, BMP, EMF o WMF."_s};
const TLangText kScanError = {u"Beim Scannen ist ein Fehler aufgetreten:\n%1"_s,
                              u"An error occurred while scanning:\n%1"_s,
                              u"Se ha producido un error al escanear:\n%1"_s};
const TLangText kTooLarge = {u"Das Bild ist zu groß (%1 × %2 Pixel)."_s,
                             u"The picture is too large (%1 × %2 pixels)."_s,
                             u"La imagen es demasiado grande (%1 × %2 píxeles)."_s};

[[noreturn]] void Unreadable(const QString &fileName, const QString &why) {
  throw EMerowinError(LangStr(kUnreadable).arg(QFileInfo(fileName).fileName(), why));
}

// Why the picture reader gave up, in the user's language.
QString ReaderReason(const QImageReader &reader) {
  switch (reader.error()) {
    case QImageReader::FileNotFoundError:
      return LangStr(kNotFound);
    case QImageReader::DeviceError:
      return LangStr(kCannotRead);
    case QImageReader::UnsupportedFormatError:
      return QFileInfo(reader.fileName()).size() == 0 ? LangStr(kEmptyFile)
                                                      : LangStr(kNotAPicture);
    default:
      return TiffDamagedText();
  }
}

// Transparent parts become white, as on paper.
QImage OnWhite(const QImage &image) {
  if (image.hasAlphaChannel()) return PictureOnWhite(image);
  QImage out(image.size(), QImage::Format_RGB32);
  out.fill(Qt::white);
  QPainter p(&out);
  p.drawImage(0, 0, image);
  return out;
}

// Windows metafiles with the placeable header are read as enhanced
// metafiles are; others go through LibreOffice.
bool IsPlaceableWmfFile(const QString &fileName) {
  QFile f(fileName);
  return f.open(QIODevice::ReadOnly) && emf::IsPlaceableWmf(f.read(40));
}

// The turn and mirror a picture's own data ask for (EXIF orientation),
// applied as the picture reader applies them.
QImage Oriented(QImage image, QImageIOHandler::Transformations how) {
  if (how == QImageIOHandler::TransformationNone) return image;
  if (how == QImageIOHandler::TransformationRotate270)
    return image.transformed(QTransform().rotate(270));
  image = std::move(image).mirrored(how & QImageIOHandler::TransformationMirror,
                                    how & QImageIOHandler::TransformationFlip);
  if (how & QImageIOHandler::TransformationRotate90)
    image = image.transformed(QTransform().rotate(90));
  return image;
}

// The size a picture of the given size takes on the page: its own when it
// fits, else shrunk keeping its aspect, each side rounded to the nearest
// pixel and never below one.
QSize PageFit(const QSize &size) {
  if (size.width() <= faxpage::kPageWidth && size.height() <= faxpage::kPageHeight) return size;
  const double scale = std::min(double(faxpage::kPageWidth) / size.width(),
                                double(faxpage::kPageHeight) / size.height());
  return {std::max(1, int(std::floor(size.width() * scale + 0.5))),
          std::max(1, int(std::floor(size.height() * scale + 0.5)))};
}

// The status window of a picture that takes a while: shown for pictures
// larger than the fax page, with its progress and the cancel button.
class TPictureLoadStatus {
 public:
  TPictureLoadStatus(const QString &fileName, const QSize &size) {
    if (qint64(size.width()) * size.height() > qint64(faxpage::kPageWidth) * faxpage::kPageHeight)
      FWindow = CreateStatus(LangStr(kLoadImage), QFileInfo(fileName).fileName(), 0, 100, true,
                             CurrentLanguage);
  }
  ~TPictureLoadStatus() { StatusClose(FWindow); }
  TPictureLoadStatus(const TPictureLoadStatus &) = delete;
  TPictureLoadStatus &operator=(const TPictureLoadStatus &) = delete;
  TPictureProgress Progress() {
    return [this](int percent) { return StatusPosition(FWindow, percent); };
  }

 private:
  IStatus *FWindow = nullptr;
};

// The picture file as a decoder reads it, telling the status window how far
// into the file it has read; once the user has cancelled, its reads fail.
class TProgressFile final : public QFile {
 public:
  TProgressFile(const QString &fileName, TPictureProgress progress)
      : QFile(fileName), FProgress(std::move(progress)) {}
  bool Cancelled() const { return FCancelled; }

 protected:
  qint64 readData(char *data, qint64 maxSize) override {
    if (FCancelled) return -1;
    const qint64 read = QFile::readData(data, maxSize);
    if (read > 0) FRead += read;
    const int percent = int(std::min<qint64>(100, FRead * 100 / std::max<qint64>(1, size())));
    if (percent != FPercent) {
      FPercent = percent;
      if (FProgress && !FProgress(percent)) {
        FCancelled = true;
        return -1;
      }
    }
    return read;
  }

 private:
  TPictureProgress FProgress;
  qint64 FRead = 0;  // bytes handed to the decoder, counted again after a seek back
  int FPercent = -1;
  bool FCancelled = false;
};

QImage ReadPicture(const QString &fileName) {
  QImageReader reader(fileName);
  // The format is told by the file's first bytes, not by its name: the GIF
  // reader, asked about a file named .gif that lacks the GIF signature,
  // would decode it to tell, at whatever size its header gives.
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(true);
  if (!reader.canRead()) Unreadable(fileName, ReaderReason(reader));
  QSize size = reader.size();
  // The picture reader tells the height of a BMP stored top down (its first
  // row at the top) as negative; it reads such a picture the right way up.
  if (size.height() < 0 && (reader.format() == "bmp" || reader.format() == "dib"))
    size.setHeight(-size.height());
  // A GIF is read as its screen, which may be larger than the first frame
  // whose size the picture reader tells.
  if (reader.format() == "gif") {
    QFile gif(fileName);
    const QByteArray head = gif.open(QIODevice::ReadOnly) ? gif.read(10) : QByteArray();
    if (head.size() == 10) {
      const QSize screen(qFromLittleEndian<quint16>(head.constData() + 6),
                         qFromLittleEndian<quint16>(head.constData() + 8));
      if (!screen.isEmpty()) size = screen;
    }
  }
  if (!size.isValid()) Unreadable(fileName, ReaderReason(reader));
  // Pictures larger than a page could ever use are refused before anything
  // is decoded.
  auto tooLarge = [&] {
    Unreadable(fileName, LangStr(kTooLarge).arg(size.width()).arg(size.height()));
  };
  if (qint64(size.width()) * size.height() > kMaxPicturePixels ||
      size.width() > kMaxPictureSide || size.height() > kMaxPictureSide)
    tooLarge();
  // Within these limits the reader may take what the picture needs (its own
  // bound of 128 MB would refuse an A4 page at 600 dpi).
  QImageReader::setAllocationLimit(int(kMaxPicturePixels * 4 / (1024 * 1024)));
  // Decoded at most at page size: a larger picture is squeezed anyway. It
  // is fitted as it is shown, after the quarter turn its EXIF data may ask
  // for, and decoded at that size before it is turned.
  const bool quarter = reader.transformation() & QImageIOHandler::TransformationRotate90;
  const QSize fit = quarter ? PageFit(size.transposed()).transposed() : PageFit(size);
  TPictureLoadStatus status(fileName, size);
  // Readers fill what a cut or damaged file lacks: such a picture is
  // refused rather than sent as a page that is partly grey.
  // A JPEG is checked as it is decoded, once; so is a GIF larger than the
  // page, decoded to the page's size as its lines come (the picture reader
  // would hold its whole screen, four bytes a pixel, without progress).
  QImage image;
  const bool jpeg = reader.format() == "jpeg";
  const bool ownGif = reader.format() == "gif" && fit != size;
  const TPictureCheck check =
      jpeg     ? ReadJpegPicture(fileName, fit, image, status.Progress())
      : ownGif ? ReadGifPicture(fileName, fit, image, status.Progress())
               : CheckPictureFile(fileName, reader.format(), status.Progress());
  switch (check) {
    case TPictureCheck::Whole:
      break;
    case TPictureCheck::TooLarge:
      tooLarge();
      break;
    case TPictureCheck::TooComplex:
      Unreadable(fileName, TiffTooLargeText());
    case TPictureCheck::Aborted:
      throw EAbort();
    case TPictureCheck::Damaged:
      Unreadable(fileName, TiffDamagedText());
  }
  if (jpeg) {
    image = Oriented(std::move(image), reader.transformation());
  } else if (!ownGif && fit == size) {
    image = reader.read();
  } else if (!ownGif) {
    // Larger than the page (a PNG, a BMP): the picture reader decodes it
    // as before, reading through a file that follows its progress and ends
    // the decoding when the user cancels.
    TProgressFile file(fileName, status.Progress());
    if (!file.open(QIODevice::ReadOnly)) Unreadable(fileName, LangStr(kCannotRead));
    QImageReader scaled(&file, reader.format());
    scaled.setAutoTransform(true);
    // A reader that cannot scale as it decodes (BMP) scales the whole
    // picture after it, as done here, unless the decoding was cancelled.
    const bool after = !scaled.supportsOption(QImageIOHandler::ScaledSize) &&
                       scaled.transformation() == QImageIOHandler::TransformationNone;
    if (!after) scaled.setScaledSize(fit);
    image = scaled.read();
    if (file.Cancelled()) throw EAbort();
    if (after && !image.isNull())
      image = image.scaled(fit, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  if (image.isNull()) Unreadable(fileName, TiffDamagedText());
  return OnWhite(image);
}

}  // namespace

namespace faxpage {

QImage NormalizeFaxPage(const QImage &picture, bool forceBW) {
  QImage bitmap = picture;
  if (!IsMonochromeBitmap(bitmap) && bitmap.format() != QImage::Format_BGR888)
    bitmap = bitmap.convertToFormat(QImage::Format_BGR888);
  CenterBitmap(bitmap, kPageWidth, kPageHeight, true);
  if (!IsColoredBitmap(bitmap) || forceBW) BitmapToMonochrome(bitmap);
  return bitmap;
}

std::unique_ptr<TNoltTIFFGraphic> MakeFaxPage(const QImage &normalized) {
  TNoltTIFFFile one;
  auto *page = new TNoltTIFFGraphic;
  one.Add(page);
  page->LoadFromBitmap(normalized);
  page->SetCompression(IsMonochromeBitmap(normalized) ? TCompression::MMR : TCompression::ZIP);
  page->SetXRes(kPageDpi);
  page->SetYRes(kPageDpi);
  page->Compress();
  // Read back from its coded form, the page holds only its strips: 500
  // pages take the memory of their coded data, not of their bitmaps.
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadWrite);
  one.SaveToStream(buffer);
  TNoltTIFFFile back;
  buffer.seek(0);
  back.LoadFromStream(buffer);
  auto coded = std::make_unique<TNoltTIFFGraphic>();
  coded->Assign(*back.GetGraphic(0));
  return coded;
}

void LoadPictureFile(const QString &fileName, const QString &workDir,
                     const std::function<void(const QImage &)> &add) {
  const QString ext = QFileInfo(fileName).suffix().toLower();
  if (ext == u"tif"_s || ext == u"tiff"_s) {
    // The pages before a damaged one are added, then the damage is told.
    TNoltTIFFFile tiff;
    QString failure;
    try {
      tiff.LoadFromFile(fileName);
    } catch (const std::exception &e) {
      failure = TiffReadFailure(e);
    }
    for (int i = 0; i < tiff.Count(); ++i) {
      QImage page;
      try {
        TiffPageToBitmap(page, *tiff.GetGraphic(i));
      } catch (const std::exception &e) {
        Unreadable(fileName, TiffReadFailure(e));
      }
      add(page);
    }
    if (!failure.isEmpty()) Unreadable(fileName, failure);
    return;
  }
  if (ext == u"emf"_s || (ext == u"wmf"_s && IsPlaceableWmfFile(fileName))) {
    TMetaDoc doc;
    try {
      doc.LoadFromFile(fileName);
    } catch (const std::exception &) {
      Unreadable(fileName, TiffDamagedText());
    }
    for (int i = 0; i < doc.PageCount(); ++i) {
      TMetafile *meta = doc.GetPage(i);
      // Played at fax resolution over its frame.
      const int w = std::clamp(MulDivRound(meta->MMWidth(), kPageDpi, 2540), 1, kPageWidth * 2);
      const int h = std::clamp(MulDivRound(meta->MMHeight(), kPageDpi, 2540), 1, kPageHeight * 2);
      QImage image(w, h, QImage::Format_RGB32);
      image.fill(Qt::white);
      {
        QPainter p(&image);
        EnhMetaFileToDC(&p, meta->Handle(), QRect(0, 0, w, h), false);
      }
      add(image);
    }
    return;
  }
  if (ext == u"wmf"_s) {
    QTemporaryDir work(QDir(workDir).filePath(u"wmf-XXXXXX"_s));
    QString output;
    const auto outcome = platform::ConvertWithOffice(
        fileName, u"png"_s, work.path(), 120000, [] {}, output);
    if (outcome != platform::OfficeOutcome::Converted) Unreadable(fileName, u"LibreOffice"_s);
    add(ReadPicture(output));
    return;
  }
  add(ReadPicture(fileName));
}

QImage MakeThumbnail(const QImage &page) {
  QImage thumb(kThumbWidth, kThumbHeight, QImage::Format_RGB32);
  thumb.fill(Qt::white);
  QPainter p(&thumb);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(QRect(0, 0, kThumbWidth, kThumbHeight), page);
  return thumb;
}

}  // namespace faxpage

// The strip paints the slots in view and has their thumbnails made then.
class TFaxPageStrip : public QWidget {
 public:
  explicit TFaxPageStrip(TframeFaxbox &page) : QWidget(nullptr), FPage(page) {
    setObjectName(u"stripPages"_s);
  }
  void UpdateSize() {
    const int n = FPage.AnzSeiten();
    setFixedSize(std::max(1, n) * faxpage::kThumbSlot + 8, faxpage::kThumbHeight + 16);
    update();
  }

 protected:
  void paintEvent(QPaintEvent *e) override {
    QPainter p(this);
    p.fillRect(e->rect(), palette().window());
    const int first = std::max(0, (e->rect().left() - 8) / faxpage::kThumbSlot);
    const int last = std::min(FPage.AnzSeiten() - 1, e->rect().right() / faxpage::kThumbSlot);
    for (int i = first; i <= last; ++i) {
      const QRect r(i * faxpage::kThumbSlot + 8, 8, faxpage::kThumbWidth, faxpage::kThumbHeight);
      QImage thumb = FPage.ThumbnailAt(i);
      if (i == FPage.Selected()) thumb.invertPixels();
      p.drawImage(r.topLeft(), thumb);
    }
  }
  int SlotAt(const QPoint &pos) const {
    const int i = (pos.x() - 8) / faxpage::kThumbSlot;
    const int x = pos.x() - 8 - i * faxpage::kThumbSlot;
    if (pos.x() < 8 || i >= FPage.AnzSeiten() || x >= faxpage::kThumbWidth) return -1;
    return i;
  }
  void mousePressEvent(QMouseEvent *e) override {
    const int i = SlotAt(e->pos());
    if (i >= 0) FPage.SelectPageThumbnail(i);
  }
  void mouseDoubleClickEvent(QMouseEvent *e) override {
    const int i = SlotAt(e->pos());
    if (i >= 0) FPage.ShowFaxPage(i);
  }

 private:
  TframeFaxbox &FPage;
};

TframeFaxbox::TframeFaxbox(TfrmNewJob &wizard, TQZIniFile *ini)
    : FWizard(wizard), FIni(ini), FTiff(std::make_unique<TNoltTIFFFile>()) {
  setObjectName(u"tsFaxbox"_s);
  ShowPages = [this](TNoltTIFFFile &pages, int firstPage) {
    ShowTiffPages(FIni, pages, firstPage);
  };
  lblDocSrcTitle = new QLabel(this);
  lblDocSrcTitle->setObjectName(u"lblDocSrcTitle"_s);
  QFont title = lblDocSrcTitle->font();
  title.setBold(true);
  title.setPointSize(title.pointSize() + 4);
  lblDocSrcTitle->setFont(title);
  lblJobCreateAdvice = new QLabel(this);
  lblJobCreateAdvice->setObjectName(u"lblJobCreateAdvice"_s);
  lblJobCreateAdvice->setWordWrap(true);
  scbPages = new QScrollArea(this);
  scbPages->setObjectName(u"scbPages"_s);
  scbPages->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scbPages->setFixedHeight(faxpage::kThumbHeight + 16 +
                           scbPages->horizontalScrollBar()->sizeHint().height() + 4);
  FStrip = new TFaxPageStrip(*this);
  scbPages->setWidget(FStrip);
  auto button = [this](const char *name) {
    auto *b = new QPushButton(this);
    b->setObjectName(QString::fromLatin1(name));
    return b;
  };
  btnScanPage = button("btnScanPage");
  btnLoadFile = button("btnLoadFile");
  btnShowPage = button("btnShowPage");
  btnDeletePage = button("btnDeletePage");
  btnScanDeleteAll = button("btnScanDeleteAll");
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(lblDocSrcTitle);
  layout->addWidget(lblJobCreateAdvice);
  layout->addWidget(scbPages);
  auto *buttons = new QHBoxLayout;
  for (QPushButton *b : {btnScanPage, btnLoadFile, btnShowPage, btnDeletePage, btnScanDeleteAll})
    buttons->addWidget(b);
  buttons->addStretch();
  layout->addLayout(buttons);
  layout->addStretch();

  connect(btnScanPage, &QPushButton::clicked, this, [this] { btnScanPageClick(); });
  connect(btnLoadFile, &QPushButton::clicked, this, [this] { btnLoadFileClick(); });
  connect(btnShowPage, &QPushButton::clicked, this, [this] { btnShowPageClick(); });
  connect(btnDeletePage, &QPushButton::clicked, this, [this] { btnDeletePageClick(); });
  connect(btnScanDeleteAll, &QPushButton::clicked, this, [this] { btnScanDeleteAllClick(); });
  ChoosePictureFile = [this](const QString &folder) {
    QFileDialog dialog(this, LangStr(kLoadImage), folder, LangStr(kFilter));
    dialog.setDefaultSuffix(u"bmp"_s);
    dialog.setFileMode(QFileDialog::ExistingFile);
    return dialog.exec() ? dialog.selectedFiles().value(0) : QString();
  };
  // Enabled by LoadFaxPages once a scanner has been found.
  btnScanPage->setEnabled(false);
  SetLanguage(CurrentLanguage);
  SelectPageThumbnail(-1);
  FStrip->UpdateSize();
}

TframeFaxbox::~TframeFaxbox() {
  // The wizard owns the scanner it started; each new wizard starts it again.
  if (FScannerStarted && TwainScanner) DoneTwainScanner();
}

void TframeFaxbox::SetLanguage(int language) {
  lblDocSrcTitle->setText(LangStrIdx(kDocSrc, language));
  QString advice = LangStrIdx(kAdvice, language);
  // The virtual fax printer is row 1 of the printer table.
  const core::TPrinterInstallRec *printer = core::PrinterRow(1);
  advice.replace(u"%s"_s, printer ? printer->Printername : QString()).replace(u"\r\n"_s, u"\n"_s);
  lblJobCreateAdvice->setText(advice.trimmed());
  btnScanPage->setText(LangStrIdx(kScan, language));
  btnLoadFile->setText(LangStrIdx(kLoad, language));
  btnShowPage->setText(LangStrIdx(kShow, language));
  btnDeletePage->setText(LangStrIdx(kDelete, language));
  btnScanDeleteAll->setText(LangStrIdx(kClearAll, language));
}

QString TframeFaxbox::DocumentFile() const {
  return QDir(FWizard.JobFolder()).filePath(FWizard.FaxTitel + u".tif"_s);
}

int TframeFaxbox::AnzSeiten() const {
  return FTiff->Count();
}

const QImage *TframeFaxbox::Thumbnail(int index) const {
  const auto it = FThumbs.constFind(FTiff->GetGraphic(index));
  return it == FThumbs.constEnd() ? nullptr : &*it;
}

const QImage &TframeFaxbox::ThumbnailAt(int index) {
  TNoltTIFFGraphic *page = FTiff->GetGraphic(index);
  auto it = FThumbs.find(page);
  if (it == FThumbs.end()) {
    QImage bitmap = page->Bitmap();
    it = FThumbs.insert(page, faxpage::MakeThumbnail(bitmap));
  }
  return *it;
}

void TframeFaxbox::LoadFaxPages() {
  if (!TwainScanner) {
    // The wizard opens at once; the scan button waits for the devices.
    QPointer<TframeFaxbox> self(this);
    btnScanPage->setEnabled(false);
    StartTwainScanner(&FWizard, u"Merowin"_s, [self](int result) {
      if (self)
        self->btnScanPage->setEnabled(result == 0 && TwainScanner && TwainScanner->Count() > 0);
    });
    FScannerStarted = TwainScanner != nullptr;
  }
  FThumbs.clear();
  FTiff->Clear();
  // A printout or a job sent again brings its document; its pages keep
  // their coding.
  if (QFile::exists(DocumentFile())) FTiff->LoadFromFile(DocumentFile());
  SelectPageThumbnail(FTiff->Count() > 0 ? 0 : -1);
  FStrip->UpdateSize();
}

void TframeFaxbox::AddPageBitmap(const QImage &bitmap) {
  AddFaxPage(faxpage::MakeFaxPage(faxpage::NormalizeFaxPage(bitmap, FWizard.FFaxForceBW)));
}

void TframeFaxbox::AddFaxPage(std::unique_ptr<TNoltTIFFGraphic> page) {
  const int index = FTiff->Add(page.release());
  FStrip->UpdateSize();
  SelectPageThumbnail(index);
  scbPages->ensureVisible(index * faxpage::kThumbSlot + 8 + faxpage::kThumbWidth / 2, 8,
                          faxpage::kThumbWidth, 0);
}

void TframeFaxbox::SelectPageThumbnail(int index) {
  FSelected = index >= 0 && index < AnzSeiten() ? index : -1;
  btnDeletePage->setEnabled(FSelected >= 0);
  btnShowPage->setEnabled(FSelected >= 0);
  FStrip->update();
}

void TframeFaxbox::RebuildStrip() {
  // Pages the viewer removed or turned lose their thumbnails.
  QHash<const TNoltTIFFGraphic *, QImage> kept;
  for (int i = 0; i < FTiff->Count(); ++i) {
    const TNoltTIFFGraphic *page = FTiff->GetGraphic(i);
    if (FThumbs.contains(page)) kept.insert(page, FThumbs.value(page));
  }
  FThumbs = kept;
  FStrip->UpdateSize();
  SelectPageThumbnail(std::min(FSelected, AnzSeiten() - 1));
}

void TframeFaxbox::ShowFaxPage(int index) {
  if (index < 0 || index >= AnzSeiten() || !ShowPages) return;
  ShowPages(*FTiff, index + 1);
  // The viewer may delete or turn pages: thumbnails of changed pages are
  // made again.
  FThumbs.clear();
  RebuildStrip();
}

void TframeFaxbox::btnShowPageClick() {
  ShowFaxPage(FSelected);
}

void TframeFaxbox::btnDeletePageClick() {
  if (FSelected < 0) return;
  FThumbs.remove(FTiff->GetGraphic(FSelected));
  FTiff->Delete(FSelected);
  const int next = std::min(FSelected, AnzSeiten() - 1);
  FStrip->UpdateSize();
  SelectPageThumbnail(next);
}

void TframeFaxbox::btnScanDeleteAllClick() {
  FThumbs.clear();
  FTiff->Clear();
  FStrip->UpdateSize();
  SelectPageThumbnail(-1);
}

void TframeFaxbox::btnScanPageClick() {
  if (!TwainScanner || TwainScanner->Count() == 0) return;
  if (TwainScanner->SelectedScanner() == -1 &&
      TwainScanner->SelectScanner(TwainScanner->Count() == 1 ? -1 : -2) != 0)
    return;
  // The wizard may be closed while the scan's loop runs: nothing here is
  // touched after that.
  QPointer<TframeFaxbox> self(this);
  QPointer<QWidget> wizard(&FWizard);
  wizard->setEnabled(false);
  QString error;
  try {
    const int result = TwainScanner->ScanNative(
        true,
        [self](const QImage &image, void *) {
          if (self) self->AddPageBitmap(image);
          return kScanDone;
        },
        nullptr);
    if (result == kScanFailed && TwainScanner)
      error = TwainConditionText(TwainScanner->LastCondition());
  } catch (const EAbort &) {
  } catch (const EMerowinError &e) {
    error = e.Message();
  }
  if (!self || !wizard) return;
  wizard->setEnabled(true);
  wizard->raise();
  wizard->activateWindow();
  // The scanner's texts break lines with a carriage return alone.
  if (!error.isEmpty()) MsgBox(MB_ICONERROR, LangStr(kScanError).arg(error.replace(u'\r', u'\n')));
}

void TframeFaxbox::btnLoadFileClick() {
  const QString file = ChoosePictureFile(FIni->GetLastOpenDir());
  if (file.isEmpty()) return;
  FIni->SetLastOpenDir(QFileInfo(file).absolutePath());
  // Each page is added as it is read: pages read before an error stay.
  // A long load keeps the status window going: the wizard takes no input
  // meanwhile, and should it be closed nothing here is touched after.
  QPointer<TframeFaxbox> self(this);
  QPointer<QWidget> wizard(&FWizard);
  wizard->setEnabled(false);
  struct TEnableAgain {
    QPointer<QWidget> &Wizard;
    ~TEnableAgain() {
      if (Wizard) Wizard->setEnabled(true);
    }
  } enableAgain{wizard};
  try {
    faxpage::LoadPictureFile(file, FWizard.JobTempDir(), [self](const QImage &page) {
      if (self) self->AddPageBitmap(page);
    });
  } catch (const EAbort &) {
    // Cancelled in the status window: nothing added, nothing to say.
  }
}

bool TframeFaxbox::CheckFaxStep() {
  if (AnzSeiten() == 0) {
    platform::RemoveFileInFolder(DocumentFile());
    MsgBox(MB_ICONERROR, LangStr(kNoFaxDocument));
    return false;
  }
  FTiff->SaveToFile(DocumentFile());
  FWizard.mbPreview->setEnabled(true);
  return true;
}

void RegisterFaxPage() {
  RegisterNewJobPage(tsFaxbox, [](TfrmNewJob &wizard) {
    auto *page = new TframeFaxbox(wizard, wizard.IniFile());
    TNewJobPage p;
    p.Sheet = page;
    p.Setup = [page] { page->LoadFaxPages(); };
    p.Check = [page] { return page->CheckFaxStep(); };
    return p;
  });
}
