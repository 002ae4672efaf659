#include "compose/ringdrawing.h"

#include "compose/constants.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

// The ring's shape, as the image tool that drew tokentop.png fitted it. The fit (the profile's
// knots against the wanted mean alpha of each distance, the shift of every direction against
// where it passes half alpha, the edge's gamma against its mean) takes seconds, so what it came
// to is kept here as it came out, to the last bit: the tests hold the rings drawn from it to
// the two embedded ones.

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRingSide = 420.0;
constexpr double kCentre = 210.0;
constexpr double kShadowStart = 189.4;
constexpr double kShadowFlat = 200.5;
constexpr double kShadowEnd = 200.8;
constexpr double kOuterRadius = 205.0;
constexpr int kFirstShadowBin = 190;

// Alpha at each distance 190, 191, ... 200 of the profile, before the shift.
constexpr std::array<double, 11> kProfileKnots
    = { 0.56389776357828802, 2.4726027397260277, 6.9603960396039612, 16.25737704918032,
          29.13531353135313, 48.446428571428577, 74.099326599326602, 103.9294670846394,
          141.65865384615344, 181.26791530944615, 240.27777777777769 };
// How far the shadow reaches in or out every 45 degrees, clockwise on screen from straight
// right: the light falls a little from the lower right.
constexpr std::array<double, 8> kDirectionShifts
    = { -0.57148194276439257, -0.16250445914328443, -0.57148194276439257, 0.24246855372465931,
          0.03770291888631102, 0.82369216236192089, 0.03770291888631102, 0.24246855372465931 };
// Lifts the partly covered pixels of the outer edge, which would otherwise look thinner than
// the ring is.
constexpr double kEdgeGamma = 0.93990303930640939;

// A monotone cubic through the given points, flat beyond both ends: it cannot overshoot, so the
// shadow never lightens on its way out to the ring.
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
        const size_t i = size_t(std::upper_bound(x.begin(), x.end(), t) - x.begin() - 1);
        const double h = x[i + 1] - x[i];
        const double s = (t - x[i]) / h;
        const double s2 = s * s, s3 = s2 * s;
        return (2 * s3 - 3 * s2 + 1) * y[i] + (s3 - 2 * s2 + s) * h * m[i]
            + (-2 * s3 + 3 * s2) * y[i + 1] + (s3 - s2) * h * m[i + 1];
    }

private:
    std::vector<double> x, y, m;
};

// A smooth closed curve over the angle through eight values taken every 45 degrees.
class EightWayCurve
{
public:
    explicit EightWayCurve(const std::array<double, 8> &v)
    {
        for (int k = 0; k <= 4; ++k) {
            for (int j = 0; j < 8; ++j) {
                const double angle = j * kPi / 4;
                a[size_t(k)] += v[size_t(j)] * std::cos(k * angle);
                b[size_t(k)] += v[size_t(j)] * std::sin(k * angle);
            }
            const double scale = (k == 0 || k == 4) ? 1.0 / 8 : 2.0 / 8;
            a[size_t(k)] *= scale;
            b[size_t(k)] *= scale;
        }
        b[4] = 0;
    }

    double operator()(double angle) const
    {
        double sum = a[0];
        for (int k = 1; k <= 4; ++k)
            sum += a[size_t(k)] * std::cos(k * angle) + b[size_t(k)] * std::sin(k * angle);
        return sum;
    }

private:
    std::array<double, 5> a {};
    std::array<double, 5> b {};
};

// How far the direction's shift applies at distance d: not at either end of the shadow, so the
// clear centre and the solid ring stay exact circles.
double shiftWeight(double d)
{
    if (d <= kShadowStart || d >= kShadowFlat)
        return 0;
    constexpr double rise = 4, fall = 1.5;
    constexpr double peakT = rise / (rise + fall);
    const double peak = std::pow(peakT, rise) * std::pow(1 - peakT, fall);
    const double t = (d - kShadowStart) / (kShadowFlat - kShadowStart);
    return std::pow(t, rise) * std::pow(1 - t, fall) / peak;
}

MonotoneCurve shadowProfile()
{
    std::vector<double> xs { kShadowStart };
    std::vector<double> ys { 0 };
    for (size_t i = 0; i < kProfileKnots.size(); ++i) {
        xs.push_back(kFirstShadowBin + double(i));
        ys.push_back(kProfileKnots[i]);
    }
    xs.push_back(kShadowFlat);
    ys.push_back(254.6);
    xs.push_back(kShadowEnd);
    ys.push_back(255);
    return MonotoneCurve(xs, ys);
}

// The part of pixel (x, y) of the ring drawn `scale` times over that lies inside the outer
// edge, from a 32 x 32 grid of samples; only pixels near the edge need them.
double edgeCoverage(int x, int y, double scale, double d)
{
    if (d <= kOuterRadius - 0.75 / scale)
        return 1;
    if (d >= kOuterRadius + 0.75 / scale)
        return 0;
    constexpr int n = 32;
    int inside = 0;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const double sx = (x + (i + 0.5) / n) / scale - kCentre;
            const double sy = (y + (j + 0.5) / n) / scale - kCentre;
            inside += sx * sx + sy * sy < kOuterRadius * kOuterRadius;
        }
    }
    return double(inside) / (n * n);
}

} // namespace

namespace compose {

QImage drawnRing(int side)
{
    if (side < 1)
        return QImage();
    QImage image(side, side, QImage::Format_ARGB32);
    if (image.isNull())
        return image;
    image.fill(Qt::transparent);
    image.setDotsPerMeterX(kTokenDotsPerMeter);
    image.setDotsPerMeterY(kTokenDotsPerMeter);

    static const MonotoneCurve profile = shadowProfile();
    static const EightWayCurve shift(kDirectionShifts);
    const double scale = side / kRingSide;
    // Only the band between the clear centre and the outer edge has any alpha.
    const double outer = kOuterRadius + 0.75 / scale;
    for (int y = 0; y < side; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            // One half worked out and mirrored, so that the halves about the diagonal are
            // identical to the last bit.
            const int px = std::min(x, y), py = std::max(x, y);
            const double dx = (px + 0.5) / scale - kCentre, dy = (py + 0.5) / scale - kCentre;
            const double d = std::hypot(dx, dy);
            if (d <= kShadowStart || d >= outer)
                continue;
            const double angle = std::atan2(dy, dx);
            const double shadow = profile(d - shift(angle) * shiftWeight(d));
            const double edge = std::pow(edgeCoverage(px, py, scale, d), kEdgeGamma);
            const int alpha = int(std::lround(shadow * edge));
            line[x] = qRgba(0, 0, 0, std::clamp(alpha, 0, 255));
        }
    }
    return image;
}

} // namespace compose
