#pragma once
// The host side of our spooler layer: loads the printer graphics driver by
// absolute path from the library folder, enables it in the order a printing
// system does and passes drawing to it as the engine would, calling only the
// functions the driver hooked on its surface. The call builders make the
// engine objects (clips, paths, brushes, bitmaps, translations) a drawing
// call carries.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ddi/DdiEngine.h"

namespace ddi {

#define MEROWIN_DDI_CLASS __attribute__((visibility("default")))

// Debug output of OutputDebugStringW goes here (standard error by default).
MEROWIN_DDI_CLASS void SetDebugOutput(std::function<void(const std::u16string &)> sink);

// The folder of our shared libraries (where this library lies).
MEROWIN_DDI_CLASS std::string LibraryFolder();
// The folder of the printer store: <root's data>/printers (platform::RootDataDir).
MEROWIN_DDI_CLASS std::string PrinterStoreFolder();
// Bytes that WritePrinter kept for a printer handle (ports other than NUL:).
MEROWIN_DDI_CLASS std::string WrittenBytes(HANDLE printer);

MEROWIN_DDI_CLASS std::u16string FromUtf8(const std::string &s);
MEROWIN_DDI_CLASS std::string ToUtf8(const std::u16string &s);

// --- call builders ------------------------------------------------------------

class MEROWIN_DDI_CLASS ClipObject {
 public:
  // DC_TRIVIAL without rectangles, DC_RECT with one, DC_COMPLEX with more.
  ClipObject(BYTE complexity, const std::vector<RECTL> &rects, BYTE fComplexity = 0);
  ~ClipObject();
  ClipObject(const ClipObject &) = delete;
  ClipObject &operator=(const ClipObject &) = delete;
  void SetBatch(ULONG rectsPerCall) { clip_->batch = rectsPerCall; }
  void FailAtCall(int call) { clip_->failAtCall = call; }
  CLIPOBJ *get() { return &clip_->co; }

 private:
  std::unique_ptr<Clip> clip_;
};

class MEROWIN_DDI_CLASS PathObject {
 public:
  // Points in device pixels; stored as 28.4 fixed point.
  struct Figure {
    std::vector<POINTFIX> points;  // first point is the start
    bool beziers = false;          // the rest three at a time
    bool closed = false;
  };
  explicit PathObject(const std::vector<Figure> &figures, ULONG pointsPerBatch = 0);
  ~PathObject();
  PathObject(const PathObject &) = delete;
  PathObject &operator=(const PathObject &) = delete;
  PATHOBJ *get() { return &path_->po; }
  static POINTFIX Pt(double x, double y);

 private:
  std::unique_ptr<Path> path_;
};

class MEROWIN_DDI_CLASS Bitmap {
 public:
  // An engine bitmap; colours (0x00BBGGRR) make an indexed palette, a
  // palette mode PAL_BGR or PAL_RGB serves 16 to 32 bits.
  Bitmap(ULONG format, LONG cx, LONG cy, ULONG paletteMode = PAL_BGR,
         const std::vector<ULONG> &colors = {});
  ~Bitmap();
  Bitmap(const Bitmap &) = delete;
  Bitmap &operator=(const Bitmap &) = delete;
  SURFOBJ *get() { return surface_; }
  void Set(LONG x, LONG y, ULONG raw);
  ULONG Get(LONG x, LONG y) const;
  void Fill(ULONG raw);
  const Palette &palette() const { return *palette_; }

 private:
  SURFOBJ *surface_ = nullptr;
  HSURF hsurf_ = nullptr;
  std::unique_ptr<Palette> palette_;
};

class MEROWIN_DDI_CLASS BrushObject {
 public:
  explicit BrushObject(ULONG solidColor);
  // A pattern brush over a bitmap (kept alive by the caller); hatch index.
  BrushObject(Bitmap &pattern, ULONG hatch = 0);
  ~BrushObject();
  BrushObject(const BrushObject &) = delete;
  BrushObject &operator=(const BrushObject &) = delete;
  BRUSHOBJ *get() { return &brush_->bo; }
  Brush &impl() { return *brush_; }

 private:
  std::unique_ptr<Brush> brush_;
};

class MEROWIN_DDI_CLASS XlateObject {
 public:
  // Translation from a bitmap's palette into the device palette.
  XlateObject(const Palette &src, const Palette &dst);
  ~XlateObject();
  XlateObject(const XlateObject &) = delete;
  XlateObject &operator=(const XlateObject &) = delete;
  XLATEOBJ *get() { return &xlate_->xo; }

 private:
  std::unique_ptr<Xlate> xlate_;
};

class MEROWIN_DDI_CLASS XformObject {
 public:
  explicit XformObject(const XFORML &m);
  ~XformObject();
  XformObject(const XformObject &) = delete;
  XformObject &operator=(const XformObject &) = delete;
  XFORMOBJ *get() { return &xform_->xo; }

 private:
  std::unique_ptr<Xform> xform_;
};

// A text run as the engine hands it to TextOut: glyph handles with their
// positions, the application's string (or none), the background box.
class MEROWIN_DDI_CLASS StringObject {
 public:
  struct Glyph {
    HGLYPH hg;
    LONG x, y;
  };
  StringObject(const std::vector<Glyph> &glyphs, const std::u16string *text, RECTL background,
               FLONG accel = 0, ULONG glyphsPerBatch = 0, bool positions = true);
  ~StringObject();
  StringObject(const StringObject &) = delete;
  StringObject &operator=(const StringObject &) = delete;
  STROBJ *get() { return &string_->so; }

 private:
  std::unique_ptr<String> string_;
};

// A realized font: its metrics, transform, glyph set and glyph outlines
// (device pixels, relative to the glyph's origin).
class MEROWIN_DDI_CLASS FontObject {
 public:
  struct Run {
    WCHAR wcLow;
    std::vector<HGLYPH> handles;
  };
  struct Desc {
    std::u16string family = u"Arial";
    XFORML xform{1, 0, 0, 1, 0, 0};
    FWORD unitsPerEm = 2048;
    USHORT fsSelection = FM_SEL_REGULAR;
    USHORT weight = 400;
    BYTE charSet = 0, pitchAndFamily = 0x22;
    LONG charBias = 0;
    SIZEL resolution{720, 720};
    std::vector<Run> runs;
    std::map<HGLYPH, std::vector<PathObject::Figure>> outlines;
    bool metrics = true;
  };
  explicit FontObject(const Desc &desc);
  ~FontObject();
  FontObject(const FontObject &) = delete;
  FontObject &operator=(const FontObject &) = delete;
  FONTOBJ *get() { return &font_->fo; }

 private:
  std::unique_ptr<Font> font_;
  std::unique_ptr<XformObject> xform_;
  std::vector<std::unique_ptr<PathObject>> paths_;
};

// --- the host ---------------------------------------------------------------

struct HostDevice {
  void *library = nullptr;
  std::vector<DRVFN> functions;
  DHPDEV dhpdev = nullptr;
  HSURF hsurf = nullptr;
  const Palette *palette = nullptr;
  GDIINFO gdiInfo{};
  DEVINFO devInfo{};
};

class MEROWIN_DDI_CLASS SpoolHost {
 public:
  SpoolHost();
  ~SpoolHost();  // disables whatever is still enabled
  SpoolHost(const SpoolHost &) = delete;
  SpoolHost &operator=(const SpoolHost &) = delete;

  // Loads lib<name>.so from the library folder and enables the driver
  // (DrvQueryDriverInfo, DrvEnableDriver). False with a reason on failure.
  bool LoadDriver(const std::string &name, std::string *error = nullptr);
  // Opens the printer queue and enables a device for it (DrvEnablePDEV,
  // DrvCompletePDEV, DrvEnableSurface).
  bool Enable(const std::u16string &printer, const DEVMODEW *devmode);
  // ResetDC: a new device for the new DEVMODE, the job moved to it.
  bool Reset(const DEVMODEW *devmode);
  // DrvDisableSurface, DrvDisablePDEV (the driver stays loaded).
  void Disable();
  // DrvDisableDriver and unload.
  void Unload();

  DHPDEV pdev() const { return device_ ? device_->dhpdev : nullptr; }
  SURFOBJ *surface() const;
  HANDLE printer() const { return printer_; }
  HostDevice *device() const { return device_.get(); }
  const GDIINFO &gdiInfo() const { return device_->gdiInfo; }
  const DEVINFO &devInfo() const { return device_->devInfo; }
  const Palette &devicePalette() const { return *device_->palette; }
  const DRVENABLEDATA &enableData() const { return enableData_; }
  PFN Function(ULONG index) const;
  // Entry points of the loaded library, for direct calls in tests.
  void *Symbol(const char *name) const;
  // The order of the driver calls made so far ("DrvEnablePDEV", ...).
  const std::vector<std::string> &Calls() const { return calls_; }

  // Drawing as the engine passes it: to the driver when hooked, else to the
  // engine's own function.
  BOOL BitBlt(SURFOBJ *src, SURFOBJ *mask, CLIPOBJ *clip, XLATEOBJ *xlate, RECTL dest, POINTL srcPt,
              POINTL maskPt, BrushObject *brush, POINTL brushOrg, ULONG rop4);
  BOOL StretchBlt(SURFOBJ *src, CLIPOBJ *clip, XLATEOBJ *xlate, RECTL dest, RECTL srcRect,
                  ULONG mode = HALFTONE);
  BOOL CopyBits(SURFOBJ *target, SURFOBJ *src, CLIPOBJ *clip, XLATEOBJ *xlate, RECTL dest,
                POINTL srcPt);
  BOOL StrokePath(PATHOBJ *path, CLIPOBJ *clip, XFORMOBJ *xform, BrushObject *brush,
                  LINEATTRS *line);
  BOOL FillPath(PATHOBJ *path, CLIPOBJ *clip, BrushObject *brush, ULONG mix, FLONG options);
  BOOL StrokeAndFillPath(PATHOBJ *path, CLIPOBJ *clip, XFORMOBJ *xform, BrushObject *stroke,
                         LINEATTRS *line, BrushObject *fill, ULONG mix, FLONG options);
  BOOL TextOut(STROBJ *string, FONTOBJ *font, CLIPOBJ *clip, BrushObject *fore);
  ULONG Escape(ULONG escape, ULONG cjIn, void *in, ULONG cjOut, void *out);

 private:
  bool Hooked(FLONG hook) const;
  DHPDEV EnablePdev(const DEVMODEW *devmode, HostDevice &dev);
  HSURF EnableSurface(HostDevice &dev);

  void *library_ = nullptr;
  DRVENABLEDATA enableData_{};
  std::unique_ptr<HostDevice> device_;
  HANDLE printer_ = nullptr;
  std::u16string printerName_;
  std::vector<std::string> calls_;
};

}  // namespace ddi

namespace ddi {
// Engine objects of a kind still alive (tests see what a driver left).
MEROWIN_DDI_CLASS size_t LiveObjects(int kind);
}  // namespace ddi
