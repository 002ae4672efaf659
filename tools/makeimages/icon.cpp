// The window icon (icon.png): a silver twenty-sided die on a pale tile with a sunburst.

#include "makeimages.h"

#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTransform>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace makeimages {

namespace {

    constexpr int kIconSize = 256;

    struct Vec3
    {
        double x, y, z;
    };

    Vec3 operator+(Vec3 a, Vec3 b)
    {
        return { a.x + b.x, a.y + b.y, a.z + b.z };
    }
    Vec3 operator-(Vec3 a, Vec3 b)
    {
        return { a.x - b.x, a.y - b.y, a.z - b.z };
    }
    Vec3 operator*(double k, Vec3 a)
    {
        return { k * a.x, k * a.y, k * a.z };
    }
    double dot(Vec3 a, Vec3 b)
    {
        return a.x * b.x + a.y * b.y + a.z * b.z;
    }
    Vec3 cross(Vec3 a, Vec3 b)
    {
        return { a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x };
    }
    Vec3 normalized(Vec3 a)
    {
        return (1 / std::sqrt(dot(a, a))) * a;
    }

    // Turns v about the unit axis by the angle (Rodrigues).
    Vec3 rotated(Vec3 v, Vec3 axis, double angle)
    {
        const double c = std::cos(angle), s = std::sin(angle);
        return c * v + s * cross(axis, v) + ((1 - c) * dot(axis, v)) * axis;
    }

    struct Face
    {
        std::array<Vec3, 3> corner;
        Vec3 normal;
    };

    // The twenty faces of an icosahedron of edge 2, turned so that one face looks straight at the
    // viewer (+z) with a corner pointing up (+y). Seen so, its outline is a hexagon.
    std::vector<Face> icosahedron()
    {
        const double phi = (1 + std::sqrt(5.0)) / 2;
        std::vector<Vec3> v;
        for (double a : { -1.0, 1.0 }) {
            for (double b : { -phi, phi }) {
                v.push_back({ 0, a, b });
                v.push_back({ a, b, 0 });
                v.push_back({ b, 0, a });
            }
        }
        auto adjacent = [&](int i, int j) {
            const Vec3 e = v[i] - v[j];
            return std::abs(dot(e, e) - 4) < 1e-9;
        };
        std::vector<Face> faces;
        const int n = int(v.size());
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j)
                for (int k = j + 1; k < n; ++k)
                    if (adjacent(i, j) && adjacent(j, k) && adjacent(i, k))
                        faces.push_back({ { v[i], v[j], v[k] }, {} });

        // Bring the first face's centre onto +z, then its first corner straight above the centre.
        const Face &front = faces.front();
        const Vec3 centre = normalized(front.corner[0] + front.corner[1] + front.corner[2]);
        const Vec3 axis = normalized(cross(centre, { 0, 0, 1 }));
        const double tilt = std::acos(centre.z);
        const Vec3 top = rotated(front.corner[0], axis, tilt);
        const double spin = kPi / 2 - std::atan2(top.y, top.x);
        for (Face &f : faces) {
            for (Vec3 &c : f.corner)
                c = rotated(rotated(c, axis, tilt), { 0, 0, 1 }, spin);
            f.normal = normalized(f.corner[0] + f.corner[1] + f.corner[2]);
        }
        return faces;
    }

    // A softened copy of an image: three box blurs in each direction come close to a Gaussian.
    QImage blurred(const QImage &source, int radius)
    {
        QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const int w = image.width(), h = image.height();
        std::vector<int> line;
        auto pass = [&](bool horizontal) {
            const int outer = horizontal ? h : w, inner = horizontal ? w : h;
            line.resize(inner * 4);
            for (int o = 0; o < outer; ++o) {
                auto pixel = [&](int i) -> QRgb & {
                    const int x = horizontal ? i : o, y = horizontal ? o : i;
                    return reinterpret_cast<QRgb *>(image.scanLine(y))[x];
                };
                for (int i = 0; i < inner; ++i) {
                    const QRgb p = pixel(i);
                    line[i * 4] = qRed(p);
                    line[i * 4 + 1] = qGreen(p);
                    line[i * 4 + 2] = qBlue(p);
                    line[i * 4 + 3] = qAlpha(p);
                }
                for (int i = 0; i < inner; ++i) {
                    int sum[4] = {};
                    for (int k = -radius; k <= radius; ++k) {
                        const int at = i + k;
                        if (at < 0 || at >= inner)
                            continue;
                        for (int c = 0; c < 4; ++c)
                            sum[c] += line[at * 4 + c];
                    }
                    const int span = 2 * radius + 1;
                    pixel(i) = qRgba(sum[0] / span, sum[1] / span, sum[2] / span, sum[3] / span);
                }
            }
        };
        for (int i = 0; i < 3; ++i) {
            pass(true);
            pass(false);
        }
        return image;
    }

    // A shape filled in one colour and softened, to be laid under something as its shadow.
    QImage softShadow(const QPainterPath &shape, const QColor &colour, int radius)
    {
        QImage layer(kIconSize, kIconSize, QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(shape, colour);
        p.end();
        return blurred(layer, radius);
    }

    QColor mix(const QColor &a, const QColor &b, double t)
    {
        t = std::clamp(t, 0.0, 1.0);
        return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t,
            a.greenF() + (b.greenF() - a.greenF()) * t, a.blueF() + (b.blueF() - a.blueF()) * t);
    }

    void drawTile(QPainter &p, const QPainterPath &tile, const QPointF &hub)
    {
        const QRectF box = tile.boundingRect();
        QLinearGradient ground(box.topLeft(), box.bottomLeft());
        ground.setColorAt(0, QColor(246, 249, 252));
        ground.setColorAt(1, QColor(218, 226, 237));
        p.fillPath(tile, ground);

        // Twenty rays, fading out towards the tile's edge.
        QImage rays(kIconSize, kIconSize, QImage::Format_ARGB32_Premultiplied);
        rays.fill(Qt::transparent);
        {
            QPainter r(&rays);
            r.setRenderHint(QPainter::Antialiasing);
            const double reach = 200;
            for (int i = 0; i < 20; ++i) {
                const double a0 = (i * 18 - 4.5) * kPi / 180, a1 = (i * 18 + 4.5) * kPi / 180;
                QPainterPath ray(hub);
                ray.lineTo(hub + reach * QPointF(std::cos(a0), std::sin(a0)));
                ray.lineTo(hub + reach * QPointF(std::cos(a1), std::sin(a1)));
                ray.closeSubpath();
                r.fillPath(ray, QColor(168, 188, 214));
            }
            QRadialGradient fade(hub, 150);
            fade.setColorAt(0, QColor(0, 0, 0, 200));
            fade.setColorAt(0.55, QColor(0, 0, 0, 120));
            fade.setColorAt(1, QColor(0, 0, 0, 0));
            r.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            r.fillRect(rays.rect(), fade);
        }
        p.save();
        p.setClipPath(tile);
        p.drawImage(0, 0, rays);
        // A soft light behind the die.
        QRadialGradient glow(hub, 110);
        glow.setColorAt(0, QColor(255, 255, 255, 170));
        glow.setColorAt(1, QColor(255, 255, 255, 0));
        p.fillRect(box, glow);
        p.restore();

        p.strokePath(tile, QPen(QColor(150, 164, 184), 1.5));
        // A thin highlight just inside the top edge.
        QLinearGradient rim(box.topLeft(), box.bottomLeft());
        rim.setColorAt(0, QColor(255, 255, 255, 230));
        rim.setColorAt(0.25, QColor(255, 255, 255, 0));
        p.save();
        p.setClipPath(tile);
        QPainterPath inner;
        inner.addRoundedRect(box.adjusted(1.5, 1.5, -1.5, -1.5), 38, 38);
        p.strokePath(inner, QPen(QBrush(rim), 1.5));
        p.restore();
    }

    void drawDie(QPainter &p, const QPointF &centre, double radius)
    {
        const std::vector<Face> faces = icosahedron();
        // Orthographic view along -z; screen y grows downwards.
        double reach = 0;
        for (const Face &f : faces)
            for (const Vec3 &c : f.corner)
                reach = std::max(reach, std::hypot(c.x, c.y));
        const double scale = radius / reach;
        auto screen = [&](Vec3 v) { return centre + scale * QPointF(v.x, -v.y); };

        const Vec3 light = normalized({ -0.55, 0.7, 0.85 });
        const Vec3 eye { 0, 0, 1 };
        const QColor shadowTone(104, 112, 126), midTone(190, 198, 210), lightTone(250, 251, 254);

        // Numbers as they sit on a real die: opposite faces add up to 21, 20 faces the viewer and
        // 2, 8 and 14 border it.
        std::vector<int> order;
        for (int i = 0; i < int(faces.size()); ++i)
            if (faces[i].normal.z > 0)
                order.push_back(i);
        std::sort(order.begin(), order.end(),
            [&](int a, int b) { return faces[a].normal.z > faces[b].normal.z; });
        const int numbers[] = { 20, 8, 14, 2, 10, 16, 4, 12, 6, 18 };

        QFont font(QStringLiteral("DejaVu Sans"));
        font.setBold(true);
        font.setPixelSize(64);

        QPainterPath outline;
        for (size_t n = 0; n < order.size(); ++n) {
            const Face &f = faces[order[n]];
            QPolygonF shape;
            for (const Vec3 &c : f.corner)
                shape << screen(c);
            QPainterPath facePath;
            facePath.addPolygon(shape);
            facePath.closeSubpath();
            outline = outline.united(facePath);

            // Metal: a little diffuse light, a broad sheen, and a tone that changes across the face
            // so that even the flat front face does not look painted.
            const double diffuse = std::max(0.0, dot(f.normal, light));
            const Vec3 half = normalized(light + eye);
            const double sheen = std::pow(std::max(0.0, dot(f.normal, half)), 12);
            const double tone = 0.22 + 0.7 * std::pow(diffuse, 1.6) + 0.35 * sheen;
            const QColor base = tone < 0.6 ? mix(shadowTone, midTone, tone / 0.6)
                                           : mix(midTone, lightTone, (tone - 0.6) / 0.4);
            const QRectF box = shape.boundingRect();
            QLinearGradient metal(box.topLeft(), box.bottomRight());
            metal.setColorAt(0, base.lighter(112));
            metal.setColorAt(0.55, base);
            metal.setColorAt(1, base.darker(112));
            p.fillPath(facePath, metal);

            // The number, laid into the face's own plane so it foreshortens with it, upright as far
            // as the face allows.
            const Vec3 mid = (1.0 / 3) * (f.corner[0] + f.corner[1] + f.corner[2]);
            Vec3 up = Vec3 { 0, 1, 0 } - dot({ 0, 1, 0 }, f.normal) * f.normal;
            up = normalized(up);
            const Vec3 right = cross(up, f.normal);
            QPainterPath text;
            text.addText(0, 0, font, QString::number(numbers[n]));
            const QRectF bounds = text.boundingRect();
            // Digits a third of the edge tall, smaller on the steep faces near the outline where
            // little of the face shows, and never wider than the face's inner circle.
            const double height = f.normal.z > 0.5 ? 0.62 : 0.42;
            const double k = height / bounds.height();
            const double width = bounds.width() * k;
            const double fit = std::min(1.0, 0.95 / width);
            const QPointF o = screen(mid);
            const QPointF ex = screen(mid + (k * fit) * right) - o;
            const QPointF ey = screen(mid - (k * fit) * up) - o;
            // Shift the text so the middle of its box lands on the face's centre.
            const double tx = -bounds.center().x(), ty = -bounds.center().y() + 0.04 / (k * fit);
            const QTransform place(ex.x(), ex.y(), ey.x(), ey.y(),
                o.x() + ex.x() * tx + ey.x() * ty, o.y() + ex.y() * tx + ey.y() * ty);
            p.save();
            p.setClipPath(facePath);
            p.fillPath(place.map(text), QColor(18, 18, 20));
            p.restore();
        }

        // Edges dark and the outline darker still, so the die reads at sixteen pixels too.
        QPen edge(QColor(44, 48, 56), 2.0);
        edge.setJoinStyle(Qt::RoundJoin);
        for (int index : order) {
            QPolygonF shape;
            for (const Vec3 &c : faces[index].corner)
                shape << screen(c);
            p.setPen(edge);
            p.setBrush(Qt::NoBrush);
            p.drawPolygon(shape);
        }
        QPen rim(QColor(28, 30, 36), 3.2);
        rim.setJoinStyle(Qt::RoundJoin);
        p.strokePath(outline.simplified(), rim);

        // A faint sheen across the upper left of the die.
        QRadialGradient shine(centre + QPointF(-radius * 0.35, -radius * 0.45), radius * 0.9);
        shine.setColorAt(0, QColor(255, 255, 255, 70));
        shine.setColorAt(1, QColor(255, 255, 255, 0));
        p.save();
        p.setClipPath(outline);
        p.fillRect(outline.boundingRect(), shine);
        p.restore();
    }

} // namespace

QImage drawIcon()
{
    QImage image(kIconSize, kIconSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);

    const QRectF tileBox(12, 8, 232, 232);
    QPainterPath tile;
    tile.addRoundedRect(tileBox, 40, 40);
    const QPointF hub = tileBox.center() + QPointF(0, 2);
    const double dieRadius = 84;

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.drawImage(0, 0, softShadow(tile.translated(0, 6), QColor(20, 30, 45, 140), 4));
    drawTile(p, tile, hub);

    QPainterPath hexagon;
    for (int i = 0; i < 6; ++i) {
        const double a = (-90 + 60 * i) * kPi / 180;
        const QPointF corner = hub + dieRadius * QPointF(std::cos(a), std::sin(a));
        i == 0 ? hexagon.moveTo(corner) : hexagon.lineTo(corner);
    }
    hexagon.closeSubpath();
    p.save();
    p.setClipPath(tile);
    p.drawImage(0, 0, softShadow(hexagon.translated(4, 7), QColor(30, 40, 60, 110), 5));
    p.restore();

    drawDie(p, hub, dieRadius);
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

} // namespace makeimages
