#include "decode/icnsheader.h"

#include "decode/headerbytes.h"

#include <algorithm>
#include <climits>

using intake::detail::ByteReader;
using intake::detail::kPngSignature;
using intake::detail::pixels;
using intake::detail::readAt;

namespace {

constexpr char kJpeg2000Signature[] = "\x00\x00\x00\x0cjP  \r\n\x87\n";

// An icon file holds a few dozen icons; more entries than this are no icon set.
constexpr int kMaxIcnsEntries = 1024;

// The largest icon the decoder makes from raw or run-length coded data: the sizes of the icon
// types reach 1024 x 1024, and an icon of a type it does not know is sized from the length of
// its data, at no less than one bit a pixel.
qint64 rawIconPixels(qint64 dataBytes)
{
    return std::max<qint64>(1024 * 1024, dataBytes * 8);
}

// The size in the image header of a JPEG 2000 file, from the start of the file: the header
// box comes before the code stream, and holds the image header as its first child.
QSize jpeg2000Size(const QByteArray &start)
{
    ByteReader reader(start);
    while (!reader.atEnd()) {
        const qint64 boxStart = reader.position();
        const quint32 length = reader.u32();
        const QByteArray type = reader.bytes(4);
        if (type == "jp2h") {
            reader.skip(4);
            const QByteArray child = reader.bytes(4);
            const quint32 height = reader.u32();
            const quint32 width = reader.u32();
            if (!reader.ok() || child != "ihdr" || width > INT_MAX || height > INT_MAX)
                return QSize();
            return QSize(int(width), int(height));
        }
        // A box running to the end, or of a 64-bit length, is the code stream, past the header.
        if (!reader.ok() || length < 8)
            return QSize();
        reader.seek(boxStart + length);
    }
    return QSize();
}

} // namespace

namespace intake {

qint64 icnsLargestIconPixels(QIODevice *device)
{
    const qint64 fileSize = device->size();
    const QByteArray header = readAt(device, 0, 8);
    ByteReader file(header);
    const QByteArray magic = file.bytes(4);
    const qint64 end = std::min<qint64>(file.u32(), fileSize);
    if (!file.ok() || magic != "icns")
        return -1;

    // The decoder reads the icons in the order they come, and each holds its own kind of data:
    // every one of them is judged, whichever it takes first.
    qint64 largest = 0;
    qint64 offset = 8;
    for (int i = 0; offset + 8 <= end; ++i) {
        const QByteArray entryHeader = readAt(device, offset, 8);
        ByteReader entry(entryHeader);
        entry.skip(4); // the icon's type
        const qint64 length = entry.u32();
        if (!entry.ok() || i == kMaxIcnsEntries || length < 8 || length > end - offset)
            return -1;
        const QByteArray start = readAt(device, offset + 8, std::min<qint64>(length - 8, 4096));
        qint64 iconPixels = 0;
        if (start.startsWith(QByteArray(kPngSignature, 8))) {
            // A PNG decodes at the size of its own header, whatever the icon's type says.
            ByteReader png(start, 16);
            const quint32 width = png.u32();
            const quint32 height = png.u32();
            if (!png.ok())
                return -1;
            iconPixels = qint64(width) * qint64(height);
        } else if (start.startsWith(QByteArray(kJpeg2000Signature, 12))) {
            const QSize size = jpeg2000Size(start);
            if (!size.isValid())
                return -1;
            iconPixels = pixels(size);
        } else {
            iconPixels = rawIconPixels(length - 8);
        }
        largest = std::max(largest, iconPixels);
        offset += length;
    }
    return largest;
}

} // namespace intake
