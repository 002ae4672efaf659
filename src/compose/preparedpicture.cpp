#include "compose/preparedpicture.h"

#include "compose/composer.h"

#include <QColor>
#include <QDeadlineTimer>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#ifdef __linux__
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

// Pixel readers that turn each layout a prepared picture can have into premultiplied ARGB,
// the form in which pixels are averaged so that transparent ones carry no colour; the vector
// loops read four pixels at a time.
struct FromRgb32
{
    static quint32 premultiplied(quint32 pixel) { return pixel | 0xff000000u; }
#ifdef __SSE2__
    static __m128i premultiplied4(__m128i four)
    {
        return _mm_or_si128(four, _mm_set1_epi32(int(0xff000000u)));
    }
#endif
};
struct FromArgb32
{
    static quint32 premultiplied(quint32 pixel) { return qPremultiply(pixel); }
#ifdef __SSE2__
    // qPremultiply()'s own rounding, a channel to a 16-bit lane.
    static __m128i premultiplied4(__m128i four)
    {
        const __m128i zero = _mm_setzero_si128();
        const auto two = [](__m128i lanes) {
            const __m128i alpha = _mm_shufflehi_epi16(
                _mm_shufflelo_epi16(lanes, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
            __m128i product = _mm_mullo_epi16(lanes, alpha);
            product = _mm_add_epi16(product, _mm_srli_epi16(product, 8));
            product = _mm_srli_epi16(_mm_add_epi16(product, _mm_set1_epi16(0x80)), 8);
            const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
            return _mm_or_si128(
                _mm_andnot_si128(alphaLanes, product), _mm_and_si128(alphaLanes, lanes));
        };
        return _mm_packus_epi16(
            two(_mm_unpacklo_epi8(four, zero)), two(_mm_unpackhi_epi8(four, zero)));
    }
#endif
};
struct FromPremultiplied
{
    static quint32 premultiplied(quint32 pixel) { return pixel; }
#ifdef __SSE2__
    static __m128i premultiplied4(__m128i four)
    {
        return four;
    }
#endif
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

// Only for images of this file's own making: on an image shared with another, scanLine()
// would copy the whole of it first.
quint32 *pixelsToWrite(QImage &image, int row)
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

// Averaging runs in two steps per window row: down the columns, the footprint's rows of the
// source are blended into one row of averages in 1/128 (16 bits a channel), over just the
// source columns the window reaches; along that row, each window pixel's footprint is then
// blended into the pixel. Weights are in 1/16384 and add up to 16384 along each axis, so no
// sum leaves 31 bits: a blended row holds at most 255 * 128, a pixel at most that times 16384.
constexpr int kRowFractionBits = 7;
constexpr int kWeightBits = 14;

// Middle rows summed in 16-bit lanes before they are weighed; the vector step stays below that.
constexpr int kMaxVectorMiddle = 128;

template <typename Reader>
void blendRowsScalar(const quint32 *const *rows, const Box &box, int begin, int end, qint16 *out)
{
    for (int x = begin; x < end; ++x) {
        const quint32 first = Reader::premultiplied(rows[0][x]);
        const quint32 last = Reader::premultiplied(rows[box.middle + 1][x]);
        quint32 middle[4] = {};
        for (int k = 1; k <= box.middle; ++k) {
            const quint32 pixel = Reader::premultiplied(rows[k][x]);
            for (int c = 0; c < 4; ++c)
                middle[c] += (pixel >> (8 * c)) & 0xff;
        }
        for (int c = 0; c < 4; ++c) {
            const quint32 sum = ((first >> (8 * c)) & 0xff) * box.firstWeight + middle[c] * box.step
                + ((last >> (8 * c)) & 0xff) * box.lastWeight;
            out[4 * (x - begin) + c] = qint16(sum >> kRowFractionBits);
        }
    }
}

// Blends rows[0] (weighing box.firstWeight), rows[1 .. box.middle] (box.step each) and
// rows[box.middle + 1] (box.lastWeight) over source columns begin to end, four channels of
// 1/128 a column into out.
template <typename Reader>
void blendRows(const quint32 *const *rows, const Box &box, int begin, int end, qint16 *out)
{
    int x = begin;
#ifdef __SSE2__
    if (box.middle <= kMaxVectorMiddle) {
        const __m128i zero = _mm_setzero_si128();
        // Each channel of the first row paired with the middle rows' sum, and of the last row
        // with nothing, so that one multiply-add weighs a pair.
        const __m128i firstAndMiddle = _mm_set1_epi32(int(box.firstWeight | (box.step << 16)));
        const __m128i lastAlone = _mm_set1_epi32(int(box.lastWeight));
        for (; x + 4 <= end; x += 4) {
            // A cache line of each row at a time, a kilobyte ahead: the rows are read side by
            // side, more streams than the processor follows by itself.
            if ((x & 15) == 0 && x + 256 < end) {
                for (int k = 0; k <= box.middle + 1; ++k)
                    _mm_prefetch(reinterpret_cast<const char *>(rows[k] + x + 256), _MM_HINT_T0);
            }
            const auto load = [&](int k) {
                return Reader::premultiplied4(
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[k] + x)));
            };
            const __m128i first = load(0);
            const __m128i last = load(box.middle + 1);
            __m128i middleLow = zero, middleHigh = zero;
            for (int k = 1; k <= box.middle; ++k) {
                const __m128i four = load(k);
                middleLow = _mm_add_epi16(middleLow, _mm_unpacklo_epi8(four, zero));
                middleHigh = _mm_add_epi16(middleHigh, _mm_unpackhi_epi8(four, zero));
            }
            const __m128i firstLow = _mm_unpacklo_epi8(first, zero);
            const __m128i firstHigh = _mm_unpackhi_epi8(first, zero);
            const __m128i lastLow = _mm_unpacklo_epi8(last, zero);
            const __m128i lastHigh = _mm_unpackhi_epi8(last, zero);
            const auto pixel = [&](__m128i firstMiddle, __m128i lastNothing) {
                const __m128i sum = _mm_add_epi32(_mm_madd_epi16(firstMiddle, firstAndMiddle),
                    _mm_madd_epi16(lastNothing, lastAlone));
                return _mm_srai_epi32(sum, kRowFractionBits);
            };
            const __m128i p0
                = pixel(_mm_unpacklo_epi16(firstLow, middleLow), _mm_unpacklo_epi16(lastLow, zero));
            const __m128i p1
                = pixel(_mm_unpackhi_epi16(firstLow, middleLow), _mm_unpackhi_epi16(lastLow, zero));
            const __m128i p2 = pixel(
                _mm_unpacklo_epi16(firstHigh, middleHigh), _mm_unpacklo_epi16(lastHigh, zero));
            const __m128i p3 = pixel(
                _mm_unpackhi_epi16(firstHigh, middleHigh), _mm_unpackhi_epi16(lastHigh, zero));
            auto *target = reinterpret_cast<__m128i *>(out + 4 * (x - begin));
            _mm_storeu_si128(target, _mm_packs_epi32(p0, p1));
            _mm_storeu_si128(target + 1, _mm_packs_epi32(p2, p3));
        }
    }
#endif
    blendRowsScalar<Reader>(rows, box, x, end, out + 4 * (x - begin));
}

// One window pixel from a blended row: its footprint's columns, from index `first` of `row`,
// weighed as the box says, back to 8 bits a channel.
quint32 blendAlongRow(const qint16 *row, const Box &box)
{
    const int taps = box.middle + 2;
    const auto weight = [&box, taps](int k) {
        return k == 0 ? box.firstWeight : k == taps - 1 ? box.lastWeight : box.step;
    };
    const qint16 *column = row + 4 * box.first;
#ifdef __SSE2__
    __m128i sum = _mm_setzero_si128();
    int k = 0;
    for (; k + 2 <= taps; k += 2) {
        const __m128i pair
            = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(column + 4 * k)),
                _mm_loadl_epi64(reinterpret_cast<const __m128i *>(column + 4 * (k + 1))));
        sum = _mm_add_epi32(
            sum, _mm_madd_epi16(pair, _mm_set1_epi32(int(weight(k) | (weight(k + 1) << 16)))));
    }
    if (k < taps) {
        const __m128i single
            = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(column + 4 * k)),
                _mm_setzero_si128());
        sum = _mm_add_epi32(sum, _mm_madd_epi16(single, _mm_set1_epi32(int(weight(k)))));
    }
    sum = _mm_srai_epi32(sum, kRowFractionBits + kWeightBits);
    sum = _mm_packs_epi32(sum, sum);
    return quint32(_mm_cvtsi128_si32(_mm_packus_epi16(sum, sum)));
#else
    quint32 pixel = 0;
    for (int c = 0; c < 4; ++c) {
        qint32 sum = 0;
        for (int k = 0; k < taps; ++k)
            sum += column[4 * k + c] * qint32(weight(k));
        pixel |= quint32(sum >> (kRowFractionBits + kWeightBits)) << (8 * c);
    }
    return pixel;
#endif
}

// Averages the window from `source`, the picture halved `level` times.
template <typename Reader>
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
        blendRows<Reader>(footprint.data(), box, begin, inside, blended.data());
        for (int x = inside; x < end; ++x)
            std::copy_n(
                &blended[size_t(inside - 1 - begin) * 4], 4, &blended[size_t(x - begin) * 4]);

        quint32 *out = pixelsToWrite(window, rows.first + y) + columns.first;
        for (int i = 0; i < columns.count; ++i)
            out[i] = blendAlongRow(blended.data(), columnBoxes[size_t(i)]);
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

// Rows begin to end of the 2 x 2 box average of `source`, premultiplied, into `half`; an odd last
// row or column is averaged with itself. Halves round up on odd rows and down on even ones, so
// that no level drifts lighter or darker than the picture.
template <typename Reader> void halveRows(const QImage &source, QImage &half, int begin, int end)
{
    const int width = source.width();
    const int height = source.height();
    const int halfWidth = half.width();
    for (int y = begin; y < end; ++y) {
        const quint32 *top = pixels(source, 2 * y);
        const quint32 *bottom = pixels(source, std::min(2 * y + 1, height - 1));
        quint32 *out = pixelsToWrite(half, y);
        const quint32 rounding = (y & 1) ? 0x20002 : 0x10001;
        int x = 0;
#ifdef __SSE2__
        // Four pixels out of eight across two rows at a time, each channel in a 16-bit lane.
        const __m128i zero = _mm_setzero_si128();
        const __m128i round = _mm_set1_epi32(int(rounding));
        for (; 2 * x + 8 <= width; x += 4) {
            const auto load = [x](const quint32 *line, int offset) {
                return Reader::premultiplied4(
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + 2 * x + offset)));
            };
            const __m128i top0 = load(top, 0), top1 = load(top, 4);
            const __m128i bottom0 = load(bottom, 0), bottom1 = load(bottom, 4);
            // Columns summed down: pixels 0 and 1, 2 and 3, 4 and 5, 6 and 7.
            const __m128i down01
                = _mm_add_epi16(_mm_unpacklo_epi8(top0, zero), _mm_unpacklo_epi8(bottom0, zero));
            const __m128i down23
                = _mm_add_epi16(_mm_unpackhi_epi8(top0, zero), _mm_unpackhi_epi8(bottom0, zero));
            const __m128i down45
                = _mm_add_epi16(_mm_unpacklo_epi8(top1, zero), _mm_unpacklo_epi8(bottom1, zero));
            const __m128i down67
                = _mm_add_epi16(_mm_unpackhi_epi8(top1, zero), _mm_unpackhi_epi8(bottom1, zero));
            // Then neighbours across: even pixels to odd ones.
            const __m128i low = _mm_add_epi16(
                _mm_unpacklo_epi64(down01, down23), _mm_unpackhi_epi64(down01, down23));
            const __m128i high = _mm_add_epi16(
                _mm_unpacklo_epi64(down45, down67), _mm_unpackhi_epi64(down45, down67));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x),
                _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(low, round), 2),
                    _mm_srli_epi16(_mm_add_epi16(high, round), 2)));
        }
#endif
        for (; x < halfWidth; ++x) {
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
#ifdef __SSE2__
            if (next)
                _mm_prefetch(
                    reinterpret_cast<const char *>(next + sourceColumns[size_t(i)]), _MM_HINT_T0);
#endif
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
    withReader(source.format(), [&](auto reader) {
        boxWindow<decltype(reader)>(source, available, base.size(), scaled, columns, rows, window);
    });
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
    withReader(from.format(),
        [&](auto reader) { halveRows<decltype(reader)>(from, half.image, half.rows, rows); });
    half.rows = rows;
}

const QImage &PreparedPicture::levelImage(int level) const
{
    return level == 0 ? base : halves[size_t(level - 1)].image;
}

} // namespace compose
