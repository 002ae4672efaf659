#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QSize>
#include <QtGlobal>

#include <algorithm>

// What the readers of picture headers share: they read the few headers whose size the
// toolkit's own reader either does not give or gives wrongly, each from bytes it does not trust.
namespace intake::detail {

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
inline QByteArray readAt(QIODevice *device, qint64 offset, qint64 count)
{
    const qint64 size = device->size();
    if (offset < 0 || count < 0 || offset > size || !device->seek(offset))
        return QByteArray();
    return device->read(std::min(count, size - offset));
}

inline qint64 pixels(QSize size)
{
    return qint64(size.width()) * qint64(size.height());
}

// An ICO or ICNS file may hold a PNG, which decodes at the size in its own header.
constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

} // namespace intake::detail
