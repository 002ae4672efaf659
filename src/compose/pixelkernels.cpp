/*
 * Shrinks pictures by averaging 32-bit pixels in integer arithmetic, four at a time with SSE2
 * where the build has it and one at a time otherwise. A caller first blends source rows into one
 * row of 16-bit averages, then blends that row's columns into finished pixels; halving is a
 * separate path that goes straight from picture to picture. The pixel layout is chosen once per
 * call and becomes a template argument, so the loops carry no branch on it. The functions keep no
 * state between calls, and both builds must agree bit for bit, so a change of rounding in one
 * belongs in the other too.
 */
#include "compose/pixelkernels.h"

#include <algorithm>

#if defined(__SSE2__) && !defined(ROUNDELRY_SCALAR_KERNELS)
#define ROUNDELRY_SSE2_KERNELS
#include <emmintrin.h>
#endif

namespace {

using compose::kernels::Box;
using compose::kernels::FromArgb32;
using compose::kernels::FromPremultiplied;
using compose::kernels::FromRgb32;
using compose::kernels::kRowFractionBits;
using compose::kernels::kWeightBits;
using compose::kernels::pixels;
using compose::kernels::pixelsToWrite;

#ifdef ROUNDELRY_SSE2_KERNELS
// The readers' vector forms, four pixels at a time.
__m128i premultiplied4(FromRgb32, __m128i four)
{
    // The top byte of an RGB32 pixel carries no meaning, so it is forced to 255 before it is
    // averaged as alpha.
    return _mm_or_si128(four, _mm_set1_epi32(int(0xff000000u)));
}

// qPremultiply()'s own rounding, a channel to a 16-bit lane.
__m128i premultiplied4(FromArgb32, __m128i four)
{
    const __m128i zero = _mm_setzero_si128();
    const auto two = [](__m128i lanes) {
        const __m128i alpha = _mm_shufflehi_epi16(
            _mm_shufflelo_epi16(lanes, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
        // The largest product, 255 * 255 = 65025, stays below 65536 even after both additions, so
        // unsigned 16-bit lanes suffice. A channel of 200 under alpha 128 gives 25600, then 25700,
        // then 25828, and the shift leaves 100.
        __m128i product = _mm_mullo_epi16(lanes, alpha);
        product = _mm_add_epi16(product, _mm_srli_epi16(product, 8));
        product = _mm_srli_epi16(_mm_add_epi16(product, _mm_set1_epi16(0x80)), 8);
        // Lanes 3 and 7 hold the two alphas. They are taken from the input, since the
        // multiplication has squared them in the product.
        const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
        return _mm_or_si128(
            _mm_andnot_si128(alphaLanes, product), _mm_and_si128(alphaLanes, lanes));
    };
    return _mm_packus_epi16(two(_mm_unpacklo_epi8(four, zero)), two(_mm_unpackhi_epi8(four, zero)));
}

__m128i premultiplied4(FromPremultiplied, __m128i four)
{
    return four;
}
#endif

// Middle rows summed in 16-bit lanes before they are weighed; the vector step stays below that.
constexpr int kMaxVectorMiddle = 128;

// The reference arithmetic for the vector loop, and the whole job in the portable build. With
// weights 4096, 8192 and 4096, channel values 100, 200 and 50 sum to 2252800, and the shift by 7
// stores 17600, which is 137.5 in 1/128.
template <typename Reader>
void blendRowsScalar(const quint32 *const *rows, const Box &box, int begin, int end, qint16 *out)
{
    for (int x = begin; x < end; ++x) {
        const quint32 first = Reader::premultiplied(rows[0][x]);
        // The last row is read even when its weight is 0, so rows must always hold middle + 2
        // readable pointers.
        const quint32 last = Reader::premultiplied(rows[box.middle + 1][x]);
        // The middle rows share one weight, so they are summed first and multiplied once.
        quint32 middle[4] = {};
        for (int k = 1; k <= box.middle; ++k) {
            const quint32 pixel = Reader::premultiplied(rows[k][x]);
            for (int c = 0; c < 4; ++c)
                middle[c] += (pixel >> (8 * c)) & 0xff;
        }
        for (int c = 0; c < 4; ++c) {
            const quint32 sum = ((first >> (8 * c)) & 0xff) * box.firstWeight + middle[c] * box.step
                + ((last >> (8 * c)) & 0xff) * box.lastWeight;
            // Output is indexed from begin, not from column 0. Weights adding up to 16384 keep the
            // value at 32640 or less, within a qint16.
            out[4 * (x - begin) + c] = qint16(sum >> kRowFractionBits);
        }
    }
}

template <typename Reader>
void blendRowsAs(const quint32 *const *rows, const Box &box, int begin, int end, qint16 *out)
{
    int x = begin;
#ifdef ROUNDELRY_SSE2_KERNELS
    // The multiply-add reads its lanes as signed: 128 rows of 255 sum to 32640, just under the
    // limit of 32767, while 129 would exceed it. Taller footprints go wholly to the scalar loop,
    // which sums in 32 bits.
    if (box.middle <= kMaxVectorMiddle) {
        const __m128i zero = _mm_setzero_si128();
        // Each channel of the first row paired with the middle rows' sum, and of the last row
        // with nothing, so that one multiply-add weighs a pair.
        const __m128i firstAndMiddle = _mm_set1_epi32(int(box.firstWeight | (box.step << 16)));
        // The upper half of each weight pair is 0, matching the zero lane interleaved with the
        // last row.
        const __m128i lastAlone = _mm_set1_epi32(int(box.lastWeight));
        for (; x + 4 <= end; x += 4) {
            // A cache line of each row at a time, a kilobyte ahead: the rows are read side by
            // side, more streams than the processor follows by itself.
            if ((x & 15) == 0 && x + 256 < end) {
                for (int k = 0; k <= box.middle + 1; ++k)
                    _mm_prefetch(reinterpret_cast<const char *>(rows[k] + x + 256), _MM_HINT_T0);
            }
            const auto load = [&](int k) {
                return premultiplied4(
                    Reader(), _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[k] + x)));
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
                // The sums are never negative, so the arithmetic shift truncates exactly as the
                // scalar code's unsigned one does.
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
            // Four channels of two pixels go into each store. The signed saturation of the pack
            // never acts, because no value exceeds 32640.
            _mm_storeu_si128(target, _mm_packs_epi32(p0, p1));
            _mm_storeu_si128(target + 1, _mm_packs_epi32(p2, p3));
        }
    }
#endif
    // Takes the up to three columns left over by the vector loop, or the full range when that loop
    // did not run; out advances by the four channels of each column already written.
    blendRowsScalar<Reader>(rows, box, x, end, out + 4 * (x - begin));
}

// One window pixel from a blended row: its footprint's columns, from index `first` of `row`,
// weighed as the box says, back to 8 bits a channel.
quint32 blendPixel(const qint16 *row, const Box &box)
{
    // At least two columns are always read, the first and the last, even when middle is 0 or an
    // end weight is 0.
    const int taps = box.middle + 2;
    const auto weight = [&box, taps](int k) {
        return k == 0 ? box.firstWeight : k == taps - 1 ? box.lastWeight : box.step;
    };
    const qint16 *column = row + 4 * box.first;
#ifdef ROUNDELRY_SSE2_KERNELS
    __m128i sum = _mm_setzero_si128();
    int k = 0;
    // Interleaving two neighbouring columns puts the same channel of both side by side, so one
    // multiply-add weighs them and leaves four 32-bit sums, one a channel.
    for (; k + 2 <= taps; k += 2) {
        const __m128i pair
            = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(column + 4 * k)),
                _mm_loadl_epi64(reinterpret_cast<const __m128i *>(column + 4 * (k + 1))));
        sum = _mm_add_epi32(
            sum, _mm_madd_epi16(pair, _mm_set1_epi32(int(weight(k) | (weight(k + 1) << 16)))));
    }
    // An odd number of taps leaves the last column over. With middle 1 there are three: columns 0
    // and 1 go as a pair, and column 2 comes here with lastWeight.
    if (k < taps) {
        const __m128i single
            = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(column + 4 * k)),
                _mm_setzero_si128());
        sum = _mm_add_epi32(sum, _mm_madd_epi16(single, _mm_set1_epi32(int(weight(k)))));
    }
    // Removes both scales at once, 7 + 14 bits. A full channel comes back exact: 32640 * 16384
    // shifted right by 21 is 255.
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

// Rows begin to end count in the half, each read from source rows 2y and 2y + 1, so separate bands
// can be made in any order without touching each other's rows. The half may be no larger than the
// source's sides divided by two, rounded up, or the reads would pass the source's end.
template <typename Reader> void halveRowsAs(const QImage &source, QImage &half, int begin, int end)
{
    const int width = source.width();
    const int height = source.height();
    const int halfWidth = half.width();
    for (int y = begin; y < end; ++y) {
        const quint32 *top = pixels(source, 2 * y);
        const quint32 *bottom = pixels(source, std::min(2 * y + 1, height - 1));
        quint32 *out = pixelsToWrite(half, y);
        // One rounding term for each of the two 16-bit fields in a word: 1 on even rows, 2 on odd
        // ones. Four values summing to 2, an average of 0.5, thus give 3 >> 2 = 0 on an even row
        // and 4 >> 2 = 1 on an odd one.
        const quint32 rounding = (y & 1) ? 0x20002 : 0x10001;
        int x = 0;
#ifdef ROUNDELRY_SSE2_KERNELS
        // Four pixels out of eight across two rows at a time, each channel in a 16-bit lane.
        const __m128i zero = _mm_setzero_si128();
        const __m128i round = _mm_set1_epi32(int(rounding));
        // Runs only while eight whole source pixels remain. At width 11 it makes pixels 0 to 3,
        // and the scalar loop makes 4 from columns 8 and 9, and 5 from column 10 taken twice.
        for (; 2 * x + 8 <= width; x += 4) {
            const auto load = [x](const quint32 *line, int offset) {
                return premultiplied4(Reader(),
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
            // Two channels are added in one word, 16 bits apart. A field reaches at most 4 * 255 +
            // 2 = 1022, so nothing carries into its neighbour.
            const quint32 blueRed
                = ((a & 0xff00ff) + (b & 0xff00ff) + (c & 0xff00ff) + (d & 0xff00ff) + rounding)
                >> 2;
            const quint32 greenAlpha
                = (((a >> 8) & 0xff00ff) + ((b >> 8) & 0xff00ff) + ((c >> 8) & 0xff00ff)
                      + ((d >> 8) & 0xff00ff) + rounding)
                >> 2;
            // The shift by 2 drops low bits of the upper field into the top of the lower one; the
            // masks clear them before the channels are joined.
            out[x] = (blueRed & 0xff00ff) | ((greenAlpha & 0xff00ff) << 8);
        }
    }
}

} // namespace

namespace compose::kernels {

// A format other than RGB32 and ARGB32 is read as already premultiplied, so the caller must pass
// no layout beyond those three.
void blendRows(QImage::Format format, const quint32 *const *rows, const Box &box, int begin,
    int end, qint16 *out)
{
    withReader(
        format, [&](auto reader) { blendRowsAs<decltype(reader)>(rows, box, begin, end, out); });
}

// Each box.first counts from the start of row, which is the begin column given to blendRows, not
// from the picture's left edge.
void blendAlongRow(const qint16 *row, const Box *boxes, int count, quint32 *out)
{
    for (int i = 0; i < count; ++i)
        out[i] = blendPixel(row, boxes[i]);
}

// The reader follows the source's format alone; the half receives premultiplied pixels whatever
// its own format says.
void halveRows(const QImage &source, QImage &half, int begin, int end)
{
    withReader(source.format(),
        [&](auto reader) { halveRowsAs<decltype(reader)>(source, half, begin, end); });
}

const char *path()
{
#ifdef ROUNDELRY_SSE2_KERNELS
    return "SSE2";
#else
    return "portable";
#endif
}

} // namespace compose::kernels
