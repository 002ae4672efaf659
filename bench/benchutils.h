#pragma once

// What both benchmarks need: a picture that costs what a photo costs, and the process's memory.

#include <QByteArray>
#include <QFile>
#include <QImage>

namespace bench {

// Sensor-like noise, gradients and hard-edged blocks: what makes a JPEG decode cost what a
// photo's does (its entropy-coded detail), unlike a flat or a purely random picture.
inline QImage photo(int width, int height, quint32 seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        const int g = 60 + 140 * y / height;
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int(seed >> 28) - 8;
            const bool block = (x / 211 + y / 157) % 4 == 0;
            const int r = block ? 230 : 40 + 180 * x / width;
            line[x] = qRgb(qBound(0, r + noise, 255), qBound(0, g + noise, 255),
                qBound(0, (block ? 20 : 120) + noise, 255));
        }
    }
    return image;
}

// A field of /proc/self/status in kB (VmRSS, the memory in use; VmHWM, its peak), or -1 where
// there is none.
inline qint64 statusKb(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Starts the peak (VmHWM) anew from the memory in use now.
inline void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace bench
