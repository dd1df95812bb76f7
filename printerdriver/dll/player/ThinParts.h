#pragma once
// Glyph outlines that keep their thin parts on the fax. A glyph filled at
// the fax's resolution takes the pixels whose centres lie inside it, so a
// part thinner than a dot of the fax (the bar of a small "e") vanishes
// wherever it passes between two rows of centres. As a renderer's dropout
// control does, every scanline that crosses such a part keeps one dot of
// it: the part is widened across to one dot, around its own middle, and the
// rest of the glyph stays as it is. The fax's grid lies differently under
// every glyph, so every row and every column of device pixels counts as a
// scanline.
#include <vector>

#include "platform/ddi/SpoolHost.h"

namespace player {

// Adds to a glyph's figures (device pixels around its origin, each point
// taken to the whole pixel as the driver records it) the outlines of what
// widens its thin parts to a dot of dot device pixels (within half a
// pixel), turned as the glyph's outer figures are, so that where they
// overlap the glyph they add to it under the winding rule the driver fills
// glyphs by.
void KeepThinParts(std::vector<ddi::PathObject::Figure> &figures, double dot);

}  // namespace player
