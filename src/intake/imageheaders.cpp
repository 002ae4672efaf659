#include "intake/imageheaders.h"

#include "intake/constants.h"

#include <QByteArray>
#include <QHash>
#include <QIODevice>
#include <QList>
#include <QVector>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

#include <tiffio.h>

namespace {

// Reads fixed-width integers from a byte array; any read past the end marks the reader
// broken and gives 0, so a parser checks ok() once after a run of reads.
class ByteReader
{
public:
    explicit ByteReader(const QByteArray &data, qint64 pos = 0, bool littleEndian = false)
        : data(data)
        , pos(pos)
        , little(littleEndian)
    {
    }

    quint64 read(int bytes)
    {
        if (bytes < 0 || bytes > 8 || pos < 0 || pos + bytes > data.size()) {
            broken = true;
            pos = data.size();
            return 0;
        }
        quint64 value = 0;
        for (int i = 0; i < bytes; ++i) {
            const quint64 byte = quint8(data.at(int(pos + i)));
            value |= little ? byte << (8 * i) : byte << (8 * (bytes - 1 - i));
        }
        pos += bytes;
        return value;
    }
    quint8 u8() { return quint8(read(1)); }
    quint16 u16() { return quint16(read(2)); }
    quint32 u32() { return quint32(read(4)); }
    QByteArray bytes(qint64 count)
    {
        if (count < 0 || pos + count > data.size()) {
            broken = true;
            pos = data.size();
            return QByteArray();
        }
        const QByteArray part = data.mid(int(pos), int(count));
        pos += count;
        return part;
    }
    void skip(qint64 count) { seek(pos + count); }
    void seek(qint64 to)
    {
        if (to < 0 || to > data.size()) {
            broken = true;
            to = data.size();
        }
        pos = to;
    }
    qint64 position() const { return pos; }
    bool atEnd() const { return pos >= data.size(); }
    bool ok() const { return !broken; }

private:
    const QByteArray &data;
    qint64 pos;
    bool little;
    bool broken = false;
};

// The offsets come from the bytes themselves, and a buffer warns on every seek past its end: a
// read that starts outside the data gives nothing without asking the device, and one that runs
// over its end gives what there is.
QByteArray readAt(QIODevice *device, qint64 offset, qint64 count)
{
    const qint64 size = device->size();
    if (offset < 0 || count < 0 || offset > size || !device->seek(offset))
        return QByteArray();
    return device->read(std::min(count, size - offset));
}

// ---- ICO ----

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

// ---- HEIF ----

// The metadata of a HEIF file is small (kilobytes); a larger box is no picture a player has.
constexpr qint64 kMaxMetaBytes = 16 * 1024 * 1024;

// A coded frame is a few units (parameter sets, a slice or a few hundred); a frame of more is
// refused rather than read unit by unit.
constexpr int kMaxNalUnits = 4096;

struct Box
{
    QByteArray type;
    qint64 payload = 0; // offset of the payload in the containing array
    qint64 end = 0;
};

// The boxes one after another in data[from, to); an empty list when they do not fit.
QList<Box> childBoxes(const QByteArray &data, qint64 from, qint64 to)
{
    QList<Box> boxes;
    ByteReader reader(data, from);
    while (reader.position() + 8 <= to) {
        const qint64 start = reader.position();
        quint64 size = reader.u32();
        Box box;
        box.type = reader.bytes(4);
        if (size == 1)
            size = reader.read(8);
        else if (size == 0)
            size = quint64(to - start);
        box.payload = reader.position();
        if (!reader.ok() || size < quint64(box.payload - start) || size > quint64(to - start))
            return {};
        box.end = start + qint64(size);
        boxes.append(box);
        reader.seek(box.end);
    }
    return boxes;
}

// An Exp-Golomb bit reader over an HEVC parameter set without its emulation prevention bytes.
class BitReader
{
public:
    explicit BitReader(QByteArray bytes)
        : data(std::move(bytes))
    {
    }

    quint32 bits(int count)
    {
        quint32 value = 0;
        for (int i = 0; i < count; ++i) {
            if (pos >= qint64(data.size()) * 8) {
                broken = true;
                return 0;
            }
            const int bit = (quint8(data.at(int(pos / 8))) >> (7 - pos % 8)) & 1;
            value = (value << 1) | quint32(bit);
            ++pos;
        }
        return value;
    }
    void skip(int count) { bits(count); }
    quint32 ue()
    {
        int zeros = 0;
        while (bits(1) == 0) {
            if (broken || ++zeros > 31) {
                broken = true;
                return 0;
            }
        }
        return quint32((quint64(1) << zeros) - 1 + bits(zeros));
    }
    bool ok() const { return !broken; }

private:
    QByteArray data;
    qint64 pos = 0;
    bool broken = false;
};

// The coded size of a picture from its sequence parameter set: what the decoder allocates,
// before any cropping.
QSize hevcSpsSize(const QByteArray &nal)
{
    QByteArray rbsp;
    int zeros = 0;
    for (int i = 2; i < nal.size(); ++i) {
        const char byte = nal.at(i);
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        rbsp.append(byte);
    }
    BitReader bits(rbsp);
    bits.skip(4); // video parameter set id
    const int maxSubLayersMinus1 = int(bits.bits(3));
    bits.skip(1);
    bits.skip(88 + 8); // general profile, tier and level
    QVector<bool> profilePresent(maxSubLayersMinus1);
    QVector<bool> levelPresent(maxSubLayersMinus1);
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = bits.bits(1);
        levelPresent[i] = bits.bits(1);
    }
    if (maxSubLayersMinus1 > 0)
        bits.skip(2 * (8 - maxSubLayersMinus1));
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[i])
            bits.skip(88);
        if (levelPresent[i])
            bits.skip(8);
    }
    bits.ue(); // sequence parameter set id
    if (bits.ue() == 3) // chroma format 4:4:4 ...
        bits.skip(1); // ... then whether its planes are coded apart
    const quint32 width = bits.ue();
    const quint32 height = bits.ue();
    if (!bits.ok() || width == 0 || height == 0 || width > INT_MAX || height > INT_MAX)
        return QSize();
    return QSize(int(width), int(height));
}

// The larger in both sides of two sizes; an invalid one counts for nothing, a broken one
// (valid but empty) breaks the result.
QSize largest(QSize a, QSize b)
{
    if (!a.isValid())
        return b;
    if (!b.isValid())
        return a;
    return a.expandedTo(b);
}

// Every sequence parameter set inside an HEVC decoder configuration box, and the bytes a NAL
// unit's length takes in the item's data. The decoder is handed all of them, then the item's
// data, and keeps the last set of each id: so the largest of them all bounds what it makes.
QSize hvcCSize(const QByteArray &config, int *lengthBytes)
{
    ByteReader reader(config, 21);
    *lengthBytes = (reader.u8() & 3) + 1;
    const int arrays = reader.u8();
    QSize size;
    bool found = false;
    for (int i = 0; i < arrays && reader.ok(); ++i) {
        const int nalType = reader.u8() & 0x3f;
        const int count = reader.u16();
        for (int j = 0; j < count && reader.ok(); ++j) {
            const QByteArray nal = reader.bytes(reader.u16());
            if (reader.ok() && nalType == 33) {
                const QSize one = hevcSpsSize(nal);
                if (!one.isValid())
                    return QSize();
                size = largest(size, one);
                found = true;
            }
        }
    }
    return reader.ok() && found ? size : QSize();
}

struct HeifItems
{
    quint32 primary = 0;
    QHash<quint32, QByteArray> types;
    QList<QByteArray> properties; // in order: an association's index 1 is the first
    QHash<quint32, QList<int>> associations;
    QHash<quint32, QList<quint32>> derivedFrom; // a grid's tiles
    QList<quint32> auxiliaryOfPrimary; // alpha and depth planes
    struct Location
    {
        int method = 0;
        quint64 offset = 0;
        quint64 length = 0;
        bool ok = false;
    };
    QHash<quint32, Location> locations;
    QByteArray itemData;
};

bool readItemInfo(const QByteArray &meta, const Box &box, HeifItems &items)
{
    ByteReader reader(meta, box.payload);
    const int version = reader.u8();
    reader.skip(3);
    reader.read(version == 0 ? 2 : 4); // entry count: the boxes that follow say it again
    for (const Box &entry : childBoxes(meta, reader.position(), box.end)) {
        if (entry.type != "infe")
            continue;
        ByteReader info(meta, entry.payload);
        const int entryVersion = info.u8();
        info.skip(3);
        if (entryVersion < 2)
            continue; // no item type in these; no picture in them either
        const quint32 id = quint32(info.read(entryVersion == 2 ? 2 : 4));
        info.skip(2);
        const QByteArray type = info.bytes(4);
        if (!info.ok())
            return false;
        items.types.insert(id, type);
    }
    return reader.ok();
}

bool readProperties(const QByteArray &meta, const Box &box, HeifItems &items)
{
    for (const Box &child : childBoxes(meta, box.payload, box.end)) {
        if (child.type == "ipco") {
            for (const Box &property : childBoxes(meta, child.payload, child.end))
                items.properties.append(property.type
                    + meta.mid(int(property.payload), int(property.end - property.payload)));
        } else if (child.type == "ipma") {
            ByteReader reader(meta, child.payload);
            const int version = reader.u8();
            const bool wide = reader.read(3) & 1;
            const quint32 entries = reader.u32();
            for (quint32 i = 0; i < entries && reader.ok(); ++i) {
                const quint32 id = quint32(reader.read(version < 1 ? 2 : 4));
                const int count = reader.u8();
                QList<int> &list = items.associations[id];
                for (int j = 0; j < count && reader.ok(); ++j)
                    list.append(wide ? reader.u16() & 0x7fff : reader.u8() & 0x7f);
            }
            if (!reader.ok())
                return false;
        }
    }
    return true;
}

bool readReferences(const QByteArray &meta, const Box &box, HeifItems &items)
{
    ByteReader header(meta, box.payload);
    const int version = header.u8();
    const int idBytes = version == 0 ? 2 : 4;
    for (const Box &reference : childBoxes(meta, box.payload + 4, box.end)) {
        ByteReader reader(meta, reference.payload);
        const quint32 from = quint32(reader.read(idBytes));
        const int count = reader.u16();
        QList<quint32> to;
        for (int i = 0; i < count && reader.ok(); ++i)
            to.append(quint32(reader.read(idBytes)));
        if (!reader.ok())
            return false;
        if (reference.type == "dimg")
            items.derivedFrom[from] += to;
        else if (reference.type == "auxl" && to.contains(items.primary))
            items.auxiliaryOfPrimary.append(from);
    }
    return header.ok();
}

bool readLocations(const QByteArray &meta, const Box &box, HeifItems &items)
{
    ByteReader reader(meta, box.payload);
    const int version = reader.u8();
    reader.skip(3);
    const int sizes = reader.u8();
    const int offsetSize = sizes >> 4;
    const int lengthSize = sizes & 15;
    const int more = reader.u8();
    const int baseOffsetSize = more >> 4;
    const int indexSize = version >= 1 ? more & 15 : 0;
    const quint32 count = quint32(reader.read(version < 2 ? 2 : 4));
    for (quint32 i = 0; i < count && reader.ok(); ++i) {
        HeifItems::Location location;
        const quint32 id = quint32(reader.read(version < 2 ? 2 : 4));
        if (version >= 1)
            location.method = reader.u16() & 15;
        reader.skip(2); // data reference index
        const quint64 base = reader.read(baseOffsetSize);
        const int extents = reader.u16();
        for (int j = 0; j < extents && reader.ok(); ++j) {
            reader.read(indexSize);
            const quint64 offset = reader.read(offsetSize);
            const quint64 length = reader.read(lengthSize);
            if (j == 0) {
                location.offset = base + offset;
                location.length = length;
            }
        }
        location.ok = extents == 1;
        items.locations.insert(id, location);
    }
    return reader.ok();
}

// The size of one HEVC coded frame: the sequence parameter set of the configuration box
// associated with the item.
QSize codedFrameSize(QIODevice *device, const HeifItems &items, quint32 id)
{
    if (items.types.value(id) != "hvc1")
        return QSize();
    QSize size;
    int lengthBytes = 4;
    for (int index : items.associations.value(id)) {
        const QByteArray property = items.properties.value(index - 1);
        if (property.startsWith("hvcC")) {
            size = hvcCSize(property.mid(4), &lengthBytes);
            break;
        }
    }
    if (!size.isValid())
        return QSize();

    // The parameter sets that come in the item's data itself, wherever they are among its
    // slices.
    const HeifItems::Location location = items.locations.value(id);
    if (!location.ok || location.method > 1)
        return QSize();
    qint64 at = qint64(location.offset);
    const qint64 end = at + qint64(location.length);
    for (int units = 0; at < end; ++units) {
        if (units == kMaxNalUnits || (location.method == 1 && at > items.itemData.size()))
            return QSize();
        const QByteArray head = location.method == 1 ? items.itemData.mid(int(at), lengthBytes + 1)
                                                     : readAt(device, at, lengthBytes + 1);
        if (head.size() < lengthBytes + 1)
            break;
        ByteReader reader(head);
        const qint64 length = qint64(reader.read(lengthBytes));
        const int nalType = (quint8(head.at(lengthBytes)) >> 1) & 0x3f;
        if (nalType == 33) {
            if (length > kMaxMetaBytes)
                return QSize();
            const QByteArray nal = location.method == 1
                ? items.itemData.mid(int(at + lengthBytes), int(length))
                : readAt(device, at + lengthBytes, length);
            const QSize one = hevcSpsSize(nal);
            if (!one.isValid())
                return QSize();
            size = largest(size, one);
        }
        at += lengthBytes + length;
    }
    return size;
}

qint64 pixels(QSize size)
{
    return qint64(size.width()) * qint64(size.height());
}

// What the decoder makes of one item: a single coded frame, or a grid of them.
intake::HeifDecodeSize itemDecodeSize(QIODevice *device, const HeifItems &items, quint32 id)
{
    intake::HeifDecodeSize result;
    const QByteArray type = items.types.value(id);
    if (type == "hvc1") {
        result.picture = codedFrameSize(device, items, id);
        result.codedPixels = pixels(result.picture);
        return result;
    }
    if (type != "grid")
        return result;

    const HeifItems::Location location = items.locations.value(id);
    if (!location.ok || location.length < 8 || location.length > 64)
        return result;
    QByteArray grid;
    if (location.method == 1)
        grid = items.itemData.mid(int(location.offset), int(location.length));
    else if (location.method == 0)
        grid = readAt(device, qint64(location.offset), qint64(location.length));
    ByteReader reader(grid);
    reader.skip(1); // version
    const int fieldBytes = (reader.u8() & 1) ? 4 : 2;
    reader.skip(2); // rows and columns
    const quint64 width = reader.read(fieldBytes);
    const quint64 height = reader.read(fieldBytes);
    if (!reader.ok() || width == 0 || height == 0 || width > INT_MAX || height > INT_MAX)
        return result;

    qint64 coded = 0;
    const QList<quint32> tiles = items.derivedFrom.value(id);
    for (quint32 tile : tiles) {
        const QSize size = codedFrameSize(device, items, tile);
        if (!size.isValid())
            return result;
        coded += pixels(size);
        // Stops the sum long before it could overflow.
        if (coded > intake::kMaxPixels * 4)
            break;
    }
    if (tiles.isEmpty())
        return result;
    result.picture = QSize(int(width), int(height));
    result.codedPixels = coded;
    return result;
}

// ---- TIFF ----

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

// ---- ICNS ----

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

HeifDecodeSize heifDecodeSize(QIODevice *device)
{
    // The metadata box among the top-level boxes; the media data is never read.
    QByteArray meta;
    qint64 offset = 0;
    const qint64 fileSize = device->size();
    for (int i = 0; i < 64 && offset + 8 <= fileSize; ++i) {
        const QByteArray header = readAt(device, offset, 16);
        ByteReader reader(header);
        quint64 size = reader.u32();
        const QByteArray type = reader.bytes(4);
        if (size == 1)
            size = reader.read(8);
        else if (size == 0)
            size = quint64(fileSize - offset);
        if (!reader.ok() || size < quint64(reader.position()) || size > quint64(fileSize - offset))
            return {};
        if (type == "meta") {
            if (size > quint64(kMaxMetaBytes))
                return {};
            meta = readAt(device, offset, qint64(size));
            break;
        }
        offset += qint64(size);
    }
    if (meta.isEmpty())
        return {};

    HeifItems items;
    const QList<Box> top = childBoxes(meta, 0, meta.size());
    if (top.size() != 1)
        return {};
    // The metadata box carries a version and flags before its children.
    const QList<Box> boxes = childBoxes(meta, top.first().payload + 4, top.first().end);
    for (const Box &box : boxes) {
        if (box.type == "pitm") {
            ByteReader reader(meta, box.payload);
            const int version = reader.u8();
            reader.skip(3);
            items.primary = quint32(reader.read(version == 0 ? 2 : 4));
            if (!reader.ok())
                return {};
        } else if (box.type == "idat") {
            items.itemData = meta.mid(int(box.payload), int(box.end - box.payload));
        }
    }
    // References name the primary item, so they are read once it is known.
    for (const Box &box : boxes) {
        bool ok = true;
        if (box.type == "iinf")
            ok = readItemInfo(meta, box, items);
        else if (box.type == "iprp")
            ok = readProperties(meta, box, items);
        else if (box.type == "iref")
            ok = readReferences(meta, box, items);
        else if (box.type == "iloc")
            ok = readLocations(meta, box, items);
        if (!ok)
            return {};
    }

    HeifDecodeSize result = itemDecodeSize(device, items, items.primary);
    if (!result.picture.isValid())
        return {};
    for (quint32 plane : items.auxiliaryOfPrimary) {
        const HeifDecodeSize auxiliary = itemDecodeSize(device, items, plane);
        if (!auxiliary.picture.isValid())
            return {};
        result.codedPixels += auxiliary.codedPixels;
    }
    return result;
}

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
    const QByteArray header = readAt(device, 0, 10);
    ByteReader reader(header);
    const int magic = reader.u16();
    reader.skip(4); // storage, bytes a channel, dimensions
    const int width = reader.u16();
    const int height = reader.u16();
    if (!reader.ok() || magic != 474)
        return QSize();
    return QSize(width, height);
}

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
