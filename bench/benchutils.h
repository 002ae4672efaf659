#pragma once

// What both benchmarks need: a picture that costs what a photo costs, and the process's memory.

#include "testutils.h"

#include <QByteArray>
#include <QFile>
#include <QImage>

namespace bench {

// The tests' stand-in for a photograph, whose noise makes a JPEG of it cost what a photo's
// does to decode (its entropy-coded detail), unlike a flat or a purely random picture.
inline QImage photo(int width, int height, quint32 seed)
{
    return testutils::photoLike(width, height, false, seed);
}

using testutils::statusKiB;

// Starts the peak (VmHWM) anew from the memory in use now.
inline void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace bench
