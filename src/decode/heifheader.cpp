#include "decode/heifheader.h"

#include "decode/constants.h"
#include "decode/headerbytes.h"

#include <QHash>
#include <QList>
#include <QVector>

#include <climits>
#include <utility>

using intake::detail::ByteReader;
using intake::detail::pixels;
using intake::detail::readAt;

namespace {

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

} // namespace

namespace intake {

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

} // namespace intake
