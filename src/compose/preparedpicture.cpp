#include "compose/preparedpicture.h"

#include "compose/composer.h"

#include <QColor>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Pixel readers that turn each layout a prepared picture can have into premultiplied ARGB,
// the form in which pixels are averaged so that transparent ones carry no colour.
// Those whose conversion is a plain OR with `fill` say so, for the vector loops.
struct FromRgb32
{
    static constexpr bool kOrFill = true;
    static constexpr quint32 kFill = 0xff000000u;
    static quint32 premultiplied(quint32 pixel) { return pixel | kFill; }
};
struct FromArgb32
{
    static constexpr bool kOrFill = false;
    static constexpr quint32 kFill = 0;
    static quint32 premultiplied(quint32 pixel) { return qPremultiply(pixel); }
};
struct FromPremultiplied
{
    static constexpr bool kOrFill = true;
    static constexpr quint32 kFill = 0;
    static quint32 premultiplied(quint32 pixel) { return pixel; }
};

// Runs work(reader) with the reader that fits the layout.
template <typename Work> void withReader(QImage::Format format, Work &&work)
{
    switch (format) {
    case QImage::Format_RGB32:
        work(FromRgb32());
        break;
    case QImage::Format_ARGB32:
        work(FromArgb32());
        break;
    default:
        work(FromPremultiplied());
        break;
    }
}

const quint32 *pixels(const QImage &image, int row)
{
    return reinterpret_cast<const quint32 *>(image.constScanLine(row));
}

quint32 *pixels(QImage &image, int row)
{
    return reinterpret_cast<quint32 *>(image.scanLine(row));
}

// The pixels of a window that fall on the scaled picture: count of them from window pixel
// first on, the first at scaled-picture position start. 64-bit, as a window may lie anywhere
// an int offset can put it.
struct Span
{
    int first = 0;
    int count = 0;
    qint64 start = 0;
};

Span visibleSpan(int origin, int size, int extent)
{
    const qint64 begin = std::max<qint64>(origin, 0);
    const qint64 end = std::min<qint64>(qint64(origin) + size, extent);
    if (end <= begin)
        return Span();
    return { int(begin - origin), int(end - begin), begin };
}

// A window not yet drawn: transparent all over, with the columns and rows of it that fall on the
// scaled picture. The image is null when it cannot be allocated.
struct BlankWindow
{
    QImage image;
    Span columns;
    Span rows;

    // Whether anything is left to draw into the window.
    bool showsPicture() const { return !image.isNull() && columns.count > 0 && rows.count > 0; }
};

BlankWindow blankWindow(QSize size, QImage::Format format, QPoint origin, QSize scaled)
{
    BlankWindow window { QImage(size, format), Span(), Span() };
    if (window.image.isNull())
        return window;
    window.image.fill(0);
    window.columns = visibleSpan(origin.x(), size.width(), scaled.width());
    window.rows = visibleSpan(origin.y(), size.height(), scaled.height());
    return window;
}

// Bilinear tap along one axis when enlarging: the picture pixel at or left of the scaled
// pixel's centre, and the weight (0..255) of the next one.
struct Tap
{
    int index;
    quint32 weight;
};

// Area averaging along one axis when shrinking, in weights of 1/16384: the footprint of a
// scaled pixel starts in source pixel first, which it covers by firstWeight; the next `middle`
// pixels lie wholly inside and weigh step each, and the one after them weighs lastWeight.
struct Box
{
    int first;
    int middle;
    quint32 firstWeight;
    quint32 step;
    quint32 lastWeight;
};

constexpr quint32 kBoxWhole = 1u << 14;

// Pictures up to this many pixels may be scaled whole when the whole of them is wanted.
constexpr qint64 kWholeScaleLimit = qint64(1) << 21;

// How positions along one axis of the scaled picture map to the picture. As long as whole-
// picture scaling could make the scaled picture, the mapping repeats that scaling's own
// fixed-point steps, truncations included, so that a window shows exactly what it showed.
// Beyond (a side past 32767), 16 fraction bits would drift by whole pixels; there the mapping
// is exact for nearest sampling and carries 32 fraction bits for the smooth pass.
class AxisMap
{
public:
    // The fast scaling steps along a row restart from the exact position every 2048 pixels.
    static constexpr int kRowRun = 2048;

    AxisMap(int source, int scaled, bool alongRows)
        : s(source)
        , d(scaled)
        , alongRows(alongRows)
        , fixed(source <= 32767 && scaled <= 32767)
        , inverse(1.0 / (double(scaled) / source))
        , bits(fixed ? 16 : 32)
        , start(d >= s ? (s << (bits - 1)) / d - (qint64(1) << (bits - 1)) : 0)
        , increment((s << bits) / d)
    {
    }

    // The picture pixel that nearest sampling shows at scaled position x: the one under the
    // pixel's centre, a centre exactly on a boundary going to the lower one.
    int nearest(qint64 x) const
    {
        if (!fixed)
            return int(((2 * x + 1) * s - 1) / (2 * d));
        const qint64 runStart = alongRows ? x / kRowRun * kRowRun : x;
        const qint64 first = qint64(inverse * (double(runStart) + 0.5) * 65536.0);
        const qint64 step = qint64(inverse * 65536.0);
        return int((first + (x - runStart) * step - 1) >> 16);
    }

    // When enlarging: pixel centres are matched, and beyond the first and last centre the edge
    // pixel is held.
    Tap bilinear(qint64 x) const
    {
        const qint64 value = position(x);
        const qint64 index = value >> bits;
        if (index < 0)
            return { 0, 0 };
        if (index >= s - 1)
            return { int(s - 1), 0 };
        return { int(index), quint32((value >> (bits - 8)) & 0xff) };
    }

    // When shrinking: the footprint of scaled pixel x on the picture halved `level` times.
    Box box(qint64 x, int level) const
    {
        const qint64 value = position(x) >> level;
        const qint64 fraction = (value >> (bits - 16)) & 0xffff;
        const quint32 step
            = quint32(std::min<qint64>(((d << (14 + level)) + s - 1) / s, kBoxWhole));
        Box box { int(value >> bits), 0, quint32(((0x10000 - fraction) * step) >> 16), step, 0 };
        quint32 rest = kBoxWhole - box.firstWeight;
        for (; rest > step; rest -= step)
            ++box.middle;
        box.lastWeight = rest;
        return box;
    }

private:
    qint64 position(qint64 x) const { return start + x * increment; }

    qint64 s;
    qint64 d;
    bool alongRows;
    bool fixed;
    double inverse;
    int bits;
    qint64 start;
    qint64 increment;
};

// Blends two premultiplied pixels, a / 256 of x and b / 256 of y, truncating each channel.
quint32 interpolate256(quint32 x, quint32 a, quint32 y, quint32 b)
{
    quint32 low = (x & 0xff00ff) * a + (y & 0xff00ff) * b;
    low = (low >> 8) & 0xff00ff;
    const quint32 high = ((x >> 8) & 0xff00ff) * a + ((y >> 8) & 0xff00ff) * b;
    return (high & 0xff00ff00) | low;
}

// Channel sums, in the order blue, green, red, alpha.
struct Sums
{
    quint32 channel[4];
};

// The weighted channel sums of one box along a row, each shifted down by 4 so that the
// weights of the other axis still fit in 32 bits. The pixels wholly inside share one weight,
// so they are added first, two channels to a word, and weighed once.
template <typename Reader> Sums boxAlongRow(const quint32 *line, int last, const Box &box)
{
    const quint32 firstPixel = Reader::premultiplied(line[std::min(box.first, last)]);
    const int end = box.first + 1 + box.middle;
    const quint32 lastPixel = Reader::premultiplied(line[std::min(end, last)]);
    quint32 blue = 0, green = 0, red = 0, alpha = 0;
    int index = box.first + 1;
#ifdef __SSE2__
    // Four pixels at a time, each channel in a 16-bit lane; fewer than 256 of them, so no lane
    // overflows.
    if (Reader::kOrFill && end <= last + 1 && box.middle >= 4 && box.middle < 256) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i fill = _mm_set1_epi32(int(Reader::kFill));
        __m128i sum = zero;
        for (; index + 4 <= end; index += 4) {
            const __m128i four = _mm_or_si128(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + index)), fill);
            sum = _mm_add_epi16(
                sum, _mm_add_epi16(_mm_unpacklo_epi8(four, zero), _mm_unpackhi_epi8(four, zero)));
        }
        sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 8));
        blue = quint32(_mm_extract_epi16(sum, 0));
        green = quint32(_mm_extract_epi16(sum, 1));
        red = quint32(_mm_extract_epi16(sum, 2));
        alpha = quint32(_mm_extract_epi16(sum, 3));
    }
#endif
    while (index < end) {
        // 256 pixels at most, so that no 16-bit half overflows.
        const int stop = std::min(end, index + 256);
        quint32 blueRed = 0, greenAlpha = 0;
        if (stop <= last + 1) {
            for (; index < stop; ++index) {
                const quint32 pixel = Reader::premultiplied(line[index]);
                blueRed += pixel & 0xff00ff;
                greenAlpha += (pixel >> 8) & 0xff00ff;
            }
        } else {
            // Only the footprints at the picture's far edge reach past it.
            for (; index < stop; ++index) {
                const quint32 pixel = Reader::premultiplied(line[std::min(index, last)]);
                blueRed += pixel & 0xff00ff;
                greenAlpha += (pixel >> 8) & 0xff00ff;
            }
        }
        blue += blueRed & 0xffff;
        green += greenAlpha & 0xffff;
        red += blueRed >> 16;
        alpha += greenAlpha >> 16;
    }
    const auto weighed = [&](int shift, quint32 middle) {
        return (((firstPixel >> shift) & 0xff) * box.firstWeight + middle * box.step
                   + ((lastPixel >> shift) & 0xff) * box.lastWeight)
            >> 4;
    };
    return { { weighed(0, blue), weighed(8, green), weighed(16, red), weighed(24, alpha) } };
}

// Averages the window from `source`, the picture halved `level` times. Each source row is
// summed along the row once, into a small ring of rows: consecutive window rows share at most
// a row, so the ring needs only as many rows as one footprint spans.
template <typename Reader>
void boxWindow(const QImage &source, int level, QSize picture, QSize scaled, Span columns,
    Span rows, QImage &window)
{
    const AxisMap across(picture.width(), scaled.width(), true);
    const AxisMap down(picture.height(), scaled.height(), false);
    std::vector<Box> columnBoxes(size_t(columns.count));
    for (int i = 0; i < columns.count; ++i)
        columnBoxes[size_t(i)] = across.box(columns.start + i, level);

    const int lastColumn = source.width() - 1;
    const int lastRow = source.height() - 1;
    const double rowsPerPixel = double(picture.height()) / (double(scaled.height()) * (1 << level));
    const size_t ringRows = size_t(std::ceil(rowsPerPixel)) + 3;
    std::vector<Sums> ring(size_t(columns.count) * ringRows);
    std::vector<int> ringHolds(ringRows, -1);
    const auto summedRow = [&](int row) -> const Sums * {
        row = std::min(row, lastRow);
        const size_t slot = size_t(row) % ringRows;
        Sums *sums = ring.data() + size_t(columns.count) * slot;
        if (ringHolds[slot] != row) {
            ringHolds[slot] = row;
            const quint32 *line = pixels(source, row);
            for (int i = 0; i < columns.count; ++i)
                sums[i] = boxAlongRow<Reader>(line, lastColumn, columnBoxes[size_t(i)]);
        }
        return sums;
    };

    std::vector<const Sums *> middleRows(ringRows);
    for (int y = 0; y < rows.count; ++y) {
        const Box box = down.box(rows.start + y, level);
        const Sums *firstRow = summedRow(box.first);
        for (int k = 0; k < box.middle; ++k)
            middleRows[size_t(k)] = summedRow(box.first + 1 + k);
        const Sums *lastRow = summedRow(box.first + 1 + box.middle);

        quint32 *out = pixels(window, rows.first + y) + columns.first;
        for (int i = 0; i < columns.count; ++i) {
            Sums middle {};
            for (int k = 0; k < box.middle; ++k) {
                const Sums &row = middleRows[size_t(k)][i];
                middle.channel[0] += row.channel[0];
                middle.channel[1] += row.channel[1];
                middle.channel[2] += row.channel[2];
                middle.channel[3] += row.channel[3];
            }
            // Even a box of full white stays below 2^32, so the top byte is the average.
            const auto average = [&](int c) {
                return (firstRow[i].channel[c] * box.firstWeight + middle.channel[c] * box.step
                           + lastRow[i].channel[c] * box.lastWeight)
                    >> 24;
            };
            out[i] = average(0) | average(1) << 8 | average(2) << 16 | average(3) << 24;
        }
    }
}

// Enlarges the window from the picture: each row blends its two source rows first, over just
// the source columns the window reaches, then blends along the row.
template <typename Reader>
void bilinearWindow(const QImage &source, QSize scaled, Span columns, Span rows, QImage &window)
{
    const AxisMap across(source.width(), scaled.width(), true);
    const AxisMap down(source.height(), scaled.height(), false);
    std::vector<Tap> columnTaps(size_t(columns.count));
    for (int i = 0; i < columns.count; ++i)
        columnTaps[size_t(i)] = across.bilinear(columns.start + i);

    const int firstColumn = columnTaps.front().index;
    const int lastColumn = std::min(columnTaps.back().index + 1, source.width() - 1);
    // One slot more than the columns, so that the right neighbour of the last column, whose
    // weight is 0 there, can be read.
    std::vector<quint32> blended(size_t(lastColumn - firstColumn + 2));
    for (int y = 0; y < rows.count; ++y) {
        const Tap rowTap = down.bilinear(rows.start + y);
        const quint32 *top = pixels(source, rowTap.index);
        const quint32 *bottom = pixels(source, std::min(rowTap.index + 1, source.height() - 1));
        for (int x = firstColumn; x <= lastColumn; ++x)
            blended[size_t(x - firstColumn)] = interpolate256(Reader::premultiplied(top[x]),
                256 - rowTap.weight, Reader::premultiplied(bottom[x]), rowTap.weight);
        blended.back() = blended[blended.size() - 2];

        quint32 *out = pixels(window, rows.first + y) + columns.first;
        for (int i = 0; i < columns.count; ++i) {
            const Tap &tap = columnTaps[size_t(i)];
            const quint32 *pair = blended.data() + (tap.index - firstColumn);
            out[i] = interpolate256(pair[0], 256 - tap.weight, pair[1], tap.weight);
        }
    }
}

// The 2 x 2 box average, premultiplied; an odd last row or column is averaged with itself.
// Halves round up on odd rows and down on even ones, so that no level drifts lighter or
// darker than the picture.
template <typename Reader> QImage halve(const QImage &source)
{
    const int width = source.width();
    const int height = source.height();
    QImage half((width + 1) / 2, (height + 1) / 2, QImage::Format_ARGB32_Premultiplied);
    if (half.isNull())
        return half;
    const int halfWidth = half.width();
    const int halfHeight = half.height();
    for (int y = 0; y < halfHeight; ++y) {
        const quint32 *top = pixels(source, 2 * y);
        const quint32 *bottom = pixels(source, std::min(2 * y + 1, height - 1));
        quint32 *out = pixels(half, y);
        const quint32 rounding = (y & 1) ? 0x20002 : 0x10001;
        for (int x = 0; x < halfWidth; ++x) {
            const int right = std::min(2 * x + 1, width - 1);
            const quint32 a = Reader::premultiplied(top[2 * x]);
            const quint32 b = Reader::premultiplied(top[right]);
            const quint32 c = Reader::premultiplied(bottom[2 * x]);
            const quint32 d = Reader::premultiplied(bottom[right]);
            const quint32 blueRed
                = ((a & 0xff00ff) + (b & 0xff00ff) + (c & 0xff00ff) + (d & 0xff00ff) + rounding)
                >> 2;
            const quint32 greenAlpha
                = (((a >> 8) & 0xff00ff) + ((b >> 8) & 0xff00ff) + ((c >> 8) & 0xff00ff)
                      + ((d >> 8) & 0xff00ff) + rounding)
                >> 2;
            out[x] = (blueRed & 0xff00ff) | ((greenAlpha & 0xff00ff) << 8);
        }
    }
    return half;
}

} // namespace

namespace compose {

PreparedPicture::PreparedPicture(const QImage &picture)
{
    switch (picture.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        base = picture;
        break;
    default:
        base = picture.convertToFormat(
            picture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        break;
    }
    // Kept when the conversion could not be allocated as well, so the caller does not try
    // again on every pass; the windows of a failed preparation are null.
    key = picture.cacheKey();
}

QImage PreparedPicture::fastWindow(double zoom, QPoint origin, QSize size) const
{
    const QSize scaled = scaledSize(base.size(), zoom);
    if (base.isNull() || scaled.isEmpty() || size.isEmpty())
        return QImage();
    const bool premultiplied = base.format() == QImage::Format_ARGB32_Premultiplied;
    BlankWindow blank = blankWindow(size,
        premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32, origin,
        scaled);
    if (!blank.showsPicture())
        return blank.image;
    QImage &window = blank.image;
    const Span &columns = blank.columns;
    const Span &rows = blank.rows;

    const AxisMap across(base.width(), scaled.width(), true);
    const AxisMap down(base.height(), scaled.height(), false);
    std::vector<int> sourceColumns(size_t(columns.count));
    for (int i = 0; i < columns.count; ++i)
        sourceColumns[size_t(i)] = across.nearest(columns.start + i);
    const quint32 opaque = base.format() == QImage::Format_RGB32 ? 0xff000000u : 0u;
    for (int y = 0; y < rows.count; ++y) {
        const quint32 *in = pixels(base, down.nearest(rows.start + y));
        quint32 *out = pixels(window, rows.first + y) + columns.first;
        for (int i = 0; i < columns.count; ++i)
            out[i] = in[sourceColumns[size_t(i)]] | opaque;
    }
    return window;
}

QImage PreparedPicture::smoothWindow(double zoom, QPoint origin, QSize size)
{
    const QSize scaled = scaledSize(base.size(), zoom);
    if (base.isNull() || scaled.isEmpty() || size.isEmpty())
        return QImage();
    // A small picture wanted whole is scaled whole by Qt's own scaler, which the window
    // arithmetic repeats and which uses every core: it reads no more than a window would.
    if (origin == QPoint(0, 0) && size == scaled
        && qint64(base.width()) * base.height() <= kWholeScaleLimit) {
        QImage whole = base.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        whole.convertTo(QImage::Format_ARGB32_Premultiplied);
        // The scaler keeps the picture's device pixel ratio (2 for a file named "...@2x"),
        // which would have the painter draw the window at half size; windows count in pixels.
        whole.setDevicePixelRatio(1.0);
        if (!whole.isNull())
            return whole;
    }
    BlankWindow blank = blankWindow(size, QImage::Format_ARGB32_Premultiplied, origin, scaled);
    if (!blank.showsPicture())
        return blank.image;
    QImage &window = blank.image;
    const Span &columns = blank.columns;
    const Span &rows = blank.rows;

    if (scaled == base.size()) {
        withReader(base.format(), [&](auto reader) {
            for (int y = 0; y < rows.count; ++y) {
                const quint32 *in = pixels(base, int(rows.start) + y) + columns.start;
                quint32 *out = pixels(window, rows.first + y) + columns.first;
                for (int i = 0; i < columns.count; ++i)
                    out[i] = decltype(reader)::premultiplied(in[i]);
            }
        });
        return window;
    }
    if (scaled.width() >= base.width() && scaled.height() >= base.height()) {
        withReader(base.format(), [&](auto reader) {
            bilinearWindow<decltype(reader)>(base, scaled, columns, rows, window);
        });
        return window;
    }

    // Averaging straight from the picture would read the whole footprint of every pixel, some
    // hundreds of pixels each when shrinking a large photo to the token. A halved copy's pixel
    // that a footprint's edge cuts spreads its share over all the pixels it averages, which
    // blurs the edge; from the copy that leaves four to eight pixels across each footprint, that
    // costs under a quarter of a pixel at the edge, and the reading stays a few tens of pixels.
    const double shrink
        = std::min(double(base.width()) / scaled.width(), double(base.height()) / scaled.height());
    const int wanted = std::max(0, std::ilogb(shrink) - 2);
    const int available = builtLevel(wanted);
    const QImage &source = available == 0 ? base : halves[size_t(available - 1)];
    withReader(source.format(), [&](auto reader) {
        boxWindow<decltype(reader)>(source, available, base.size(), scaled, columns, rows, window);
    });
    return window;
}

int PreparedPicture::builtLevel(int wanted)
{
    while (int(halves.size()) < wanted) {
        const QImage &from = halves.empty() ? base : halves.back();
        QImage half;
        withReader(from.format(), [&](auto reader) { half = halve<decltype(reader)>(from); });
        // Out of memory: the levels made so far still serve, only more slowly.
        if (half.isNull())
            break;
        halves.push_back(std::move(half));
    }
    return std::min<int>(wanted, int(halves.size()));
}

} // namespace compose
