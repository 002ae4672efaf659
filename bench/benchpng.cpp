// Times the PNG encoding of tokens: the toolkit's own writer at its default level against the
// program's writer (libdeflate, a filter chosen per row), on the same tokens, and prints one
// table of milliseconds per token and bytes, with a check that every file decodes back to the
// token's pixels.
//
//     benchpng [tokens] [--repetitions N] [picture files...]
//
// The tokens are composed as the window composes them at the fit, under the embedded ring:
// from the picture files given (photos, say), else from photo-like pictures of 12 megapixels.
// One core; each token's time is the median of N encodings (5 by default).

#include "benchutils.h"

#include "compose/token.h"
#include "output/pngwriter.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

double medianMs(int repetitions, const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        times.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

QByteArray qtPng(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", -1);
    return bytes;
}

bool samePixels(const QByteArray &png, const QImage &token)
{
    QImage decoded;
    return decoded.loadFromData(png, "PNG")
        && decoded.convertToFormat(QImage::Format_ARGB32)
        == token.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int count = 20;
    int repetitions = 5;
    QStringList files;
    const QStringList arguments = app.arguments().mid(1);
    for (int i = 0; i < arguments.size(); ++i) {
        bool number = false;
        const int value = arguments.at(i).toInt(&number);
        if (arguments.at(i) == QLatin1String("--repetitions") && i + 1 < arguments.size())
            repetitions = std::max(1, arguments.at(++i).toInt());
        else if (number && i == 0)
            count = std::max(1, value);
        else
            files.append(arguments.at(i));
    }

    const QImage border(QStringLiteral(":/images/tokentop.png"));
    std::vector<QImage> tokens;
    for (int i = 0; i < (files.isEmpty() ? count : files.size()); ++i) {
        const QImage picture
            = files.isEmpty() ? bench::photo(4000, 3000, quint32(i + 1)) : QImage(files.at(i));
        if (picture.isNull()) {
            std::fprintf(stderr, "benchpng: cannot read %s\n", qPrintable(files.at(i)));
            return 1;
        }
        tokens.push_back(compose::framedToken(picture, compose::Placement::Fit, border));
    }

    struct Way
    {
        const char *name;
        std::function<QByteArray(const QImage &)> encode;
        double ms = 0;
        qint64 bytes = 0;
        bool same = true;
    };
    std::vector<Way> ways = {
        { "Qt's writer, zlib default level", qtPng },
        { "libdeflate level 6, filter per row",
            [](const QImage &t) { return output::encodePng(t); } },
        { "libdeflate level 1 (sized exports)",
            [](const QImage &t) { return output::encodePng(t, output::PngEffort::Fast); } },
    };
    for (const QImage &token : tokens) {
        for (Way &way : ways) {
            QByteArray png;
            way.ms += medianMs(repetitions, [&] { png = way.encode(token); });
            way.bytes += png.size();
            way.same = way.same && samePixels(png, token);
        }
    }

    std::printf("%zu tokens %dx%d from %s, median of %d encodings each, one core\n", tokens.size(),
        tokens.front().width(), tokens.front().height(),
        files.isEmpty() ? "12 MP photo-like pictures" : "the files given", repetitions);
    std::printf("%-38s %12s %12s %9s  %s\n", "writer", "ms/token", "bytes/token", "size", "pixels");
    const double n = double(tokens.size());
    for (const Way &way : ways) {
        std::printf("%-38s %12.2f %12.0f %+8.1f%%  %s\n", way.name, way.ms / n, way.bytes / n,
            100.0 * (double(way.bytes) / double(ways.front().bytes) - 1.0),
            way.same ? "same" : "DIFFER");
    }
    for (const Way &way : ways) {
        if (!way.same)
            return 1;
    }
    return 0;
}
