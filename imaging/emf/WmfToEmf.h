#pragma once
// Placeable Windows metafiles (WMF with the 22-byte placeable header, key
// 0x9AC6CDD7) turned into enhanced metafiles, so that a .wmf picture becomes
// a page like an .emf one.
//
// The placeable header gives the picture's bounds in logical units and the
// units per inch. The enhanced metafile gets a reference device of exactly
// that many pixels per inch and a frame of the bounds; its first records map
// the bounds (the window) onto that frame (the viewport) in MM_ANISOTROPIC,
// and the WMF's own window records then move or resize the window as they do
// on a device. Every drawing, state and object record of the WMF becomes the
// enhanced record that does the same; records without such a partner
// (regions, escapes, palette animation, device-dependent bitmaps) are left
// out.
#include <QByteArray>

namespace emf {

// True when the bytes begin with a placeable header whose checksum holds.
bool IsPlaceableWmf(const QByteArray &bytes);

// The enhanced metafile of a placeable WMF, as the bytes of a complete EMF.
// Works on any bytes (fuzzing reaches it here): raises EInvalidMetafile for
// data that is not a placeable WMF or whose header or records do not fit.
QByteArray PlaceableWmfToEmf(const QByteArray &bytes);

}  // namespace emf
