// The document and page hooks: the job's life handed to the control side.
#include <cstring>

#include "printerdriver/DocCtrl.h"
#include "printerdriver/Pagetrap.h"

namespace pagetrap {

namespace {

// Flag in DrvEndDoc's fl that marks an aborted document.
constexpr FLONG ED_ABORTDOC = 1;
constexpr size_t kCtrlNameUnits = 256;

// The printer's "CtrlDLL" value; false when it has none.
bool CtrlDllName(devobj *dev, std::u16string *name) {
  // One unit longer than GetPrinterDataW may fill, so the text always ends in a zero.
  WCHAR buffer[kCtrlNameUnits + 1] = {};
  DWORD type = 0, needed = 0;
  if (GetPrinterDataW(dev->hPrinter, u"CtrlDLL", &type, reinterpret_cast<BYTE *>(buffer),
                      kCtrlNameUnits * sizeof(WCHAR), &needed) != ERROR_SUCCESS ||
      type != REG_SZ)
    return false;
  // Counts units up to the first zero, at most 256. An empty value makes the function answer
  // false.
  size_t n = 0;
  while (n < kCtrlNameUnits && buffer[n]) ++n;
  name->assign(buffer, n);
  return !name->empty();
}

}  // namespace

namespace {

BOOL StartDoc(SURFOBJ *pso, LPWSTR pwszDocName) {
  devobj *dev = DevObjOf(pso);
  if (!dev) return FALSE;
  try {
    // A job that is already present, as carried over by DrvResetPDEV, is kept; only the abort flag
    // is cleared.
    if (dev->job) {
      dev->aborted = 0;
      return TRUE;
    }
    std::u16string name;
    if (!CtrlDllName(dev, &name)) {
      DbgWarn("DrvStartDoc", "devobj=%p, no given CtrlDLL name.", static_cast<void *>(dev));
      dev->aborted = 0;
      return FALSE;
    }
    const std::string shown = ControlText(name);
    if (!InitDocCtrl(name)) {
      DbgError("DrvStartDoc", "devobj=%p, cannot load CtrlDLL %s.", static_cast<void *>(dev),
               shown.c_str());
      dev->aborted = 0;
      return FALSE;
    }
    DbgTrace("DrvStartDoc", "devobj=%p, CtrlDLL loaded %s", static_cast<void *>(dev),
             shown.c_str());
    ControlSide *control = BoundControl();
    std::u16string document;
    // Copies at most 4096 units of the document name; a null name gives an empty one.
    for (size_t i = 0; pwszDocName && i < 4096 && pwszDocName[i]; ++i) document += pwszDocName[i];
    dev->job = control->StartDoc(document);
    dev->pageCount = 0;
    dev->aborted = 0;
    if (!dev->job) {
      // Without a job nothing could collect the pages: the document fails
      // now instead of being printed into nowhere.
      DbgError("DrvStartDoc", "devobj=%p, CtrlDLL %s started no job.", static_cast<void *>(dev),
               shown.c_str());
      // Unbinds the control side, so no library stays loaded for a job that never began.
      UnloadDocCtrl();
      return FALSE;
    }
    // Order of calls: the debug level first, then the outline-text query (an answer of 1 sets
    // outlineText), then the address of the DEVMODE copy.
    control->JobInfo(dev->job, JI_DEBUGLEVEL, intptr_t(g_debugMask));
    dev->outlineText = control->JobInfo(dev->job, JI_OUTLINETEXT, 0) == 1;
    control->JobInfo(dev->job, JI_DEVMODE, reinterpret_cast<intptr_t>(dev->devmode));
    return TRUE;
  } catch (...) {
    DbgError("DrvStartDoc", "ERROR");
    dev->aborted = 0;
    return FALSE;
  }
}

BOOL StartPage(SURFOBJ *pso) {
  devobj *dev = DevObjOf(pso);
  if (!dev) return FALSE;
  try {
    // The page is counted before the abort check, so pages skipped after an abort still count.
    ++dev->pageCount;
    if (dev->aborted) return TRUE;
    if (dev->devmode)
      DbgTrace("DrvStartPage", "PaperSize=(%d,%d), Orientation=%d", dev->devmode->dmPaperWidth,
               dev->devmode->dmPaperLength, dev->devmode->dmOrientation);
    if (dev->devmode && dev->devmode->dmOrientation != SHORT(DMORIENT_PORTRAIT))
      DbgTrace("DrvStartPage", "Orientation LANDSCAPE");
    // A page left open by a start without its send is dropped first.
    if (dev->page) FinishPage(dev, {});
    // Opens a fresh page, rotated for landscape, before the control side hears of it.
    if (!StartPageGeometry(dev)) {
      DbgError("DrvStartPage", "cannot create page");
      return FALSE;
    }
    if (ControlSide *control = BoundControl(); control && dev->job) control->StartPage(dev->job);
    return TRUE;
  } catch (...) {
    DbgError("DrvStartPage", "ERROR");
    return FALSE;
  }
}

BOOL SendPage(SURFOBJ *pso) {
  devobj *dev = DevObjOf(pso);
  if (!dev) return FALSE;
  try {
    // With an abort or without an open page there is nothing to send; both cases count as success.
    if (dev->aborted || !dev->page) return TRUE;
    ControlSide *control = BoundControl();
    if (!FinishPage(dev, [&](std::string_view bytes) {
          // An answer of 1 marks the job aborted, so later pages are skipped and DrvEndDoc passes
          // the abort on.
          if (control && dev->job) dev->aborted = control->SendPage(dev->job, bytes) == 1;
        })) {
      DbgError("DrvSendPage", "cannot finish page");
      return FALSE;
    }
    return TRUE;
  } catch (...) {
    DbgError("DrvSendPage", "ERROR");
    return FALSE;
  }
}

BOOL EndDoc(SURFOBJ *pso, FLONG fl) {
  devobj *dev = DevObjOf(pso);
  if (!dev) return FALSE;
  try {
    // Either an earlier SendPage answer or the engine's abort flag makes the end an aborted one.
    dev->aborted = dev->aborted || (fl & ED_ABORTDOC);
    // Only the binding of this document's own start is called: after a
    // start that failed there is none, and nothing of a freed library runs.
    ControlSide *control = BoundControl();
    if (control && dev->job) {
      control->EndDoc(dev->job, dev->aborted);
      if (UnloadDocCtrl())
        DbgTrace("DrvEndDoc", "devobj=%p, CtrlDLL unloaded", static_cast<void *>(dev));
      else
        DbgWarn("DrvEndDoc", "devobj=%p, CtrlDLL unload failed", static_cast<void *>(dev));
    }
    // Cleared on every path, so the next DrvStartDoc binds the control side anew.
    dev->job = nullptr;
    return TRUE;
  } catch (...) {
    DbgError("DrvEndDoc", "ERROR");
    dev->job = nullptr;
    // On an exception the binding is dropped as well, whether or not EndDoc reached the control
    // side.
    UnloadDocCtrl();
    return FALSE;
  }
}

}  // namespace

// Each hook with its enter and exit trace lines.
BOOL DrvStartDoc(SURFOBJ *pso, LPWSTR pwszDocName, DWORD) {
  DbgTrace("DrvStartDoc", "enter");
  if (Tracing()) DumpSurfObj("pso", pso);
  const BOOL result = StartDoc(pso, pwszDocName);
  if (!result) DbgWarn("DrvStartDoc", "bRes=%d", int(result));
  DbgTrace("DrvStartDoc exit", "Result=%d", int(result));
  return result;
}

BOOL DrvStartPage(SURFOBJ *pso) {
  DbgTrace("DrvStartPage", "enter");
  const BOOL result = StartPage(pso);
  DbgTrace("DrvStartPage exit", "Result=%d", int(result));
  return result;
}

BOOL DrvSendPage(SURFOBJ *pso) {
  DbgTrace("DrvSendPage", "enter");
  const BOOL result = SendPage(pso);
  DbgTrace("DrvSendPage exit", "Result=%d", int(result));
  return result;
}

BOOL DrvEndDoc(SURFOBJ *pso, FLONG fl) {
  DbgTrace("DrvEndDoc", "enter");
  const BOOL result = EndDoc(pso, fl);
  DbgTrace("DrvEndDoc exit", "Result=%d", int(result));
  return result;
}

}  // namespace pagetrap
