// Times the compositor's passes against the straightforward method it replaced (convert and
// scale the whole picture, copy the window), side by side in one run, and prints one table.
//
//     benchcompose [megapixels ...] [--repetitions N]
//
// Without sizes it measures photos of 1, 12, 24, 48 and 200 megapixels (the last where memory
// allows) at the fit and at zoom 0.5, 1, 2 and 8. Each figure is the median of up to N passes
// (15 by default); the straightforward method takes fewer where one pass runs long, and is left
// out where it cannot run at all. Each picture also gets its load line, measured through the
// event loop as the program runs it: the time from the decoded picture to the first token on
// screen, until the smooth token, and the longest the window kept input waiting meanwhile; and
// the peak memory while framing, against the decoded picture.
//
// The table is then measured again at device pixel ratio 2 (a screen at 200 %, where every pass
// also composes the token in the screen's 840 x 840 pixels), by the same program run with
// --ratio 2; those rows show the product only. There a smooth pass renders its windows in
// the idle slices, so its figure is the longest the event loop was held from the smooth pass's
// start until the smooth token was in, and the time that took follows in brackets.

#include "benchutils.h"
#include "reference.h"
#include "testutils.h"

#include "app/allocator.h"
#include "compose/composer.h"
#include "compose/constants.h"

#include "decode/decodechild.h"
#include "display/graphicsview.h"
#include "intake/imageload.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsScene>
#include <QPixmap>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#ifdef __GLIBC__
#include <malloc.h>
#endif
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
// A picture is measured only when this many bytes a pixel are available: its own four, and the
// straightforward method's converted copy and scaled picture at zoom 1.
constexpr double kBytesPerPixelNeeded = 14;
// The load line waits this long at most for the smooth token.
constexpr int kSmoothWaitMs = 20000;

struct Options
{
    std::vector<double> megapixels;
    int repetitions = 15;
    // The screen's device pixel ratio; 0 when not given: 1, and then 2 in a second run.
    double ratio = 0;
};

// A photo-like picture in the layout decoded photos have (RGB32): soft gradients, hard-edged
// blocks and noise, 4:3.
QImage photo(double megapixels)
{
    const int width = std::max(4, int(std::lround(std::sqrt(megapixels * 1e6 * 4.0 / 3.0))));
    const int height = std::max(3, width * 3 / 4);
    return bench::photo(width, height, 2024);
}

using bench::resetPeak;
using bench::statusKiB;

qint64 availableBytes()
{
    QFile info(QStringLiteral("/proc/meminfo"));
    if (!info.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : info.readAll().split('\n')) {
        if (line.startsWith("MemAvailable:"))
            return line.mid(13).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// Runs the event loop, one round at a time, until `done` or the time is up. Returns the
// longest round: the longest that input arriving meanwhile would have waited.
double longestRoundUntil(const std::function<bool()> &done, int timeoutMs)
{
    double longest = 0;
    QElapsedTimer total;
    total.start();
    while (!done() && total.elapsed() < timeoutMs) {
        QElapsedTimer round;
        round.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        longest = std::max(longest, round.nsecsElapsed() / 1e6);
    }
    return longest;
}

// Counts the paints of a widget.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

struct Waits
{
    // The longest the event loop was held, and the time until the smooth token was in.
    double longest, total;
};

// A wheel step out and back: the window is at `zoom` again, with its smooth token to make anew
// (the scaled picture to render again), as after any zoom change. Its fast passes are not
// measured.
void rescaleAt(WindowProbe &probe, double zoom, QPoint origin)
{
    probe.frame(zoom + compose::kWheelStep, origin);
    probe.frame(zoom, origin);
}

// A smooth pass at `zoom` as the event loop runs it, the idle slices it may wait for included:
// the median of the longest round from its start until the smooth token is in, and of the time
// that took.
Waits smoothThroughEventLoop(WindowProbe &probe, double zoom, QPoint origin, int repetitions)
{
    std::vector<double> longest, total;
    QElapsedTimer budget;
    budget.start();
    for (int i = 0; i < repetitions; ++i) {
        rescaleAt(probe, zoom, origin);
        QElapsedTimer clock;
        clock.start();
        probe.smoothNow();
        const double call = clock.nsecsElapsed() / 1e6;
        const double round = longestRoundUntil([&] { return probe.smoothReady(); }, kSmoothWaitMs);
        longest.push_back(std::max(call, round));
        total.push_back(clock.nsecsElapsed() / 1e6);
        if (budget.elapsed() > kBudgetMs && longest.size() >= std::min<size_t>(3, repetitions))
            break;
    }
    return { median(longest), median(total) };
}

// Runs pass up to `repetitions` times, fewer when the passes are slow, and returns the median
// time in milliseconds; `untimed`, when given, runs before each and is not counted. A warm-up
// pass first, when asked, lets the allocator settle.
double timeMedian(const std::function<void(int)> &pass, int repetitions, bool warmUp = false,
    const std::function<void(int)> &untimed = {})
{
    if (warmUp) {
        if (untimed)
            untimed(0);
        pass(0);
    }
    std::vector<double> samples;
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < repetitions; ++i) {
        if (untimed)
            untimed(i);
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
    static const int widths[] = { 17, 7, 14, 8, 8, 8, 8, 10, 10, 10, 10, 8, 8 };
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
        if (arguments[i] == QLatin1String("--ratio") && i + 1 < arguments.size()) {
            options.ratio = arguments[++i].toDouble(&ok);
            if (!ok || options.ratio <= 0)
                return false;
            continue;
        }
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
        options.megapixels = { 1, 12, 24, 48, 200 };
    return true;
}

// The first window of a process pays for what the toolkit sets up once (fonts, the painter's
// engines, the platform's window); a small picture framed once takes that out of the first
// measured row.
void warmUp()
{
    const QImage picture = photo(0.3);
    MainWindow window;
    WindowProbe probe(window);
    window.show();
    probe.load(picture, QStringLiteral("warm-up"));
    longestRoundUntil([&] { return probe.smoothReady(); }, kSmoothWaitMs);
    for (double zoom : { 0.5, 1.0, 2.0 }) {
        probe.frame(zoom, QPoint(0, 0));
        probe.smoothNow();
    }
    QGraphicsScene scene;
    scene.addPixmap(QPixmap::fromImage(compose::composeToken(
        reference::pictureLayer(picture, 1.0, QPoint(0, 0), true), probe.borderImage())));
}

// What the reads below add up to, kept so that they are not left out.
volatile unsigned readSum;

// Reads a byte of each page of the picture: the first read of a picture decoded in another
// process maps each page of its memory file here, which one decoded here has already done.
double firstReadMs(const QImage &image)
{
    QElapsedTimer clock;
    clock.start();
    const uchar *bits = image.constBits();
    unsigned sum = 0;
    for (qsizetype at = 0; at < image.sizeInBytes(); at += 4096)
        sum += bits[at];
    const double ms = clock.nsecsElapsed() / 1e6;
    readSum = sum;
    return ms;
}

// The picture as a JPEG file, decoded in this process and through the decoding process that
// every picture goes through, each as often as the rows are measured: the boundary's cost.
// The first read of the pixels here follows apart, as the decode's own figure leaves it out.
void measureDecode(const QImage &picture, int repetitions)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("picture.jpg"));
    if (!folder.isValid() || !picture.save(file, "JPEG", 90))
        return;
    intake::prepareDecoder();
    std::vector<double> here, apart, readHere, readApart;
    for (int i = 0; i < std::max(3, repetitions); ++i) {
        // Each decode takes the spare process and starts the next, which is given the time to
        // start that a user's next drop would give it.
        QThread::msleep(400);
        QFile device(file);
        device.open(QIODevice::ReadOnly);
        QElapsedTimer clock;
        clock.start();
        const QImage decoded = intake::decodeImage(&device).image;
        here.push_back(clock.nsecsElapsed() / 1e6);
        const bool decodedHere = !decoded.isNull();
        readHere.push_back(firstReadMs(decoded));
        clock.restart();
        const QImage received = intake::readImage(file).image;
        apart.push_back(clock.nsecsElapsed() / 1e6);
        const bool decodedApart = !received.isNull();
        readApart.push_back(firstReadMs(received));
        if (!decodedHere || !decodedApart) {
            std::printf("%-17s(decoding the picture as a JPEG failed)\n", "");
            return;
        }
    }
    const double inProcess = median(here);
    const double throughChild = median(apart);
    const double withReadHere = inProcess + median(readHere);
    const double withReadApart = throughChild + median(readApart);
    std::printf("%-17s(decode of it as a JPEG: %s ms in the process, %s ms through the decoding "
                "process: %+.1f ms, %+.1f %%; with the first read of its pixels here %s and %s "
                "ms, %+.1f %%)\n",
        "", qPrintable(cell(inProcess)), qPrintable(cell(throughChild)), throughChild - inProcess,
        100 * (throughChild - inProcess) / inProcess, qPrintable(cell(withReadHere)),
        qPrintable(cell(withReadApart)), 100 * (withReadApart - withReadHere) / withReadHere);
}

void measure(double megapixels, int repetitions, double screenRatio)
{
    const qint64 available = availableBytes();
    if (available >= 0 && megapixels * 1e6 * kBytesPerPixelNeeded > double(available)) {
        std::printf("%-17s not run: needs %.1f GB of memory, %.1f GB available\n",
            qPrintable(QStringLiteral("%1 MP").arg(megapixels, 0, 'g', 3)),
            megapixels * 1e6 * kBytesPerPixelNeeded / 1e9, double(available) / 1e9);
        return;
    }
    // The memory in use before the picture exists, against which the peak is counted; what the
    // allocator keeps of earlier rows goes back first, so that reusing it counts too.
#ifdef __GLIBC__
    malloc_trim(0);
#endif
    const double baselineKb = double(statusKiB("VmRSS"));
    const QImage picture = photo(megapixels);
    const QString name = QStringLiteral("%1 MP %2x%3")
                             .arg(megapixels, 0, 'g', 3)
                             .arg(picture.width())
                             .arg(picture.height());

    MainWindow window;
    WindowProbe probe(window);
    window.show();
    PaintCounter counter;
    probe.view()->viewport()->installEventFilter(&counter);
    // Shown and painted once, empty, as the window is long before a picture comes.
    longestRoundUntil([&] { return counter.paints > 0 && probe.smoothReady(); }, 5000);
    // The peak from here on, the picture included, is the program's while framing.
    resetPeak();

    // As a drop does once the picture is decoded: store, prepare, fit, compose; then the event
    // loop paints the token, and runs the idle slices and the smooth pass.
    QElapsedTimer loading;
    loading.start();
    const int paintsBefore = counter.paints;
    probe.load(picture, QStringLiteral("bench"));
    double longestRound = longestRoundUntil([&] { return counter.paints > paintsBefore; }, 5000);
    const double onScreenMs = loading.nsecsElapsed() / 1e6;
    longestRound = std::max(
        longestRound, longestRoundUntil([&] { return probe.smoothReady(); }, kSmoothWaitMs));
    const double smoothTokenMs = loading.nsecsElapsed() / 1e6;
    const bool smoothCame = probe.smoothReady();
    // The window's first passes set up what later ones reuse; none of them is counted.
    for (int i = 0; i < 3; ++i)
        probe.frame(probe.zoom(), probe.offset());
    const QImage border = probe.borderImage();
    const double fit = compose::fitZoom(picture.size());

    const struct
    {
        QString label;
        double zoom;
    } zooms[] = { { QStringLiteral("fit"), fit }, { QStringLiteral("0.5"), 0.5 },
        { QStringLiteral("1"), 1.0 }, { QStringLiteral("2"), 2.0 }, { QStringLiteral("8"), 8.0 } };
    // A zoom step goes back and forth by one wheel step, a pan by kPanStep.
    const auto stepped = [](double zoom, int i) { return zoom + (i % 2) * compose::kWheelStep; };
    const auto panned = [](QPoint origin, int i) { return origin + QPoint((i % 2) * kPanStep, 0); };

    // The product first, through the window as the handlers drive it, at every zoom, so that
    // its peak memory is taken before the straightforward method has run at all.
    struct Figures
    {
        double fastZoom, fastPan, firstSmooth, smooth, smoothTotal;
    };
    std::vector<Figures> product;
    for (const auto &z : zooms) {
        const QSize scaled = compose::scaledSize(picture.size(), z.zoom);
        const QPoint origin = windowOrigin(scaled, z.zoom == fit);
        Figures figures {};
        figures.fastZoom = timeMedian(
            [&](int i) { probe.frame(stepped(z.zoom, i), origin); }, repetitions, true);
        probe.frame(z.zoom, origin);
        // The first smooth pass at this zoom; should it wait for idle slices, the longest
        // round of the event loop until it has run.
        QElapsedTimer first;
        first.start();
        probe.smoothNow();
        figures.firstSmooth = first.nsecsElapsed() / 1e6;
        figures.firstSmooth = std::max(figures.firstSmooth,
            longestRoundUntil([&] { return probe.smoothReady(); }, kSmoothWaitMs));
        if (screenRatio == 1) {
            figures.smooth = timeMedian([&](int) { probe.smoothNow(); }, repetitions, true,
                [&](int) { rescaleAt(probe, z.zoom, origin); });
        } else {
            const Waits waits = smoothThroughEventLoop(probe, z.zoom, origin, repetitions);
            figures.smooth = waits.longest;
            figures.smoothTotal = waits.total;
        }
        figures.fastPan = timeMedian(
            [&](int i) { probe.frame(z.zoom, panned(origin, i + 1)); }, repetitions, true);
        product.push_back(figures);
    }
    const double peakKb = double(statusKiB("VmHWM"));

    bool firstRow = true;
    for (size_t row = 0; row < std::size(zooms); ++row) {
        const auto &z = zooms[row];
        const Figures &figures = product[row];
        const QSize scaled = compose::scaledSize(picture.size(), z.zoom);
        const QPoint origin = windowOrigin(scaled, z.zoom == fit);
        QStringList cells = { firstRow ? name : QString(), z.label,
            QStringLiteral("%1x%2").arg(scaled.width()).arg(scaled.height()),
            cell(figures.fastZoom), cell(figures.fastPan), cell(figures.firstSmooth),
            cell(figures.smooth) };
        const QString refusal = referenceRefusal(scaled);
        if (screenRatio != 1) {
            cells << QStringLiteral("  (smooth token after %1 ms)").arg(cell(figures.smoothTotal));
        } else if (!refusal.isEmpty()) {
            cells << QStringLiteral("  ") + refusal;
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
                    compose(reference::scalePicture(picture, stepped(z.zoom, i), false), origin);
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
                = timeMedian([&](int i) { compose(kept, panned(origin, i + 1)); }, repetitions);
            cells << cell(referenceFastZoom) << cell(referenceFastPan) << cell(referenceSmooth)
                  << ratio(referenceFastZoom, figures.fastZoom)
                  << ratio(referenceFastPan, figures.fastPan)
                  << ratio(referenceSmooth, figures.smooth);
        }
        printRow(cells);
        if (firstRow) {
            const QString smoothToken = smoothCame
                ? QStringLiteral("after %1 ms").arg(cell(smoothTokenMs))
                : QStringLiteral("not within %1 ms").arg(kSmoothWaitMs);
            std::printf("%-17s(load: first token on screen %s ms after decoding, smooth token "
                        "%s, input waited %s ms at most meanwhile)\n",
                "", qPrintable(cell(onScreenMs)), qPrintable(smoothToken),
                qPrintable(cell(longestRound)));
        }
        firstRow = false;
    }
    const double pictureKb = double(picture.sizeInBytes()) / 1024;
    if (peakKb > 0 && baselineKb >= 0) {
        std::printf("%-17s(peak memory while framing %.2fx the decoded picture: %.0f MB over "
                    "%.0f MB)\n",
            "", (peakKb - baselineKb) / pictureKb, (peakKb - baselineKb) / 1024, pictureKb / 1024);
    }
    if (screenRatio == 1)
        measureDecode(picture, repetitions);
}

} // namespace

int main(int argc, char **argv)
{
    // Runs headless unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The screen's ratio is the application's from its start on, so it is read before.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    Options options;
    if (!parse(arguments, options)) {
        std::fprintf(
            stderr, "usage: benchcompose [megapixels ...] [--repetitions N] [--ratio R]\n");
        return 2;
    }
    // The program's own allocator settings, on which what a pass's images cost depends.
    app::tuneAllocator();
    const double screenRatio = options.ratio > 0 ? options.ratio : 1;
    if (screenRatio != 1)
        qputenv("QT_SCALE_FACTOR", QByteArray::number(screenRatio));
    QApplication app(argc, argv);
    if (qApp->devicePixelRatio() != screenRatio) {
        std::fprintf(stderr, "benchcompose: the screen's ratio is %g, not %g\n",
            qApp->devicePixelRatio(), screenRatio);
        return 1;
    }
    // The window reads a custom border from the working folder; an empty one keeps a stray
    // border.png (and the message box a wrong one opens) out of the measurement.
    QTemporaryDir folder;
    if (!folder.isValid() || !QDir::setCurrent(folder.path())) {
        std::fprintf(stderr, "benchcompose: no temporary folder to work in\n");
        return 1;
    }

    if (screenRatio == 1) {
        std::printf("Median milliseconds per pass (token %dx%d); the straightforward method "
                    "converts and scales the whole picture, then copies the window.\n",
            compose::kTokenSize, compose::kTokenSize);
        std::printf("%-38s%-32s%-30s%s\n", "", "   ----------- product ----------",
            "   ---- straightforward -----", "  ------ ratio -------");
        printRow({ QStringLiteral("picture"), QStringLiteral("zoom"), QStringLiteral("scaled"),
            QStringLiteral("zoom"), QStringLiteral("pan"), QStringLiteral("1st sm."),
            QStringLiteral("smooth"), QStringLiteral("zoom"), QStringLiteral("pan"),
            QStringLiteral("smooth"), QStringLiteral("zoom"), QStringLiteral("pan"),
            QStringLiteral("smooth") });
    } else {
        const int side = compose::tokenLayout(screenRatio).side;
        std::printf("At device pixel ratio %g (the screen's token %dx%d besides the %dx%d one; "
                    "smooth: the longest the event loop was held):\n",
            screenRatio, side, side, compose::kTokenSize, compose::kTokenSize);
    }
    warmUp();
    for (double megapixels : options.megapixels)
        measure(megapixels, options.repetitions, screenRatio);

    // Then the same at ratio 2, in a run of its own: a process has one ratio.
    if (options.ratio > 0)
        return 0;
    std::fflush(stdout);
    QProcess again;
    again.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList againArguments = arguments.mid(1);
    againArguments << QStringLiteral("--ratio") << QStringLiteral("2");
    again.start(QCoreApplication::applicationFilePath(), againArguments);
    if (!again.waitForFinished(-1) || again.exitStatus() != QProcess::NormalExit)
        return 1;
    return again.exitCode();
}
