#pragma once

#include "compose/composer.h"
#include "compose/constants.h"
#include "qtcompat.h"

#include <QImage>
#include <QPoint>
#include <QRect>

// The straightforward way to frame a picture, kept as the yardstick for the compositor: convert
// the whole picture to 32-bit, scale the whole of it to the truncated size, and copy the token
// window out of it. Its cost grows with the picture and the zoom, and past some sizes Qt's
// scaling crashes or leaves pixels out, so callers keep to sizes where it works.
namespace reference {

inline QImage scalePicture(const QImage &picture, double zoom, bool smooth)
{
    const QSize size = compose::scaledSize(picture.size(), zoom);
    if (size.isEmpty())
        return QImage();
    const QImage whole = picture.convertToFormat(QImage::Format_ARGB32);
    return smooth ? compat::smoothScaled(whole, size)
                  : whole.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// The rectangle of the scaled picture at origin; what lies outside it is transparent. Null for
// a null scaled picture.
inline QImage cropWindow(const QImage &scaled, QPoint origin,
    QSize size = QSize(compose::kTokenSize, compose::kTokenSize))
{
    if (scaled.isNull())
        return QImage();
    return scaled.copy(QRect(origin, size));
}

inline QImage pictureLayer(const QImage &picture, double zoom, QPoint origin, bool smooth)
{
    return cropWindow(scalePicture(picture, zoom, smooth), origin);
}

} // namespace reference
