#include "decode/tiffheader.h"

#include "decode/constants.h"

#include <QIODevice>

#include <climits>
#include <cstdint>

#include <tiffio.h>

namespace {

// The largest buffer of stored samples the decoder may hold: the largest picture allowed, at
// four bytes a pixel once decoded.
constexpr std::uint64_t kMaxTiffBufferBytes = std::uint64_t(intake::kMaxPixels) * 4;

// A file of more images than this is no picture for a token.
constexpr int kMaxTiffDirectories = 1024;

// libtiff reads the file through these, from the device.
tmsize_t tiffRead(thandle_t handle, void *data, tmsize_t size)
{
    return tmsize_t(static_cast<QIODevice *>(handle)->read(static_cast<char *>(data), size));
}

tmsize_t tiffWrite(thandle_t, void *, tmsize_t)
{
    return -1;
}

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence)
{
    auto *device = static_cast<QIODevice *>(handle);
    qint64 position = qint64(offset);
    if (whence == SEEK_CUR)
        position += device->pos();
    else if (whence == SEEK_END)
        position += device->size();
    if (position < 0 || !device->seek(position))
        return toff_t(-1);
    return toff_t(position);
}

int tiffClose(thandle_t)
{
    return 0;
}

toff_t tiffSize(thandle_t handle)
{
    return toff_t(static_cast<QIODevice *>(handle)->size());
}

int tiffMap(thandle_t, void **, toff_t *)
{
    return 0;
}

void tiffUnmap(thandle_t, void *, toff_t) { }

} // namespace

namespace intake {

bool tiffBuffersFit(QIODevice *device)
{
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options)
        return false;
    // Quiet, and no single allocation beyond what a strip of the largest picture takes, so
    // that a directory declaring millions of strips is refused rather than held.
    const auto quiet = [](TIFF *, void *, const char *, const char *, va_list) { return 1; };
    TIFFOpenOptionsSetErrorHandlerExtR(options, quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(kMaxTiffBufferBytes));
    device->seek(0);
    // "m": read through the callbacks, never by mapping.
    TIFF *tiff = TIFFClientOpenExt("picture", "rm", device, tiffRead, tiffWrite, tiffSeek,
        tiffClose, tiffSize, tiffMap, tiffUnmap, options);
    TIFFOpenOptionsFree(options);
    if (!tiff)
        return false;
    bool fits = true;
    int directories = 0;
    do {
        std::uint32_t width = 0, length = 0;
        if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width)
            || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &length) || width == 0 || length == 0
            || width > INT_MAX || length > INT_MAX) {
            fits = false;
            break;
        }
        // The library's own sizes of what the decoder reads whole: a tile, or a strip, of
        // stored samples (0 when they overflow), and a row of them.
        const std::uint64_t buffer
            = TIFFIsTiled(tiff) ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff);
        const std::uint64_t row = TIFFScanlineSize64(tiff);
        fits = buffer != 0 && buffer <= kMaxTiffBufferBytes && row <= kMaxTiffBufferBytes;
    } while (fits && ++directories < kMaxTiffDirectories && TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    device->seek(0);
    return fits;
}

} // namespace intake
