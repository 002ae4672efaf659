#include "compose/sizedtoken.h"

#include "compose/composer.h"
#include "compose/constants.h"
#include "compose/layer.h"
#include "compose/popout.h"
#include "compose/ringdrawing.h"
#include "compose/token.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <array>
#include <cmath>

namespace {

// The badge in pixels of a 420 token: as large as the corner beyond the ring allows, since it
// has to be read on a map where the token is some 70 pixels across. Its inner edge reaches
// 12 pixels into the picture's disc, less than the ring's own width over it.
constexpr double kBadgeRadius = 44.0;
constexpr double kBadgeCentre = 376.0;
// A disc lighter than this (in perceived brightness, 0 to 255) takes black digits.
constexpr double kLightDisc = 150.0;
// The dark disc of a token without a ring.
constexpr QRgb kNoRingBadge = qRgb(40, 40, 40);

// Which of a digit's seven strokes are drawn: top, upper right, lower right, bottom, lower
// left, upper left, middle.
constexpr std::array<unsigned char, 10> kSegments
    = { 0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f };

void addDigit(QPainterPath &path, int digit, QPointF topLeft, double width, double height)
{
    const double l = topLeft.x(), r = l + width, t = topLeft.y(), m = t + height / 2,
                 b = t + height;
    const std::array<QLineF, 7> strokes
        = { QLineF(l, t, r, t), QLineF(r, t, r, m), QLineF(r, m, r, b), QLineF(l, b, r, b),
              QLineF(l, m, l, b), QLineF(l, t, l, m), QLineF(l, m, r, m) };
    for (size_t i = 0; i < strokes.size(); ++i) {
        if (kSegments[size_t(digit)] & (1u << i)) {
            path.moveTo(strokes[i].p1());
            path.lineTo(strokes[i].p2());
        }
    }
}

} // namespace

namespace compose {

QImage tokenAtSide(
    PreparedPicture &picture, Framing framing, const QImage &border, int side, bool popOut)
{
    const double ratio = double(side) / kTokenSize;
    const TokenLayout layout = tokenLayout(ratio);
    const Window window = windowAtRatio(framing.zoom, framing.offsets(), ratio);
    // Only the window itself is rendered: nothing pans here, so no margin is kept around it.
    QImage kept;
    QPoint keptOrigin;
    const Layer layer
        = pictureLayer(picture, framing.picture.size(), window, true, true, 0, kept, keptOrigin);
    kept = QImage();
    QImage token = composeToken(layer.image, border, layout);
    if (popOut)
        drawPopOut(token, layer.image, layout.pictureDisc);
    return token;
}

QImage framedTokenAtSide(
    const QImage &picture, Placement placement, const QImage &border, int side, bool popOut)
{
    const double zoom = fitZoom(picture.size());
    PreparedPicture prepared(picture);
    return tokenAtSide(prepared,
        Framing::of(picture, zoom, placedOffsets(picture.size(), zoom, placement)), border, side,
        popOut);
}

QImage borderAtTokenSide(int ringChoice, const QImage &custom, int side)
{
    if (!custom.isNull())
        return borderAtSide({ custom }, side);
    return ringBorder(drawnRing(side), ringChoice);
}

QRgb badgeColour(const QImage &border)
{
    const QImage argb = border.convertToFormat(QImage::Format_ARGB32);
    const QRectF disc = badgeDisc(argb.width());
    const QPointF centre = disc.center();
    const double radius = disc.width() / 2;
    double weight = 0, red = 0, green = 0, blue = 0;
    const QRect box = disc.toAlignedRect().intersected(argb.rect());
    for (int y = box.top(); y <= box.bottom(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = box.left(); x <= box.right(); ++x) {
            if (std::hypot(x + 0.5 - centre.x(), y + 0.5 - centre.y()) > radius)
                continue;
            const double a = qAlpha(line[x]);
            weight += a;
            red += a * qRed(line[x]);
            green += a * qGreen(line[x]);
            blue += a * qBlue(line[x]);
        }
    }
    // Under a few pixels' worth of ring: the border is not there to match.
    if (weight < 255.0 * 16)
        return kNoRingBadge;
    return qRgb(int(std::lround(red / weight)), int(std::lround(green / weight)),
        int(std::lround(blue / weight)));
}

QRectF badgeDisc(int side)
{
    const double scale = double(side) / kTokenSize;
    const double radius = kBadgeRadius * scale;
    const double centre = kBadgeCentre * scale;
    return QRectF(centre - radius, centre - radius, 2 * radius, 2 * radius);
}

QImage withNumberBadge(const QImage &token, int number, QRgb colour)
{
    QImage badged = token.convertToFormat(QImage::Format_ARGB32);
    const QRectF disc = badgeDisc(badged.width());
    const double radius = disc.width() / 2;
    const bool light
        = 0.299 * qRed(colour) + 0.587 * qGreen(colour) + 0.114 * qBlue(colour) > kLightDisc;

    // The digits fill the disc's height as far as two of them still fit inside it.
    const QString digits = QString::number(qBound(0, number, 99));
    const double height = radius;
    const double width = height * 0.5;
    const double gap = width * 0.45;
    const double total = digits.size() * width + (digits.size() - 1) * gap;
    QPainterPath strokes;
    QPointF topLeft(disc.center().x() - total / 2, disc.center().y() - height / 2);
    for (const QChar c : digits) {
        addDigit(strokes, c.digitValue(), topLeft, width, height);
        topLeft.rx() += width + gap;
    }

    QPainter painter(&badged);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(colour));
    painter.drawEllipse(disc);
    QPen pen(
        light ? Qt::black : Qt::white, height * 0.17, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(strokes);
    painter.end();
    return badged;
}

} // namespace compose
