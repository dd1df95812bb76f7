/*
 * Holds the document viewer's rules that need no window: the texts in three languages, the window
 * placement text, millimetre-to-pixel conversion, the shown page size per view mode, the overlay
 * rectangles, the page after a delete, the OK checks, the send time written back and the engine
 * version check. The routines keep no state of their own and are called independently, so the
 * viewer and the tests may use them in any order.
 */
#include "imaging/viewer/DocViewParams.h"

#include <QStringList>
#include <QVersionNumber>

#include <cmath>
#include <cstdlib>

#include "foundation/StringTools.h"

using namespace Qt::StringLiterals;

const TLangText kDocCannotShow = {u"Dokument kann nicht angezeigt werden.\r%1"_s,
                                  u"Cannot show document.\r%1"_s,
                                  u"Documento no se puede mostrar\r%1"_s};
const TLangText kDocNotFound = {u"Dokument nicht gefunden"_s, u"Document not found"_s,
                                u"Documento no encontrado"_s};
const TLangText kPageNotFound = {u"Seite kann nicht angezeigt werden. Seite nicht gefunden"_s,
                                 u"Page not found"_s, u"Página no encontrada"_s};
const TLangText kNoRecipients = {u"Es wurden keine Empfänger ausgewählt."_s,
                                 u"No recipients selected."_s,
                                 u"No se ha seleccionado ningún destinatario."_s};
const TLangText kMoreThan6Pages = {u"Das Dokument enthält mehr als 6 Seiten."_s,
                                   u"The document has more than 6 pages."_s,
                                   u"El documento contiene más de 6 páginas."_s};
const TLangText kAdrWarning = {
    u"Im Bereich des Umschlagfensters wurde keine oder eine unvollständige Adresse gefunden. Der Brief kann nicht zugestellt werden, wenn die Adresse nicht vollständig in dem blau umrandeten Bereich sichtbar ist.\rBrechen Sie ggf. den Ausdruck ab und korrigieren Sie die Position der Adresse in Ihrem Dokument."_s,
    u"There is none or an insufficient address showing in the envelope's window area. The letter can not be delivered without the full address located in the area outlined in blue.\rPlease cancel the printing process and adjust the position of the address in your document."_s,
    u"No hay o no es suficiente la dirección mostrada en el area de la ventana del sobre. La carta no puede ser enviada sin la dirección completa introducida en el area azul.\rPor favor cancele el proceso de impresión y ajuste la posición de la dirección en el documento."_s};
const TLangText kAdrAdvice = {
    u"Bitte überprüfen Sie, ob die Empfängeradresse im Bereich des Umschlagfensters liegt.\rDer Brief kann nicht zugestellt werden, wenn die Adresse nicht vollständig in dem blau umrandeten Bereich sichtbar ist.\rBrechen Sie ggf. den Ausdruck ab und korrigieren Sie die Position der Adresse in Ihrem Dokument."_s,
    u"Please verify that the address is located in the envelope's window area.\rThe letter can not be delivered without the full address located in the area outlined in blue.\rPlease cancel the printing process and adjust the position of the address in your document."_s,
    u"Por favor verifique que la dirección se encuentra en el area de la ventana del sobre.\rLa carta no puede ser enviada sin la dirección completa introducida en el area azul.\rPor favor cancele el proceso de impresión y ajuste la posición de la dirección en el documento."_s};

// Resets every field to the defaults declared in TShowDocParams, including the 20/57/20/25 mm
// stationery margins and a start page of 1.
void InitShowDocParams(TShowDocParams &Params) {
  Params = TShowDocParams();
}

// The rectangle's width and height are taken as Right - Left and Bottom - Top of what StrToRect
// returns.
TWindowPlacement ReadWindowParams(const QString &text) {
  TWindowPlacement p;
  const TRect r = StrToRect(text);
  p.Rect = QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
  bool ok = false;
  const int mode = StrTokenAt(text, u',', 4).trimmed().toInt(&ok);
  // The view mode is the token StrTokenAt gives at index 4. A missing or non-numeric token, or one
  // outside 0..3, falls back to 0, so a stored text can never select an unknown mode.
  p.ViewMode = ok && mode >= 0 && mode <= 3 ? mode : 0;
  return p;
}

// Writes width and height rather than right and bottom, followed by the view mode, in the order
// the header's "left,top,width,height,viewmode" gives.
QString WriteWindowParams(const QRect &rect, int viewMode) {
  return u"%1,%2,%3,%4,%5"_s.arg(rect.left())
      .arg(rect.top())
      .arg(rect.width())
      .arg(rect.height())
      .arg(viewMode);
}

// One inch is 25.4 mm, so the pixels are res * mm / 25.4. Scaling by 10 keeps this in integers.
// Example: 200 dpi and 25 mm give 2000 * 25 / 254, about 197 pixels.
int MMToPixels(int res, int mm) {
  return MulDivRound(res * 10, mm, 254);
}

// A page with no width or height returns the default geometry: an empty size and scale 1. R
// corrects for pixels that are not square. With xRes == yRes, or yRes 0, it is 1.
TPageGeometry PageGeometry(int viewMode, bool metaDoc, QSize picture, int xRes, int yRes,
                           QSize box) {
  TPageGeometry g;
  const double W = picture.width(), H = picture.height();
  if (W <= 0 || H <= 0) return g;
  const double R = yRes == 0 ? 1.0 : double(xRes) / yRes;
  int w = 0, h = 0;
  switch (viewMode) {
    // Fit to height. For a 1000 x 1400 page with R 1 and a box 700 high: h 700, w = 1000 * 700 /
    // 1400 = 500, Scale 0.5.
    case 0:
      h = box.height();
      w = int(std::trunc(W * h / H / R));
      g.Scale = w / W;
      break;
    case 1:
      // Fit to width, 16 pixels narrower than the box. The height follows the page's aspect ratio,
      // stretched by R.
      w = box.width() - 16;
      h = int(std::trunc(R * w * H / W));
      g.Scale = h / H;
      break;
    case 2:
      // MetaDoc pages are first brought from their own resolution to 288 dpi, then halved. Scale
      // is the shown height over the page height, so overlays drawn in page pixels land at the
      // matching place.
      if (metaDoc) {
        w = MulDivRound(int(W), 288, xRes) / 2;
        h = MulDivRound(int(H), 288, yRes) / 2;
        g.Scale = h / H;
      } else {
        w = int(W) / 2;
        h = int(std::trunc(R * H / 2));
        g.Scale = 0.5;
      }
      break;
    default:
      if (metaDoc) {
        w = MulDivRound(int(W), 288, xRes);
        h = MulDivRound(int(H), 288, yRes);
        g.Scale = h / H;
      } else {
        w = int(W);
        h = int(std::trunc(R * H));
        g.Scale = 1;
      }
      break;
  }
  // Neither side drops below 1, so a very small box still yields a drawable image.
  g.ImageSize = QSize(std::max(w, 1), std::max(h, 1));
  return g;
}

// Margins are measured inward from each page edge. The right and bottom margins are subtracted
// from the picture size, so the rectangle is the printable area in page pixels.
QRect MarginRect(QSize picture, int xRes, int yRes, const TMarginsMM &m) {
  const int l = MMToPixels(xRes, m.Left), r = MMToPixels(xRes, m.Right);
  const int t = MMToPixels(yRes, m.Top), b = MMToPixels(yRes, m.Bottom);
  return QRect(QPoint(l, t), QPoint(picture.width() - r, picture.height() - b));
}

// The window spans 20 to 105 mm across and 45 to 90 mm down. For TIFF pages every edge moves up
// and left by 5 mm, giving 15 to 100 and 40 to 85.
QRect AddressWindowRect(int xRes, int yRes, bool tiff) {
  const int shift = tiff ? -5 : 0;
  return QRect(QPoint(MMToPixels(xRes, 20 + shift), MMToPixels(yRes, 45 + shift)),
               QPoint(MMToPixels(xRes, 105 + shift), MMToPixels(yRes, 90 + shift)));
}

// Each corner is scaled and truncated on its own. Example: left 157 at scale 0.5 gives 78.
QRect ScaleRect(const QRect &r, double scale) {
  return QRect(QPoint(int(r.left() * scale), int(r.top() * scale)),
               QPoint(int(r.right() * scale), int(r.bottom() * scale)));
}

// Example: deleting page 5 of 5 leaves 4 pages, and the page is clamped to 4. With count 1 the
// upper bound stays 1, so the result is never below 1.
int PageAfterDelete(int page, int count) {
  const int left = count - 1;
  return std::clamp(page, 1, std::max(left, 1));
}

// Job type 0 needs at least one recipient, and job type 1 allows at most 6 pages. Any other job
// type always passes.
TOkCheck CheckOk(int jobType, const QString &recipients, int pageCount) {
  if (jobType == 0 && recipients.isEmpty()) return TOkCheck::NoRecipients;
  if (jobType == 1 && pageCount > 6) return TOkCheck::TooManyPages;
  return TOkCheck::Ok;
}

QString OkCheckText(TOkCheck check) {
  switch (check) {
    case TOkCheck::NoRecipients:
      return LangStr(kNoRecipients);
    case TOkCheck::TooManyPages:
      return LangStr(kMoreThan6Pages);
    default:
      return QString();
  }
}

// A null QDateTime means send now. When the time picker is hidden, the day starts at midnight.
QDateTime SendTimeOnExit(bool sendNow, const QDate &day, const QTime &time, bool timeVisible) {
  if (sendNow) return QDateTime();
  return QDateTime(day, timeVisible ? time : QTime(0, 0));
}

// A found text that does not parse gives a null version and always fails. Example: found "3.0.8"
// against "3.0.9" returns the message.
QString CheckPdfEngineVersion(const QString &found, const QString &required) {
  const QVersionNumber f = QVersionNumber::fromString(found);
  const QVersionNumber r = QVersionNumber::fromString(required);
  if (!f.isNull() && QVersionNumber::compare(f, r) >= 0) return QString();
  return u"Wrong dynapdf.dll version!\nFound %1\nRequire %2.xxx or higher"_s.arg(found, required);
}
