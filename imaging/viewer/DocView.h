#pragma once
// TfrmDocView, the modal document viewer, and the routines that show a
// document in it (ShowDoc and the entry routines by file or object).
#include <QDateTime>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

#include "foundation/forms/QZVorlage.h"
#include "imaging/viewer/DocViewParams.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QRadioButton;
class QScrollArea;
class QSpinBox;
class QTimeEdit;
class QToolButton;
class QPushButton;
class TDocPageSource;
class TMetaDoc;
class TNoltTIFFFile;
class TPDFCanvas;
class TframeVersandSelect;
class TfrmDocView;

// The page image: paints a scaled copy of the page that is rebuilt only
// when the page, the view mode or the size changes.
class TDocPageImage : public QWidget {
 public:
  explicit TDocPageImage(QWidget *parent) : QWidget(parent) {}
  std::function<QImage(QSize)> Source;
  void Invalidate() {
    FScaled = QImage();
    update();
  }
  const QImage &Scaled() const { return FScaled; }

 protected:
  void paintEvent(QPaintEvent *) override;

 private:
  QImage FScaled;
};

// The overlays over the page image.
class TDocOverlay : public QWidget {
 public:
  TDocOverlay(QWidget *parent, TfrmDocView *view) : QWidget(parent), FView(view) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent *) override;

 private:
  TfrmDocView *FView;
};

// Actions that live with the document conversions; unset, their buttons
// stay disabled.
struct TDocViewActions {
  std::function<void(TNoltTIFFFile *, int page)> PrintTiffFile;
  std::function<void(TMetaDoc *, int page)> PrintMetaDoc;
  std::function<void(const QString &pdfFile)> PrintPdfFile;
  std::function<void(TNoltTIFFFile *, const QString &name)> SaveTiffAs;
  std::function<void(TMetaDoc *, const QString &name)> SaveMetaDocAs;
  // The save dialog; answers the chosen name or empty. Tests replace it.
  std::function<QString(QWidget *, const QString &title, const QString &filter,
                        const QString &defaultSuffix)>
      AskSaveName;
};
TDocViewActions &DocViewActions();

class TfrmDocView : public TfrmQZVorlage {
  Q_OBJECT
  friend class TDocOverlay;

 public:
  explicit TfrmDocView(QWidget *owner = nullptr);
  ~TfrmDocView() override;

  void SetLanguage(int language) override;

  // Hands the document over; the objects stay the caller's. For a PDF the
  // view control is made and the file imported; false when the control
  // could not start (the message is InitErrorText()).
  bool SetDocument(TNoltTIFFFile *tiff, TMetaDoc *metaDoc, const QString &pdfFileName);
  QString InitErrorText() const { return FInitErrorText; }

  int CurrentPage() const { return FCurrentPage; }
  void SetCurrentPage(int value);
  int ViewMode() const { return FViewMode; }
  void SetViewMode(int value);
  void SetModes(TPanelMode panel, TButtonMode buttons);
  int PageCount() const;
  double Scale() const { return FScale; }
  // The page as shown before scaling (a TIFF page or a fax view of a
  // MetaDoc page); null for a MetaDoc page played directly and for a PDF.
  const QImage &PageImage() const { return FPageImage; }

  void DeleteCurrentPage();
  void TurnPage();
  void Print();
  void SaveAs();
  void ApplyDocType();

  // Fields the caller sets and reads (see TShowDocParams).
  int FStartPage = 1;
  bool FShowAddressAdvice = false;
  bool FShowAdrFrame = false;
  bool FAdrWarning = false;
  bool FForceBlackAndWhite = false;
  int FPDFPrintMode = 0;
  bool FAllowWaitForMore = false;
  bool FWaitForMore = false;
  TPanelMode FPanelMode = pm_none;
  TButtonMode FButtonMode = bm_Close;
  int FXRes = 0, FYRes = 0;
  void SetSendDateTime(const QDateTime &value);
  QDateTime SendDateTime() const;
  TMarginsMM Margins() const;
  void SetMargins(const TMarginsMM &m);
  void SetJorvSecurity(bool on);
  // Debounce of window resizes, in milliseconds.
  int ResizeDelay = 60;

  // Components.
  QFrame *pnlToolbar = nullptr;
  QToolButton *sbPrevPage = nullptr;
  QLabel *lblPage = nullptr;
  QToolButton *sbNextPage = nullptr;
  QToolButton *sbSeitenHoehe = nullptr;
  QToolButton *sbSeitenbreite = nullptr;
  QComboBox *cbZoom = nullptr;
  QToolButton *sbTurnPage = nullptr;
  QToolButton *sbDeletePage = nullptr;
  QToolButton *sbMargins = nullptr;
  QToolButton *sbstationery = nullptr;
  QToolButton *sbSaveAs = nullptr;
  QToolButton *sbPrint = nullptr;
  QAction *actPrint = nullptr;
  QFrame *pnlFormularname = nullptr;
  QLabel *lblFormularname = nullptr;
  QLineEdit *edFormularname = nullptr;
  QFrame *pnlMargins = nullptr;
  QLabel *lblRaender = nullptr;
  QSpinBox *edRandlinks = nullptr, *edRandrechts = nullptr, *edRandoben = nullptr,
           *edRandunten = nullptr;
  QFrame *pnlJobtypeRecipient = nullptr;
  TframeVersandSelect *frameVersandSelect = nullptr;
  QFrame *pnlBetreff = nullptr;
  QLabel *lblBetreff = nullptr;
  QLineEdit *edBetreff = nullptr;
  QFrame *pnlSendDateTime = nullptr;
  QLabel *lblSendDateTime = nullptr;
  QRadioButton *rbSendNow = nullptr, *rbSendLater = nullptr;
  QFrame *pnlDateTime = nullptr;
  QDateEdit *dtpDate = nullptr;
  // Opens the date calendar: two months side by side.
  QToolButton *sbDateDrop = nullptr;
  QFrame *pnlCalendar = nullptr;
  class QCalendarWidget *calLeft = nullptr, *calRight = nullptr;
  void DropDownCalendar();
  QTimeEdit *dtpTime = nullptr;
  QFrame *pnlImage = nullptr;
  QScrollArea *scbFax = nullptr;
  TDocPageImage *imFax = nullptr;
  TDocOverlay *pbBorder = nullptr;
  QFrame *pnlPdf = nullptr;
  TPDFCanvas *FPDFCanvas = nullptr;
  QPushButton *btnClose = nullptr, *btnWaitForMore = nullptr, *btnOK = nullptr, *btnOKBW = nullptr,
              *btnOKColor = nullptr, *btnOKSavePDF = nullptr, *btnOKMailPDF = nullptr;

 public slots:
  void done(int r) override;

 protected:
  void DlgChange(bool &noDlgChange) override;
  void AfterShow() override;
  void HandleCtrlEnter() override;
  void showEvent(QShowEvent *e) override;
  void keyPressEvent(QKeyEvent *e) override;
  void keyReleaseEvent(QKeyEvent *e) override;
  void changeEvent(QEvent *e) override;
  void resizeEvent(QResizeEvent *e) override;
  bool eventFilter(QObject *o, QEvent *e) override;

 private:
  void BuildToolbar();
  void UpdateActionButtons();
  void BuildPanels();
  void BuildButtons();
  void ApplyModes(TPanelMode panel, TButtonMode buttons);
  void ApplyViewMode();
  void UpdateZoomControls();
  QImage ScaledPage(QSize size);
  void SetAltDown(bool down);
  bool FaxBWView() const;

  TNoltTIFFFile *FTiffFile = nullptr;
  TMetaDoc *FMetaDoc = nullptr;
  QString FPDFFilename;
  std::unique_ptr<TDocPageSource> FSource;
  int FCurrentPage = 0;
  int FViewMode = 0;
  double FScale = 1;
  QImage FPageImage;
  QSize FPicture;
  bool FAltDown = false;
  bool FJorvSecurity = false;
  bool FShown = false;
  QPoint FOldPos;
  bool FDragging = false;
  QString FInitErrorText;
  QTimer FResizeTimer;
};

// Entry routines.
bool ShowDoc(TNoltTIFFFile *TiffFile, TMetaDoc *MetaDoc, const QString &PDFFileName,
             TShowDocParams &Params);
bool ShowDoc(TMetaDoc *MetaDoc, TShowDocParams &Params);
bool LoadDocFile(const QString &FileName, std::unique_ptr<TNoltTIFFFile> &TiffFile,
                 std::unique_ptr<TMetaDoc> &MetaDoc, QString &PDFFileName);
bool ShowDocFile(const QString &FileName, TShowDocParams &Params);
void ShowDocumentFile(QString &WindowParams, bool JorvSecurity, const QString &FileName,
                      int StartPage);
void ShowDocumentObjects(QString &WindowParams, bool JorvSecurity, TNoltTIFFFile *TiffFile,
                         TMetaDoc *MetaDoc, int StartPage);
void ShowTiffDocument(QString &WindowParams, bool JorvSecurity, TNoltTIFFFile *TiffFile,
                      int StartPage);

// Called with the window before it shows modally (the tests drive it).
extern std::function<void(TfrmDocView *)> DocViewShownHook;
