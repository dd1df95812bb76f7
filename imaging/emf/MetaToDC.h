#pragma once
// The EMF player: replays an enhanced metafile record by record onto a
// QPainter (normally on a QImage at the page's resolution), mapped into a
// rectangle, optionally turning every colour grey. A record that cannot be
// drawn is logged to the debug log and skipped; the page always goes on.
#include <QPainter>
#include <QRect>

#include <cstdint>

#include "imaging/emf/EnhMetaFile.h"

// Grey of a COLORREF (red in the low byte): Round((r*11 + g*59 + b*30) / 100)
// in all three bytes, halves to even, top byte cleared.
uint32_t ColorToGray(uint32_t color);

// Plays the EMF into rect (the EMF's frame is mapped onto it). Returns a
// non-zero value; raises EOSError when the painter is not active or there
// is no metafile.
int EnhMetaFileToDC(QPainter *dc, const HENHMETAFILE &emf, const QRect &rect, bool grey);
