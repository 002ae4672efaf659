#include "decode/fixedheaders.h"

#include "decode/headerbytes.h"

using intake::detail::ByteReader;
using intake::detail::readAt;

namespace intake {

QSize gifScreenSize(QIODevice *device)
{
    const QByteArray header = readAt(device, 0, 10);
    if (header.size() < 10 || !header.startsWith("GIF8"))
        return QSize();
    ByteReader reader(header, 6, true);
    const int width = reader.u16();
    const int height = reader.u16();
    return reader.ok() ? QSize(width, height) : QSize();
}

QSize tgaImageSize(QIODevice *device)
{
    const QByteArray header = readAt(device, 0, 18);
    ByteReader reader(header, 0, true);
    reader.u8(); // length of the identification field
    const int colourMapType = reader.u8();
    const int imageType = reader.u8();
    reader.skip(9); // the colour map and the origin
    const int width = reader.u16();
    const int height = reader.u16();
    const bool known = imageType == 1 || imageType == 2 || imageType == 3 || imageType == 9
        || imageType == 10 || imageType == 11;
    if (!reader.ok() || colourMapType > 1 || !known)
        return QSize();
    return QSize(width, height);
}

QSize pcxImageSize(QIODevice *device)
{
    const QByteArray header = readAt(device, 0, 12);
    ByteReader reader(header, 0, true);
    const int manufacturer = reader.u8();
    const int version = reader.u8();
    const int encoding = reader.u8();
    const int bits = reader.u8();
    const int xMin = reader.u16();
    const int yMin = reader.u16();
    const int xMax = reader.u16();
    const int yMax = reader.u16();
    // The decoder takes any file that starts with a line feed for PCX: the fields that follow
    // tell a text from a picture. The window's corners are both inside it.
    const bool known = (version == 0 || (version >= 2 && version <= 5)) && encoding <= 1
        && (bits == 1 || bits == 2 || bits == 4 || bits == 8);
    if (!reader.ok() || manufacturer != 10 || !known || xMax < xMin || yMax < yMin)
        return QSize();
    return QSize(xMax - xMin + 1, yMax - yMin + 1);
}

QSize sgiImageSize(QIODevice *device)
{
    const QByteArray header = readAt(device, 0, 12);
    ByteReader reader(header);
    const int magic = reader.u16();
    const int storage = reader.u8();
    const int bytesPerChannel = reader.u8();
    const int dimensions = reader.u16();
    const int width = reader.u16();
    const int height = reader.u16();
    const int channels = reader.u16();
    if (!reader.ok() || magic != 474 || storage > 1 || bytesPerChannel < 1 || bytesPerChannel > 2
        || dimensions < 1 || dimensions > 3)
        return QSize();
    // The decoder reads every channel the header counts, a table of rows for each, though a
    // picture has at most four (grey, grey and alpha, RGB, RGBA): 65535 of them would keep it
    // busy until its deadline.
    if (dimensions == 3 && (channels < 1 || channels > 4))
        return QSize();
    return QSize(width, height);
}

} // namespace intake
