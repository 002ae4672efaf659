// Times `roundelry --out` against the decoding it cannot do without, side by side in one run,
// and prints one table.
//
//     benchbatch [pictures] [--megapixels M]
//
// It writes the pictures first into a temporary folder: photo-like pictures of M megapixels
// (12 by default) as JPEG, and every eighth a PNG or a WebP of a quarter of that, the sizes
// pictures from the web come in. Then it measures, in pictures per second and milliseconds per
// picture: decoding each at its full size, one at a time (what opening it in the window costs,
// the floor of making tokens one by one there); decoding each at the reduced size the batch
// asks for, on every core (the floor of the batch); and the batch itself, which also composes
// and writes every token. After the batch, its peak memory against one decoded picture.

#include "benchutils.h"

#include "app/allocator.h"
#include "app/batch.h"
#include "app/commandline.h"
#include "app/processors.h"
#include "decode/decodechild.h"
#include "intake/imageload.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <memory>
#include <vector>

namespace {

using bench::photo;
using bench::resetPeak;
using bench::statusKiB;

double decodeAll(const QStringList &files, int keepShortSide, int threads)
{
    std::atomic<int> next { 0 };
    std::atomic<bool> failed { false };
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<QThread>> workers;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back(QThread::create([&] {
            for (int at = next++; at < files.size(); at = next++) {
                if (intake::readImage(files.at(at), keepShortSide).image.isNull())
                    failed = true;
            }
        }));
        workers.back()->start();
    }
    for (const auto &worker : workers)
        worker->wait();
    return failed ? -1 : clock.nsecsElapsed() / 1e6;
}

void printRow(const char *way, double ms, int count, double baseMs)
{
    if (ms < 0) {
        std::printf("%-52s  failed\n", way);
        return;
    }
    std::printf("%-52s %9.2f %12.1f %9.2fx\n", way, count / (ms / 1000.0), ms / count, baseMs / ms);
}

} // namespace

int main(int argc, char **argv)
{
    app::tuneAllocator();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("roundelry"));
    // Built beside the tests, away from the program and its decoding process.
    intake::setDecoderProgram(QStringLiteral(ROUNDELRY_DECODER));
    int count = 40;
    double megapixels = 12;
    const QStringList arguments = QCoreApplication::arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        bool ok = true;
        if (arguments.at(i) == QLatin1String("--megapixels") && i + 1 < arguments.size())
            megapixels = arguments.at(++i).toDouble(&ok);
        else
            count = arguments.at(i).toInt(&ok);
        if (!ok || count < 1 || megapixels <= 0) {
            std::fprintf(stderr, "usage: benchbatch [pictures] [--megapixels M]\n");
            return 2;
        }
    }

    QTemporaryDir folder;
    if (!folder.isValid() || !QDir::setCurrent(folder.path())) {
        std::fprintf(stderr, "benchbatch: no temporary folder to work in\n");
        return 1;
    }
    // 4:3, both sides a multiple of 16 as a camera's are.
    const int width = std::max(16, int(std::lround(std::sqrt(megapixels * 1e6 * 4 / 3) / 16)) * 16);
    const int height = width * 3 / 4;
    std::printf("Writing %d pictures: %dx%d JPEG, every eighth a %dx%d PNG or WebP ...\n", count,
        width, height, width / 2, height / 2);
    std::fflush(stdout);
    QStringList files;
    int jpegs = 0;
    for (int i = 0; i < count; ++i) {
        const bool web = i % 8 == 7;
        const char *format = !web ? "JPEG" : (i / 8) % 2 == 0 ? "PNG" : "WEBP";
        const QString name
            = QStringLiteral("photo%1.%2").arg(i).arg(QString::fromLatin1(format).toLower());
        const QImage picture
            = web ? photo(width / 2, height / 2, quint32(i)) : photo(width, height, quint32(i));
        if (!picture.save(name, format, web ? -1 : 90)) {
            std::fprintf(stderr, "benchbatch: cannot write %s\n", qPrintable(name));
            return 1;
        }
        jpegs += web ? 0 : 1;
        files.append(name);
    }
    // As many as the batch runs: the processors this process may use.
    const int cores = app::processorsForThisProcess();
    // As the batch does: a decoding process waits started for each core.
    intake::prepareDecoder(cores);
    const QImage sample = intake::readImage(files.first(), app::keptShortSide()).image;

    // Each measured once to warm the caches and the plugins, then for the table.
    decodeAll(files.mid(0, 2), 0, 1);
    const double full = decodeAll(files, 0, 1);
    const double reduced = decodeAll(files, app::keptShortSide(), cores);

    // One run of the batch with these options: its time (-1 when it failed) and its peak
    // resident memory, and what was in use before it began.
    struct Timed
    {
        double ms = -1;
        qint64 peak = 0;
        qint64 before = 0;
    };
    const auto timedBatch = [&files](const QStringList &options) {
        const app::CommandLine line = app::parseCommandLine(
            QStringList { QStringLiteral("roundelry"), QStringLiteral("--quiet") } + options
            + files);
        // What the runs before freed and the allocator kept (the program keeps freed memory
        // for its next pass) is handed back first, so the batch's peak counts what it uses
        // itself.
#ifdef __GLIBC__
        malloc_trim(0);
#endif
        Timed timed;
        timed.before = statusKiB("VmRSS");
        resetPeak();
        QElapsedTimer clock;
        clock.start();
        const int status = app::runBatch(line.batch, line.pictures);
        timed.ms = status == 0 ? clock.nsecsElapsed() / 1e6 : -1;
        timed.peak = statusKiB("VmHWM");
        return timed;
    };
    const Timed plain = timedBatch({ QStringLiteral("--out=tokens") });
    const double batch = plain.ms;
    const int status = batch < 0 ? 1 : 0;
    const qint64 before = plain.before;
    const qint64 peak = plain.peak;

    std::printf("\n%d pictures (%d JPEG of %dx%d decoded at %dx%d, %d PNG and WebP at full "
                "size), %d cores:\n",
        count, jpegs, width, height, sample.width(), sample.height(), count - jpegs, cores);
    std::printf("%-52s %9s %12s %10s\n", "", "pictures/s", "ms/picture", "speed-up");
    printRow("full-size decode, one at a time (today's floor)", full, count, full);
    printRow("reduced decode on every core (the batch's floor)", reduced, count, full);
    printRow("roundelry --out (decode, compose, write)", batch, count, full);
    if (batch > 0 && reduced > 0)
        std::printf("the batch takes %.2fx the time of its floor\n", batch / reduced);
    if (peak > 0 && before > 0) {
        const double decodedMb = double(width) * height * 4 / (1024.0 * 1024.0);
        std::printf("peak resident memory during the batch %.0f MB, %.0f MB of it in use before "
                    "it began; a decoded %dx%d picture is %.0f MB\n",
            peak / 1024.0, before / 1024.0, width, height, decodedMb);
    }

    // The larger tokens, in time per token against the 420 token's, and their peak memory.
    std::printf("\nlarger tokens (decode at two pixels to each token pixel, compose at the size, "
                "write):\n");
    std::printf("%-52s %12s %9s %9s\n", "", "ms/token", "x 420", "peak MB");
    struct Sized
    {
        const char *way;
        QStringList options;
    };
    const Sized sizes[] = {
        { "--size 2048 (PNG)", { "--out=t2048", "--size", "2048" } },
        { "--size 2048 --format webp (quality 80)",
            { "--out=t2048w", "--size", "2048", "--format", "webp" } },
        { "--for foundry (512, WebP 80)", { "--out=tfoundry", "--for", "foundry" } },
        { "--size 4096 (PNG), the largest", { "--out=t4096", "--size", "4096" } },
    };
    int sizedStatus = 0;
    for (const Sized &sized : sizes) {
        const Timed timed = timedBatch(sized.options);
        if (timed.ms < 0 || batch <= 0) {
            std::printf("%-52s  failed\n", sized.way);
            sizedStatus = 1;
            continue;
        }
        std::printf("%-52s %12.1f %8.2fx %9.0f\n", sized.way, timed.ms / count, timed.ms / batch,
            timed.peak / 1024.0);
    }
    return status == 0 && sizedStatus == 0 ? 0 : 1;
}
