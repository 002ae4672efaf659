#include "compose/composer.h"

#include "qtcompat.h"

#include "compose/constants.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

int truncatedSide(int side, double zoom)
{
    const double scaled = side * zoom;
    // Converting a double outside the int range is undefined, and absurd zooms get there.
    if (std::isnan(scaled))
        return 0;
    if (scaled >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (scaled <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(scaled);
}

} // namespace

namespace compose {

TokenLayout tokenLayout(double ratio)
{
    const auto scaled = [ratio](QRect disc) {
        return QRectF(
            disc.x() * ratio, disc.y() * ratio, disc.width() * ratio, disc.height() * ratio);
    };
    return { std::max(1, int(std::lround(kTokenSize * ratio))), scaled(kPictureDisc),
        scaled(kBorderDisc) };
}

QImage composeToken(const QImage &pictureLayer, const QImage &border)
{
    return composeToken(pictureLayer, border, tokenLayout(1.0));
}

QImage composeToken(const QImage &pictureLayer, const QImage &border, const TokenLayout &layout,
    QImage::Format format)
{
    const int side = layout.side;
    // The white under the picture, made once for each side and format a token is composed at
    // (the token's and the screen's), rather than at every pass; once for each thread, as the
    // batch composes on several. In the token's own format, the painter draws it as a copy.
    thread_local QHash<QPair<int, int>, QImage> whites;
    QImage &background = whites[qMakePair(side, int(format))];
    if (background.isNull()) {
        background = QImage(side, side, format);
        background.fill(Qt::white);
    }
    QImage token(side, side, format);
    token.setDotsPerMeterX(kTokenDotsPerMeter);
    token.setDotsPerMeterY(kTokenDotsPerMeter);

    QPainter painter(&token);
    // On before any clip is set, so that the disc edges get partial coverage.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(0, 0, side, side, Qt::transparent);

    QPainterPath pictureDisc;
    pictureDisc.addEllipse(layout.pictureDisc);
    painter.setClipPath(pictureDisc, Qt::ReplaceClip);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(0, 0, background);
    if (!pictureLayer.isNull())
        painter.drawImage(0, 0, pictureLayer);

    // The border disc replaces the picture disc rather than narrowing it, so the ring also
    // covers the one-pixel rim outside the white disc.
    QPainterPath borderDisc;
    borderDisc.addEllipse(layout.borderDisc);
    painter.setClipPath(borderDisc, Qt::ReplaceClip);
    painter.drawImage(0, 0, border);
    painter.end();
    return token;
}

QImage previewToken(
    const QImage &picture, const QImage &border, const TokenLayout &layout, QImage::Format format)
{
    const int shorter = std::min(picture.width(), picture.height());
    if (shorter <= 0)
        return composeToken(QImage(), border, layout, format);
    // At the fit the token shows the top-left square of the picture whose side is its shorter
    // one; only that is scaled. A picture without a colour table is cut without a copy.
    const QImage square = picture.colorCount() > 0
        ? picture.copy(0, 0, shorter, shorter)
        : QImage(picture.constBits(), shorter, shorter, picture.bytesPerLine(), picture.format());
    const QImage layer
        = square.scaled(layout.side, layout.side, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return composeToken(layer, border, layout, format);
}

QImage borderAtSide(const QVector<QImage> &drawings, int side)
{
    QImage nearest;
    for (const QImage &drawing : drawings) {
        const int distance = std::abs(drawing.width() - side);
        const int best = std::abs(nearest.width() - side);
        if (nearest.isNull() || distance < best
            || (distance == best && drawing.width() > nearest.width()))
            nearest = drawing;
    }
    if (nearest.isNull() || nearest.size() == QSize(side, side))
        return nearest;
    return compat::smoothScaled(nearest, QSize(side, side));
}

QImage ringInColour(const QImage &ring, QRgb colour)
{
    QImage coloured = ring.convertToFormat(QImage::Format_ARGB32);
    const QRgb rgb = colour & RGB_MASK;
    for (int y = 0; y < coloured.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(coloured.scanLine(y));
        for (int x = 0; x < coloured.width(); ++x)
            line[x] = (line[x] & ~RGB_MASK) | rgb;
    }
    return coloured;
}

QImage ringBorder(const QImage &ring, int choice)
{
    if (choice == 0)
        return ring;
    if (choice == kNoRing) {
        // Drawn like any border, so the token is composed the same way; over the disc it
        // changes nothing, and beyond it nothing is drawn.
        QImage none(ring.size(), QImage::Format_ARGB32);
        none.fill(Qt::transparent);
        return none;
    }
    return ringInColour(ring, kRingColours[size_t(choice)]);
}

int steppedRingColour(int current, int step)
{
    const int count = kRingChoices;
    return ((current + step) % count + count) % count;
}

QSize scaledSize(QSize pictureSize, double zoom)
{
    return QSize(
        truncatedSide(pictureSize.width(), zoom), truncatedSide(pictureSize.height(), zoom));
}

double fitZoom(QSize pictureSize)
{
    const int shorterSide = qMin(pictureSize.width(), pictureSize.height());
    return kFitSide / shorterSide;
}

QPoint centredOffsets(QSize pictureSize, double zoom)
{
    const QSize scaled = scaledSize(pictureSize, zoom);
    // In 64 bits, so that a side at the bottom of the int range cannot overflow.
    const auto centred = [](int side) { return int((qint64(side) - kTokenSize) / 2); };
    return QPoint(centred(scaled.width()), centred(scaled.height()));
}

int wheelDelta(QPoint angleDelta)
{
    // Compared in 64 bits: the size of INT_MIN is no int.
    return std::abs(qint64(angleDelta.x())) > std::abs(qint64(angleDelta.y())) ? angleDelta.x()
                                                                               : angleDelta.y();
}

} // namespace compose
