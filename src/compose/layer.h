#pragma once

#include "compose/preparedpicture.h"

#include <QDeadlineTimer>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace compose {

// The square window of the picture, scaled by `zoom`, that one composition shows: `side`
// pixels, its top-left pixel at `origin` of the scaled picture.
struct Window
{
    double zoom;
    QPoint origin;
    int side;
};

// The window of the token laid out at `ratio` device pixels per token pixel (tokenLayout) for
// the framing zoom and offsets: the picture scaled by zoom times the ratio, the origin at the
// offsets times the ratio (rounded, and held within the int range), so that every picture pixel
// lands where it lands at ratio 1. At ratio 1 it is the framing itself.
Window windowAtRatio(double zoom, QPoint offsets, double ratio);

// What a rescale renders of the picture scaled to `scaled`: the window with `margin` more
// pixels on every side (as far as the scaled picture reaches), or the whole scaled picture when
// that costs no more. Empty when the window lies off the scaled picture.
QRect keptPart(QSize scaled, const Window &window, int margin);

// Whether `kept`, the part of the scaled picture whose top-left pixel is `keptOrigin`, holds
// all of the window that lies on the scaled picture.
bool windowCovered(QSize scaled, const Window &window, const QImage &kept, QPoint keptOrigin);

// The smooth part of the scaled picture that a rescale keeps (keptPart), made a band of rows at a
// time, so that its making can be spread over the moments the program is idle: a smooth pass
// whose windows cost more than a frame then costs no input more than a band.
class SmoothPart
{
public:
    // Whether the part must be, pixel for pixel, what PreparedPicture::smoothWindow() renders of
    // it in one go. Where that is Qt's own scaler (a small picture wanted whole), it is then made
    // in one band; otherwise it is made in bands throughout, which may differ there by a step
    // of rounding.
    enum class Pixels { AsOneWindow, Banded };

    SmoothPart() = default;
    // Aimed at `part` of the picture scaled by `zoom`; nothing is made yet.
    SmoothPart(double zoom, QRect part, Pixels pixels);

    bool aimsAt(double zoom, QRect part) const;
    bool isDone() const { return next >= part.height(); }
    // The part, once done. Null when it could not be allocated.
    const QImage &image() const { return made; }

    // Makes bands of rows until all are made or the deadline has passed (after at least one
    // band). Returns whether any are left to make.
    bool build(PreparedPicture &picture, QDeadlineTimer deadline);

private:
    double zoom = 0;
    QRect part;
    Pixels pixels = Pixels::Banded;
    QImage made;
    int next = 0;
};

// A picture layer, and what a pass made of it.
struct Layer
{
    // window.side square; null when the scaled picture is empty (the white disc shows bare).
    QImage image;
    // The layer shows what the pass is meant to show: false when a window past the kept part
    // had to be pieced together by nearest sampling, or could not be allocated.
    bool whole = true;
    // After a smooth pass: the kept part is smooth and holds the window, so that the next
    // passes at this zoom need no rescale.
    bool keptSmooth = false;
};

// The picture layer of one composition of the window. `kept` (at `keptOrigin`) is the part of
// the scaled picture kept from earlier passes: it is rendered anew, `margin` pixels around the
// window, when `rescale` says it is out of date (the zoom changed) or when a smooth pass finds
// the window outside it; otherwise the layer is a copy out of it. Only the part around the
// window is ever computed, straight from the prepared picture, so a pass costs what its window
// costs at any zoom and picture size. A smooth rescale takes `made` instead of rendering when
// that is the very part it would render, done.
Layer pictureLayer(PreparedPicture &picture, QSize pictureSize, const Window &window, bool smooth,
    bool rescale, int margin, QImage &kept, QPoint &keptOrigin,
    const SmoothPart &made = SmoothPart());

} // namespace compose
