#include "decode/icoheader.h"

#include "decode/headerbytes.h"

#include <climits>

using intake::detail::ByteReader;
using intake::detail::kPngSignature;
using intake::detail::readAt;

namespace intake {

QSize icoImageSize(QIODevice *device)
{
    const QByteArray directory = readAt(device, 0, 6 + 16);
    ByteReader reader(directory, 0, true);
    const int reserved = reader.u16();
    const int type = reader.u16();
    const int count = reader.u16();
    const int width = reader.u8();
    const int height = reader.u8();
    reader.skip(6);
    reader.u32(); // bytes of the image
    const quint32 offset = reader.u32();
    if (!reader.ok() || reserved != 0 || (type != 1 && type != 2) || count == 0)
        return QSize();

    // The decoder looks for the PNG signature where the image starts, and then decodes the
    // PNG, whatever the directory said; anything else it reads as a bitmap of at most
    // 256 x 256, the size the directory gives (0 meaning 256).
    const QByteArray start = readAt(device, offset, 24);
    if (start.startsWith(QByteArray(kPngSignature, 8))) {
        ByteReader png(start, 16);
        const quint32 pngWidth = png.u32();
        const quint32 pngHeight = png.u32();
        if (!png.ok() || pngWidth > INT_MAX || pngHeight > INT_MAX)
            return QSize();
        return QSize(int(pngWidth), int(pngHeight));
    }
    return QSize(width == 0 ? 256 : width, height == 0 ? 256 : height);
}

} // namespace intake
