#include "output/pngwriter.h"

#include <QImage>

#include <libdeflate.h>

#if defined(__SSE2__) && !defined(ROUNDELRY_SCALAR_KERNELS)
#define ROUNDELRY_SSE2_FILTERS
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace output {

namespace {

    // On tokens, level 6 gives files within 2 % of zlib's default level in well under half its
    // time; level 1 takes under a third of level 6's for files a tenth larger, which pays at
    // the large sized exports.
    constexpr int kThoroughLevel = 6;
    constexpr int kFastLevel = 1;

    enum Filter : uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };
    constexpr int kFilterCount = 5;

    struct CompressorFree
    {
        void operator()(libdeflate_compressor *compressor) const
        {
            libdeflate_free_compressor(compressor);
        }
    };

    void putUint32(QByteArray &out, uint32_t value)
    {
        const char bytes[4]
            = { char(value >> 24), char(value >> 16), char(value >> 8), char(value) };
        out.append(bytes, 4);
    }

    // Length, type, data and the CRC of type and data.
    void putChunk(QByteArray &out, const char type[4], const uint8_t *data, size_t size)
    {
        putUint32(out, uint32_t(size));
        const int start = out.size();
        out.append(type, 4);
        out.append(reinterpret_cast<const char *>(data), int(size));
        putUint32(out, libdeflate_crc32(0, out.constData() + start, size_t(out.size() - start)));
    }

    uint8_t paeth(int left, int up, int upLeft)
    {
        const int estimate = left + up - upLeft;
        const int toLeft = std::abs(estimate - left);
        const int toUp = std::abs(estimate - up);
        const int toUpLeft = std::abs(estimate - upLeft);
        if (toLeft <= toUp && toLeft <= toUpLeft)
            return uint8_t(left);
        return uint8_t(toUp <= toUpLeft ? up : upLeft);
    }

#ifndef ROUNDELRY_SSE2_FILTERS
    // Filters row (its bytes, with prior the row above or zeros) into out, which holds the
    // filter byte and then the filtered bytes. One loop per filter, each without a branch, so
    // that the compiler can vectorise the simple ones.
    void filterRow(Filter filter, const uint8_t *row, const uint8_t *prior, size_t length,
        size_t pixelBytes, uint8_t *out)
    {
        out[0] = filter;
        uint8_t *to = out + 1;
        const size_t first = std::min(pixelBytes, length);
        switch (filter) {
        case None:
            std::copy_n(row, length, to);
            break;
        case Sub:
            std::copy_n(row, first, to);
            for (size_t i = first; i < length; ++i)
                to[i] = uint8_t(row[i] - row[i - pixelBytes]);
            break;
        case Up:
            for (size_t i = 0; i < length; ++i)
                to[i] = uint8_t(row[i] - prior[i]);
            break;
        case Average:
            for (size_t i = 0; i < first; ++i)
                to[i] = uint8_t(row[i] - (prior[i] >> 1));
            for (size_t i = first; i < length; ++i)
                to[i] = uint8_t(row[i] - ((row[i - pixelBytes] + prior[i]) >> 1));
            break;
        case Paeth:
            // With no left neighbours, Paeth predicts from the byte above alone.
            for (size_t i = 0; i < first; ++i)
                to[i] = uint8_t(row[i] - prior[i]);
            for (size_t i = first; i < length; ++i)
                to[i]
                    = uint8_t(row[i] - paeth(row[i - pixelBytes], prior[i], prior[i - pixelBytes]));
            break;
        }
    }

#endif

    // The usual measure of how well a filtered row will compress: bytes read as signed, the
    // sum of their magnitudes.
    uint64_t magnitude(const uint8_t *filtered, size_t length)
    {
        uint64_t sum = 0;
        for (size_t i = 0; i < length; ++i)
            sum += uint64_t(std::abs(int(int8_t(filtered[i]))));
        return sum;
    }

#ifdef ROUNDELRY_SSE2_FILTERS
    // |x| for 16-bit lanes that hold -510 to 510.
    inline __m128i absolute16(__m128i x)
    {
        return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
    }

    // The Paeth predictor of eight pixels' bytes held as 16-bit lanes: the neighbour nearest
    // to left + up - upLeft, left before up before upLeft when they are as near.
    inline __m128i paeth16(__m128i left, __m128i up, __m128i upLeft)
    {
        const __m128i upStep = _mm_sub_epi16(up, upLeft);
        const __m128i leftStep = _mm_sub_epi16(left, upLeft);
        const __m128i toLeft = absolute16(upStep);
        const __m128i toUp = absolute16(leftStep);
        const __m128i toUpLeft = absolute16(_mm_add_epi16(upStep, leftStep));
        const __m128i nearest = _mm_min_epi16(toUpLeft, _mm_min_epi16(toLeft, toUp));
        const __m128i takeLeft = _mm_cmpeq_epi16(toLeft, nearest);
        const __m128i takeUp = _mm_andnot_si128(takeLeft, _mm_cmpeq_epi16(toUp, nearest));
        const __m128i takeUpLeft
            = _mm_andnot_si128(_mm_or_si128(takeLeft, takeUp), _mm_cmpeq_epi16(upLeft, upLeft));
        return _mm_or_si128(_mm_or_si128(_mm_and_si128(takeLeft, left), _mm_and_si128(takeUp, up)),
            _mm_and_si128(takeUpLeft, upLeft));
    }

    // The signed magnitudes of 16 filtered bytes, added into two 64-bit sums: as an unsigned
    // byte, |int8(x)| is the smaller of x and -x.
    inline __m128i addMagnitude(__m128i sum, __m128i filtered)
    {
        const __m128i negated = _mm_sub_epi8(_mm_setzero_si128(), filtered);
        return _mm_add_epi64(
            sum, _mm_sad_epu8(_mm_min_epu8(filtered, negated), _mm_setzero_si128()));
    }
#endif

    // Every filter of the row at once, each into its slot of trial (filteredLength bytes: the
    // filter byte, then the row), and the magnitude of each. Each filter reads only the
    // unfiltered rows, so 16 bytes of all five are made together; the bytes the vectors do not
    // cover, at either end, go through filterRow's own formulas.
    void filterAll(const uint8_t *row, const uint8_t *prior, size_t length, size_t pixelBytes,
        uint8_t *trial, uint64_t sums[kFilterCount])
    {
        const size_t filteredLength = length + 1;
#ifdef ROUNDELRY_SSE2_FILTERS
        const size_t first = std::min(pixelBytes, length);
        uint8_t *to[kFilterCount];
        for (int filter = 0; filter < kFilterCount; ++filter) {
            uint8_t *out = trial + size_t(filter) * filteredLength;
            out[0] = uint8_t(filter);
            to[filter] = out + 1;
        }
        for (size_t i = 0; i < first; ++i) {
            to[None][i] = row[i];
            to[Sub][i] = row[i];
            to[Up][i] = uint8_t(row[i] - prior[i]);
            to[Average][i] = uint8_t(row[i] - (prior[i] >> 1));
            to[Paeth][i] = uint8_t(row[i] - prior[i]);
        }
        const __m128i zero = _mm_setzero_si128();
        const __m128i one = _mm_set1_epi8(1);
        __m128i vectorSums[kFilterCount] = { zero, zero, zero, zero, zero };
        size_t i = first;
        for (; i + 16 <= length; i += 16) {
            const auto load = [](const uint8_t *at) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
            };
            const __m128i x = load(row + i);
            const __m128i left = load(row + i - pixelBytes);
            const __m128i up = load(prior + i);
            const __m128i upLeft = load(prior + i - pixelBytes);
            // The rounded-up mean less the bit it rounded by: (left + up) >> 1.
            const __m128i mean
                = _mm_sub_epi8(_mm_avg_epu8(left, up), _mm_and_si128(_mm_xor_si128(left, up), one));
            const __m128i predicted = _mm_packus_epi16(
                paeth16(_mm_unpacklo_epi8(left, zero), _mm_unpacklo_epi8(up, zero),
                    _mm_unpacklo_epi8(upLeft, zero)),
                paeth16(_mm_unpackhi_epi8(left, zero), _mm_unpackhi_epi8(up, zero),
                    _mm_unpackhi_epi8(upLeft, zero)));
            const __m128i filtered[kFilterCount] = { x, _mm_sub_epi8(x, left), _mm_sub_epi8(x, up),
                _mm_sub_epi8(x, mean), _mm_sub_epi8(x, predicted) };
            for (int filter = 0; filter < kFilterCount; ++filter) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(to[filter] + i), filtered[filter]);
                vectorSums[filter] = addMagnitude(vectorSums[filter], filtered[filter]);
            }
        }
        for (; i < length; ++i) {
            to[None][i] = row[i];
            to[Sub][i] = uint8_t(row[i] - row[i - pixelBytes]);
            to[Up][i] = uint8_t(row[i] - prior[i]);
            to[Average][i] = uint8_t(row[i] - ((row[i - pixelBytes] + prior[i]) >> 1));
            to[Paeth][i]
                = uint8_t(row[i] - paeth(row[i - pixelBytes], prior[i], prior[i - pixelBytes]));
        }
        // The vectors' sums, and the ends' bytes measured one by one.
        const size_t vectorEnd = first + (length - first) / 16 * 16;
        for (int filter = 0; filter < kFilterCount; ++filter) {
            alignas(16) uint64_t halves[2];
            _mm_store_si128(reinterpret_cast<__m128i *>(halves), vectorSums[filter]);
            sums[filter] = halves[0] + halves[1] + magnitude(to[filter], first)
                + magnitude(to[filter] + vectorEnd, length - vectorEnd);
        }
#else
        for (int filter = 0; filter < kFilterCount; ++filter) {
            uint8_t *out = trial + size_t(filter) * filteredLength;
            filterRow(Filter(filter), row, prior, length, pixelBytes, out);
            sums[filter] = magnitude(out + 1, length);
        }
#endif
    }

} // namespace

QByteArray encodePng(const QImage &image, PngEffort effort)
{
    if (image.isNull())
        return QByteArray();
    const bool alpha = image.hasAlphaChannel();
    const QImage source
        = image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (source.isNull())
        return QByteArray();
    const int width = source.width();
    const int height = source.height();
    const int pixelBytes = alpha ? 4 : 3;
    const size_t rowLength = size_t(width) * size_t(pixelBytes);
    const size_t filteredLength = rowLength + 1;

    std::vector<uint8_t> filtered;
    std::vector<uint8_t> trial;
    try {
        filtered.resize(filteredLength * size_t(height));
        trial.resize(filteredLength * kFilterCount);
    } catch (const std::bad_alloc &) {
        return QByteArray();
    }
    const std::vector<uint8_t> zeros(rowLength, 0);
    for (int y = 0; y < height; ++y) {
        const uint8_t *row = source.constScanLine(y);
        const uint8_t *prior = y > 0 ? source.constScanLine(y - 1) : zeros.data();
        uint64_t sums[kFilterCount];
        filterAll(row, prior, rowLength, size_t(pixelBytes), trial.data(), sums);
        // The first of the smallest, so that a tie goes to the simpler filter.
        const int best = int(std::min_element(sums, sums + kFilterCount) - sums);
        std::copy_n(trial.data() + size_t(best) * filteredLength, filteredLength,
            filtered.data() + size_t(y) * filteredLength);
    }

    const std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
        libdeflate_alloc_compressor(effort == PngEffort::Fast ? kFastLevel : kThoroughLevel));
    if (!compressor)
        return QByteArray();
    std::vector<uint8_t> deflated;
    try {
        deflated.resize(libdeflate_zlib_compress_bound(compressor.get(), filtered.size()));
    } catch (const std::bad_alloc &) {
        return QByteArray();
    }
    const size_t deflatedSize = libdeflate_zlib_compress(
        compressor.get(), filtered.data(), filtered.size(), deflated.data(), deflated.size());
    if (deflatedSize == 0)
        return QByteArray();

    QByteArray out;
    out.reserve(int(deflatedSize) + 128);
    static const char signature[8] = { char(0x89), 'P', 'N', 'G', '\r', '\n', char(0x1a), '\n' };
    out.append(signature, 8);

    // Width, height, 8 bits a sample, RGBA (6) or RGB (2), deflate, adaptive filtering, no
    // interlacing.
    uint8_t header[13] = {};
    for (int i = 0; i < 4; ++i) {
        header[i] = uint8_t(uint32_t(width) >> (24 - 8 * i));
        header[4 + i] = uint8_t(uint32_t(height) >> (24 - 8 * i));
    }
    header[8] = 8;
    header[9] = alpha ? 6 : 2;
    putChunk(out, "IHDR", header, sizeof header);

    // The resolution the image states, as the toolkit's own writer keeps it: a token says 96
    // dpi, so that an application that sizes by it shows one token pixel per screen pixel.
    if (image.dotsPerMeterX() > 0 || image.dotsPerMeterY() > 0) {
        uint8_t physical[9] = {};
        const uint32_t x = uint32_t(std::max(0, image.dotsPerMeterX()));
        const uint32_t y = uint32_t(std::max(0, image.dotsPerMeterY()));
        for (int i = 0; i < 4; ++i) {
            physical[i] = uint8_t(x >> (24 - 8 * i));
            physical[4 + i] = uint8_t(y >> (24 - 8 * i));
        }
        physical[8] = 1; // metres
        putChunk(out, "pHYs", physical, sizeof physical);
    }
    putChunk(out, "IDAT", deflated.data(), deflatedSize);
    putChunk(out, "IEND", nullptr, 0);
    return out;
}

} // namespace output
