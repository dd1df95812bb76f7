#pragma once
// The fax document page of the new-job wizard: the pages as a strip of
// thumbnails, filled from a printout, picture and TIFF files and the
// scanner. Leaving it forward writes the job document <id>.tif.
#include <QHash>
#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QScrollArea;
class TNoltTIFFFile;
class TNoltTIFFGraphic;
class TQZIniFile;
class TfrmNewJob;

// The rules of the page, without widgets.
namespace faxpage {

constexpr int kPageWidth = 1728;
constexpr int kPageHeight = 2210;
constexpr int kPageDpi = 196;
constexpr int kThumbWidth = 108;
constexpr int kThumbHeight = 138;
constexpr int kThumbSlot = 116;

// A picture on the fax page: centred on white or squeezed to fit, black and
// white unless it has colour and colour is allowed.
QImage NormalizeFaxPage(const QImage &picture, bool forceBW);
// The page as the document keeps it: G4 or deflate at 196 dpi, compressed,
// holding only its coded strips.
std::unique_ptr<TNoltTIFFGraphic> MakeFaxPage(const QImage &normalized);
// Reads a picture, TIFF, EMF or WMF file and hands each of its pages to add
// in order. Raises EMerowinError with a message in the user's language when
// the file cannot be read; pages handed over before stay. A picture larger
// than the page loads under the status window, whose cancel button ends it
// with EAbort.
void LoadPictureFile(const QString &fileName, const QString &workDir,
                     const std::function<void(const QImage &)> &add);
QImage MakeThumbnail(const QImage &page);

}  // namespace faxpage

class TFaxPageStrip;

class TframeFaxbox : public QWidget {
  Q_OBJECT
 public:
  TframeFaxbox(TfrmNewJob &wizard, TQZIniFile *ini);
  ~TframeFaxbox() override;

  void LoadFaxPages();
  bool CheckFaxStep();
  void AddPageBitmap(const QImage &bitmap);
  // Appends a page already made for the fax (MakeFaxPage).
  void AddFaxPage(std::unique_ptr<TNoltTIFFGraphic> page);
  void SelectPageThumbnail(int index);
  void ShowFaxPage(int index);
  // Thumbnails follow the pages again (after the viewer changed them).
  void RebuildStrip();
  void SetLanguage(int language);

  void btnScanPageClick();
  void btnLoadFileClick();
  void btnShowPageClick();
  void btnDeletePageClick();
  void btnScanDeleteAllClick();

  // Number of pages (thumbnails).
  int AnzSeiten() const;
  int Selected() const { return FSelected; }
  TNoltTIFFFile &TIFFFile() { return *FTiff; }
  // Thumbnails made so far (they are made when scrolled into view).
  int ThumbnailsMade() const { return int(FThumbs.size()); }
  const QImage *Thumbnail(int index) const;

  // The picture dialog (tests put their answer here): a file or empty.
  std::function<QString(const QString &folder)> ChoosePictureFile;
  // Opens the viewer on the pages at a 1-based page; may change the pages.
  std::function<void(TNoltTIFFFile &pages, int firstPage)> ShowPages;

  QLabel *lblDocSrcTitle, *lblJobCreateAdvice;
  QScrollArea *scbPages;
  QPushButton *btnScanPage, *btnLoadFile, *btnShowPage, *btnDeletePage, *btnScanDeleteAll;

 private:
  friend class TFaxPageStrip;
  const QImage &ThumbnailAt(int index);
  QString DocumentFile() const;

  TfrmNewJob &FWizard;
  TQZIniFile *FIni;
  std::unique_ptr<TNoltTIFFFile> FTiff;
  QHash<const TNoltTIFFGraphic *, QImage> FThumbs;
  TFaxPageStrip *FStrip;
  int FSelected = -1;
  bool FScannerStarted = false;
};

void RegisterFaxPage();
