#pragma once

#include "compose/framingstate.h"
#include "compose/preparedpicture.h"
#include "compose/token.h"

#include <QImage>
#include <QPoint>
#include <QRectF>
#include <QSize>

namespace compose {

// Token sides the sized outputs take, in pixels.
constexpr int kMinTokenSide = 64;
constexpr int kMaxTokenSide = 4096;

// The token at side x side pixels for the framing the window shows at kTokenSize (zoom and
// offsets in its pixels; `picture` is the framing's picture, prepared): the picture scaled by zoom
// times side / kTokenSize with the smooth pass's scaling, straight from the prepared picture, so
// that the larger disc shows what the window's disc shows with all the detail the picture has,
// never an enlarged 420 token. `border` is the border at that side (borderAtTokenSide). With
// `popOut`, the picture's parts that pop out are drawn over the ring (drawPopOut). Format_ARGB32.
QImage tokenAtSide(
    PreparedPicture &picture, Framing framing, const QImage &border, int side, bool popOut = false);

// The token of a picture at the fit zoom, placed so, at side x side pixels: framedToken()'s
// framing at that size.
QImage framedTokenAtSide(const QImage &picture, Placement placement, const QImage &border, int side,
    bool popOut = false);

// The border a token of `side` pixels wears: one of R's choices of the embedded ring, drawn at
// that side (sharp, not enlarged), or, when `custom` is not null, the user's own border scaled
// smoothly to it.
QImage borderAtTokenSide(int ringChoice, const QImage &custom, int side);

// The colour of the number badge's disc for a border: the mean colour of the border under the
// badge, weighted by its alpha, or a dark grey where the border has nothing there (no ring).
QRgb badgeColour(const QImage &border);

// The token with `number` (1 to 99) in a small disc of `colour` on the ring at its bottom
// right, in white, or in black on a light disc. The digits are drawn as strokes, not from a
// font, so that they look the same on every machine and need no window system. The disc keeps
// off the picture's disc but for the ring's width.
QImage withNumberBadge(const QImage &token, int number, QRgb colour);

// The badge's disc in pixels of a token of `side`.
QRectF badgeDisc(int side);

} // namespace compose
