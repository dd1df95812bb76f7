#pragma once
// The document viewer's parameter record, its window position text and the
// rules of the viewer that need no window: paging, the shown size of a page
// per view mode, the overlay geometry and the checks for leaving with OK.
// TfrmDocView (DocView.h) applies them; the tests use them directly.
#include <QDateTime>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>

#include "foundation/Language.h"
#include "imaging/conversion/DocConvert.h"

enum TPanelMode {
  pm_none,
  pm_Stationery,
  pm_Subject,
  pm_SendDateTime,
  pm_SubjectSendDateTime,
  pm_SubjectSendDateTimeTypeRecipient
};

enum TButtonMode { bm_Close, bm_ColorBWCancel, bm_OKCancel, bm_SaveMailCancel, bm_WaitForMore };

// The address-book picker: fax numbers joined by ";".
using TSelectRecipientsFunc = std::function<QString()>;

// Stationery margins in millimetres.
struct TMarginsMM {
  int Left = 20;
  int Top = 57;
  int Right = 20;
  int Bottom = 25;
  friend bool operator==(const TMarginsMM &, const TMarginsMM &) = default;
};

struct TShowDocParams {
  TPanelMode PanelMode = pm_none;
  TButtonMode ButtonMode = bm_Close;
  bool JorvSecurity = false;
  QString WindowParams;
  bool ShowAdrFrame = false;
  bool ShowAddressAdvice = false;
  bool AdrWarning = false;
  QString Betreff;
  bool CreateJobBlackWhite = false;
  QDateTime SendDateTime;  // null: send now
  int PDFPrintMode = 0;
  bool AllowWaitForMore = false;
  bool WaitForMore = false;
  int StartPage = 1;
  bool AllowStationery = false;
  QString StationeryName;
  TMarginsMM StationeryMargins;
  bool SaveAsStationery = false;
  QString Recipient;
  int JobType = 0;
  int ColorMode = -1;
  QString FaxNrHistory;
  TSelectRecipientsFunc SelectRecipientsFunc;
};

void InitShowDocParams(TShowDocParams &Params);

// Window position text "left,top,width,height,viewmode".
struct TWindowPlacement {
  QRect Rect;  // empty when the text held no rectangle
  int ViewMode = 0;
};
TWindowPlacement ReadWindowParams(const QString &text);
QString WriteWindowParams(const QRect &rect, int viewMode);

// Millimetres to pixels at a resolution in dots per inch.
int MMToPixels(int res, int mm);

// Shown size of a page of W x H pixels in a view mode. box: the scroll
// box's client size.
struct TPageGeometry {
  QSize ImageSize;
  double Scale = 1;  // shown size divided by the page's size, for the overlays
};
TPageGeometry PageGeometry(int viewMode, bool metaDoc, QSize picture, int xRes, int yRes,
                           QSize box);

// Overlays in page pixels before scaling.
QRect MarginRect(QSize picture, int xRes, int yRes, const TMarginsMM &margins);
// The address window of a letter; TIFF pages are shifted by -5 mm.
QRect AddressWindowRect(int xRes, int yRes, bool tiff);
// Applies the view scale to a page-pixel coordinate (truncating).
QRect ScaleRect(const QRect &r, double scale);

// Paging rules.
struct TPagingState {
  int Page = 1;
  int Count = 1;
  bool CanPrev() const { return Page > 1; }
  bool CanNext() const { return Page < Count; }
  bool CanDelete() const { return Count > 1; }
  QString Label() const { return QStringLiteral("%1/%2").arg(Page).arg(Count); }
};
// Page shown after the page was deleted from a document of count pages.
int PageAfterDelete(int page, int count);

// The OK rules with the send-channel panel visible; empty when OK may close.
enum class TOkCheck { Ok, NoRecipients, TooManyPages };
TOkCheck CheckOk(int jobType, const QString &recipients, int pageCount);
QString OkCheckText(TOkCheck check);

// Send time written back: null when "sofort", else the day plus the time of
// day, or the day alone when the time picker is hidden.
QDateTime SendTimeOnExit(bool sendNow, const QDate &day, const QTime &time, bool timeVisible);

// Version rule of the PDF engine: empty when found >= required, else the text.
QString CheckPdfEngineVersion(const QString &found,
                              const QString &required = QStringLiteral("3.0.9"));

// Texts.
extern const TLangText kDocCannotShow;  // "...\r%s"
extern const TLangText kDocNotFound;
extern const TLangText kPageNotFound;
extern const TLangText kNoRecipients;
extern const TLangText kMoreThan6Pages;
extern const TLangText kAdrWarning;
extern const TLangText kAdrAdvice;
