#pragma once

#include "compose/framingstate.h"
#include "compose/preparedpicture.h"
#include "compose/token.h"

#include <QImage>
#include <QPoint>
#include <QRectF>
#include <QSize>

namespace compose {

// Subject scales a subject texture may be made at.
constexpr int kSubjectScales[] = { 1, 2, 4 };

// Where a subject texture for a token of `side` pixels, made `scale` times over, holds the
// picture's disc: a circle of two thirds of the half-width of a token of that side, where a
// tabletop that draws its own ring starts the ring, about the middle of a canvas `scale` times
// the side. The outer third, and all of a larger canvas, is padding, in which only popped-out
// parts show.
QRectF subjectDisc(int side, int scale);

// The subject texture of a token of `side` pixels for the framing the window shows at
// kTokenSize (zoom and offsets in its pixels; `picture` is the framing's picture, prepared): the
// framed picture alone, without ring or white disc, scaled so that the window's picture disc lands
// on subjectDisc(side, scale), with the smooth pass's scaling. Transparent outside that circle, and
// inside it wherever the picture does not reach or is transparent itself; with `popOut` the parts
// of the picture outside the circle and above its centre line are kept, as they pop out of the
// token. Format_ARGB32, side times scale square; null when it cannot be allocated.
QImage subjectAtSide(PreparedPicture &picture, Framing framing, int side, int scale, bool popOut);

// The subject texture of a picture at the fit zoom, placed so: framedTokenAtSide()'s framing.
QImage framedSubjectAtSide(
    const QImage &picture, Placement placement, int side, int scale, bool popOut);

} // namespace compose
