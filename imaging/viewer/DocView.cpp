/*
 * A modal viewer for one TIFF, metafile or PDF document, with page navigation, zoom modes, page
 * turning and deletion, printing and saving. It also offers optional panels for stationery,
 * subject, send time and recipients. TIFF and metafile pages come from a page source whose images
 * TDocPageImage shows, with TDocOverlay drawing the margin and address-window frames on top; a PDF
 * goes to a TPDFCanvas instead. Printing and saving TIFF or metafile documents go through the
 * callbacks in the shared DocViewActions registry. ShowDoc builds the form, copies TShowDocParams
 * into it, runs it modally and copies the user's choices back; LoadDocFile picks the document kind
 * by file extension.
 */
#include "imaging/viewer/DocView.h"

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPdfDocument>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <cerrno>

#include "foundation/Exceptions.h"
#include "foundation/FileErrors.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "imaging/conversion/DocConvert.h"
#include "imaging/emf/Metafile.h"
#include "imaging/tiff/TIFFImage.h"
#include "imaging/viewer/PDFCanvas.h"
#include "imaging/viewer/PageSource.h"
#include "imaging/viewer/VersandSelect.h"
#include "platform/SharedFolder.h"

using namespace Qt::StringLiterals;

// ShowDoc calls it, when set, with each form it builds, just before running the form modally.
std::function<void(TfrmDocView *)> DocViewShownHook;

// A function-local static, built on first use and shared by every viewer.
TDocViewActions &DocViewActions() {
  static TDocViewActions actions;
  return actions;
}

namespace {
const TLangText kPrevPage = {u"vorige Seite"_s};
const TLangText kNextPage = {u"nächste Seite"_s};
const TLangText kFitHeight = {u"Fensterhöhe"_s};
const TLangText kFitWidth = {u"Fensterbreite"_s};
const TLangText kTurn = {u"Seite drehen"_s};
const TLangText kDelete = {u"Seite löschen"_s};
const TLangText kMarginsHint = {u"Ränder"_s};
const TLangText kStationery = {u"Als Briefpapier speichern"_s};
const TLangText kSaveAsHint = {u"Speichern unter"_s};
const TLangText kPrintHint = {u"Drucken"_s};
const TLangText kFormName = {u"Briefpapiername"_s};
const TLangText kMarginsMM = {u"Ränder (mm)"_s};
const TLangText kSubject = {u"Betreff"_s};
const TLangText kSendTime = {u"Sendezeit"_s, u"Send time"_s};
const TLangText kNow = {u"sofort"_s, u"instantly"_s};
const TLangText kLater = {u"später"_s, u"later"_s};
const TLangText kClose = {u"Schließen"_s};
const TLangText kWaitForMore = {u"weitere Dokumente anfügen"_s, u"append more documents"_s};
const TLangText kOK = {u"OK"_s};
const TLangText kOKBW = {u"Dokument s/w erstellen"_s};
const TLangText kOKColor = {u"Dokument farbig erstellen"_s};
const TLangText kSavePDF = {u"Dokument speichern"_s};
const TLangText kMailPDF = {u"Dokument mailen"_s};
const TLangText kCancel = {u"Abbrechen"_s, u"Cancel"_s, u"Cancelar"_s};
const TLangText kSaveTitle = {u"Speichern als"_s, u"Save as"_s, u"Guardar como"_s};

// Used by SaveAs when no AskSaveName callback is set; cancelling gives an empty name, and a name
// typed without a suffix gets `suffix`.
QString DefaultAskSaveName(QWidget *parent, const QString &title, const QString &filter,
                           const QString &suffix) {
  QFileDialog d(parent, title, QString(), filter);
  d.setAcceptMode(QFileDialog::AcceptSave);
  d.setDefaultSuffix(suffix);
  return d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty() ? d.selectedFiles().first()
                                                                       : QString();
}

// A margin in millimetres, from 0 to max, in steps of 5, starting at 10.
QSpinBox *MarginEdit(QWidget *parent, int max) {
  auto *e = new QSpinBox(parent);
  e->setRange(0, max);
  e->setSingleStep(5);
  e->setValue(10);
  return e;
}
}  // namespace

// ---- page image and overlays ------------------------------------------------

void TDocPageImage::paintEvent(QPaintEvent *) {
  // The cached image is rebuilt through Source only when its size differs from the widget's; with
  // no Source, or a null result, the area is painted white.
  if (FScaled.size() != size() && Source) FScaled = Source(size());
  QPainter p(this);
  if (FScaled.isNull())
    p.fillRect(rect(), Qt::white);
  else
    p.drawImage(0, 0, FScaled);
}

void TDocOverlay::paintEvent(QPaintEvent *) {
  TfrmDocView *v = FView;
  // Nothing is drawn until a page has set both resolutions.
  if (v->FXRes <= 0 || v->FYRes <= 0) return;
  QPainter p(this);
  // FScale converts page pixels into widget pixels; every frame below is given in page pixels and
  // scaled through line or ScaleRect.
  const double s = v->FScale;
  auto line = [&](QPoint a, QPoint b) {
    p.drawLine(QPoint(int(a.x() * s), int(a.y() * s)), QPoint(int(b.x() * s), int(b.y() * s)));
  };
  // The margin frame appears only while the stationery panel and its margins row are both shown.
  if (v->pnlMargins->isVisible() && v->pnlFormularname->isVisible()) {
    p.setPen(QPen(Qt::red, 1, Qt::SolidLine));
    const QRect r = MarginRect(v->FPicture, v->FXRes, v->FYRes, v->Margins());
    const QPoint a = r.topLeft(), b = r.bottomRight();
    line(a, {b.x(), a.y()});
    line({b.x(), a.y()}, b);
    line(b, {a.x(), b.y()});
    line({a.x(), b.y()}, a);
  }
  // The address window is drawn only on page 1.
  if (v->FShowAdrFrame && v->FCurrentPage == 1) {
    const QRect r = AddressWindowRect(v->FXRes, v->FYRes, v->FTiffFile != nullptr);
    const QRect sr = ScaleRect(r, s);
    p.setPen(QPen(Qt::blue, 1, Qt::SolidLine));
    p.setBrush(Qt::NoBrush);
    // The corner radii are an eighth of the resolution, scaled and halved. For example, FXRes 200
    // and scale 0.5 give int(25 * 0.5) / 2 = 6.
    p.drawRoundedRect(sr, int(v->FXRes / 8 * s) / 2.0, int(v->FYRes / 8 * s) / 2.0);
    p.setPen(QPen(Qt::blue, 1, Qt::DotLine));
    // The dotted line runs 5 mm below the top of the address window.
    const int y = r.top() + MMToPixels(v->FYRes, 5);
    line({r.left(), y}, {r.right(), y});
  }
}

// ---- the window -------------------------------------------------------------

TfrmDocView::TfrmDocView(QWidget *owner) : TfrmQZVorlage(owner) {
  // Toolbar, panels and buttons must exist before SetLanguage and ApplyModes, which set their
  // texts and visibility. The single-shot timer connected here lets resizes call ApplyViewMode
  // once.
  setObjectName(u"frmDocView"_s);
  SetMaximizeIcon(true);
  resize(625, 599);
  setMinimumSize(570, 500);
  BuildToolbar();
  BuildPanels();
  BuildButtons();
  FResizeTimer.setSingleShot(true);
  connect(&FResizeTimer, &QTimer::timeout, this, [this] { ApplyViewMode(); });
  SetLanguage(CurrentLanguage);
  ApplyModes(pm_none, bm_Close);
}

TfrmDocView::~TfrmDocView() = default;

void TfrmDocView::BuildToolbar() {
  pnlToolbar = new QFrame(pnlRight);
  pnlToolbar->setObjectName(u"pnlToolbar"_s);
  pnlToolbar->setFixedHeight(31);
  pnlToolbar->setAutoFillBackground(true);
  pnlToolbar->setStyleSheet(u"background: white"_s);
  auto *l = new QHBoxLayout(pnlToolbar);
  l->setContentsMargins(4, 2, 4, 2);
  // Adds an auto-raised tool button with a standard style icon to the toolbar row.
  auto tool = [&](const char *name, QStyle::StandardPixmap icon) {
    auto *b = new QToolButton(pnlToolbar);
    b->setObjectName(QLatin1String(name));
    b->setAutoRaise(true);
    b->setIcon(style()->standardIcon(icon));
    l->addWidget(b);
    return b;
  };
  sbPrevPage = tool("sbPrevPage", QStyle::SP_ArrowLeft);
  lblPage = new QLabel(pnlToolbar);
  lblPage->setObjectName(u"lblPage"_s);
  lblPage->setAlignment(Qt::AlignCenter);
  lblPage->setMinimumWidth(50);
  l->addWidget(lblPage);
  sbNextPage = tool("sbNextPage", QStyle::SP_ArrowRight);
  sbSeitenHoehe = tool("sbSeitenHoehe", QStyle::SP_TitleBarUnshadeButton);
  sbSeitenbreite = tool("sbSeitenbreite", QStyle::SP_TitleBarShadeButton);
  cbZoom = new QComboBox(pnlToolbar);
  cbZoom->setObjectName(u"cbZoom"_s);
  cbZoom->addItems({u"50 %"_s, u"100 %"_s});
  l->addWidget(cbZoom);
  sbTurnPage = tool("sbTurnPage", QStyle::SP_BrowserReload);
  sbDeletePage = tool("sbDeletePage", QStyle::SP_TrashIcon);
  sbMargins = tool("sbMargins", QStyle::SP_FileDialogDetailedView);
  sbMargins->setCheckable(true);
  // Hidden until stationery mode or ShowDoc shows them.
  sbMargins->setVisible(false);
  sbstationery = tool("sbstationery", QStyle::SP_FileDialogNewFolder);
  sbstationery->setCheckable(true);
  sbstationery->setVisible(false);
  sbSaveAs = tool("sbSaveAs", QStyle::SP_DialogSaveButton);
  sbPrint = tool("sbPrint", QStyle::SP_FileIcon);
  l->addStretch();
  // One print action for every way of printing, so one switch disables all.
  actPrint = new QAction(this);
  connect(actPrint, &QAction::triggered, this, [this] { Print(); });
  // The toolbar button only triggers the action, so disabling actPrint also covers clicks on the
  // margins label.
  connect(sbPrint, &QToolButton::clicked, actPrint, &QAction::trigger);
  connect(sbPrevPage, &QToolButton::clicked, this, [this] { SetCurrentPage(FCurrentPage - 1); });
  connect(sbNextPage, &QToolButton::clicked, this, [this] { SetCurrentPage(FCurrentPage + 1); });
  connect(sbSeitenHoehe, &QToolButton::clicked, this, [this] { SetViewMode(0); });
  connect(sbSeitenbreite, &QToolButton::clicked, this, [this] { SetViewMode(1); });
  // Combo index 0 selects mode 2 (50 %), index 1 selects mode 3 (100 %).
  connect(cbZoom, &QComboBox::activated, this, [this](int i) { SetViewMode(i == 0 ? 2 : 3); });
  connect(sbTurnPage, &QToolButton::clicked, this, [this] { TurnPage(); });
  connect(sbDeletePage, &QToolButton::clicked, this, [this] { DeleteCurrentPage(); });
  connect(sbSaveAs, &QToolButton::clicked, this, [this] { SaveAs(); });
  // Shows or hides the margins row and repaints the overlay, which draws the margin frame only
  // while the row is visible.
  connect(sbMargins, &QToolButton::toggled, this, [this](bool down) {
    pnlMargins->setVisible(down);
    pbBorder->update();
  });
  // Pressed, the button switches to the stationery panel with OK and Cancel; released, it restores
  // the stored FPanelMode and FButtonMode, which ApplyModes never changes.
  connect(sbstationery, &QToolButton::toggled, this, [this](bool down) {
    if (down)
      ApplyModes(pm_Stationery, bm_OKCancel);
    else
      ApplyModes(FPanelMode, FButtonMode);
    pbBorder->update();
  });
  // Lets eventFilter see double-clicks on the toolbar, which switch the address frame on or off.
  pnlToolbar->installEventFilter(this);
  RightLayout()->addWidget(pnlToolbar);
}

// The panels are stacked in RightLayout in this order. Only the image and PDF panels stretch, and
// SetDocument shows one of the two.
void TfrmDocView::BuildPanels() {
  pnlFormularname = new QFrame(pnlRight);
  pnlFormularname->setStyleSheet(u"background: silver"_s);
  auto *fl = new QVBoxLayout(pnlFormularname);
  fl->setContentsMargins(4, 2, 4, 2);
  auto *nameRow = new QHBoxLayout;
  lblFormularname = new QLabel(pnlFormularname);
  edFormularname = new QLineEdit(pnlFormularname);
  edFormularname->setMaxLength(30);
  nameRow->addWidget(lblFormularname);
  nameRow->addWidget(edFormularname);
  fl->addLayout(nameRow);
  pnlMargins = new QFrame(pnlFormularname);
  pnlMargins->setFixedHeight(27);
  auto *ml = new QHBoxLayout(pnlMargins);
  ml->setContentsMargins(0, 0, 0, 0);
  lblRaender = new QLabel(pnlMargins);
  lblRaender->setCursor(Qt::PointingHandCursor);
  // A release on this label triggers the print action (see eventFilter).
  lblRaender->installEventFilter(this);
  ml->addWidget(lblRaender);
  // Left and right allow up to 210 mm, top and bottom up to 290 mm.
  edRandlinks = MarginEdit(pnlMargins, 210);
  edRandrechts = MarginEdit(pnlMargins, 210);
  edRandoben = MarginEdit(pnlMargins, 290);
  edRandunten = MarginEdit(pnlMargins, 290);
  for (QSpinBox *e : {edRandlinks, edRandrechts, edRandoben, edRandunten}) {
    ml->addWidget(e);
    // Any margin change repaints the overlay's frame.
    connect(e, &QSpinBox::valueChanged, this, [this] { pbBorder->update(); });
  }
  fl->addWidget(pnlMargins);
  pnlMargins->setVisible(false);
  RightLayout()->addWidget(pnlFormularname);

  pnlJobtypeRecipient = new QFrame(pnlRight);
  auto *jl = new QVBoxLayout(pnlJobtypeRecipient);
  jl->setContentsMargins(0, 0, 0, 0);
  frameVersandSelect = new TframeVersandSelect(pnlJobtypeRecipient);
  jl->addWidget(frameVersandSelect);
  RightLayout()->addWidget(pnlJobtypeRecipient);

  pnlBetreff = new QFrame(pnlRight);
  auto *bl = new QHBoxLayout(pnlBetreff);
  bl->setContentsMargins(4, 2, 4, 2);
  lblBetreff = new QLabel(pnlBetreff);
  edBetreff = new QLineEdit(pnlBetreff);
  edBetreff->setMaxLength(50);
  bl->addWidget(lblBetreff);
  bl->addWidget(edBetreff);
  RightLayout()->addWidget(pnlBetreff);

  pnlSendDateTime = new QFrame(pnlRight);
  auto *sl = new QHBoxLayout(pnlSendDateTime);
  sl->setContentsMargins(4, 2, 4, 2);
  lblSendDateTime = new QLabel(pnlSendDateTime);
  rbSendNow = new QRadioButton(pnlSendDateTime);
  rbSendLater = new QRadioButton(pnlSendDateTime);
  pnlDateTime = new QFrame(pnlSendDateTime);
  auto *dl = new QHBoxLayout(pnlDateTime);
  dl->setContentsMargins(0, 0, 0, 0);
  dtpDate = new QDateEdit(pnlDateTime);
  dtpDate->setCalendarPopup(false);
  sbDateDrop = new QToolButton(pnlDateTime);
  sbDateDrop->setArrowType(Qt::DownArrow);
  connect(sbDateDrop, &QToolButton::clicked, this, [this] { DropDownCalendar(); });
  dtpTime = new QTimeEdit(pnlDateTime);
  dtpTime->setDisplayFormat(u"HH:mm"_s);
  dl->addWidget(dtpDate);
  dl->addWidget(sbDateDrop);
  dl->addWidget(dtpTime);
  for (QWidget *w : {static_cast<QWidget *>(lblSendDateTime), static_cast<QWidget *>(rbSendNow),
                     static_cast<QWidget *>(rbSendLater), static_cast<QWidget *>(pnlDateTime)})
    sl->addWidget(w);
  sl->addStretch();
  // The date and time row is visible only while "later" is checked.
  connect(rbSendLater, &QRadioButton::toggled, pnlDateTime, &QWidget::setVisible);
  rbSendNow->setChecked(true);
  pnlDateTime->setVisible(false);
  RightLayout()->addWidget(pnlSendDateTime);

  pnlImage = new QFrame(pnlRight);
  auto *il = new QVBoxLayout(pnlImage);
  il->setContentsMargins(0, 0, 0, 0);
  scbFax = new QScrollArea(pnlImage);
  scbFax->setStyleSheet(u"QScrollArea { background: #d3d3d3 }"_s);
  // The scroll area does not size the image itself; ApplyViewMode sets its size for each view
  // mode.
  scbFax->setWidgetResizable(false);
  scbFax->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // 37 pixels per step, the same step eventFilter uses for the wheel.
  scbFax->verticalScrollBar()->setSingleStep(37);
  imFax = new TDocPageImage(scbFax);
  // The image widget pulls its scaled picture through ScaledPage.
  imFax->Source = [this](QSize s) { return ScaledPage(s); };
  // The overlay is a child of the image, so it scrolls with it.
  pbBorder = new TDocOverlay(imFax, this);
  scbFax->setWidget(imFax);
  // Both the viewport and the image are filtered, for wheel scrolling and drag panning.
  scbFax->viewport()->installEventFilter(this);
  imFax->installEventFilter(this);
  il->addWidget(scbFax);
  RightLayout()->addWidget(pnlImage, 1);

  pnlPdf = new QFrame(pnlRight);
  auto *pl = new QVBoxLayout(pnlPdf);
  pl->setContentsMargins(0, 0, 0, 0);
  pnlPdf->setVisible(false);
  RightLayout()->addWidget(pnlPdf, 1);
}

void TfrmDocView::BuildButtons() {
  // Each button is inserted before btnCancel, so Cancel stays last. A click runs `before` and then
  // done(result), which can still refuse an OK and keep the dialog open.
  auto add = [this](const char *name, int result, std::function<void()> before = {}) {
    auto *b = new QPushButton(pnlBottom);
    b->setObjectName(QLatin1String(name));
    BottomLayout()->insertWidget(BottomLayout()->indexOf(btnCancel), b);
    connect(b, &QPushButton::clicked, this, [this, result, before] {
      if (before) before();
      done(result);
    });
    return b;
  };
  btnClose = add("btnClose", mrCancel);
  btnWaitForMore = add("btnWaitForMore", mrOk, [this] { FWaitForMore = true; });
  btnOK = add("btnOK", mrOk);
  // These flags are set before done, so ShowDoc reads them after exec returns.
  btnOKBW = add("btnOKBW", mrOk, [this] { FForceBlackAndWhite = true; });
  btnOKColor = add("btnOKColor", mrOk, [this] { FForceBlackAndWhite = false; });
  // FPDFPrintMode is 2 for the save button and 0 for the mail button; ShowDoc passes it back in
  // Params.
  btnOKSavePDF = add("btnOKSavePDF", mrOk, [this] { FPDFPrintMode = 2; });
  btnOKMailPDF = add("btnOKMailPDF", mrOk, [this] { FPDFPrintMode = 0; });
}

void TfrmDocView::SetLanguage(int language) {
  TfrmQZVorlage::SetLanguage(language);
  // Every text is looked up for the language passed in, not the current one.
  auto t = [language](const TLangText &x) { return LangStrIdx(x, language); };
  sbPrevPage->setToolTip(t(kPrevPage));
  sbNextPage->setToolTip(t(kNextPage));
  sbSeitenHoehe->setToolTip(t(kFitHeight));
  sbSeitenbreite->setToolTip(t(kFitWidth));
  sbTurnPage->setToolTip(t(kTurn));
  sbDeletePage->setToolTip(t(kDelete));
  sbMargins->setToolTip(t(kMarginsHint));
  sbstationery->setToolTip(t(kStationery));
  sbSaveAs->setToolTip(t(kSaveAsHint));
  sbPrint->setToolTip(t(kPrintHint));
  lblFormularname->setText(t(kFormName));
  lblRaender->setText(t(kMarginsMM));
  lblBetreff->setText(t(kSubject));
  lblSendDateTime->setText(t(kSendTime));
  rbSendNow->setText(t(kNow));
  rbSendLater->setText(t(kLater));
  btnClose->setText(t(kClose));
  btnWaitForMore->setText(t(kWaitForMore));
  btnOK->setText(t(kOK));
  btnOKBW->setText(t(kOKBW));
  btnOKColor->setText(t(kOKColor));
  btnOKSavePDF->setText(t(kSavePDF));
  btnOKMailPDF->setText(t(kMailPDF));
  btnCancel->setText(t(kCancel));
  frameVersandSelect->SetLanguage(language);
}

// Security mode disables the stationery button and, through UpdateActionButtons, printing and
// saving.
void TfrmDocView::SetJorvSecurity(bool on) {
  FJorvSecurity = on;
  sbstationery->setEnabled(!on);
  UpdateActionButtons();
}

void TfrmDocView::UpdateActionButtons() {
  // Printing and saving a TIFF or MetaDoc live with the document
  // conversions; until they are handed in, their buttons stay disabled.
  const TDocViewActions &a = DocViewActions();
  // A PDF filename takes precedence over a TIFF, and a TIFF over a metafile; with none of them,
  // nothing can be printed.
  const bool canPrint = !FPDFFilename.isEmpty() ? bool(a.PrintPdfFile)
                        : FTiffFile             ? bool(a.PrintTiffFile)
                        : FMetaDoc              ? bool(a.PrintMetaDoc)
                                                : false;
  // A PDF can always be saved, because SaveAs copies the file itself.
  const bool canSave = !FPDFFilename.isEmpty() ? true
                       : FTiffFile             ? bool(a.SaveTiffAs)
                       : FMetaDoc              ? bool(a.SaveMetaDocAs)
                                               : false;
  actPrint->setEnabled(!FJorvSecurity && canPrint);
  // The toolbar button follows the action's state.
  sbPrint->setEnabled(actPrint->isEnabled());
  sbSaveAs->setEnabled(!FJorvSecurity && canSave);
}

// The PDF path is taken only when neither object is given and the file exists. Otherwise the image
// panel is shown and a page source is built from the TIFF or, failing that, the metafile; with
// neither, FSource is left as it was.
bool TfrmDocView::SetDocument(TNoltTIFFFile *tiff, TMetaDoc *metaDoc, const QString &pdf) {
  FTiffFile = tiff;
  FMetaDoc = metaDoc;
  if (!tiff && !metaDoc && !pdf.isEmpty() && QFileInfo(pdf).isFile()) {
    pnlImage->setVisible(false);
    pnlPdf->setVisible(true);
    FPDFCanvas = new TPDFCanvas(this);
    pnlPdf->layout()->addWidget(FPDFCanvas);
    FPDFCanvas->SetUseScrollWindow(false);
    FPDFCanvas->Loaded();
    // An initialisation failure returns false with the text in FInitErrorText, which ShowDoc
    // reports before aborting.
    if (!FPDFCanvas->InitError().isEmpty()) {
      FInitErrorText = FPDFCanvas->InitError();
      return false;
    }
    FPDFCanvas->SetBackColor(QColor(0xC0, 0xC0, 0xC0));
    TPDFImport *pdfImport = FPDFCanvas->PDFInstance();
    pdfImport->SetImportFlags(0x8FFFFFFE);
    pdfImport->CreateNewPDF(QString());
    pdfImport->OpenImportFile(pdf, 0, QString());
    pdfImport->ImportPDFFile(1, 1.0, 1.0);
    // When the base objects cannot be set up, the file is closed and no error is reported.
    if (!FPDFCanvas->InitBaseObjects(3)) FPDFCanvas->CloseFile();
    FPDFFilename = pdf;
    // The canvas reports page changes itself; page numbers of 0 or less are ignored.
    FPDFCanvas->OnNewPage = [this](QObject *, int page) {
      if (page <= 0) return;
      FCurrentPage = page;
      TPagingState s{page, FPDFCanvas->PageCount()};
      lblPage->setText(s.Label());
      sbPrevPage->setEnabled(s.CanPrev());
      sbNextPage->setEnabled(s.CanNext());
    };
    // With no page source, PageCount, SetCurrentPage and ApplyViewMode go to the canvas.
    FSource.reset();
  } else {
    pnlPdf->setVisible(false);
    pnlImage->setVisible(true);
    if (tiff)
      FSource = std::make_unique<TTiffPageSource>(tiff);
    else if (metaDoc)
      FSource = std::make_unique<TMetaDocPageSource>(metaDoc);
  }
  UpdateActionButtons();
  return true;
}

int TfrmDocView::PageCount() const {
  if (FPDFCanvas) return FPDFCanvas->PageCount();
  return FSource ? FSource->PageCount() : 0;
}

// Changes only visibility and never stores the modes, so the stationery toggle and the Alt key can
// switch the view temporarily and SetModes' values can restore it.
void TfrmDocView::ApplyModes(TPanelMode panel, TButtonMode buttons) {
  const bool stationery = panel == pm_Stationery;
  pnlFormularname->setVisible(stationery);
  sbMargins->setVisible(stationery);
  // Saving as stationery shows the button as a sign of the mode, disabled.
  if (stationery) sbstationery->setVisible(true);
  // Enabled exactly when not in stationery mode.
  sbstationery->setEnabled(!stationery);
  // The recipient panel belongs only to the two modes with type and recipient.
  pnlJobtypeRecipient->setVisible(panel == pm_SendDateTime ||
                                  panel == pm_SubjectSendDateTimeTypeRecipient);
  pnlBetreff->setVisible(panel == pm_Subject || panel == pm_SubjectSendDateTime ||
                         panel == pm_SubjectSendDateTimeTypeRecipient);
  pnlSendDateTime->setVisible(panel == pm_SendDateTime || panel == pm_SubjectSendDateTime ||
                              panel == pm_SubjectSendDateTimeTypeRecipient);
  // Every button is hidden first, then only the chosen set is shown; the first of them takes the
  // focus once the window is visible.
  for (QPushButton *b : {btnClose, btnWaitForMore, btnOK, btnOKBW, btnOKColor, btnOKSavePDF,
                         btnOKMailPDF, btnCancel})
    b->setVisible(false);
  QList<QPushButton *> shown;
  switch (buttons) {
    case bm_Close:
      shown = {btnClose};
      break;
    case bm_ColorBWCancel:
      shown = {btnOKColor, btnOKBW, btnCancel};
      break;
    case bm_OKCancel:
      shown = {btnOK, btnCancel};
      break;
    case bm_SaveMailCancel:
      shown = {btnOKSavePDF, btnOKMailPDF, btnCancel};
      break;
    case bm_WaitForMore:
      shown = {btnWaitForMore};
      break;
  }
  for (QPushButton *b : shown) b->setVisible(true);
  if (!shown.isEmpty() && isVisible()) shown.first()->setFocus();
}

void TfrmDocView::SetModes(TPanelMode panel, TButtonMode buttons) {
  FPanelMode = panel;
  FButtonMode = buttons;
  ApplyModes(panel, buttons);
}

// The document is set up only on the first show; later shows only pass through to the template.
void TfrmDocView::showEvent(QShowEvent *e) {
  TfrmQZVorlage::showEvent(e);
  if (FShown) return;
  FShown = true;
  pnlLeft->setVisible(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  ApplyModes(FPanelMode, FButtonMode);
  frameVersandSelect->OnDocTypeChanged = [this](QObject *) { ApplyDocType(); };
  // With page 0, ApplyDocType goes to FStartPage.
  FCurrentPage = 0;
  try {
    ApplyDocType();
  } catch (const EMerowinError &e) {
    // An exception must not cross the event loop: the start page outside
    // the document is said, and the first page shows instead.
    QApplication::restoreOverrideCursor();
    MsgBox(MB_ICONERROR, e.Message());
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // When FStartPage is outside the document, page 1 is shown instead, if the document has pages.
    FStartPage = 1;
    if (PageCount() > 0) SetCurrentPage(1);
  }
  QApplication::restoreOverrideCursor();
}

// Document type 1 shows the address frame, and the time edit exists only for type 0. The page is
// then rendered again, because greyscale and fax rendering depend on the type.
void TfrmDocView::ApplyDocType() {
  FShowAdrFrame = frameVersandSelect->DocType() == 1;
  dtpTime->setVisible(frameVersandSelect->DocType() == 0);
  if (FCurrentPage > 0)
    SetCurrentPage(FCurrentPage);
  else
    SetCurrentPage(FStartPage);
}

// Uses isVisibleTo so the answer holds before the window itself is shown.
bool TfrmDocView::FaxBWView() const {
  return pnlJobtypeRecipient->isVisibleTo(const_cast<TfrmDocView *>(this)) &&
         frameVersandSelect->DocType() == 0 && frameVersandSelect->ColorMode() == 0;
}

// The PDF branch does no range check, always allows turning and never allows deleting.
void TfrmDocView::SetCurrentPage(int value) {
  if (FPDFCanvas) {
    FCurrentPage = value;
    TPagingState s{value, FPDFCanvas->PageCount()};
    lblPage->setText(s.Label());
    sbPrevPage->setEnabled(s.CanPrev());
    sbNextPage->setEnabled(s.CanNext());
    sbTurnPage->setEnabled(true);
    sbDeletePage->setEnabled(false);
    FPDFCanvas->ScrollTo(value);
    ApplyViewMode();
    return;
  }
  if (!FSource) return;
  const int count = FSource->PageCount();
  // An out-of-range page raises the page-not-found text; showEvent catches this for the start
  // page.
  if (value < 1 || value > count) throw EMerowinError(LangStr(kPageNotFound));
  QApplication::setOverrideCursor(Qt::WaitCursor);
  FCurrentPage = value;
  TPagingState s{value, count};
  lblPage->setText(s.Label());
  sbPrevPage->setEnabled(s.CanPrev());
  sbNextPage->setEnabled(s.CanNext());
  sbDeletePage->setEnabled(s.CanDelete());
  const QSize res = FSource->Resolution(value);
  FXRes = res.width();
  FYRes = res.height();
  // A TIFF page is rendered once at full size. A metafile page keeps no image, only its size, and
  // ScaledPage renders it at the displayed size.
  if (FTiffFile) {
    sbTurnPage->setEnabled(true);
    FPageImage = FSource->Render(value);
    FPicture = FPageImage.size();
  } else {
    sbTurnPage->setEnabled(false);
    auto *meta = static_cast<TMetaDocPageSource *>(FSource.get());
    // A coloured metafile page in fax black-and-white view is rendered as a fax image with 196 in
    // both resolutions.
    if (FaxBWView() && meta->IsColored(value)) {
      FMetaDoc->GrayScaled = false;
      FPageImage = meta->RenderFaxBW(value);
      FPicture = FPageImage.size();
      FXRes = FYRes = 196;
    } else {
      // Greyscale when the recipient panel would show, the colour mode is 0 and the page is not
      // already black and white.
      FMetaDoc->GrayScaled = pnlJobtypeRecipient->isVisibleTo(this) &&
                             frameVersandSelect->ColorMode() == 0 && !meta->IsBW(value);
      FPageImage = QImage();
      FPicture = FSource->PageSize(value);
    }
  }
  imFax->Invalidate();
  // The new page size needs a new image size and scale.
  ApplyViewMode();
  QApplication::restoreOverrideCursor();
}

// A kept image is returned as is at its own size, or otherwise smooth-scaled, first converted to
// 32-bit RGB when its depth is under 8 bits.
QImage TfrmDocView::ScaledPage(QSize size) {
  if (!FPageImage.isNull()) {
    if (size == FPageImage.size()) return FPageImage;
    const QImage deep =
        FPageImage.depth() < 8 ? FPageImage.convertToFormat(QImage::Format_RGB32) : FPageImage;
    return deep.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  // Metafile pages are rendered straight at the requested size.
  if (FSource && FCurrentPage > 0) return FSource->Render(FCurrentPage, size);
  return QImage();
}

void TfrmDocView::SetViewMode(int value) {
  // Modes 0 and 1 fit the window's height and width, 2 and 3 are the combo's 50 % and 100 %;
  // out-of-range values are clamped.
  FViewMode = std::clamp(value, 0, 3);
  ApplyViewMode();
}

void TfrmDocView::UpdateZoomControls() {
  sbSeitenHoehe->setEnabled(FViewMode != 0);
  sbSeitenbreite->setEnabled(FViewMode != 1);
  // Index -1 clears the combo for the two fit modes.
  cbZoom->setCurrentIndex(FViewMode == 2 ? 0 : FViewMode == 3 ? 1 : -1);
}

// For a PDF, the zoom factor is the canvas resolution over 72, so a resolution of 144 gives 2.0 at
// 100 % and 1.0 at 50 %.
void TfrmDocView::ApplyViewMode() {
  UpdateZoomControls();
  if (FPDFCanvas) {
    const int res = FPDFCanvas->Resolution();
    switch (FViewMode) {
      case 0:
        FPDFCanvas->SetPageScale(1);
        break;
      case 1:
        FPDFCanvas->SetPageScale(0);
        break;
      case 2:
        FPDFCanvas->Zoom(res * 0.5 / 72);
        break;
      default:
        FPDFCanvas->Zoom(res / 72.0);
        break;
    }
    return;
  }
  // With no page size yet there is nothing to lay out.
  if (FPicture.isEmpty()) return;
  const TPageGeometry g = PageGeometry(FViewMode, FTiffFile == nullptr, FPicture, FXRes, FYRes,
                                       scbFax->viewport()->size());
  FScale = g.Scale;
  // Every page or mode change scrolls back to the top left.
  scbFax->horizontalScrollBar()->setValue(0);
  scbFax->verticalScrollBar()->setValue(0);
  // The image is resized, and its cache invalidated, only when the size actually changes.
  if (imFax->size() != g.ImageSize) {
    imFax->setFixedSize(g.ImageSize);
    imFax->Invalidate();
  }
  imFax->move(0, 0);
  // The overlay always covers the whole image.
  pbBorder->setGeometry(imFax->rect());
  pbBorder->update();
}

void TfrmDocView::resizeEvent(QResizeEvent *e) {
  TfrmQZVorlage::resizeEvent(e);
  // The timer is restarted on each resize, so ApplyViewMode runs once, ResizeDelay after resizing
  // stops; resizes before the first show are ignored.
  if (FShown) FResizeTimer.start(ResizeDelay);
}

// The last remaining page is never deleted; PageAfterDelete picks the page to show from the old
// page number and count.
void TfrmDocView::DeleteCurrentPage() {
  if (!FSource || FSource->PageCount() <= 1) return;
  const int count = FSource->PageCount();
  FSource->DeletePage(FCurrentPage);
  SetCurrentPage(PageAfterDelete(FCurrentPage, count));
}

// A PDF flips between 0 and 180 degrees. A TIFF page is turned in its source; an error is shown,
// and the page is rendered again either way.
void TfrmDocView::TurnPage() {
  if (FPDFCanvas) {
    FPDFCanvas->SetRotate(FPDFCanvas->GetRotate() == 0 ? 180 : 0);
    return;
  }
  auto *tiff = dynamic_cast<TTiffPageSource *>(FSource.get());
  if (!tiff || FCurrentPage < 1) return;
  try {
    tiff->TurnPage(FCurrentPage);
  } catch (const std::exception &e) {
    MsgBox(MB_ICONERROR, QString::fromUtf8(e.what()));
  }
  SetCurrentPage(FCurrentPage);
}

// Runs the print callback that fits the document kind, for the current page; a missing callback
// does nothing, and errors are shown in a message box.
void TfrmDocView::Print() {
  if (!actPrint->isEnabled()) return;
  TDocViewActions &a = DocViewActions();
  try {
    if (FPDFCanvas) {
      if (a.PrintPdfFile) a.PrintPdfFile(FPDFFilename);
    } else if (FTiffFile) {
      if (a.PrintTiffFile) a.PrintTiffFile(FTiffFile, FCurrentPage);
    } else if (FMetaDoc) {
      if (a.PrintMetaDoc) a.PrintMetaDoc(FMetaDoc, FCurrentPage);
    }
  } catch (const std::exception &e) {
    MsgBox(MB_ICONERROR, QString::fromUtf8(e.what()));
  }
}

// A PDF is copied in 1 MiB chunks through SaveWholeFileWith. TIFF and metafile documents go to the
// registry's save callbacks, with filters that differ only in the metafile entry.
void TfrmDocView::SaveAs() {
  if (FJorvSecurity) return;
  TDocViewActions &a = DocViewActions();
  auto ask = a.AskSaveName ? a.AskSaveName : DefaultAskSaveName;
  const QString title = LangStr(kSaveTitle);
  try {
    if (FPDFCanvas) {
      QString name = ask(this, title, u"Adobe PDF (*.pdf)"_s, u"pdf"_s);
      if (name.isEmpty()) return;
      // A custom ask callback need not append the suffix, so ".pdf" is added when the name has
      // none.
      if (QFileInfo(name).suffix().isEmpty()) name += u".pdf"_s;
      // Copying the shown file onto itself would empty it.
      if (QFileInfo(name).canonicalFilePath() == QFileInfo(FPDFFilename).canonicalFilePath())
        return;
      // Each failing step is told with the file it refused and why (a full
      // disk as such); the file at the name stays as it was.
      QFile in;
      // errno is cleared so that a failing open leaves its own value.
      errno = 0;
      if (!platform::OpenDocumentForReading(in, FPDFFilename))
        throw EMerowinError(FileNotUsableText(FPDFFilename, errno, false));
      // -1 means no read failure; a failed read stores errno here.
      int readError = -1;
      const QString failure = SaveWholeFileWith(name, [&](QIODevice &out) {
        while (!in.atEnd()) {
          errno = 0;
          const QByteArray chunk = in.read(1 << 20);
          // An empty chunk with an error set means the read failed; an empty chunk without one
          // means the end of the file.
          if (chunk.isEmpty() && in.error() != QFile::NoError) {
            readError = errno;
            return false;
          }
          // A short write returns false, and SaveWholeFileWith reports why.
          if (out.write(chunk) != chunk.size()) return false;
        }
        return true;
      });
      // A read failure is reported against the source file, before any write failure.
      if (readError >= 0) throw EMerowinError(FileNotUsableText(FPDFFilename, readError, false));
      if (!failure.isEmpty()) throw EMerowinError(failure);
    } else if (FTiffFile && a.SaveTiffAs) {
      // A TIFF document cannot become a metafile.
      const QString name = ask(this, title,
                               u"TIFF Image (*.tif);;GIF Image (*.gif);;JPEG Image (*.jpg);;"
                               "Bitmap Image (*.bmp);;Adobe PDF (*.pdf)"_s,
                               u"tif"_s);
      if (!name.isEmpty()) a.SaveTiffAs(FTiffFile, name);
    } else if (FMetaDoc && a.SaveMetaDocAs) {
      const QString name = ask(this, title,
                               u"TIFF Image (*.tif);;GIF Image (*.gif);;JPEG Image (*.jpg);;"
                               "Bitmap Image (*.bmp);;Adobe PDF (*.pdf);;Metafile (*.emf)"_s,
                               u"tif"_s);
      if (!name.isEmpty()) a.SaveMetaDocAs(FMetaDoc, name);
    }
  } catch (const std::exception &e) {
    MsgBox(MB_ICONERROR, QString::fromUtf8(e.what()));
  }
}

// The two-month popup is built once, on first use. Each time it opens, its date range and
// selection are taken from the date edit, and it shows that month with the next one beside it.
void TfrmDocView::DropDownCalendar() {
  if (!pnlCalendar) {
    pnlCalendar = new QFrame(this, Qt::Popup);
    pnlCalendar->setFrameShape(QFrame::Box);
    auto *l = new QHBoxLayout(pnlCalendar);
    l->setContentsMargins(2, 2, 2, 2);
    l->setSpacing(2);
    calLeft = new QCalendarWidget(pnlCalendar);
    calRight = new QCalendarWidget(pnlCalendar);
    l->addWidget(calLeft);
    l->addWidget(calRight);
    // The right month always follows the left one.
    connect(calLeft, &QCalendarWidget::currentPageChanged, this, [this](int y, int m) {
      const QDate next = QDate(y, m, 1).addMonths(1);
      calRight->setCurrentPage(next.year(), next.month());
    });
    connect(calRight, &QCalendarWidget::currentPageChanged, this, [this](int y, int m) {
      const QDate prev = QDate(y, m, 1).addMonths(-1);
      calLeft->setCurrentPage(prev.year(), prev.month());
    });
    for (QCalendarWidget *c : {calLeft, calRight})
      connect(c, &QCalendarWidget::clicked, this, [this](QDate d) {
        dtpDate->setDate(d);
        pnlCalendar->hide();
      });
  }
  for (QCalendarWidget *c : {calLeft, calRight}) {
    c->setDateRange(dtpDate->minimumDate(), dtpDate->maximumDate());
    c->setSelectedDate(dtpDate->date());
  }
  const QDate shown = dtpDate->date();
  calLeft->setCurrentPage(shown.year(), shown.month());
  calRight->setCurrentPage(shown.addMonths(1).year(), shown.addMonths(1).month());
  // Twice the calendar's width plus 6, as the single-month picker would grow.
  const int w = calLeft->sizeHint().width();
  pnlCalendar->setFixedWidth(2 * w + 6);
  // The popup opens just below the date edit.
  pnlCalendar->move(dtpDate->mapToGlobal(QPoint(0, dtpDate->height())));
  pnlCalendar->show();
}

// An invalid value means now: "now" is checked and the date row hidden. The date range runs from
// the given day, or today, for 365 days.
void TfrmDocView::SetSendDateTime(const QDateTime &value) {
  const QDateTime t = value.isValid() ? value : QDateTime::currentDateTime();
  (value.isValid() ? rbSendLater : rbSendNow)->setChecked(true);
  pnlDateTime->setVisible(value.isValid());
  dtpDate->setDateRange(t.date(), t.date().addDays(365));
  dtpDate->setDate(t.date());
  dtpTime->setTime(t.time());
}

QDateTime TfrmDocView::SendDateTime() const {
  // Whether the time edit is shown is passed along; isHidden reflects hide() calls even before the
  // window is visible.
  return SendTimeOnExit(rbSendNow->isChecked(), dtpDate->date(), dtpTime->time(),
                        !dtpTime->isHidden());
}

// Values are in millimetres, in the order left, top, right, bottom.
TMarginsMM TfrmDocView::Margins() const {
  return {edRandlinks->value(), edRandoben->value(), edRandrechts->value(), edRandunten->value()};
}

void TfrmDocView::SetMargins(const TMarginsMM &m) {
  edRandlinks->setValue(m.Left);
  edRandoben->setValue(m.Top);
  edRandrechts->setValue(m.Right);
  edRandunten->setValue(m.Bottom);
}

// The check applies only to OK while the recipient panel is shown. The page count comes from the
// metafile, else the TIFF, else 1, and recipients count only for document type 0.
void TfrmDocView::done(int r) {
  if (r == mrOk && pnlJobtypeRecipient->isVisible()) {
    int pages = 1;
    if (FMetaDoc)
      pages = FMetaDoc->PageCount();
    else if (FTiffFile)
      pages = FTiffFile->Count();
    const QString recipients =
        frameVersandSelect->DocType() == 0 ? frameVersandSelect->Recipients() : QString();
    const TOkCheck c = CheckOk(frameVersandSelect->DocType(), recipients, pages);
    if (c != TOkCheck::Ok) {
      MsgBox(MB_ICONERROR, OkCheckText(c));
      if (c == TOkCheck::NoRecipients) frameVersandSelect->edNummer->setFocus();
      // A refused OK keeps the dialog open and clears the wait-for-more flag that the button set.
      FWaitForMore = false;
      return;
    }
  }
  TfrmQZVorlage::done(r);
}

// Always reports true to the template.
void TfrmDocView::DlgChange(bool &noDlgChange) {
  noDlgChange = true;
}

void TfrmDocView::HandleCtrlEnter() {
  // Ctrl+Enter accepts only while the plain OK button is shown.
  if (btnOK->isVisible()) done(mrOk);
}

// The advice appears only while FShowAddressAdvice is set; the warning takes precedence over the
// frame advice, and ticking "don't show" clears the flag that ShowDoc passes back.
void TfrmDocView::AfterShow() {
  TfrmQZVorlage::AfterShow();
  if (!FShowAddressAdvice) return;
  bool dontShow = false;
  if (FAdrWarning)
    MsgBoxDontShowAgain(MB_ICONWARNING, LangStr(kAdrWarning), dontShow);
  else if (FShowAdrFrame)
    MsgBoxDontShowAgain(MB_ICONINFORMATION, LangStr(kAdrAdvice), dontShow);
  if (dontShow) FShowAddressAdvice = false;
}

// Holding Alt swaps the button row for the wait-for-more button, only when allowed; FAltDown
// ignores key repeats.
void TfrmDocView::SetAltDown(bool down) {
  if (!FAllowWaitForMore || down == FAltDown) return;
  FAltDown = down;
  ApplyModes(FPanelMode, down ? bm_WaitForMore : FButtonMode);
}

void TfrmDocView::keyPressEvent(QKeyEvent *e) {
  if (e->key() == Qt::Key_Alt) {
    SetAltDown(true);
    return;
  }
  // Ctrl+Del deletes the current page, like the toolbar button.
  if (e->key() == Qt::Key_Delete && e->modifiers() == Qt::ControlModifier) {
    DeleteCurrentPage();
    return;
  }
  TfrmQZVorlage::keyPressEvent(e);
}

void TfrmDocView::keyReleaseEvent(QKeyEvent *e) {
  if (e->key() == Qt::Key_Alt) {
    SetAltDown(false);
    return;
  }
  TfrmQZVorlage::keyReleaseEvent(e);
}

void TfrmDocView::changeEvent(QEvent *e) {
  // A release the window never sees (Alt+Tab) must not leave the row switched.
  if (e->type() == QEvent::ActivationChange && !isActiveWindow()) SetAltDown(false);
  TfrmQZVorlage::changeEvent(e);
}

bool TfrmDocView::eventFilter(QObject *o, QEvent *e) {
  // The template filters the whole application, also while we build.
  if (!scbFax || !imFax || !actPrint) return TfrmQZVorlage::eventFilter(o, e);
  // A double-click on the toolbar turns the address frame on or off.
  if (o == pnlToolbar && e->type() == QEvent::MouseButtonDblClick) {
    FShowAdrFrame = !FShowAdrFrame;
    pbBorder->update();
    return true;
  }
  if (o == lblRaender && e->type() == QEvent::MouseButtonRelease) {
    actPrint->trigger();
    return true;
  }
  // Each wheel event scrolls by the system's lines per notch times 37 pixels, in the direction of
  // the delta's sign only; with 3 lines that is 111 pixels. Shift scrolls horizontally.
  if ((o == imFax || o == scbFax->viewport()) && e->type() == QEvent::Wheel) {
    auto *w = static_cast<QWheelEvent *>(e);
    QScrollBar *bar = (w->modifiers() & Qt::ShiftModifier) ? scbFax->horizontalScrollBar()
                                                           : scbFax->verticalScrollBar();
    const int lines = QApplication::wheelScrollLines();
    const int dir = w->angleDelta().y() < 0 ? 1 : -1;
    bar->setValue(bar->value() + dir * lines * 37);
    return true;
  }
  if (o == imFax) {
    if (e->type() == QEvent::MouseButtonPress) {
      auto *m = static_cast<QMouseEvent *>(e);
      // Only a plain left click starts panning; other clicks pass on to the template.
      if (m->button() == Qt::LeftButton && m->modifiers() == Qt::NoModifier) {
        FDragging = true;
        FOldPos = m->globalPosition().toPoint();
        imFax->setCursor(Qt::SizeAllCursor);
        return true;
      }
    } else if (e->type() == QEvent::MouseMove && FDragging) {
      auto *m = static_cast<QMouseEvent *>(e);
      // The scroll bars move against the mouse, so the page follows the pointer.
      const QPoint d = m->globalPosition().toPoint() - FOldPos;
      FOldPos = m->globalPosition().toPoint();
      scbFax->horizontalScrollBar()->setValue(scbFax->horizontalScrollBar()->value() - d.x());
      scbFax->verticalScrollBar()->setValue(scbFax->verticalScrollBar()->value() - d.y());
      return true;
    } else if (e->type() == QEvent::MouseButtonRelease && FDragging) {
      FDragging = false;
      imFax->unsetCursor();
      return true;
    }
  }
  return TfrmQZVorlage::eventFilter(o, e);
}

// ---- entry routines ---------------------------------------------------------

bool ShowDoc(TNoltTIFFFile *TiffFile, TMetaDoc *MetaDoc, const QString &PDFFileName,
             TShowDocParams &Params) {
  // With no object given, the PDF file must exist, or the error is shown and false returned.
  if (!TiffFile && !MetaDoc && !QFileInfo(PDFFileName).isFile()) {
    MsgBox(MB_ICONERROR, LangStr(kDocCannotShow).arg(LangStr(kDocNotFound)));
    return false;
  }
  // The form is owned here and destroyed on return, also when EAbort is thrown.
  auto form = std::make_unique<TfrmDocView>();
  form->SetLanguage(CurrentLanguage);
  form->SetJorvSecurity(Params.JorvSecurity);
  int viewMode = 0;
  // Saved window parameters restore the rectangle and view mode; without them, mode 0 is used.
  if (!Params.WindowParams.isEmpty()) {
    const TWindowPlacement p = ReadWindowParams(Params.WindowParams);
    form->SetFormRect(p.Rect);
    form->SetPosition(TVelmoraScaledForm::poDesigned);
    viewMode = p.ViewMode;
  }
  form->SetViewMode(viewMode);
  // A PDF that cannot be initialised is reported and then ends the caller's flow with EAbort.
  if (!form->SetDocument(TiffFile, MetaDoc, PDFFileName)) {
    MsgBox(MB_ICONERROR, LangStr(kDocCannotShow).arg(form->InitErrorText()));
    throw EAbort();
  }
  // The start page takes effect at the form's first show.
  form->FStartPage = Params.StartPage;
  form->SetModes(Params.PanelMode, Params.ButtonMode);
  form->pnlMargins->setVisible(false);
  form->SetMargins(Params.StationeryMargins);
  form->sbstationery->setVisible(Params.AllowStationery);
  form->sbstationery->setChecked(Params.SaveAsStationery);
  form->edFormularname->setText(Params.StationeryName);
  form->FShowAdrFrame = Params.ShowAdrFrame;
  form->FShowAddressAdvice = Params.ShowAddressAdvice;
  form->FAdrWarning = Params.AdrWarning;
  form->FForceBlackAndWhite = Params.CreateJobBlackWhite;
  form->edBetreff->setText(Params.Betreff);
  form->frameVersandSelect->SetDocType(Params.JobType);
  form->frameVersandSelect->SetColorMode(Params.ColorMode);
  form->frameVersandSelect->SetRecipients(Params.Recipient);
  form->frameVersandSelect->SetHistory(Params.FaxNrHistory);
  form->SetSendDateTime(Params.SendDateTime);
  form->FAllowWaitForMore = Params.AllowWaitForMore;
  form->frameVersandSelect->SetSelectRecipientsFunc(Params.SelectRecipientsFunc);
  // Runs after every parameter is applied and before the modal loop starts.
  if (DocViewShownHook) DocViewShownHook(form.get());
  const bool ok = form->exec() == mrOk;
  // The user's choices are copied back whether or not the dialog ended with OK.
  Params.WaitForMore = form->FWaitForMore;
  Params.ShowAddressAdvice = form->FShowAddressAdvice;
  Params.StationeryName = form->edFormularname->text();
  Params.StationeryMargins = form->Margins();
  Params.CreateJobBlackWhite = form->FForceBlackAndWhite;
  Params.SendDateTime = form->SendDateTime();
  Params.Betreff = form->edBetreff->text();
  Params.PDFPrintMode = form->FPDFPrintMode;
  Params.SaveAsStationery = form->sbstationery->isChecked();
  Params.JobType = form->frameVersandSelect->DocType();
  Params.ColorMode = form->frameVersandSelect->ColorMode();
  Params.Recipient = form->frameVersandSelect->Recipients();
  Params.FaxNrHistory = form->frameVersandSelect->History();
  // A maximised window leaves the saved window parameters as they were.
  if (!form->isMaximized())
    Params.WindowParams = WriteWindowParams(form->GetFormRect(), form->ViewMode());
  return ok;
}

bool ShowDoc(TMetaDoc *MetaDoc, TShowDocParams &Params) {
  return ShowDoc(nullptr, MetaDoc, QString(), Params);
}

bool LoadDocFile(const QString &FileName, std::unique_ptr<TNoltTIFFFile> &TiffFile,
                 std::unique_ptr<TMetaDoc> &MetaDoc, QString &PDFFileName) {
  // All three outputs are cleared first, so a failure leaves none of them set.
  TiffFile.reset();
  MetaDoc.reset();
  PDFFileName.clear();
  if (!QFileInfo(FileName).isFile()) {
    MsgBox(MB_ICONERROR, LangStr(kDocCannotShow).arg(LangStr(kDocNotFound)));
    return false;
  }
  // The kind is chosen by the lowercase suffix; any other suffix returns false without a message.
  const QString ext = QFileInfo(FileName).suffix().toLower();
  try {
    if (ext == u"tif"_s) {
      auto t = std::make_unique<TNoltTIFFFile>();
      try {
        // A TIFF read failure gets its own message through TiffReadFailure.
        LoadTiffWithStationery(*t, FileName, QString());
      } catch (const std::exception &e) {
        // A cut or damaged file is said so, in the user's language.
        MsgBox(MB_ICONERROR, LangStr(kDocCannotShow).arg(TiffReadFailure(e)));
        return false;
      }
      TiffFile = std::move(t);
      return true;
    }
    if (ext == u"emf"_s) {
      auto m = std::make_unique<TMetaDoc>();
      m->LoadFromFile(FileName);
      MetaDoc = std::move(m);
      return true;
    }
    if (ext == u"pdf"_s) {
      PDFFileName = FileName;
      return true;
    }
    return false;
  } catch (const ENoltCustomException &e) {
    MsgBox(MB_ICONERROR, LangStr(kDocCannotShow).arg(e.Message()));
  } catch (const EMerowinError &e) {
    MsgBox(MB_ICONERROR, LangStr(kDocCannotShow).arg(e.Message()));
  } catch (const std::exception &e) {
    MsgBox(MB_ICONERROR, LangStr(kDocCannotShow).arg(QString::fromUtf8(e.what())));
  }
  return false;
}

bool ShowDocFile(const QString &FileName, TShowDocParams &Params) {
  std::unique_ptr<TNoltTIFFFile> tiff;
  std::unique_ptr<TMetaDoc> meta;
  QString pdf;
  // The loaded objects live here until the dialog closes.
  if (!LoadDocFile(FileName, tiff, meta, pdf)) return false;
  return ShowDoc(tiff.get(), meta.get(), pdf, Params);
}

void ShowDocumentFile(QString &WindowParams, bool JorvSecurity, const QString &FileName,
                      int StartPage) {
  // The defaults come from InitShowDocParams, and only the window parameters are passed back to
  // the caller.
  TShowDocParams p;
  InitShowDocParams(p);
  p.WindowParams = WindowParams;
  p.JorvSecurity = JorvSecurity;
  p.StartPage = StartPage;
  ShowDocFile(FileName, p);
  WindowParams = p.WindowParams;
}

void ShowDocumentObjects(QString &WindowParams, bool JorvSecurity, TNoltTIFFFile *TiffFile,
                         TMetaDoc *MetaDoc, int StartPage) {
  // Same as ShowDocumentFile, but with objects the caller already holds.
  TShowDocParams p;
  InitShowDocParams(p);
  p.WindowParams = WindowParams;
  p.JorvSecurity = JorvSecurity;
  p.StartPage = StartPage;
  ShowDoc(TiffFile, MetaDoc, QString(), p);
  WindowParams = p.WindowParams;
}

void ShowTiffDocument(QString &WindowParams, bool JorvSecurity, TNoltTIFFFile *TiffFile,
                      int StartPage) {
  // A TIFF-only call into ShowDocumentObjects.
  ShowDocumentObjects(WindowParams, JorvSecurity, TiffFile, nullptr, StartPage);
}
