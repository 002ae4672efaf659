#pragma once

#include <QImage>

namespace compose {

// The embedded ring (black, all of its look in the alpha channel) drawn afresh at side x side
// pixels: the same shadow and outer edge as tokentop.png, but computed for every pixel of the
// larger token rather than enlarged from 420 pixels, so that its edge is as sharp in its own
// pixels at every size. At 420 and 840 it is, bit for bit, tokentop.png and tokentop-2x.png.
// Format_ARGB32; null for a side below one pixel or too large to allocate.
QImage drawnRing(int side);

} // namespace compose
