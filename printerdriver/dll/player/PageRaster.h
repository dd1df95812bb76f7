#pragma once
// The look of a page as poppler's own renderer composes it, for what the
// driver has no calls for (shadings, tiling patterns, soft masks,
// transparency): the player cuts such an area out of it and draws it as a
// picture clipped to the area. Rendered once per page, on first need, from
// a document of its own, so the page being played keeps its parser.
#include <memory>
#include <string>

class PDFDoc;
class SplashOutputDev;
class SplashBitmap;

namespace player {

class PageRaster {
 public:
  // dpi: the raster's resolution (a fraction of the device's).
  PageRaster(std::string file, double xdpi, double ydpi);
  ~PageRaster();
  PageRaster(const PageRaster &) = delete;
  PageRaster &operator=(const PageRaster &) = delete;

  // The page rendered at the raster resolution (RGB, top row first); null
  // when the document cannot be read a second time.
  const SplashBitmap *Page(int page);
  double xdpi() const { return xdpi_; }
  double ydpi() const { return ydpi_; }

 private:
  std::string file_;
  double xdpi_, ydpi_;
  std::unique_ptr<PDFDoc> doc_;
  std::unique_ptr<SplashOutputDev> out_;
  int page_ = 0;
  bool failed_ = false;
};

}  // namespace player
