/*
 * Keeps a device context's map mode, window and viewport, and turns them into the QTransform from
 * logical units to reference-device pixels. Apply updates the fields from the records that set or
 * scale them. PageTransform derives the transform from those fields and the pixels per millimetre
 * each time it is asked, so it reflects every record applied before.
 */
#include "imaging/emf/EmfMapping.h"

#include <algorithm>
#include <cmath>

namespace emf {

namespace {

// A window or viewport extent: never zero (the mapping divides by it),
// within the range of the format's 32-bit fields.
QSizeF Extent(double cx, double cy) {
  // The test is negated so that NaN, for which every comparison is false, fails as well; Extent(0,
  // 5) throws.
  if (!(std::fabs(cx) > 0 && std::fabs(cx) <= 2147483648.0 && std::fabs(cy) > 0 &&
        std::fabs(cy) <= 2147483648.0))
    throw EEmfFormatError(QStringLiteral("extent %1 x %2 out of range").arg(cx).arg(cy));
  return QSizeF(cx, cy);
}

}  // namespace

// The fixed modes impose their own extents, and a negative viewport height makes y grow upwards.
// Example for MM_LOMETRIC with mmX = mmY = 4: sx = 4 / 10 = 0.4 and sy = -0.4.
QTransform TMapping::PageTransform(double mmX, double mmY) const {
  QSizeF we = windowExt, ve = viewportExt;
  switch (mapMode) {
    case MM_LOMETRIC:
      we = QSizeF(10, 10);
      ve = QSizeF(mmX, -mmY);
      break;
    case MM_HIMETRIC:
      we = QSizeF(100, 100);
      ve = QSizeF(mmX, -mmY);
      break;
    case MM_LOENGLISH:
      we = QSizeF(100, 100);
      ve = QSizeF(25.4 * mmX, -25.4 * mmY);
      break;
    case MM_HIENGLISH:
      we = QSizeF(1000, 1000);
      ve = QSizeF(25.4 * mmX, -25.4 * mmY);
      break;
    case MM_TWIPS:
      we = QSizeF(1440, 1440);
      ve = QSizeF(25.4 * mmX, -25.4 * mmY);
      break;
    case MM_ISOTROPIC:
    case MM_ANISOTROPIC:
      break;
    default:  // MM_TEXT: one logical unit is one pixel
      we = ve = QSizeF(1, 1);
      break;
  }
  double sx = we.width() ? ve.width() / we.width() : 1;
  double sy = we.height() ? ve.height() / we.height() : 1;
  // Units become square: the smaller magnitude is used on both axes, each with its own sign, so sx
  // = 2, sy = -3 becomes 2, -2.
  if (mapMode == MM_ISOTROPIC) {
    const double m = std::min(std::fabs(sx), std::fabs(sy));
    sx = sx < 0 ? -m : m;
    sy = sy < 0 ? -m : m;
  }
  return QTransform(sx, 0, 0, sy, viewportOrg.x() - windowOrg.x() * sx,
                    viewportOrg.y() - windowOrg.y() * sy);
}

bool TMapping::Apply(const EmfRecord &r, double mmX, double mmY) {
  switch (r.Type()) {
    case EMR_SETWINDOWEXTEX:
      windowExt = Extent(r.I32(8), r.I32(12));
      return true;
    case EMR_SETWINDOWORGEX:
      windowOrg = r.PointL(8);
      return true;
    case EMR_SETVIEWPORTEXTEX:
      viewportExt = Extent(r.I32(8), r.I32(12));
      return true;
    case EMR_SETVIEWPORTORGEX:
      viewportOrg = r.PointL(8);
      return true;
    case EMR_SCALEVIEWPORTEXTEX:
    case EMR_SCALEWINDOWEXTEX: {
      const int32_t xn = r.I32(8), xd = r.I32(12), yn = r.I32(16), yd = r.I32(20);
      if (!xd || !yd) throw EEmfFormatError(QStringLiteral("zero scale denominator"));
      QSizeF &e = r.Type() == EMR_SCALEVIEWPORTEXTEX ? viewportExt : windowExt;
      e = Extent(e.width() * xn / xd, e.height() * yn / yd);
      return true;
    }
    case EMR_SETMAPMODE: {
      const int mode = r.I32(8);
      if (mode < MM_TEXT || mode > MM_ANISOTROPIC)
        throw EEmfFormatError(QStringLiteral("map mode %1").arg(mode));
      // Turning isotropic starts from a metric scale, as GDI does.
      if (mode == MM_ISOTROPIC && mapMode != MM_ISOTROPIC && mapMode != MM_ANISOTROPIC) {
        // 10000 units across 1000 mm worth of pixels makes one unit 0.1 mm, with y upwards.
        windowExt = QSizeF(10 * 1000, 10 * 1000);
        viewportExt = QSizeF(1000 * mmX, -1000 * mmY);
      }
      mapMode = mode;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace emf
