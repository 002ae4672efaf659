/*
 * Turns a framing into the square picture layer that one composition shows, rendering only the
 * part of the scaled picture around the window. windowAtRatio() gives the window, keptPart() the
 * larger rectangle worth rendering, and pictureLayer() copies the window out of that kept part or
 * renders it anew. SmoothPart can make the same rectangle beforehand in bands; pictureLayer()
 * takes it only when zoom and rectangle match exactly. The kept image and its origin belong to the
 * caller and must be passed back together from one pass to the next.
 */
#include "compose/layer.h"

#include "compose/composer.h"
#include "compose/constants.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The part of the scaled picture that lies within `margin` of the window. 64-bit, because
// offsets are unbounded and a window may lie anywhere an int puts it.
QRect aroundWindow(QSize scaled, const compose::Window &window, int margin)
{
    const QPoint origin = window.origin;
    // Right and bottom are exclusive. An origin of -30 with side 420 and margin 64 gives left 0
    // and right 454, or the scaled width if that is less.
    const qint64 left = std::max<qint64>(qint64(origin.x()) - margin, 0);
    const qint64 top = std::max<qint64>(qint64(origin.y()) - margin, 0);
    const qint64 right
        = std::min<qint64>(qint64(origin.x()) + window.side + margin, scaled.width());
    const qint64 bottom
        = std::min<qint64>(qint64(origin.y()) + window.side + margin, scaled.height());
    if (right <= left || bottom <= top)
        return QRect();
    return QRect(int(left), int(top), int(right - left), int(bottom - top));
}

QImage transparentLayer(int side)
{
    QImage layer(side, side, QImage::Format_ARGB32);
    layer.fill(Qt::transparent);
    return layer;
}

// An offset times the ratio, rounded; converting a double outside the int range is undefined.
int scaledOffset(int offset, double ratio)
{
    const double scaled = std::round(offset * ratio);
    // An infinite product is held at an end of the range by the clamp below, but NaN passes
    // through std::clamp unchanged and has to be caught first.
    if (std::isnan(scaled))
        return 0;
    return int(std::clamp(
        scaled, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

} // namespace

namespace compose {

Window windowAtRatio(double zoom, QPoint offsets, double ratio)
{
    return { zoom * ratio,
        QPoint(scaledOffset(offsets.x(), ratio), scaledOffset(offsets.y(), ratio)),
        tokenLayout(ratio).side };
}

QRect keptPart(QSize scaled, const Window &window, int margin)
{
    // Side 420 and margin 64 give 548, so up to 300304 pixels are kept whole: 700 by 420 (294000)
    // is, wherever the window lies, while 1000 by 420 is cut to the window's surroundings.
    const qint64 side = window.side + 2 * qint64(margin);
    if (qint64(scaled.width()) * scaled.height() <= side * side)
        return QRect(QPoint(0, 0), scaled);
    return aroundWindow(scaled, window, margin);
}

bool windowCovered(QSize scaled, const Window &window, const QImage &kept, QPoint keptOrigin)
{
    const QRect shown = aroundWindow(scaled, window, 0);
    return shown.isEmpty() || (!kept.isNull() && QRect(keptOrigin, kept.size()).contains(shown));
}

SmoothPart::SmoothPart(double zoom, QRect part, Pixels pixels)
    : zoom(zoom)
    , part(part)
    , pixels(pixels)
{
}

bool SmoothPart::aimsAt(double zoom, QRect part) const
{
    return this->zoom == zoom && this->part == part;
}

bool SmoothPart::build(PreparedPicture &picture, QDeadlineTimer deadline)
{
    if (isDone())
        return false;
    if (made.isNull()) {
        made = QImage(part.size(), QImage::Format_ARGB32_Premultiplied);
        if (made.isNull()) {
            // Counts as done with a null image, so that callers stop calling build();
            // pictureLayer() sees the null image and renders the part itself.
            next = part.height();
            return false;
        }
    }
    const bool oneBand
        = pixels == Pixels::AsOneWindow && picture.rendersWhole(zoom, part.topLeft(), part.size());
    const int bandRows = oneBand ? part.height() : kSmoothBandRows;
    do {
        // The last band takes what is left: 420 rows in bands of 16 make 26 full bands and one of
        // 4.
        const int rows = std::min(bandRows, part.height() - next);
        const QImage band = picture.smoothWindow(
            zoom, part.topLeft() + QPoint(0, next), QSize(part.width(), rows));
        // The rows are copied as raw bytes, four to a pixel, so a band in another format would be
        // misread.
        if (band.isNull() || band.format() != made.format()) {
            made = QImage();
            next = part.height();
            return false;
        }
        for (int y = 0; y < rows; ++y)
            std::copy_n(band.constScanLine(y), size_t(part.width()) * 4, made.scanLine(next + y));
        next += rows;
    } while (!isDone() && !deadline.hasExpired());
    return !isDone();
}

Layer pictureLayer(PreparedPicture &picture, QSize pictureSize, const Window &window, bool smooth,
    bool rescale, int margin, QImage &kept, QPoint &keptOrigin, const SmoothPart &made)
{
    const QSize scaled = scaledSize(pictureSize, window.zoom);
    const QPoint origin = window.origin;
    const QSize size(window.side, window.side);
    const QRect shown = aroundWindow(scaled, window, 0);
    const bool covered = windowCovered(scaled, window, kept, keptOrigin);
    Layer layer;
    layer.keptSmooth = smooth && !rescale && covered;
    if (rescale || (smooth && !covered)) {
        const QRect part = keptPart(scaled, window, margin);
        // Assigning the image shares its pixels, so taking the finished part costs no copy.
        if (smooth && made.aimsAt(window.zoom, part) && made.isDone() && !made.image().isNull())
            kept = made.image();
        else
            kept = smooth ? picture.smoothWindow(window.zoom, part.topLeft(), part.size())
                          : picture.fastWindow(window.zoom, part.topLeft(), part.size());
        keptOrigin = part.topLeft();
        // A fast rescale leaves the kept part to be rescaled by the smooth pass; so does a
        // smooth one whose window could not be allocated.
        layer.keptSmooth = smooth && (!kept.isNull() || part.isEmpty());
    }

    // Taken only now, because the rescale above may have replaced both the kept part and its
    // origin.
    const QRect nowKept(keptOrigin, kept.size());
    if (scaled.isEmpty()) {
        layer.image = QImage();
    } else if (shown.isEmpty()) {
        layer.image = transparentLayer(window.side);
    } else if (!kept.isNull() && nowKept.contains(shown)) {
        // With the window at x 100 and the kept part starting at 36, the copy starts at column 64.
        // Where the window reaches past the picture, copy() fills in zero pixels.
        layer.image = kept.copy(QRect(origin - keptOrigin, size));
        layer.whole = !layer.image.isNull();
    } else {
        // A pan past what the smooth pass made: the window by nearest sampling, with the
        // smooth pixels laid over it as far as they reach, until the smooth pass catches up.
        layer.whole = false;
        layer.image = picture.fastWindow(window.zoom, origin, size);
        const QRect overlap = nowKept.intersected(shown);
        if (!kept.isNull() && !overlap.isEmpty()) {
            QPainter painter(&layer.image);
            // Source mode replaces the nearest-sampled pixels; the default mode would blend
            // translucent smooth pixels with them.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            // The overlap is in scaled-picture coordinates: less the window's origin it gives the
            // place in the layer, less keptOrigin the place in the kept part.
            painter.drawImage(overlap.topLeft() - origin, kept, overlap.translated(-keptOrigin));
        }
    }
    return layer;
}

} // namespace compose
