// Draws the two pictures that the program carries inside itself: the default border ring
// (tokentop.png) and the window icon (icon.png). The normal build never runs this; the PNGs it
// wrote are kept in resources/images and embedded from there. To draw them again:
//
//   cmake -S . -B build-tools -DROUNDELRY_BUILD_TOOLS=ON
//   cmake --build build-tools --target makeimages
//   build-tools/tools/makeimages/makeimages resources/images
//
// The argument is the folder to write into (the current one when left out). The output is the
// same on every run, and the summary it prints shows how the border's shading came out.

#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>
#include <QTransform>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// ---------------------------------------------------------------------------------------------
// The border ring

constexpr int kBorderSize = 420;
constexpr double kCentre = 210.0;
// Inside this distance the picture shows through untouched.
constexpr double kShadowStart = 189.4;
// From here the shadow has become the solid ring; a pixel whose alpha rounds to 255 already
// counts as solid, so the direction-dependent part of the shadow ends a little earlier.
constexpr double kShadowFlat = 200.5;
constexpr double kShadowEnd = 200.8;
// The ring's antialiased outer edge.
constexpr double kOuterRadius = 205.0;

// The look of the shadow: mean alpha of the pixels whose distance from the centre rounds to
// 190, 191, ... 200. It starts as a faint haze and darkens ever faster towards the ring.
constexpr int kFirstShadowBin = 190;
constexpr std::array<double, 11> kShadowMeans = { 0.5, 2.5, 7, 16, 29, 48, 73, 103, 140, 182, 236 };
// The same pixels nearest to 205 (the outer edge) average this much.
constexpr double kEdgeMean = 141.0;

// The light falls a little from the lower right, so the shadow reaches further in at the upper
// left: the distance at which alpha passes 128, every 45 degrees, clockwise on screen from
// straight right (right, lower right, down, lower left, left, upper left, up, upper right). The
// values are mirror images about the top-left to bottom-right diagonal.
constexpr std::array<double, 8> kHalfwayDistance
    = { 196.8, 197.2, 196.8, 197.6, 197.4, 198.1, 197.4, 197.6 };

// A monotone cubic through the given points (Fritsch and Carlson), flat beyond both ends. A
// monotone curve cannot overshoot, so the shadow never lightens on its way out to the ring.
class MonotoneCurve
{
public:
    MonotoneCurve(std::vector<double> xs, std::vector<double> ys)
        : x(std::move(xs))
        , y(std::move(ys))
        , m(x.size(), 0.0)
    {
        const size_t n = x.size();
        std::vector<double> slope(n - 1);
        for (size_t i = 0; i + 1 < n; ++i)
            slope[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]);
        for (size_t i = 1; i + 1 < n; ++i) {
            if (slope[i - 1] * slope[i] <= 0)
                continue;
            // Weighted harmonic mean of the neighbouring slopes.
            const double h0 = x[i] - x[i - 1], h1 = x[i + 1] - x[i];
            const double w0 = 2 * h1 + h0, w1 = h1 + 2 * h0;
            m[i] = (w0 + w1) / (w0 / slope[i - 1] + w1 / slope[i]);
        }
    }

    double operator()(double t) const
    {
        if (t <= x.front())
            return y.front();
        if (t >= x.back())
            return y.back();
        const size_t i = std::upper_bound(x.begin(), x.end(), t) - x.begin() - 1;
        const double h = x[i + 1] - x[i];
        const double s = (t - x[i]) / h;
        const double s2 = s * s, s3 = s2 * s;
        return (2 * s3 - 3 * s2 + 1) * y[i] + (s3 - 2 * s2 + s) * h * m[i]
            + (-2 * s3 + 3 * s2) * y[i + 1] + (s3 - s2) * h * m[i + 1];
    }

    // Where the curve reaches the value v, found by bisection (the curve only ever rises).
    double inverse(double v) const
    {
        double lo = x.front(), hi = x.back();
        for (int i = 0; i < 60; ++i) {
            const double mid = (lo + hi) / 2;
            ((*this)(mid) < v ? lo : hi) = mid;
        }
        return (lo + hi) / 2;
    }

private:
    std::vector<double> x, y, m;
};

// A smooth closed curve over the angle through eight values taken every 45 degrees
// (trigonometric interpolation). Values that are mirror images about a diagonal give a curve
// that is too.
class EightWayCurve
{
public:
    explicit EightWayCurve(const std::array<double, 8> &v)
    {
        for (int k = 0; k <= 4; ++k) {
            for (int j = 0; j < 8; ++j) {
                const double angle = j * kPi / 4;
                a[k] += v[j] * std::cos(k * angle);
                b[k] += v[j] * std::sin(k * angle);
            }
            const double scale = (k == 0 || k == 4) ? 1.0 / 8 : 2.0 / 8;
            a[k] *= scale;
            b[k] *= scale;
        }
        b[4] = 0; // the sine at the highest frequency vanishes at every sample
    }

    double operator()(double angle) const
    {
        double sum = a[0];
        for (int k = 1; k <= 4; ++k)
            sum += a[k] * std::cos(k * angle) + b[k] * std::sin(k * angle);
        return sum;
    }

private:
    std::array<double, 5> a {};
    std::array<double, 5> b {};
};

// How far the direction-dependent shift applies at distance d: not at all at either end of the
// shadow, so the clear centre and the solid ring stay exact circles, and fully where the shadow
// is half dark. The bump is gentle enough that alpha still only rises along every direction.
double shiftWeight(double d)
{
    if (d <= kShadowStart || d >= kShadowFlat)
        return 0;
    constexpr double rise = 4, fall = 1.5; // peaks at t = 4 / 5.5, near d = 197.5
    constexpr double peakT = rise / (rise + fall);
    const double peak = std::pow(peakT, rise) * std::pow(1 - peakT, fall);
    const double t = (d - kShadowStart) / (kShadowFlat - kShadowStart);
    return std::pow(t, rise) * std::pow(1 - t, fall) / peak;
}

struct ShadowModel
{
    MonotoneCurve profile; // alpha against (shifted) distance
    EightWayCurve shift; // distance shift against direction

    double alpha(double d, double angle) const
    {
        if (d <= kShadowStart)
            return 0;
        return profile(d - shift(angle) * shiftWeight(d));
    }
};

MonotoneCurve shadowProfile(const std::array<double, 11> &knots)
{
    std::vector<double> xs { kShadowStart };
    std::vector<double> ys { 0 };
    for (size_t i = 0; i < knots.size(); ++i) {
        xs.push_back(kFirstShadowBin + double(i));
        ys.push_back(knots[i]);
    }
    // Rounds to 255 from here on, and is exactly 255 where the solid ring begins.
    xs.push_back(kShadowFlat);
    ys.push_back(254.6);
    xs.push_back(kShadowEnd);
    ys.push_back(255);
    return MonotoneCurve(xs, ys);
}

struct PixelPlace
{
    double d;
    double angle;
};

PixelPlace placeOf(int x, int y)
{
    const double dx = x + 0.5 - kCentre, dy = y + 0.5 - kCentre;
    return { std::hypot(dx, dy), std::atan2(dy, dx) };
}

// Mean alpha of the shadow over the pixels whose distance rounds to each of the shadow's bins.
std::array<double, 11> shadowMeans(const ShadowModel &model)
{
    std::array<double, 11> sum {}, count {};
    for (int y = 0; y < kBorderSize; ++y) {
        for (int x = 0; x < kBorderSize; ++x) {
            const PixelPlace p = placeOf(x, y);
            const int bin = int(std::lround(p.d)) - kFirstShadowBin;
            if (bin < 0 || bin >= int(sum.size()))
                continue;
            sum[bin] += std::round(model.alpha(p.d, p.angle));
            count[bin] += 1;
        }
    }
    for (size_t i = 0; i < sum.size(); ++i)
        sum[i] /= count[i];
    return sum;
}

// Finds a shadow whose bin means and halfway distances are the ones above. The profile's knots
// and the directional shift depend on each other, so both are refined in turn until they settle.
ShadowModel fitShadow()
{
    std::array<double, 11> knots = kShadowMeans;
    std::array<double, 8> shifts {};
    ShadowModel model { shadowProfile(knots), EightWayCurve(shifts) };
    double meanHalfway = 0;
    for (double d : kHalfwayDistance)
        meanHalfway += d / kHalfwayDistance.size();
    for (int round = 0; round < 12; ++round) {
        if (round > 0) {
            // Along each of the eight directions, shift the profile so that it passes 128 as
            // much nearer or farther than on average as wanted. Where the average itself lies
            // is left to the means: the two cannot both be met to the last tenth of a pixel.
            const double halfway = model.profile.inverse(128);
            for (size_t j = 0; j < shifts.size(); ++j) {
                const double d = halfway + kHalfwayDistance[j] - meanHalfway;
                shifts[j] = (d - halfway) / shiftWeight(d);
            }
            model.shift = EightWayCurve(shifts);
        }
        for (int step = 0; step < 40; ++step) {
            const std::array<double, 11> means = shadowMeans(model);
            double low = 0;
            for (size_t i = 0; i < knots.size(); ++i) {
                knots[i] += kShadowMeans[i] - means[i];
                knots[i] = std::clamp(knots[i], low + 0.01, 254.5);
                low = knots[i];
            }
            model.profile = shadowProfile(knots);
        }
    }
    return model;
}

// The part of the pixel at (x, y) that lies inside the outer edge, from a 32 x 32 grid of samples
// in the pixel; only pixels near the edge need the samples.
double edgeCoverage(int x, int y)
{
    const double d = placeOf(x, y).d;
    if (d <= kOuterRadius - 0.75)
        return 1;
    if (d >= kOuterRadius + 0.75)
        return 0;
    constexpr int n = 32;
    int inside = 0;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const double sx = x + (i + 0.5) / n - kCentre, sy = y + (j + 0.5) / n - kCentre;
            inside += sx * sx + sy * sy < kOuterRadius * kOuterRadius;
        }
    }
    return double(inside) / (n * n);
}

// The raw coverage of the edge would make it look thinner than the ring is, so partly covered
// pixels are lifted by a gamma chosen so that the edge's pixels average the wanted alpha. A
// pixel that is fully in or fully out stays so, and the ring keeps its extent.
double fitEdgeGamma(const std::vector<double> &coverage)
{
    auto edgeMean = [&](double gamma) {
        double sum = 0;
        int count = 0;
        for (int y = 0; y < kBorderSize; ++y) {
            for (int x = 0; x < kBorderSize; ++x) {
                if (std::lround(placeOf(x, y).d) != std::lround(kOuterRadius))
                    continue;
                sum += std::round(255 * std::pow(coverage[y * kBorderSize + x], gamma));
                ++count;
            }
        }
        return sum / count;
    };
    double lo = 0.3, hi = 1.5; // a smaller gamma gives a larger mean
    for (int i = 0; i < 40; ++i) {
        const double mid = (lo + hi) / 2;
        (edgeMean(mid) > kEdgeMean ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

QImage drawBorder(QTextStream &out)
{
    const ShadowModel shadow = fitShadow();

    std::vector<double> coverage(kBorderSize * kBorderSize);
    for (int y = 0; y < kBorderSize; ++y)
        for (int x = 0; x < kBorderSize; ++x)
            coverage[y * kBorderSize + x] = edgeCoverage(x, y);
    const double gamma = fitEdgeGamma(coverage);

    QImage image(kBorderSize, kBorderSize, QImage::Format_ARGB32);
    for (int y = 0; y < kBorderSize; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < kBorderSize; ++x) {
            // Work out one half and mirror it, so the two halves about the diagonal are
            // identical to the last bit rather than merely equal up to rounding.
            const int px = std::min(x, y), py = std::max(x, y);
            const PixelPlace p = placeOf(px, py);
            const double edge = std::pow(coverage[py * kBorderSize + px], gamma);
            const int alpha = int(std::lround(shadow.alpha(p.d, p.angle) * edge));
            line[x] = qRgba(0, 0, 0, std::clamp(alpha, 0, 255));
        }
    }

    // Report what came out, measured on the finished pixels.
    std::array<double, 20> sum {}, count {};
    for (int y = 0; y < kBorderSize; ++y) {
        for (int x = 0; x < kBorderSize; ++x) {
            const int bin = int(std::lround(placeOf(x, y).d)) - 188;
            if (bin >= 0 && bin < int(sum.size())) {
                sum[bin] += qAlpha(image.pixel(x, y));
                count[bin] += 1;
            }
        }
    }
    out << "tokentop.png: mean alpha by distance\n";
    for (size_t i = 0; i < sum.size(); ++i)
        out << "  " << 188 + int(i) << ": " << QString::number(sum[i] / count[i], 'f', 2) << '\n';
    out << "  edge gamma " << QString::number(gamma, 'f', 3) << "\n  alpha 128 at:";
    const char *names[] = { "right", "lower right", "down", "lower left", "left", "upper left",
        "up", "upper right" };
    for (int j = 0; j < 8; ++j) {
        const double angle = j * kPi / 4;
        double lo = kShadowStart, hi = kShadowFlat;
        for (int i = 0; i < 60; ++i) {
            const double mid = (lo + hi) / 2;
            (shadow.alpha(mid, angle) < 128 ? lo : hi) = mid;
        }
        out << ' ' << names[j] << ' ' << QString::number(lo, 'f', 2) << (j < 7 ? "," : "\n");
    }
    return image;
}

// ---------------------------------------------------------------------------------------------
// The icon: a silver twenty-sided die on a pale tile with a sunburst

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
        const QTransform place(ex.x(), ex.y(), ey.x(), ey.y(), o.x() + ex.x() * tx + ey.x() * ty,
            o.y() + ex.y() * tx + ey.y() * ty);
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

} // namespace

int main(int argc, char **argv)
{
    // Text needs a GUI application, but no screen: draw off-screen unless told otherwise.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTextStream out(stdout);

    const QStringList args = QCoreApplication::arguments();
    const QDir folder(args.size() > 1 ? args.at(1) : QStringLiteral("."));
    if (!folder.exists()) {
        QTextStream(stderr) << "No such folder: " << folder.path() << '\n';
        return 1;
    }

    const QImage border = drawBorder(out);
    const QString borderPath = folder.filePath(QStringLiteral("tokentop.png"));
    if (!border.save(borderPath, "PNG")) {
        QTextStream(stderr) << "Cannot write " << borderPath << '\n';
        return 1;
    }
    const QString iconPath = folder.filePath(QStringLiteral("icon.png"));
    if (!drawIcon().save(iconPath, "PNG")) {
        QTextStream(stderr) << "Cannot write " << iconPath << '\n';
        return 1;
    }
    out << "Wrote " << QDir::cleanPath(borderPath) << " and " << QDir::cleanPath(iconPath) << '\n';
    return 0;
}
