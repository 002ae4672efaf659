#include "compose/preparedpicture.h"

#include "qtcompat.h"

#include "compose/composer.h"
#include "compose/pixelkernels.h"

#include <QColor>
#include <QDeadlineTimer>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

using namespace compose::kernels;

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

// Averages the window from `source`, the picture halved `level` times.
void boxWindow(const QImage &source, int level, QSize picture, QSize scaled, Span columns,
    Span rows, QImage &window)
{
    const AxisMap across(picture.width(), scaled.width(), true);
    const AxisMap down(picture.height(), scaled.height(), false);
    std::vector<Box> columnBoxes(size_t(columns.count));
    for (int i = 0; i < columns.count; ++i)
        columnBoxes[size_t(i)] = across.box(columns.start + i, level);

    // The source columns the window reads; footprints at the picture's far edge reach past it,
    // where the last column is held.
    const int lastColumn = source.width() - 1;
    const int begin = std::min(columnBoxes.front().first, lastColumn);
    const Box &lastBox = columnBoxes.back();
    const int end = std::max(lastBox.first + lastBox.middle + 2, begin + 1);
    const int inside = std::min(end, lastColumn + 1);
    std::vector<qint16> blended(size_t(end - begin) * 4);
    for (Box &box : columnBoxes)
        box.first -= begin;

    const int lastRow = source.height() - 1;
    std::vector<const quint32 *> footprint;
    for (int y = 0; y < rows.count; ++y) {
        const Box box = down.box(rows.start + y, level);
        footprint.resize(size_t(box.middle) + 2);
        for (int k = 0; k < box.middle + 2; ++k)
            footprint[size_t(k)] = pixels(source, std::min(box.first + k, lastRow));
        compose::kernels::blendRows(
            source.format(), footprint.data(), box, begin, inside, blended.data());
        for (int x = inside; x < end; ++x)
            std::copy_n(
                &blended[size_t(inside - 1 - begin) * 4], 4, &blended[size_t(x - begin) * 4]);

        compose::kernels::blendAlongRow(blended.data(), columnBoxes.data(), columns.count,
            pixelsToWrite(window, rows.first + y) + columns.first);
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

        quint32 *out = pixelsToWrite(window, rows.first + y) + columns.first;
        for (int i = 0; i < columns.count; ++i) {
            const Tap &tap = columnTaps[size_t(i)];
            const quint32 *pair = blended.data() + (tap.index - firstColumn);
            out[i] = interpolate256(pair[0], 256 - tap.weight, pair[1], tap.weight);
        }
    }
}

#ifdef MADV_HUGEPAGE
constexpr size_t kHugePage = size_t(2) << 20;

void releaseHugePages(void *memory)
{
    std::free(memory);
}
#endif

// A premultiplied image for a halved copy, its pixels not yet written. Where the system offers
// huge pages it gets them: each first write to an ordinary 4 KiB page is a fault into the
// kernel, which on some machines costs more than halving the pixels that fill it.
QImage levelImageOf(QSize size)
{
#ifdef MADV_HUGEPAGE
    const size_t bytes = size_t(size.width()) * 4 * size_t(size.height());
    if (bytes >= kHugePage) {
        const size_t whole = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        void *memory = nullptr;
        if (posix_memalign(&memory, kHugePage, whole) != 0)
            return QImage();
        // Only advice: without huge pages the memory serves all the same.
        madvise(memory, whole, MADV_HUGEPAGE);
        return QImage(static_cast<uchar *>(memory), size.width(), size.height(), size.width() * 4,
            QImage::Format_ARGB32_Premultiplied, releaseHugePages, memory);
    }
#endif
    return QImage(size, QImage::Format_ARGB32_Premultiplied);
}

// The size of the picture halved `level` times, each side rounded up.
QSize halvedSize(QSize size, int level)
{
    return QSize(int((qint64(size.width()) + (qint64(1) << level) - 1) >> level),
        int((qint64(size.height()) + (qint64(1) << level) - 1) >> level));
}

// A small picture wanted whole is scaled whole by Qt's own scaler, which uses every core and
// reads no more than a window would. The window arithmetic follows the same mapping, but its
// pixels may differ from the scaler's by a step of rounding.
bool scalesWhole(QSize picture, QSize scaled, QPoint origin, QSize size)
{
    return origin == QPoint(0, 0) && size == scaled
        && qint64(picture.width()) * picture.height() <= kWholeScaleLimit;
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
    // Shrinking by eight or more, each pixel is a cache line of its own, far apart: asking for
    // the next row's while this row is copied keeps many of them on the way.
    const bool prefetch = qint64(scaled.width()) * 8 <= base.width();
    for (int y = 0; y < rows.count; ++y) {
        const quint32 *in = pixels(base, down.nearest(rows.start + y));
        quint32 *out = pixelsToWrite(window, rows.first + y) + columns.first;
        const quint32 *next = prefetch && y + 1 < rows.count
            ? pixels(base, down.nearest(rows.start + y + 1))
            : nullptr;
        for (int i = 0; i < columns.count; ++i) {
            if (next)
                __builtin_prefetch(next + sourceColumns[size_t(i)]);
            out[i] = in[sourceColumns[size_t(i)]] | opaque;
        }
    }
    return window;
}

QImage PreparedPicture::smoothWindow(double zoom, QPoint origin, QSize size)
{
    const QSize scaled = scaledSize(base.size(), zoom);
    if (base.isNull() || scaled.isEmpty() || size.isEmpty())
        return QImage();
    if (scalesWhole(base.size(), scaled, origin, size)) {
        QImage whole = compat::smoothScaled(base, scaled);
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
                quint32 *out = pixelsToWrite(window, rows.first + y) + columns.first;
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

    const int available = setUpLevels(wantedLevel(zoom));
    if (available > 0)
        makeRows(available, rowsRead(available, zoom, origin, size));
    const QImage &source = levelImage(available);
    boxWindow(source, available, base.size(), scaled, columns, rows, window);
    return window;
}

bool PreparedPicture::rendersWhole(double zoom, QPoint origin, QSize size) const
{
    return !base.isNull()
        && ::scalesWhole(base.size(), scaledSize(base.size(), zoom), origin, size);
}

qint64 PreparedPicture::smoothBacklog(double zoom, QPoint origin, QSize size) const
{
    // Past the copies that memory held, smoothWindow() reads the deepest of those.
    const int wanted
        = outOfMemory ? std::min<int>(wantedLevel(zoom), int(halves.size())) : wantedLevel(zoom);
    if (wanted <= 0 || scalesWhole(base.size(), scaledSize(base.size(), zoom), origin, size))
        return 0;
    qint64 backlog = 0;
    int rows = rowsRead(wanted, zoom, origin, size);
    for (int level = wanted; level > 0; --level) {
        const int made = level <= int(halves.size()) ? halves[size_t(level - 1)].rows : 0;
        if (rows <= made)
            break;
        const QSize from = halvedSize(base.size(), level - 1);
        const int fromRows = std::min(2 * rows, from.height());
        backlog += qint64(fromRows - std::min(2 * made, from.height())) * from.width();
        rows = fromRows;
    }
    return backlog;
}

void PreparedPicture::aimAt(double zoom)
{
    aim = std::max(aim, wantedLevel(zoom));
}

bool PreparedPicture::buildSlice(QDeadlineTimer deadline)
{
    const int top = setUpLevels(aim);
    if (top <= 0)
        return false;
    const int height = halves[size_t(top - 1)].image.height();
    // About 32 rows of the picture a band: a fraction of a millisecond at any width but that of
    // a panorama.
    const int band = std::max(1, 32 >> top);
    while (halves[size_t(top - 1)].rows < height) {
        makeRows(top, std::min(halves[size_t(top - 1)].rows + band, height));
        if (deadline.hasExpired())
            break;
    }
    return halves[size_t(top - 1)].rows < height;
}

int PreparedPicture::wantedLevel(double zoom) const
{
    const QSize scaled = scaledSize(base.size(), zoom);
    if (base.isNull() || scaled.isEmpty()
        || (scaled.width() >= base.width() && scaled.height() >= base.height()))
        return -1;
    // Averaging straight from the picture would read the whole footprint of every pixel, some
    // hundreds of pixels each when shrinking a large photo to the token. A halved copy's pixel
    // that a footprint's edge cuts spreads its share over all the pixels it averages, which
    // blurs the edge; from the copy that leaves four to eight pixels across each footprint, that
    // costs under a quarter of a pixel at the edge, and the reading stays a few tens of pixels.
    const double shrink
        = std::min(double(base.width()) / scaled.width(), double(base.height()) / scaled.height());
    return std::max(0, std::ilogb(shrink) - 2);
}

int PreparedPicture::rowsRead(int level, double zoom, QPoint origin, QSize size) const
{
    const QSize scaled = scaledSize(base.size(), zoom);
    const Span columns = visibleSpan(origin.x(), size.width(), scaled.width());
    const Span rows = visibleSpan(origin.y(), size.height(), scaled.height());
    if (columns.count == 0 || rows.count == 0)
        return 0;
    const AxisMap down(base.height(), scaled.height(), false);
    const Box last = down.box(rows.start + rows.count - 1, level);
    return std::min(last.first + last.middle + 2, halvedSize(base.size(), level).height());
}

int PreparedPicture::setUpLevels(int wanted)
{
    while (!outOfMemory && int(halves.size()) < wanted) {
        // Only set up: the pixels are written as rows are made, so the memory is taken then.
        QImage half = levelImageOf(halvedSize(base.size(), int(halves.size()) + 1));
        // Out of memory: the levels set up so far still serve, only more slowly.
        if (half.isNull()) {
            outOfMemory = true;
            break;
        }
        halves.push_back({ std::move(half), 0 });
    }
    return std::min<int>(wanted, int(halves.size()));
}

void PreparedPicture::makeRows(int level, int rows)
{
    Half &half = halves[size_t(level - 1)];
    if (half.rows >= rows)
        return;
    const QImage &from = levelImage(level - 1);
    if (level > 1)
        makeRows(level - 1, std::min(2 * rows, from.height()));
    compose::kernels::halveRows(from, half.image, half.rows, rows);
    half.rows = rows;
}

const QImage &PreparedPicture::levelImage(int level) const
{
    return level == 0 ? base : halves[size_t(level - 1)].image;
}

} // namespace compose
