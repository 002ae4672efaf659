#include "compose/subject.h"

#include "compose/composer.h"
#include "compose/constants.h"
#include "compose/layer.h"
#include "compose/popout.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <limits>

namespace {

// The ring starts this far out from the middle, in parts of the half-width.
constexpr double kSubjectDiscShare = 2.0 / 3.0;

int roundedOrigin(double origin)
{
    const double limit = double(std::numeric_limits<int>::max() / 2);
    return int(std::lround(qBound(-limit, origin, limit)));
}

} // namespace

namespace compose {

QRectF subjectDisc(int side, int scale)
{
    const double canvas = double(side) * scale;
    const double radius = kSubjectDiscShare * side / 2;
    return QRectF(canvas / 2 - radius, canvas / 2 - radius, 2 * radius, 2 * radius);
}

QImage subjectAtSide(PreparedPicture &picture, Framing framing, int side, int scale, bool popOut)
{
    const double zoom = framing.zoom;
    const QPoint offsets = framing.offsets();
    const QRectF disc = subjectDisc(side, scale);
    const int canvas = side * scale;
    // Subject pixels per token pixel of the window: its picture disc onto the subject's.
    const double k = disc.width() / kPictureDisc.width();
    // The window's middle on the canvas's: a point t of the window's token lies at
    // canvas / 2 + (t - kTokenSize / 2) * k, so the canvas starts this far into the picture
    // scaled by zoom times k.
    const double centre = kTokenSize / 2.0;
    const Window window { zoom * k,
        QPoint(roundedOrigin((offsets.x() + centre) * k - canvas / 2.0),
            roundedOrigin((offsets.y() + centre) * k - canvas / 2.0)),
        canvas };
    QImage kept;
    QPoint keptOrigin;
    const Layer layer
        = pictureLayer(picture, framing.picture.size(), window, true, true, 0, kept, keptOrigin);
    kept = QImage();

    QImage subject(canvas, canvas, QImage::Format_ARGB32);
    if (subject.isNull())
        return subject;
    subject.setDotsPerMeterX(kTokenDotsPerMeter);
    subject.setDotsPerMeterY(kTokenDotsPerMeter);
    subject.fill(Qt::transparent);
    if (layer.image.isNull())
        return subject;
    {
        QPainter painter(&subject);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath inside;
        inside.addEllipse(disc);
        painter.setClipPath(inside);
        painter.drawImage(0, 0, layer.image);
    }
    if (popOut)
        drawPopOut(subject, layer.image, disc);
    return subject;
}

QImage framedSubjectAtSide(
    const QImage &picture, Placement placement, int side, int scale, bool popOut)
{
    const double zoom = fitZoom(picture.size());
    PreparedPicture prepared(picture);
    return subjectAtSide(prepared,
        Framing::of(picture, zoom, placedOffsets(picture.size(), zoom, placement)), side, scale,
        popOut);
}

} // namespace compose
