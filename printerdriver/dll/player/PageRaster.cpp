/*
 * Renders a page of the document lazily, opening its own copy and a white-paper RGB Splash device
 * on first call and keeping the last page's bitmap until another page is asked for; a document
 * that fails to open is remembered, so every later call returns null at once.
 */
#include "printerdriver/dll/player/PageRaster.h"

#include <poppler/PDFDoc.h>
#include <poppler/SplashOutputDev.h>
#include <poppler/goo/GooString.h>
#include <splash/SplashBitmap.h>

namespace player {

PageRaster::PageRaster(std::string file, double xdpi, double ydpi)
    : file_(std::move(file)), xdpi_(xdpi), ydpi_(ydpi) {}

PageRaster::~PageRaster() = default;

const SplashBitmap *PageRaster::Page(int page) {
  if (failed_) return nullptr;
  // A repeat request for the same page reuses the bitmap already rendered.
  if (page_ == page && out_) return out_->getBitmap();
  if (!doc_) {
    doc_ = std::make_unique<PDFDoc>(std::make_unique<GooString>(file_));
    if (!doc_->isOk()) {
      failed_ = true;
      return nullptr;
    }
    SplashColor paper = {255, 255, 255};
    out_ = std::make_unique<SplashOutputDev>(splashModeRGB8, 4, false, paper);
    out_->startDoc(doc_.get());
  }
  // An out-of-range page returns null but leaves the cached page in place.
  if (page < 1 || page > doc_->getNumPages()) return nullptr;
  // The same box and crop as the played page, so both lie on each other.
  doc_->displayPage(out_.get(), page, xdpi_, ydpi_, 0, false, true, false);
  page_ = page;
  return out_->getBitmap();
}

}  // namespace player
