#pragma once
// Printed EMF pages become fax TIFF pages on a few worker threads while the
// caller goes on handing in pages: a printout's pages are drawn (and coded)
// as they arrive instead of all after its last page. The pages join the file
// in the order they were handed in, each exactly as drawing them one after
// the other on the caller's thread would make it.
#include <memory>

#include "imaging/emf/EnhMetaFile.h"

class TNoltTIFFFile;

class TFaxPageCoder {
 public:
  // The pages as MetaDocToTiff makes them: an A4 frame at XRes x YRes, black
  // and white when Mono (G4 or MH), else 24-bit deflate; FitWidth brings a
  // page to the fax line width of 1728 pixels. Code: every page is coded at
  // once and keeps only its strip, for a file that is only to be written;
  // otherwise pages keep their bitmap, as MetaDocToTiff leaves them. At
  // most Workers threads (and no more than the machine's cores) draw; more
  // start only while those there are all busy.
  TFaxPageCoder(int XRes, int YRes, bool Mono, bool G4, bool FitWidth, bool Code, int Workers = 4);
  // Pages still being drawn are finished and dropped.
  ~TFaxPageCoder();
  TFaxPageCoder(const TFaxPageCoder &) = delete;
  TFaxPageCoder &operator=(const TFaxPageCoder &) = delete;

  // Takes a share of the page, which it lets go once the page is drawn.
  // Waits while more pages than the workers keep up with are not drawn yet.
  void Add(HENHMETAFILE Page);
  // Pages handed in so far.
  int Count() const;
  // Waits for every page handed in and appends them to TiffFile in their
  // order. When a page failed, the pages before it are appended and its
  // error is raised here; the coder is empty afterwards either way.
  void Finish(TNoltTIFFFile &TiffFile);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> d;
};
