#pragma once
// The window and viewport of a metafile's device context (map mode, origins,
// extents) and the transform they make from logical units to the reference
// device's pixels, as GDI computes it. The player and the PDF conversion both
// keep their state in one of these.
#include <QPointF>
#include <QSizeF>
#include <QTransform>

#include "imaging/emf/EmfFormat.h"

namespace emf {

enum TMapMode : int {
  MM_TEXT = 1,
  MM_LOMETRIC,
  MM_HIMETRIC,
  MM_LOENGLISH,
  MM_HIENGLISH,
  MM_TWIPS,
  MM_ISOTROPIC,
  MM_ANISOTROPIC
};

struct TMapping {
  int mapMode = MM_TEXT;
  QPointF windowOrg, viewportOrg;
  QSizeF windowExt{1, 1}, viewportExt{1, 1};

  // Logical units to the reference device's pixels (pxPerMm from the
  // header, for the metric and English modes).
  QTransform PageTransform(double pxPerMmX, double pxPerMmY) const;

  // Takes a record that sets the map mode, an origin or an extent, or scales
  // an extent; false for any other record. Values the mapping cannot use
  // (zero or out-of-range extents, an unknown mode) raise EEmfFormatError.
  bool Apply(const EmfRecord &r, double pxPerMmX, double pxPerMmY);
};

}  // namespace emf
