// The host side: driver loading, the enable and reset sequences, the hooked
// drawing calls and the call builders.
#include <dlfcn.h>

#include <cmath>
#include <cstring>

#include "platform/ddi/SpoolHost.h"

namespace ddi {

PFN HostFunction(HostDevice *dev, ULONG index) {
  if (!IsLive(dev, kDevice)) return nullptr;
  for (const DRVFN &f : dev->functions)
    if (f.iFunc == index) return f.pfn;
  return nullptr;
}
DHPDEV HostPdev(HostDevice *dev) {
  return IsLive(dev, kDevice) ? dev->dhpdev : nullptr;
}
const Palette *HostPalette(HostDevice *dev) {
  return IsLive(dev, kDevice) ? dev->palette : nullptr;
}

// --- call builders ------------------------------------------------------------

ClipObject::ClipObject(BYTE complexity, const std::vector<RECTL> &rects, BYTE fComplexity)
    : clip_(std::make_unique<Clip>()) {
  // The clip's device complexity is stored as given, and every other field is derived from it and
  // from the rectangles.
  clip_->co.iDComplexity = complexity;
  // A zero fComplexity means it is derived: DC_COMPLEX gives FC_COMPLEX and anything else gives
  // FC_RECT. For example, ClipObject(DC_RECT, rects, 0) yields FC_RECT.
  clip_->co.iFComplexity =
      fComplexity ? fComplexity : (complexity == DC_COMPLEX ? FC_COMPLEX : FC_RECT);
  clip_->rects = rects;
  // rclBounds is the union of all rectangles. For example, {0,0,10,10} and {5,-2,20,8} give
  // {0,-2,20,10}. An empty list leaves rclBounds as the Clip was constructed.
  if (!rects.empty()) {
    RECTL b = rects[0];
    for (const RECTL &r : rects) {
      b.left = std::min(b.left, r.left), b.top = std::min(b.top, r.top);
      b.right = std::max(b.right, r.right), b.bottom = std::max(b.bottom, r.bottom);
    }
    clip_->co.rclBounds = b;
  }
  // The Clip lives on the heap, so the registered address stays fixed until the destructor
  // unregisters it.
  Register(clip_.get(), kClip);
}
ClipObject::~ClipObject() {
  Unregister(clip_.get());
}

// Converts to 28.4 fixed point by scaling by 16 and rounding with lround, so halves round away
// from zero. For example, 1.5 becomes 24, and -0.03 becomes 0 because -0.48 rounds to 0.
POINTFIX PathObject::Pt(double x, double y) {
  return POINTFIX{FIX(std::lround(x * 16)), FIX(std::lround(y * 16))};
}

PathObject::PathObject(const std::vector<Figure> &figures, ULONG pointsPerBatch)
    : path_(std::make_unique<Path>()) {
  for (const Figure &f : figures) {
    // Figures with no points add no curves and no batch.
    if (f.points.empty()) continue;
    // A Bézier figure counts one curve per three points after the start point, and a line figure
    // counts one segment per point after the first. For example, 7 Bézier points make 2 curves and
    // 4 line points make 3 segments.
    path_->po.cCurves += f.beziers ? ULONG((f.points.size() - 1) / 3) : ULONG(f.points.size() - 1);
    // PO_BEZIERS is set on the whole path if any figure uses Béziers.
    if (f.beziers) path_->po.fl |= PO_BEZIERS;
    size_t pos = 0;
    while (pos < f.points.size()) {
      size_t n = f.points.size() - pos;
      // A pointsPerBatch of 0 puts each figure into a single batch.
      if (pointsPerBatch && n > pointsPerBatch) {
        // For Béziers the first batch takes 1 plus a multiple of 3 points and later batches take a
        // multiple of 3, and the max keeps every batch making progress. For example, 10 Bézier
        // points with pointsPerBatch 5 split into batches of 4, 3 and 3.
        n = pointsPerBatch;
        // Béziers go in whole curves: the start point plus triples.
        if (f.beziers)
          n = pos == 0 ? std::max<size_t>(1, 1 + (n - 1) / 3 * 3) : std::max<size_t>(3, n / 3 * 3);
      }
      PathBatch b;
      // PD_BEGINSUBPATH marks only a figure's first batch, and PD_ENDSUBPATH (plus PD_CLOSEFIGURE
      // when the figure is closed) marks only its last batch. A figure that fits in one batch
      // carries both marks.
      if (pos == 0) b.flags |= PD_BEGINSUBPATH;
      if (f.beziers) b.flags |= PD_BEZIERS;
      // The points are copied, so the path keeps its own data and does not depend on the caller's
      // figures afterwards.
      b.points.assign(f.points.begin() + pos, f.points.begin() + pos + n);
      pos += n;
      if (pos >= f.points.size()) {
        b.flags |= PD_ENDSUBPATH;
        if (f.closed) b.flags |= PD_CLOSEFIGURE;
      }
      path_->batches.push_back(std::move(b));
    }
  }
  Register(path_.get(), kPath);
}
PathObject::~PathObject() {
  Unregister(path_.get());
}

StringObject::StringObject(const std::vector<Glyph> &glyphs, const std::u16string *text,
                           RECTL background, FLONG accel, ULONG glyphsPerBatch, bool positions)
    : string_(std::make_unique<String>()) {
  // Each GLYPHPOS takes its handle and position from the Glyph, with no glyph-definition pointer.
  for (const Glyph &g : glyphs) string_->glyphs.push_back(GLYPHPOS{g.hg, nullptr, {g.x, g.y}});
  string_->batch = glyphsPerBatch;
  STROBJ &so = string_->so;
  so.cGlyphs = ULONG(glyphs.size());
  so.flAccel = accel;
  so.rclBkGround = background;
  // pgp points at the owned glyph array only when positions are requested and there is at least
  // one glyph; otherwise it is null.
  so.pgp = positions && !string_->glyphs.empty() ? string_->glyphs.data() : nullptr;
  if (text) {
    // The text is copied into the String, so pwszOrg points at storage that lives as long as this
    // StringObject. Without text, pwszOrg keeps its constructed value.
    string_->text = *text;
    so.pwszOrg = string_->text.data();
  }
  Register(string_.get(), kString);
}
StringObject::~StringObject() {
  Unregister(string_.get());
}

FontObject::FontObject(const Desc &d) : font_(std::make_unique<Font>()) {
  Font &f = *font_;
  f.fo.sizLogResPpi = d.resolution;
  if (d.metrics) {
    // The header size is rounded up to 8 bytes. The family name follows it in UTF-16 with a
    // terminator, and the whole block is sized in 8-byte units. For example, a header rounding to
    // 200 bytes plus a 5-character family gives (200+12+7)/8 = 27 units and a cjThis of 216.
    const size_t head = (sizeof(IFIMETRICS) + 7) / 8 * 8;
    f.ifi.assign((head + (d.family.size() + 1) * 2 + 7) / 8, 0);
    auto *ifi = reinterpret_cast<IFIMETRICS *>(f.ifi.data());
    ifi->cjThis = ULONG(f.ifi.size() * 8);
    ifi->dpwszFamilyName = PTRDIFF(head);
    ifi->lCharBias = d.charBias;
    ifi->jWinCharSet = d.charSet;
    ifi->jWinPitchAndFamily = d.pitchAndFamily;
    ifi->usWinWeight = d.weight;
    ifi->fsSelection = d.fsSelection;
    ifi->fwdUnitsPerEm = d.unitsPerEm;
    // The buffer was zero-filled, so the byte pair after the copied name already forms the
    // terminator.
    std::memcpy(reinterpret_cast<char *>(f.ifi.data()) + head, d.family.data(),
                d.family.size() * 2);
  }
  // The XformObject is kept as a member, so the font's transform stays registered for as long as
  // the font does.
  xform_ = std::make_unique<XformObject>(d.xform);
  f.xform = XformOf(xform_->get());
  if (!d.runs.empty()) {
    // By this arithmetic FD_GLYPHSET already holds one WCRUN, so only the runs beyond the first
    // add space.
    const size_t bytes = sizeof(FD_GLYPHSET) + (d.runs.size() - 1) * sizeof(WCRUN);
    f.glyphSet.assign((bytes + 7) / 8, 0);
    auto *set = reinterpret_cast<FD_GLYPHSET *>(f.glyphSet.data());
    set->cjThis = ULONG(bytes);
    set->cRuns = ULONG(d.runs.size());
    // All handle lists are copied into runHandles before any pointer into them is taken. No later
    // push_back can then move the outer storage under awcrun.
    for (size_t i = 0; i < d.runs.size(); ++i) {
      f.runHandles.push_back(d.runs[i].handles);
      set->cGlyphsSupported += ULONG(d.runs[i].handles.size());
    }
    for (size_t i = 0; i < d.runs.size(); ++i)
      set->awcrun[i] = WCRUN{d.runs[i].wcLow, USHORT(f.runHandles[i].size()),
                             f.runHandles[i].empty() ? nullptr : f.runHandles[i].data()};
  }
  // Each glyph outline becomes a PathObject owned by paths_, and the map stores its PATHOBJ
  // pointer keyed by glyph handle.
  for (const auto &[hg, figures] : d.outlines) {
    paths_.push_back(std::make_unique<PathObject>(figures));
    f.outlines[hg] = PathOf(paths_.back()->get());
  }
  Register(font_.get(), kFont);
}
FontObject::~FontObject() {
  Unregister(font_.get());
}

Bitmap::Bitmap(ULONG format, LONG cx, LONG cy, ULONG paletteMode, const std::vector<ULONG> &colors)
    : palette_(std::make_unique<Palette>()) {
  hsurf_ = EngCreateBitmap(SIZEL{cx, cy}, 0, format, 0, nullptr);
  surface_ = EngLockSurface(hsurf_);
  // Non-empty colors force PAL_INDEXED, whatever paletteMode says.
  palette_->mode = colors.empty() ? paletteMode : PAL_INDEXED;
  palette_->colors = colors;
  // Only a PAL_BITFIELDS palette gets these fixed channel masks.
  if (palette_->mode == PAL_BITFIELDS)
    palette_->red = 0x7C00, palette_->green = 0x03E0, palette_->blue = 0x001F;
  // The palette is attached only when the locked surface resolves to a Surface.
  if (Surface *s = SurfaceOf(surface_)) s->palette = palette_.get();
}
Bitmap::~Bitmap() {
  // The surface is unlocked before it is deleted, the reverse of the order in the constructor.
  if (surface_) EngUnlockSurface(surface_);
  if (hsurf_) EngDeleteSurface(hsurf_);
}
void Bitmap::Set(LONG x, LONG y, ULONG raw) {
  PutPixel(*SurfaceOf(surface_), x, y, raw);
}
ULONG Bitmap::Get(LONG x, LONG y) const {
  return GetPixel(*SurfaceOf(surface_), x, y);
}
void Bitmap::Fill(ULONG raw) {
  // Fill writes every pixel through Set, so it costs cx*cy PutPixel calls.
  for (LONG y = 0; y < surface_->sizlBitmap.cy; ++y)
    for (LONG x = 0; x < surface_->sizlBitmap.cx; ++x) Set(x, y, raw);
}

BrushObject::BrushObject(ULONG solidColor) : brush_(std::make_unique<Brush>()) {
  brush_->bo.iSolidColor = solidColor;
  Register(brush_.get(), kBrush);
}
BrushObject::BrushObject(Bitmap &pattern, ULONG hatch) : brush_(std::make_unique<Brush>()) {
  // An iSolidColor of 0xFFFFFFFF marks the brush as not solid, so the pattern surface is used.
  brush_->bo.iSolidColor = 0xFFFFFFFF;
  // The pattern surface is referenced, not owned, so the Bitmap must outlive this brush.
  brush_->pattern = SurfaceOf(pattern.get());
  brush_->hatch = hatch;
  Register(brush_.get(), kBrush);
}
BrushObject::~BrushObject() {
  Unregister(brush_.get());
}

XlateObject::XlateObject(const Palette &src, const Palette &dst)
    : xlate_(std::make_unique<Xlate>()) {
  // Both palettes are held by address and must outlive the XlateObject.
  xlate_->src = &src;
  xlate_->dst = &dst;
  xlate_->xo.iSrcType = USHORT(src.mode);
  xlate_->xo.iDstType = USHORT(dst.mode);
  // For an indexed source, registration comes before the loop because each entry is computed by
  // XLATEOBJ_iXlate on this same object. Entry i is the translation of index i, and XO_TABLE is
  // set only once the table is filled.
  if (src.mode == PAL_INDEXED) {
    xlate_->table.assign(src.colors.size(), 0);
    Register(xlate_.get(), kXlate);
    for (size_t i = 0; i < src.colors.size(); ++i)
      xlate_->table[i] = XLATEOBJ_iXlate(&xlate_->xo, ULONG(i));
    xlate_->xo.flXlate = XO_TABLE;
    xlate_->xo.cEntries = ULONG(xlate_->table.size());
    xlate_->xo.pulXlate = xlate_->table.data();
    return;
  }
  // Other source modes get no table, and translation is left to per-call lookups.
  Register(xlate_.get(), kXlate);
}
XlateObject::~XlateObject() {
  Unregister(xlate_.get());
}

XformObject::XformObject(const XFORML &m) : xform_(std::make_unique<Xform>()) {
  xform_->m = m;
  Register(xform_.get(), kXform);
}
XformObject::~XformObject() {
  Unregister(xform_.get());
}

// --- the host ---------------------------------------------------------------------

using PFN_DrvQueryDriverInfo = BOOL (*)(DWORD, PVOID, DWORD, DWORD *);
using PFN_DrvEnableDriver = BOOL (*)(ULONG, ULONG, DRVENABLEDATA *);
using PFN_DrvDisableDriver = void (*)();
using PFN_DrvEnablePDEV = DHPDEV (*)(DEVMODEW *, LPWSTR, ULONG, HSURF *, ULONG, GDIINFO *, ULONG,
                                     DEVINFO *, HDEV, LPWSTR, HANDLE);
using PFN_DrvCompletePDEV = void (*)(DHPDEV, HDEV);
using PFN_DrvResetPDEV = BOOL (*)(DHPDEV, DHPDEV);
using PFN_DrvDisablePDEV = void (*)(DHPDEV);
using PFN_DrvEnableSurface = HSURF (*)(DHPDEV);
using PFN_DrvDisableSurface = void (*)(DHPDEV);
using PFN_DrvBitBlt = BOOL (*)(SURFOBJ *, SURFOBJ *, SURFOBJ *, CLIPOBJ *, XLATEOBJ *, RECTL *,
                               POINTL *, POINTL *, BRUSHOBJ *, POINTL *, ULONG);
using PFN_DrvStretchBlt = BOOL (*)(SURFOBJ *, SURFOBJ *, SURFOBJ *, CLIPOBJ *, XLATEOBJ *,
                                   COLORADJUSTMENT *, POINTL *, RECTL *, RECTL *, POINTL *, ULONG);
using PFN_DrvCopyBits = BOOL (*)(SURFOBJ *, SURFOBJ *, CLIPOBJ *, XLATEOBJ *, RECTL *, POINTL *);
using PFN_DrvStrokePath = BOOL (*)(SURFOBJ *, PATHOBJ *, CLIPOBJ *, XFORMOBJ *, BRUSHOBJ *,
                                   POINTL *, LINEATTRS *, ULONG);
using PFN_DrvFillPath = BOOL (*)(SURFOBJ *, PATHOBJ *, CLIPOBJ *, BRUSHOBJ *, POINTL *, ULONG,
                                 FLONG);
using PFN_DrvStrokeAndFillPath = BOOL (*)(SURFOBJ *, PATHOBJ *, CLIPOBJ *, XFORMOBJ *, BRUSHOBJ *,
                                          LINEATTRS *, BRUSHOBJ *, POINTL *, ULONG, FLONG);
using PFN_DrvEscape = ULONG (*)(SURFOBJ *, ULONG, ULONG, PVOID, ULONG, PVOID);

SpoolHost::SpoolHost() = default;
SpoolHost::~SpoolHost() {
  Unload();
}

// Returns null while no library is loaded.
void *SpoolHost::Symbol(const char *name) const {
  return library_ ? dlsym(library_, name) : nullptr;
}

PFN SpoolHost::Function(ULONG index) const {
  // Scans the DRVENABLEDATA table the driver returned and returns the first matching entry. The
  // result is null when there is no table or no such index.
  for (ULONG i = 0; i < enableData_.c && enableData_.pdrvfn; ++i)
    if (enableData_.pdrvfn[i].iFunc == index) return enableData_.pdrvfn[i].pfn;
  return nullptr;
}

bool SpoolHost::LoadDriver(const std::string &name, std::string *error) {
  // Every failure records the reason if asked and unloads, undoing any partial load, so the host
  // is left with no library.
  auto fail = [&](const std::string &why) {
    if (error) *error = why;
    Unload();
    return false;
  };
  // Only letters, digits, '_' and '-' are accepted, so the name cannot add path separators.
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
      return fail("bad driver name");
  // For example, the name "pcl" loads LibraryFolder() + "/libpcl.so".
  const std::string path = LibraryFolder() + "/lib" + name + ".so";
  // RTLD_NOW resolves all symbols here, so unresolved symbols fail the load instead of a later
  // call.
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library_) return fail(std::string("cannot load ") + path + ": " + dlerror());
  auto query = reinterpret_cast<PFN_DrvQueryDriverInfo>(dlsym(library_, "DrvQueryDriverInfo"));
  auto enable = reinterpret_cast<PFN_DrvEnableDriver>(dlsym(library_, "DrvEnableDriver"));
  // DrvDisableDriver is required now even though it is looked up again only in Unload.
  if (!query || !enable || !dlsym(library_, "DrvDisableDriver"))
    return fail("entry points missing");
  DWORD mode = 0, needed = 0;
  calls_.push_back("DrvQueryDriverInfo");
  // The driver must accept the query and report a mode of exactly 1.
  if (!query(DRVQUERY_USERMODE, &mode, sizeof mode, &needed) || mode != 1)
    return fail("not a user-mode driver");
  calls_.push_back("DrvEnableDriver");
  // The table is cleared before the call, so nothing from an earlier driver survives a failed
  // enable.
  enableData_ = {};
  if (!enable(DDI_DRIVER_VERSION_NT4, sizeof enableData_, &enableData_))
    return fail("DrvEnableDriver failed");
  return true;
}

DHPDEV SpoolHost::EnablePdev(const DEVMODEW *devmode, HostDevice &dev) {
  auto fn = reinterpret_cast<PFN_DrvEnablePDEV>(Function(INDEX_DrvEnablePDEV));
  if (!fn) return nullptr;
  // The driver gets a private copy of the DEVMODE, so its writes never reach the caller's
  // structure.
  DEVMODEW dm{};
  if (devmode) dm = *devmode;
  std::u16string name = printerName_;
  // The printer name gets an explicit terminator before its data pointer is passed.
  name.push_back(0);
  calls_.push_back("DrvEnablePDEV");
  // The HDEV is the HostDevice's own registered address, and the driver fills gdiInfo and devInfo
  // in place.
  return fn(devmode ? &dm : nullptr, nullptr, 0, nullptr, sizeof(GDIINFO), &dev.gdiInfo,
            sizeof(DEVINFO), &dev.devInfo, reinterpret_cast<HDEV>(&dev), name.data(), printer_);
}

HSURF SpoolHost::EnableSurface(HostDevice &dev) {
  auto fn = reinterpret_cast<PFN_DrvEnableSurface>(Function(INDEX_DrvEnableSurface));
  // The call is recorded even when the driver has no DrvEnableSurface, in which case the result is
  // null.
  calls_.push_back("DrvEnableSurface");
  return fn ? fn(dev.dhpdev) : nullptr;
}

bool SpoolHost::Enable(const std::u16string &printer, const DEVMODEW *devmode) {
  if (!library_) return false;
  // Enable always tears down any previous device and printer first.
  Disable();
  printerName_ = printer;
  std::u16string z = printer + u'\0';
  if (!OpenPrinterW(z.c_str(), &printer_, nullptr)) return false;
  auto dev = std::make_unique<HostDevice>();
  dev->library = library_;
  // The device keeps its own copy of the function table, so HostFunction works on the device
  // alone.
  dev->functions.assign(enableData_.pdrvfn, enableData_.pdrvfn + enableData_.c);
  Register(dev.get(), kDevice);
  dev->dhpdev = EnablePdev(devmode, *dev);
  // If the PDEV fails, the device is unregistered and the printer closed, leaving nothing enabled.
  if (!dev->dhpdev) {
    Unregister(dev.get());
    ClosePrinter(printer_);
    printer_ = nullptr;
    return false;
  }
  // The default palette is adopted only if the handle the driver returned is a live registered
  // palette.
  if (IsLive(dev->devInfo.hpalDefault, kPalette))
    dev->palette = reinterpret_cast<Palette *>(dev->devInfo.hpalDefault);
  calls_.push_back("DrvCompletePDEV");
  reinterpret_cast<PFN_DrvCompletePDEV>(Function(INDEX_DrvCompletePDEV))(
      dev->dhpdev, reinterpret_cast<HDEV>(dev.get()));
  dev->hsurf = EnableSurface(*dev);
  device_ = std::move(dev);
  // A null surface still leaves device_ set, so a later Disable tears down the PDEV.
  return device_->hsurf != nullptr;
}

bool SpoolHost::Reset(const DEVMODEW *devmode) {
  if (!device_) return false;
  // The new device reuses the current function table and printer handle.
  auto dev = std::make_unique<HostDevice>();
  dev->library = library_;
  dev->functions = device_->functions;
  Register(dev.get(), kDevice);
  dev->dhpdev = EnablePdev(devmode, *dev);
  // If the new PDEV fails, the old device stays in place untouched.
  if (!dev->dhpdev) {
    Unregister(dev.get());
    return false;
  }
  if (IsLive(dev->devInfo.hpalDefault, kPalette))
    dev->palette = reinterpret_cast<Palette *>(dev->devInfo.hpalDefault);
  calls_.push_back("DrvResetPDEV");
  // DrvResetPDEV runs while both PDEVs exist, so state can pass from the old one to the new.
  reinterpret_cast<PFN_DrvResetPDEV>(Function(INDEX_DrvResetPDEV))(device_->dhpdev, dev->dhpdev);
  calls_.push_back("DrvCompletePDEV");
  reinterpret_cast<PFN_DrvCompletePDEV>(Function(INDEX_DrvCompletePDEV))(
      dev->dhpdev, reinterpret_cast<HDEV>(dev.get()));
  // The old device goes only after the new one holds the job.
  if (device_->hsurf) {
    calls_.push_back("DrvDisableSurface");
    reinterpret_cast<PFN_DrvDisableSurface>(Function(INDEX_DrvDisableSurface))(device_->dhpdev);
  }
  calls_.push_back("DrvDisablePDEV");
  reinterpret_cast<PFN_DrvDisablePDEV>(Function(INDEX_DrvDisablePDEV))(device_->dhpdev);
  // The old device is unregistered only after its surface and PDEV are disabled.
  Unregister(device_.get());
  dev->hsurf = EnableSurface(*dev);
  device_ = std::move(dev);
  return device_->hsurf != nullptr;
}

void SpoolHost::Disable() {
  if (device_) {
    // The surface is disabled before its PDEV. Calling Disable a second time does nothing.
    if (device_->hsurf) {
      calls_.push_back("DrvDisableSurface");
      reinterpret_cast<PFN_DrvDisableSurface>(Function(INDEX_DrvDisableSurface))(device_->dhpdev);
    }
    calls_.push_back("DrvDisablePDEV");
    reinterpret_cast<PFN_DrvDisablePDEV>(Function(INDEX_DrvDisablePDEV))(device_->dhpdev);
    Unregister(device_.get());
    device_.reset();
  }
  if (printer_) {
    ClosePrinter(printer_);
    printer_ = nullptr;
  }
}

void SpoolHost::Unload() {
  // Teardown runs in reverse order of setup: device and printer, then DrvDisableDriver, then
  // dlclose.
  Disable();
  if (library_) {
    if (auto fn = reinterpret_cast<PFN_DrvDisableDriver>(dlsym(library_, "DrvDisableDriver"))) {
      calls_.push_back("DrvDisableDriver");
      fn();
    }
    dlclose(library_);
    library_ = nullptr;
  }
  // Clearing enableData_ makes Function return null until another driver loads.
  enableData_ = {};
}

SURFOBJ *SpoolHost::surface() const {
  // Returns null without a device or when hsurf does not resolve to a Surface.
  if (!device_) return nullptr;
  Surface *s = SurfaceOf(device_->hsurf);
  return s ? &s->so : nullptr;
}

bool SpoolHost::Hooked(FLONG hook) const {
  Surface *s = device_ ? SurfaceOf(device_->hsurf) : nullptr;
  // True only when a surface exists and shares at least one bit with hook.
  return s && (s->hooks & hook);
}

static BRUSHOBJ *Prepare(BrushObject *b, SURFOBJ *target) {
  // The brush is pointed at the target surface before it is passed to the driver or engine, and a
  // null brush stays null.
  if (!b) return nullptr;
  b->impl().target = SurfaceOf(target);
  return b->get();
}

BOOL SpoolHost::BitBlt(SURFOBJ *src, SURFOBJ *mask, CLIPOBJ *clip, XLATEOBJ *xlate, RECTL dest,
                       POINTL srcPt, POINTL maskPt, BrushObject *brush, POINTL brushOrg,
                       ULONG rop4) {
  SURFOBJ *trg = surface();
  BRUSHOBJ *bo = Prepare(brush, trg);
  // The driver draws when it hooked BitBlt; otherwise EngBitBlt does, with the same arguments.
  if (Hooked(HOOK_BITBLT))
    return reinterpret_cast<PFN_DrvBitBlt>(Function(INDEX_DrvBitBlt))(
        trg, src, mask, clip, xlate, &dest, &srcPt, &maskPt, bo, &brushOrg, rop4);
  return EngBitBlt(trg, src, mask, clip, xlate, &dest, &srcPt, &maskPt, bo, &brushOrg, rop4);
}

BOOL SpoolHost::StretchBlt(SURFOBJ *src, CLIPOBJ *clip, XLATEOBJ *xlate, RECTL dest, RECTL srcRect,
                           ULONG mode) {
  SURFOBJ *trg = surface();
  POINTL org{0, 0};
  // StretchBlt passes no mask, color adjustment or halftone origin, and uses a brush origin of
  // 0,0.
  if (Hooked(HOOK_STRETCHBLT))
    return reinterpret_cast<PFN_DrvStretchBlt>(Function(INDEX_DrvStretchBlt))(
        trg, src, nullptr, clip, xlate, nullptr, &org, &dest, &srcRect, nullptr, mode);
  return EngStretchBlt(trg, src, nullptr, clip, xlate, nullptr, &org, &dest, &srcRect, nullptr,
                       mode);
}

BOOL SpoolHost::CopyBits(SURFOBJ *target, SURFOBJ *src, CLIPOBJ *clip, XLATEOBJ *xlate, RECTL dest,
                         POINTL srcPt) {
  // The driver's copy serves when either side is its surface.
  if (Hooked(HOOK_COPYBITS))
    return reinterpret_cast<PFN_DrvCopyBits>(Function(INDEX_DrvCopyBits))(target, src, clip, xlate,
                                                                          &dest, &srcPt);
  return EngCopyBits(target, src, clip, xlate, &dest, &srcPt);
}

BOOL SpoolHost::StrokePath(PATHOBJ *path, CLIPOBJ *clip, XFORMOBJ *xform, BrushObject *brush,
                           LINEATTRS *line) {
  SURFOBJ *trg = surface();
  POINTL org{0, 0};
  // Unhooked path calls return FALSE with no engine fallback.
  if (!Hooked(HOOK_STROKEPATH)) return FALSE;
  return reinterpret_cast<PFN_DrvStrokePath>(Function(INDEX_DrvStrokePath))(
      trg, path, clip, xform, Prepare(brush, trg), &org, line, 0x0D0D);
}

BOOL SpoolHost::FillPath(PATHOBJ *path, CLIPOBJ *clip, BrushObject *brush, ULONG mix,
                         FLONG options) {
  SURFOBJ *trg = surface();
  POINTL org{0, 0};
  if (!Hooked(HOOK_FILLPATH)) return FALSE;
  return reinterpret_cast<PFN_DrvFillPath>(Function(INDEX_DrvFillPath))(
      trg, path, clip, Prepare(brush, trg), &org, mix, options);
}

BOOL SpoolHost::StrokeAndFillPath(PATHOBJ *path, CLIPOBJ *clip, XFORMOBJ *xform,
                                  BrushObject *stroke, LINEATTRS *line, BrushObject *fill,
                                  ULONG mix, FLONG options) {
  SURFOBJ *trg = surface();
  POINTL org{0, 0};
  if (!Hooked(HOOK_STROKEANDFILLPATH)) return FALSE;
  return reinterpret_cast<PFN_DrvStrokeAndFillPath>(Function(INDEX_DrvStrokeAndFillPath))(
      trg, path, clip, xform, Prepare(stroke, trg), line, Prepare(fill, trg), &org, mix, options);
}

BOOL SpoolHost::TextOut(STROBJ *string, FONTOBJ *font, CLIPOBJ *clip, BrushObject *fore) {
  SURFOBJ *trg = surface();
  POINTL org{0, 0};
  // Unhooked text also returns FALSE. When hooked, the call passes no extra or opaque rectangles
  // and no opaque brush.
  if (!Hooked(HOOK_TEXTOUT)) return FALSE;
  using PFN_DrvTextOut = BOOL (*)(SURFOBJ *, STROBJ *, FONTOBJ *, CLIPOBJ *, RECTL *, RECTL *,
                                  BRUSHOBJ *, BRUSHOBJ *, POINTL *, ULONG);
  return reinterpret_cast<PFN_DrvTextOut>(Function(INDEX_DrvTextOut))(
      trg, string, font, clip, nullptr, nullptr, Prepare(fore, trg), nullptr, &org, 0x0D0D);
}

ULONG SpoolHost::Escape(ULONG escape, ULONG cjIn, void *in, ULONG cjOut, void *out) {
  auto fn = reinterpret_cast<PFN_DrvEscape>(Function(INDEX_DrvEscape));
  // Returns 0 when the driver has no DrvEscape. The surface passed is null while no device is
  // enabled.
  return fn ? fn(surface(), escape, cjIn, in, cjOut, out) : 0;
}

}  // namespace ddi
