// The default border ring (tokentop.png): black, all of its look in the alpha channel. The same
// ring drawn at twice the resolution (tokentop-2x.png) serves screens of two or more device
// pixels per pixel: its shadow follows the same profile and its outer edge is as sharp in its
// own pixels as the 420 one's is in its.
//
// The program draws the same ring at any other size from what the fit below comes to, kept in
// src/compose/ringdrawing.cpp; a changed fit is taken there too (its tests compare the rings
// drawn there with the two drawn here).

#include "makeimages.h"

#include <QString>
#include <QTextStream>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace makeimages {

namespace {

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
    constexpr std::array<double, 11> kShadowMeans
        = { 0.5, 2.5, 7, 16, 29, 48, 73, 103, 140, 182, 236 };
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

    // The place of the centre of pixel (x, y) of the ring drawn `scale` times over, in pixels of
    // the 420 ring.
    PixelPlace placeOf(int x, int y, int scale = 1)
    {
        const double dx = (x + 0.5) / scale - kCentre, dy = (y + 0.5) / scale - kCentre;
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
    // and the directional shift depend on each other, so both are refined in turn until they
    // settle.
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

    // The part of the pixel at (x, y) of the ring drawn `scale` times over that lies inside the
    // outer edge, from a 32 x 32 grid of samples in the pixel; only pixels near the edge need the
    // samples.
    double edgeCoverage(int x, int y, int scale = 1)
    {
        const double d = placeOf(x, y, scale).d;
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

} // namespace

namespace {

    // The ring drawn `scale` times over, from the shadow and the edge's gamma fitted to the 420
    // one: every pixel takes the alpha of its own centre (and, at the outer edge, of its own
    // coverage), so the ring is as sharp in its pixels at every scale.
    QImage drawRing(const ShadowModel &shadow, double gamma, int scale)
    {
        const int side = kBorderSize * scale;
        std::vector<double> coverage(size_t(side) * side);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                coverage[size_t(y) * side + x] = edgeCoverage(x, y, scale);

        QImage image(side, side, QImage::Format_ARGB32);
        for (int y = 0; y < side; ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < side; ++x) {
                // Work out one half and mirror it, so the two halves about the diagonal are
                // identical to the last bit rather than merely equal up to rounding.
                const int px = std::min(x, y), py = std::max(x, y);
                const PixelPlace p = placeOf(px, py, scale);
                const double edge = std::pow(coverage[size_t(py) * side + px], gamma);
                const int alpha = int(std::lround(shadow.alpha(p.d, p.angle) * edge));
                line[x] = qRgba(0, 0, 0, std::clamp(alpha, 0, 255));
            }
        }
        return image;
    }

    // Reports the mean alpha of the finished pixels by their distance from the centre, in
    // pixels of the 420 ring.
    void reportMeans(QTextStream &out, const QString &name, const QImage &image, int scale)
    {
        std::array<double, 20> sum {}, count {};
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const int bin = int(std::lround(placeOf(x, y, scale).d)) - 188;
                if (bin >= 0 && bin < int(sum.size())) {
                    sum[bin] += qAlpha(image.pixel(x, y));
                    count[bin] += 1;
                }
            }
        }
        out << name << ": mean alpha by distance\n";
        for (size_t i = 0; i < sum.size(); ++i)
            out << "  " << 188 + int(i) << ": " << QString::number(sum[i] / count[i], 'f', 2)
                << '\n';
    }

} // namespace

Borders drawBorders(QTextStream &out)
{
    const ShadowModel shadow = fitShadow();

    std::vector<double> coverage(kBorderSize * kBorderSize);
    for (int y = 0; y < kBorderSize; ++y)
        for (int x = 0; x < kBorderSize; ++x)
            coverage[y * kBorderSize + x] = edgeCoverage(x, y);
    const double gamma = fitEdgeGamma(coverage);

    const Borders borders { drawRing(shadow, gamma, 1), drawRing(shadow, gamma, 2) };

    reportMeans(out, QStringLiteral("tokentop.png"), borders.normal, 1);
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
    reportMeans(out, QStringLiteral("tokentop-2x.png"), borders.doubled, 2);
    return borders;
}

} // namespace makeimages
