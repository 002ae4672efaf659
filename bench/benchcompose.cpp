// Times the compositor's passes against the straightforward method it replaced (convert and
// scale the whole picture, copy the window), side by side in one run, and prints one table.
//
//     benchcompose [megapixels ...] [--repetitions N]
//
// Without sizes it measures photos of 1, 12, 24 and 48 megapixels at the fit and at zoom 0.5,
// 1, 2 and 8. Each figure is the median of up to N passes (15 by default); the straightforward
// method takes fewer where one pass runs long, and is left out where it cannot run at all.

#include "reference.h"
#include "testutils.h"

#include "compose/composer.h"
#include "compose/constants.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QPixmap>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <limits>
#include <vector>

namespace {

// The straightforward method allocates the whole scaled picture; past this it is not run.
constexpr double kReferenceBytesLimit = 2.0 * 1024 * 1024 * 1024;
// A slow measurement stops early once it has taken this long, with at least three passes.
constexpr double kBudgetMs = 2500;
// A pan moves the window by this much, back and forth.
constexpr int kPanStep = 10;

struct Options
{
    std::vector<double> megapixels;
    int repetitions = 15;
};

// A photo-like picture in the layout decoded photos have (RGB32): soft gradients, hard-edged
// blocks and noise, 4:3.
QImage photo(double megapixels)
{
    const int width = std::max(4, int(std::lround(std::sqrt(megapixels * 1e6 * 4.0 / 3.0))));
    const int height = std::max(3, width * 3 / 4);
    QImage image(width, height, QImage::Format_RGB32);
    quint32 seed = 2024;
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        const int g = 60 + 140 * y / height;
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int(seed >> 28) - 8;
            const bool block = (x / 211 + y / 157) % 4 == 0;
            const int r = block ? 230 : 40 + 180 * x / width;
            line[x] = qRgb(qBound(0, r + noise, 255), qBound(0, g + noise, 255),
                qBound(0, (block ? 20 : 120) + noise, 255));
        }
    }
    return image;
}

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Runs pass up to `repetitions` times, fewer when the passes are slow, and returns the median
// time in milliseconds. A warm-up pass first, when asked, lets the allocator settle.
double timeMedian(const std::function<void(int)> &pass, int repetitions, bool warmUp = false)
{
    if (warmUp)
        pass(0);
    std::vector<double> samples;
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < repetitions; ++i) {
        QElapsedTimer clock;
        clock.start();
        pass(i);
        samples.push_back(clock.nsecsElapsed() / 1e6);
        if (total.elapsed() > kBudgetMs && samples.size() >= std::min<size_t>(3, repetitions))
            break;
    }
    return median(samples);
}

// What the straightforward method would do with the whole scaled picture, or why it cannot.
QString referenceRefusal(QSize scaled)
{
    const double pixels = double(scaled.width()) * scaled.height();
    if (pixels > double(std::numeric_limits<int>::max()))
        return QStringLiteral("not run: smooth scaling crashes past 2^31 scaled px");
    if (pixels * 4 > kReferenceBytesLimit)
        return QStringLiteral("not run: the scaled picture needs %1 GB")
            .arg(pixels * 4 / 1e9, 0, 'f', 1);
    return QString();
}

// Where the window lies: at the fit the picture's corner, as after loading; zoomed, the middle
// of the scaled picture.
QPoint windowOrigin(QSize scaled, bool fit)
{
    if (fit)
        return QPoint(0, 0);
    return QPoint(std::max(0, (scaled.width() - compose::kTokenSize) / 2),
        std::max(0, (scaled.height() - compose::kTokenSize) / 2));
}

QString cell(double ms)
{
    return ms < 10 ? QString::number(ms, 'f', 2) : QString::number(ms, 'f', 1);
}

QString ratio(double reference, double product)
{
    return QString::number(reference / product, 'f', reference / product < 100 ? 1 : 0) + "x";
}

void printRow(const QStringList &cells)
{
    static const int widths[] = { 17, 7, 12, 9, 9, 9, 10, 10, 10, 10, 8, 8, 8 };
    QString line;
    for (int i = 0; i < cells.size(); ++i) {
        const int width = i < int(std::size(widths)) ? widths[i] : 0;
        line += i == 0 ? cells[i].leftJustified(width) : cells[i].rightJustified(width);
    }
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

bool parse(const QStringList &arguments, Options &options)
{
    for (int i = 1; i < arguments.size(); ++i) {
        bool ok = false;
        if (arguments[i] == QLatin1String("--repetitions") && i + 1 < arguments.size()) {
            options.repetitions = arguments[++i].toInt(&ok);
            if (!ok || options.repetitions < 1)
                return false;
            continue;
        }
        const double megapixels = arguments[i].toDouble(&ok);
        if (!ok || megapixels <= 0 || megapixels > 268)
            return false;
        options.megapixels.push_back(megapixels);
    }
    if (options.megapixels.empty())
        options.megapixels = { 1, 12, 24, 48 };
    return true;
}

void measure(double megapixels, int repetitions)
{
    const QImage picture = photo(megapixels);
    const QString name = QStringLiteral("%1 MP %2x%3")
                             .arg(megapixels, 0, 'g', 3)
                             .arg(picture.width())
                             .arg(picture.height());

    MainWindow window;
    WindowProbe probe(window);
    QElapsedTimer loading;
    loading.start();
    probe.load(picture, QStringLiteral("bench"));
    const double loadMs = loading.nsecsElapsed() / 1e6;
    // The window's first passes set up what later ones reuse; none of them is counted.
    for (int i = 0; i < 3; ++i)
        probe.regenerate(false);
    const QImage border = probe.borderImage();
    const double fit = compose::fitZoom(picture.size());

    const struct
    {
        QString label;
        double zoom;
    } zooms[] = { { QStringLiteral("fit"), fit }, { QStringLiteral("0.5"), 0.5 },
        { QStringLiteral("1"), 1.0 }, { QStringLiteral("2"), 2.0 }, { QStringLiteral("8"), 8.0 } };
    bool firstRow = true;
    for (const auto &z : zooms) {
        const QSize scaled = compose::scaledSize(picture.size(), z.zoom);
        const QPoint origin = windowOrigin(scaled, z.zoom == fit);
        // A zoom step goes back and forth by one wheel step.
        const auto stepped = [&z](int i) { return z.zoom + (i % 2) * compose::kWheelStep; };
        const auto panned = [origin](int i) { return origin + QPoint((i % 2) * kPanStep, 0); };

        // The product, through the window, as the handlers drive it.
        probe.offsetX() = origin.x();
        probe.offsetY() = origin.y();
        const double fastZoom = timeMedian(
            [&](int i) {
                probe.zoom() = stepped(i);
                probe.rescaleNeeded() = true;
                probe.regenerate(false);
            },
            repetitions, true);
        probe.zoom() = z.zoom;
        probe.rescaleNeeded() = true;
        QElapsedTimer first;
        first.start();
        probe.regenerate(true);
        const double firstSmooth = first.nsecsElapsed() / 1e6;
        const double smooth = timeMedian(
            [&](int) {
                probe.rescaleNeeded() = true;
                probe.regenerate(true);
            },
            repetitions, true);
        const double fastPan = timeMedian(
            [&](int i) {
                const QPoint at = panned(i + 1);
                probe.offsetX() = at.x();
                probe.offsetY() = at.y();
                probe.regenerate(false);
            },
            repetitions, true);

        QStringList cells = { firstRow ? name : QString(), z.label,
            QStringLiteral("%1x%2").arg(scaled.width()).arg(scaled.height()), cell(fastZoom),
            cell(fastPan), cell(smooth) };
        const QString refusal = referenceRefusal(scaled);
        if (!refusal.isEmpty()) {
            cells << refusal;
        } else {
            // Around the layer, the same work as the window's pass: compose, and show.
            QGraphicsScene scene;
            const auto compose = [&border, &scene](const QImage &scaledPicture, QPoint at) {
                const QImage token
                    = compose::composeToken(reference::cropWindow(scaledPicture, at), border);
                scene.clear();
                scene.addPixmap(QPixmap::fromImage(token));
            };
            const double referenceFastZoom = timeMedian(
                [&](int i) {
                    compose(reference::scalePicture(picture, stepped(i), false), origin);
                },
                repetitions);
            QImage kept;
            const double referenceSmooth = timeMedian(
                [&](int) {
                    kept = reference::scalePicture(picture, z.zoom, true);
                    compose(kept, origin);
                },
                repetitions);
            const double referenceFastPan
                = timeMedian([&](int i) { compose(kept, panned(i + 1)); }, repetitions);
            cells << cell(referenceFastZoom) << cell(referenceFastPan) << cell(referenceSmooth)
                  << ratio(referenceFastZoom, fastZoom) << ratio(referenceFastPan, fastPan)
                  << ratio(referenceSmooth, smooth);
        }
        printRow(cells);
        if (firstRow)
            std::printf("%-17s(load and fast pass %s ms; first smooth pass at the fit %s ms)\n", "",
                qPrintable(cell(loadMs)), qPrintable(cell(firstSmooth)));
        firstRow = false;
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Runs headless unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Options options;
    if (!parse(app.arguments(), options)) {
        std::fprintf(stderr, "usage: benchcompose [megapixels ...] [--repetitions N]\n");
        return 2;
    }
    // The window reads a custom border from the working folder; an empty one keeps a stray
    // border.png (and the message box a wrong one opens) out of the measurement.
    QTemporaryDir folder;
    if (!folder.isValid() || !QDir::setCurrent(folder.path())) {
        std::fprintf(stderr, "benchcompose: no temporary folder to work in\n");
        return 1;
    }

    std::printf("Median milliseconds per pass (token %dx%d); the straightforward method converts "
                "and scales the whole picture, then copies the window.\n",
        compose::kTokenSize, compose::kTokenSize);
    std::printf("%-36s%-27s%-30s%s\n", "", "   ------- product -------",
        "   ---- straightforward -----", "  ------ ratio -------");
    printRow({ QStringLiteral("picture"), QStringLiteral("zoom"), QStringLiteral("scaled"),
        QStringLiteral("zoom"), QStringLiteral("pan"), QStringLiteral("smooth"),
        QStringLiteral("zoom"), QStringLiteral("pan"), QStringLiteral("smooth"),
        QStringLiteral("zoom"), QStringLiteral("pan"), QStringLiteral("smooth") });
    for (double megapixels : options.megapixels)
        measure(megapixels, options.repetitions);
    return 0;
}
