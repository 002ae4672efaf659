#include "decode/jpegheader.h"

#include "decode/headerbytes.h"

namespace {

// Markers that stand alone, without a length: the restart markers and TEM.
bool standsAlone(quint8 marker)
{
    return marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7);
}

// Start-of-frame markers of every coding process; C4 (Huffman tables), C8 (reserved) and CC
// (arithmetic conditioning) share the range but are no frame.
bool startsFrame(quint8 marker)
{
    return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

} // namespace

namespace intake {

QSize jpegFrameSize(const QByteArray &head)
{
    detail::ByteReader reader(head);
    if (reader.u16() != 0xffd8)
        return QSize();
    while (reader.ok() && !reader.atEnd()) {
        if (reader.u8() != 0xff)
            return QSize();
        // Any number of fill bytes may stand before a marker.
        quint8 marker = reader.u8();
        while (marker == 0xff && reader.ok())
            marker = reader.u8();
        if (!reader.ok())
            return QSize();
        if (standsAlone(marker))
            continue;
        // A second start of image, the end, or the image data itself before any frame.
        if (marker == 0xd8 || marker == 0xd9 || marker == 0xda || marker == 0x00)
            return QSize();
        const qint64 segment = reader.position();
        const quint16 length = reader.u16();
        if (length < 2)
            return QSize();
        if (startsFrame(marker)) {
            reader.u8(); // sample precision
            const int height = reader.u16();
            const int width = reader.u16();
            if (!reader.ok() || length < 7 || width == 0 || height == 0)
                return QSize();
            return QSize(width, height);
        }
        reader.seek(segment + length);
    }
    return QSize();
}

} // namespace intake
