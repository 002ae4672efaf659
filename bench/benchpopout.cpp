// What pop-out and the subject textures cost: the layer drawn over a finished token at the
// window's, the screen's and Foundry's sizes, the look for a picture's own transparency (once
// per picture), and a whole subject at each scale. Prints median milliseconds; nothing is timed
// against a limit.

#include "compose/composer.h"
#include "compose/constants.h"
#include "compose/popout.h"
#include "compose/preparedpicture.h"
#include "compose/subject.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// Runs the work repetitions times, each under a fresh clock, and sorts the times so that one slow
// run cannot shift the result as it would a mean. The count must be at least 1, since an empty
// list has no middle to read; an even count gives the upper of the two middle times (of 4, the
// third).
double medianMs(const std::function<void()> &work, int repetitions)
{
    std::vector<double> samples;
    for (int i = 0; i < repetitions; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        samples.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// A cut-out figure: a clear picture with an opaque disc in its middle.
QImage figure(int side)
{
    // A new QImage holds uninitialised pixels, so the fill has to come before the drawing. The
    // opaque part runs from a quarter to three quarters of each side: for 2000, rows and columns
    // 500 to 1499. At alpha 255 the premultiplied value equals the plain colour, so qRgb can be
    // written directly.
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    for (int y = side / 4; y < side * 3 / 4; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = side / 4; x < side * 3 / 4; ++x)
            line[x] = qRgb(200, 30, 30);
    }
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform while the application object is constructed, so this must come first;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    // atoi gives 0 for text that is no number, and the clamp turns that into one run, which
    // medianMs needs.
    const int repetitions = argc > 1 ? std::max(1, atoi(argv[1])) : 21;

    std::printf("Pop-out over a finished token (median of %d, ms)\n", repetitions);
    for (const double ratio : { 1.0, 2.0, 512.0 / 420, 2048.0 / 420 }) {
        const compose::TokenLayout layout = compose::tokenLayout(ratio);
        const QImage layer = figure(layout.side);
        const QImage token = compose::composeToken(layer, QImage(), layout);
        const double compose
            = medianMs([&] { (void)compose::composeToken(layer, QImage(), layout); }, repetitions);
        const double popOut = medianMs(
            [&] {
                // Drawing changes its target, so each run starts from an untouched token; the cost
                // of this copy is therefore part of the pop-out figure.
                QImage copy = token.copy();
                compose::drawPopOut(copy, layer, layout.pictureDisc);
            },
            repetitions);
        std::printf("  token %4d px: composing %7.2f, pop-out over it %7.2f\n", layout.side,
            compose, popOut);
    }

    std::printf("The look for a picture's own transparency, once per picture\n");
    for (const int megapixels : { 12, 48 }) {
        // Rounded down to whole pixels: 12 megapixels give a side of 3464.
        const int side = int(std::sqrt(megapixels * 1e6));
        QImage opaque(side, side, QImage::Format_ARGB32);
        opaque.fill(qRgb(40, 80, 120));
        QImage rgba = opaque.convertToFormat(QImage::Format_RGBA8888);
        const double argb = medianMs(
            [&] {
                opaque.setPixel(0, 0, qRgb(40, 80, 120)); // a new cache key: no kept answer
                (void)compose::hasOwnTransparency(opaque);
            },
            std::min(repetitions, 5));
        const double other = medianMs(
            [&] {
                rgba.setPixel(0, 0, qRgb(40, 80, 120));
                (void)compose::hasOwnTransparency(rgba);
            },
            std::min(repetitions, 5));
        // Nothing writes to the picture between these calls, so its cache key stays that of the
        // last run above.
        const double kept = medianMs([&] { (void)compose::hasOwnTransparency(rgba); }, repetitions);
        std::printf("  %2d MP opaque with an alpha channel: ARGB32 %7.2f, RGBA8888 (read in bands) "
                    "%7.2f, asked again %5.3f\n",
            megapixels, argb, other, kept);
    }

    std::printf("A subject texture of a 2000 x 2000 cut-out at 512, made whole\n");
    const QImage picture = figure(2000);
    for (const int scale : compose::kSubjectScales) {
        // The cut-out is made once, outside the clock; at most 7 runs are timed, even when more
        // are asked for.
        const double ms = medianMs(
            [&] {
                (void)compose::framedSubjectAtSide(
                    picture, compose::Placement::Fit, 512, scale, true);
            },
            std::min(repetitions, 7));
        std::printf("  scale %d (%4d px): %7.2f\n", scale, 512 * scale, ms);
    }
    return 0;
}
