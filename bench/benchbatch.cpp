// Times `roundelry --out` against the work it cannot do without and against the best pipeline
// of ImageMagick a user would write for the same token, side by side in one run, and prints
// one table.
//
//     benchbatch [pictures] [--megapixels M]
//
// It writes the pictures first into a temporary folder: photo-like pictures of M megapixels
// (12 by default) as JPEG, and every eighth a PNG or a WebP of a quarter of that, the sizes
// pictures from the web come in. Then it measures, in pictures per second and milliseconds per
// picture: decoding each at its full size, one at a time (what opening it in the window costs,
// the floor of making tokens one by one there); decoding each at the reduced size the batch
// asks for, on every core, in this process and through decoding processes; the batch's floor,
// the same reduced decode in this process with each token composed and written as the batch
// does, on as many workers as the batch runs, and the same again decoded through decoding
// processes; the batch itself; and, where ImageMagick is installed, one of its processes per
// picture making the same token, as many at once as the batch has workers. After the batch,
// its peak memory against one decoded picture.

#include "benchutils.h"

#include "app/allocator.h"
#include "app/batch.h"
#include "app/commandline.h"
#include "app/processors.h"
#include "compose/composer.h"
#include "compose/constants.h"
#include "compose/token.h"
#include "decode/decodechild.h"
#include "intake/imageload.h"
#include "output/outputfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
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

// Runs work(index) for every index below count on this many threads, each taking the next
// index as it is done with one. Its time in milliseconds, or -1 when any work failed.
template <typename Work> double onWorkers(int count, int threads, const Work &work)
{
    std::atomic<int> next { 0 };
    std::atomic<bool> failed { false };
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<QThread>> workers;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back(QThread::create([&] {
            for (int at = next++; at < count; at = next++) {
                if (!work(at))
                    failed = true;
            }
        }));
        workers.back()->start();
    }
    for (const auto &worker : workers)
        worker->wait();
    return failed ? -1 : clock.nsecsElapsed() / 1e6;
}

// Where a picture is decoded: in this process, or through a decoding process as the batch
// and the window do.
enum class Decoded { Here, Apart };

QImage decoded(const QString &file, int keepShortSide, Decoded where)
{
    if (where == Decoded::Apart)
        return intake::readImage(file, keepShortSide).image;
    QFile device(file);
    if (!device.open(QIODevice::ReadOnly))
        return QImage();
    return intake::decodeImage(&device, keepShortSide).image;
}

double decodeAll(const QStringList &files, int keepShortSide, int threads, Decoded where)
{
    return onWorkers(int(files.size()), threads,
        [&](int at) { return !decoded(files.at(at), keepShortSide, where).isNull(); });
}

// The batch's floor, decoded here: every picture decoded at the batch's reduced size, its
// token composed by the batch's composer and encoded by its PNG writer, written as a plain
// file into folder. What the batch does beyond it is the price of its decoding processes, its
// safe writes and its bookkeeping; decoded apart, the same shows the decoding processes' share.
double tokensAll(const QStringList &files, int threads, const QImage &border, const QString &folder,
    Decoded where)
{
    return onWorkers(int(files.size()), threads, [&](int at) {
        const QString &file = files.at(at);
        QImage picture = decoded(file, app::keptShortSide(), where);
        if (picture.isNull())
            return false;
        const QImage token = compose::framedToken(picture, compose::Placement::Fit, border);
        picture = QImage();
        const QByteArray png = output::pngBytes(token);
        QFile out(folder + QLatin1Char('/') + QFileInfo(file).completeBaseName()
            + QStringLiteral(".png"));
        return !png.isEmpty() && out.open(QIODevice::WriteOnly) && out.write(png) == png.size();
    });
}

// The ImageMagick program on the path, as the first line of its -version says it is: `magick`,
// else `convert`.
// Empty when there is none (a program of either name that is something else does not count).
QString imageMagickProgram()
{
    for (const char *name : { "magick", "convert" }) {
        const QString program = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (program.isEmpty())
            continue;
        QProcess version;
        version.start(program, { QStringLiteral("-version") });
        if (!version.waitForFinished(10000) || version.exitStatus() != QProcess::NormalExit
            || version.exitCode() != 0)
            continue;
        // Its first line names it; a stand-in of the same name that only says ImageMagick is
        // missing names it too, further on.
        if (version.readAllStandardOutput().startsWith("Version: ImageMagick"))
            return program;
    }
    return QString();
}

// The pipeline a user would write for the batch's token, one picture per process: the JPEG
// decoder told the size wanted (at least the batch's two picture pixels to each token pixel),
// the picture scaled to cover the token and cut from its middle, laid on the white disc only
// where the disc is, the ring over it, an 8-bit RGBA PNG out. One thread to each process, as
// as many of them run at once as there are cores.
QStringList imageMagickArguments(const QString &picture, const QString &ring, const QString &token)
{
    const QString side = QString::number(compose::kTokenSize);
    const QString square = side + QLatin1Char('x') + side;
    const QString hint = QString::number(app::keptShortSide());
    const double centre = (compose::kTokenSize - 1) / 2.0;
    const QString disc = QStringLiteral("circle %1,%1 %1,%2")
                             .arg(centre)
                             .arg(centre - compose::kPictureDisc.width() / 2.0);
    return { QStringLiteral("-limit"), QStringLiteral("thread"), QStringLiteral("1"),
        QStringLiteral("-define"), QStringLiteral("jpeg:size=%1x%1").arg(hint), picture,
        QStringLiteral("-resize"), square + QLatin1Char('^'), QStringLiteral("-gravity"),
        QStringLiteral("center"), QStringLiteral("-extent"), square, QStringLiteral("("),
        QStringLiteral("-size"), square, QStringLiteral("xc:none"), QStringLiteral("-fill"),
        QStringLiteral("white"), QStringLiteral("-draw"), disc, QStringLiteral(")"),
        QStringLiteral("+swap"), QStringLiteral("-compose"), QStringLiteral("src-atop"),
        QStringLiteral("-composite"), ring, QStringLiteral("-compose"), QStringLiteral("over"),
        QStringLiteral("-composite"), QStringLiteral("PNG32:") + token };
}

// Why a file ImageMagick wrote is not the batch's kind of token, or an empty string when it is:
// the token's size, clear corners and the dark ring where the ring is opaque.
QString notAToken(const QString &path)
{
    const QImage token(path);
    if (token.isNull())
        return QStringLiteral("no picture in %1").arg(path);
    if (token.size() != QSize(compose::kTokenSize, compose::kTokenSize))
        return QStringLiteral("%1x%2, not the token's size").arg(token.width()).arg(token.height());
    if (qAlpha(token.pixel(0, 0)) != 0)
        return QStringLiteral("its corner is not transparent");
    // Straight above the centre, on the disc's edge, the ring is opaque black.
    const QRgb ring = token.pixel(compose::kTokenSize / 2, compose::kPictureDisc.top());
    if (qAlpha(ring) < 250 || qGray(ring) > 64)
        return QStringLiteral("no dark ring on its edge");
    return QString();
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
    decodeAll(files.mid(0, 2), 0, 1, Decoded::Apart);
    const double full = decodeAll(files, 0, 1, Decoded::Apart);
    const int keep = app::keptShortSide();
    decodeAll(files.mid(0, 2), keep, cores, Decoded::Here);
    const double reducedHere = decodeAll(files, keep, cores, Decoded::Here);
    const double reduced = decodeAll(files, keep, cores, Decoded::Apart);

    // The batch's own border: the embedded ring in its first colour.
    const QImage border
        = compose::ringBorder(QImage(QString::fromLatin1(compose::kEmbeddedRing)), 0);
    const QString floorFolder = QStringLiteral("floor");
    QDir().mkpath(floorFolder);
    tokensAll(files.mid(0, 2), cores, border, floorFolder, Decoded::Here);
    const double floor = tokensAll(files, cores, border, floorFolder, Decoded::Here);
    const double floorApart = tokensAll(files, cores, border, floorFolder, Decoded::Apart);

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
    const qint64 before = plain.before;
    const qint64 peak = plain.peak;

    // ImageMagick's pipeline, where it is installed, as many pictures at once as the batch
    // has workers; its first token is looked at, so that the row cannot time a pipeline that
    // makes none.
    const QString magick = imageMagickProgram();
    double magickMs = -1;
    QString magickFailure;
    if (!magick.isEmpty()) {
        const QString ring = QStringLiteral("ring.png");
        const QString magickFolder = QStringLiteral("magick");
        QDir().mkpath(magickFolder);
        if (!QFile::copy(QString::fromLatin1(compose::kEmbeddedRing), ring)) {
            magickFailure = QStringLiteral("cannot write the ring for it");
        } else {
            const auto tokenOf = [&](int at) {
                return magickFolder + QLatin1Char('/') + QFileInfo(files.at(at)).completeBaseName()
                    + QStringLiteral(".png");
            };
            const auto convert = [&](int at) {
                QProcess process;
                process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                process.start(magick, imageMagickArguments(files.at(at), ring, tokenOf(at)));
                return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
                    && process.exitCode() == 0;
            };
            if (onWorkers(1, 1, convert) < 0)
                magickFailure = QStringLiteral("%1 failed on %2").arg(magick, files.first());
            else
                magickFailure = notAToken(tokenOf(0));
            if (magickFailure.isEmpty())
                magickMs = onWorkers(int(files.size()), cores, convert);
            if (magickFailure.isEmpty() && magickMs < 0)
                magickFailure = QStringLiteral("%1 failed on a picture").arg(magick);
        }
    }

    std::printf("\n%d pictures (%d JPEG of %dx%d decoded at %dx%d, %d PNG and WebP at full "
                "size), %d cores:\n",
        count, jpegs, width, height, sample.width(), sample.height(), count - jpegs, cores);
    std::printf("%-52s %9s %12s %10s\n", "", "pictures/s", "ms/picture", "speed-up");
    printRow("full-size decode, one at a time (today's floor)", full, count, full);
    printRow("reduced decode in this process, every core", reducedHere, count, full);
    printRow("reduced decode, decoding processes, every core", reduced, count, full);
    printRow("the batch's floor (decode here, compose, write)", floor, count, full);
    printRow("the same, decoded in decoding processes", floorApart, count, full);
    printRow("roundelry --out (decode, compose, write)", batch, count, full);
    const char *magickRow = "ImageMagick, one process per picture";
    if (magick.isEmpty())
        std::printf("%-52s  not run: ImageMagick is not installed\n", magickRow);
    else if (!magickFailure.isEmpty())
        std::printf("%-52s  failed: %s\n", magickRow, qPrintable(magickFailure));
    else
        printRow(magickRow, magickMs, count, full);
    if (batch > 0 && floor > 0 && floorApart > 0) {
        std::printf("the batch takes %.2fx the time of its floor: of the %.1f ms a picture "
                    "between them, %.1f are the decoding processes' and %.1f its own\n",
            batch / floor, (batch - floor) / count, (floorApart - floor) / count,
            (batch - floorApart) / count);
    }
    if (batch > 0 && magickMs > 0)
        std::printf("the batch makes %.2fx the tokens a second of ImageMagick\n", magickMs / batch);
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
    const bool failed = batch < 0 || floor < 0 || floorApart < 0 || reduced < 0 || reducedHere < 0
        || !magickFailure.isEmpty();
    return !failed && sizedStatus == 0 ? 0 : 1;
}
