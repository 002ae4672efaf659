// The picture on screen before its decode ends: the real window shown on an X server, a drop of
// a JPEG file delivered to it, and the time from the drop to the window's first changed pixels
// as the X server holds them (read back by a thread with a connection of its own), and to the
// picture's own token; beside them the decode of the same file at full size in this process,
// and the same drop of a picture one column wider, which no reduced decode divides, so that it
// takes the one decode every picture took before.
//
//     xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb
//         benchpreview [megapixels ...] [--repetitions N]
//
// Without sizes it measures photos of 12 and 48 megapixels (4:3), each figure the median of N
// drops (7 by default). Both decoding processes are spares started before the drop, given the
// time a user's next drop would give them: no process start is in the figures. Without an X
// server (any platform but xcb) it says so and ends with status 0.

#include "benchutils.h"
#include "testutils.h"

#include "app/allocator.h"
#include "app/session.h"
#include "compose/constants.h"
#include "decode/decodechild.h"
#include "decode/decodeimage.h"
#include "intake/imageload.h"

#include <QApplication>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// As the window asks for its first look: two decoded pixels per token pixel at the fit.
constexpr int kPreviewShortSide = compose::kDecodedPerTokenPixel * compose::kTokenSize;

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Reads the window's pixels back from the X server over and over, on a connection of its own,
// and notes when they change. Between two reads it rests a millisecond, so that it takes no
// whole processor from the decodes it watches.
class ScreenWatch
{
public:
    ScreenWatch(xcb_window_t window, int side)
        : window(window)
        , side(side)
    {
        connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection))
            return;
        last = frame();
        ok = !last.empty();
        if (ok)
            thread = std::thread([this] { watch(); });
    }
    ~ScreenWatch()
    {
        stop();
        xcb_disconnect(connection);
    }
    ScreenWatch(const ScreenWatch &) = delete;
    ScreenWatch &operator=(const ScreenWatch &) = delete;

    bool valid() const { return ok; }

    // The moments the window's pixels changed, from the first read on.
    std::vector<Clock::time_point> stop()
    {
        done = true;
        if (thread.joinable())
            thread.join();
        return changes;
    }

private:
    std::vector<char> frame()
    {
        const xcb_get_image_cookie_t cookie = xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP,
            window, 0, 0, uint16_t(side), uint16_t(side), ~0u);
        xcb_get_image_reply_t *reply = xcb_get_image_reply(connection, cookie, nullptr);
        if (!reply)
            return {};
        const uint8_t *data = xcb_get_image_data(reply);
        std::vector<char> pixels(data, data + xcb_get_image_data_length(reply));
        free(reply);
        return pixels;
    }

    void watch()
    {
        while (!done) {
            const std::vector<char> now = frame();
            const Clock::time_point seen = Clock::now();
            if (!now.empty() && now != last) {
                changes.push_back(seen);
                last = now;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    xcb_connection_t *connection = nullptr;
    xcb_window_t window;
    int side;
    bool ok = false;
    std::vector<char> last;
    std::vector<Clock::time_point> changes;
    std::atomic<bool> done { false };
    std::thread thread;
};

struct Drop
{
    double firstPixels = std::nan("");
    double pictureToken = std::nan("");
    bool previewed = false;
};

// One drop of the file on a window that shows another picture: the time to the first changed
// pixels, and to the first change once the picture is in (its own token's fast pass).
Drop dropOnce(MainWindow &window, WindowProbe &probe, const QString &file)
{
    // A picture of its own before each drop, so that the dropped one changes the screen.
    probe.load(testutils::colourImage(64, 48, Qt::darkGreen), QStringLiteral("before"));
    probe.waitForSmooth();
    // The spares started after the last picture have had time to start; the screen is still.
    QTest::qWait(600);
    const int side = int(std::lround(window.width() * window.devicePixelRatioF()));
    ScreenWatch watch(xcb_window_t(window.winId()), side);
    Drop result;
    if (!watch.valid())
        return result;
    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(file) });
    const Clock::time_point dropped = Clock::now();
    testutils::dragAndDrop(probe, &data);
    const Clock::time_point in = Clock::now();
    // Until the picture's token has been painted and read back (its smooth pass comes later).
    QTest::qWait(80);
    const std::vector<Clock::time_point> changes = watch.stop();
    if (changes.empty())
        return result;
    result.firstPixels = msBetween(dropped, changes.front());
    for (const Clock::time_point change : changes) {
        if (change >= in) {
            result.pictureToken = msBetween(dropped, change);
            break;
        }
    }
    result.previewed = changes.front() < in;
    return result;
}

QString cell(double ms)
{
    return std::isnan(ms) ? QStringLiteral("-") : QString::number(ms, 'f', 1);
}

void measure(double megapixels, int repetitions, MainWindow &window, WindowProbe &probe)
{
    // 4:3, the width a multiple of 16 so that both sides halve, quarter and eighth exactly.
    const int width = std::max(16, int(std::lround(std::sqrt(megapixels * 1e6 * 4 / 3) / 16)) * 16);
    const int height = width * 3 / 4;
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("photo.jpg"));
    const QString wider = folder.filePath(QStringLiteral("wider.jpg"));
    if (!folder.isValid() || !bench::photo(width, height, 7).save(file, "JPEG", 90)
        || !bench::photo(width + 1, height, 7).save(wider, "JPEG", 90)) {
        std::printf("%dx%d: the pictures could not be written\n", width, height);
        return;
    }
    std::vector<double> here, reduced, eighth, first, token, plainFirst;
    int previews = 0;
    // In this process: the whole decode, the first look's reduced one, and the smallest any
    // decode of the file makes (an eighth), which still reads and entropy-decodes all of it.
    const auto decodeHere = [&file](int keepShortSide, std::vector<double> &times) {
        QFile device(file);
        device.open(QIODevice::ReadOnly);
        const Clock::time_point start = Clock::now();
        const bool decoded = !intake::decodeImage(&device, keepShortSide).image.isNull();
        times.push_back(msBetween(start, Clock::now()));
        return decoded;
    };
    for (int i = 0; i < repetitions; ++i) {
        if (!decodeHere(0, here) || !decodeHere(kPreviewShortSide, reduced)
            || !decodeHere(1, eighth)) {
            std::printf("%dx%d: decoding the picture failed\n", width, height);
            return;
        }
        const Drop drop = dropOnce(window, probe, file);
        first.push_back(drop.firstPixels);
        token.push_back(drop.pictureToken);
        previews += drop.previewed ? 1 : 0;
        plainFirst.push_back(dropOnce(window, probe, wider).firstPixels);
    }
    const double inProcess = median(here);
    const double preview = median(first);
    const double plain = median(plainFirst);
    const int reduction = intake::decodeReduction(QSize(width, height), kPreviewShortSide);
    std::printf("%-11s %9s %6s %-4s %7s %9s %7.2f %9s %9s %7.2f  %d/%d\n",
        qPrintable(QStringLiteral("%1x%2").arg(width).arg(height)), qPrintable(cell(inProcess)),
        qPrintable(cell(median(reduced))), qPrintable(QStringLiteral("(/%1)").arg(reduction)),
        qPrintable(cell(median(eighth))), qPrintable(cell(preview)), preview / inProcess,
        qPrintable(cell(median(token))), qPrintable(cell(plain)), plain / inProcess, previews,
        repetitions);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    app::tuneAllocator();
    // The window as the program opens it: without the OpenGL integration it never uses.
    app::leaveOpenGlUnloaded();
    QApplication application(argc, argv);
    std::vector<double> sizes;
    int repetitions = 7;
    const QStringList arguments = QCoreApplication::arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--repetitions") && i + 1 < arguments.size())
            repetitions = std::max(1, arguments.at(++i).toInt());
        else
            sizes.push_back(arguments.at(i).toDouble());
    }
    if (sizes.empty())
        sizes = { 12, 48 };
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::printf("benchpreview: skipped, it reads the window back from an X server (run it "
                    "under xvfb-run with QT_QPA_PLATFORM=xcb)\n");
        return 0;
    }

    MainWindow window;
    WindowProbe probe(window);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::printf("benchpreview: the window was never shown\n");
        return 1;
    }
    std::printf("From the drop of a JPEG on the shown window, in ms (medians of %d drops; the X "
                "server read back about every 2 ms):\n",
        repetitions);
    std::printf("%-11s %9s %11s %7s %9s %7s %9s %9s %7s  %s\n", "picture", "decode", "reduced",
        "eighth", "first", "ratio", "picture", "one", "ratio", "first");
    std::printf("%-11s %9s %11s %7s %9s %7s %9s %9s %7s  %s\n", "", "here", "here", "here",
        "pixels", "", "token", "decode", "", "looks");
    for (double megapixels : sizes)
        measure(megapixels, repetitions, window, probe);
    std::printf(
        "decode here: the whole picture decoded in this process; reduced here: the same at the "
        "first look's reduction; eighth here: at an eighth, the least a decode of the file costs "
        "(it still entropy-decodes all of it); first pixels: the window's first changed pixels on "
        "the X server, and their ratio to decode here; picture token: the first change once the "
        "whole picture is in; one decode: the first pixels for a picture one column wider, which "
        "only decodes whole (as every picture did before), and their ratio; first looks: drops "
        "whose first pixels came before the picture\n");
    return 0;
}
