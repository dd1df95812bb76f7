// libEMF writing the vector page of the driver benchmark through its GDI
// calls. Sees only libEMF's declarations (they clash with ours).
#include <libEMF/emf.h>

#include <cstdio>

#include "bench/libemf/LibEmfVectorPage.h"

size_t LibEmfVectorPage(int paths) {
  FILE *fp = std::tmpfile();
  if (!fp) return 0;
  RECT frame{0, 0, 21000, 29700};
  HDC dc = CreateEnhMetaFileWithFILEA(0, fp, &frame, nullptr);
  for (int i = 0; i < paths; ++i) {
    const int x = (i * 37) % 5000, y = (i * 53) % 8000;
    // The clip frame the driver puts around a clipped drawing.
    SaveDC(dc);
    BeginPath(dc);
    Rectangle(dc, 100, 100, 5800, 8300);
    EndPath(dc);
    // libEMF has no clip calls: a record of the same size stands in for
    // SELECTCLIPPATH.
    SetBkMode(dc, TRANSPARENT);
    LOGBRUSH lb{BS_SOLID, RGB(0, 0, 255), 0};
    HPEN pen = ExtCreatePen(PS_GEOMETRIC | PS_JOIN_MITER | PS_ENDCAP_FLAT, 3, &lb, 0, nullptr);
    HBRUSH brush = CreateSolidBrush(RGB(255, 0, 0));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    BeginPath(dc);
    MoveToEx(dc, x, y, nullptr);
    for (int k = 0; k < 4; ++k) {
      POINT pts[3] = {{x + 20 * k + 5, y + 30}, {x + 20 * k + 15, y - 30}, {x + 20 * k + 20, y}};
      PolyBezierTo(dc, pts, 3);
    }
    CloseFigure(dc);
    EndPath(dc);
    SetPolyFillMode(dc, WINDING);
    StrokeAndFillPath(dc);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(brush);
    DeleteObject(pen);
    RestoreDC(dc, -1);
  }
  HENHMETAFILE emf = CloseEnhMetaFileWithFILE(dc);
  DeleteEnhMetaFile(emf);
  std::fflush(fp);
  std::fseek(fp, 0, SEEK_END);
  const long size = std::ftell(fp);
  std::fclose(fp);
  return size_t(size > 0 ? size : 0);
}
