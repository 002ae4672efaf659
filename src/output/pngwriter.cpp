#include "output/pngwriter.h"

#include <QImage>

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace output {

namespace {

    // On tokens, level 6 gives files within 2 % of zlib's default level in well under half its
    // time; level 1 takes about half as long again for files an eighth larger, which pays at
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

    // The usual measure of how well a filtered row will compress: bytes read as signed, the
    // sum of their magnitudes.
    uint64_t magnitude(const uint8_t *filtered, size_t length)
    {
        uint64_t sum = 0;
        for (size_t i = 0; i < length; ++i)
            sum += uint64_t(std::abs(int(int8_t(filtered[i]))));
        return sum;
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
        int best = 0;
        uint64_t bestMagnitude = UINT64_MAX;
        for (int filter = 0; filter < kFilterCount; ++filter) {
            uint8_t *out = trial.data() + size_t(filter) * filteredLength;
            filterRow(Filter(filter), row, prior, rowLength, size_t(pixelBytes), out);
            const uint64_t sum = magnitude(out + 1, rowLength);
            if (sum < bestMagnitude) {
                bestMagnitude = sum;
                best = filter;
            }
        }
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
