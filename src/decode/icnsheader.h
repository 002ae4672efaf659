#pragma once

#include <QtGlobal>

class QIODevice;

namespace intake {

// Reads from the start of a random-access device and leaves its position undefined.

// The pixels of the largest icon in an ICNS file, of any of those the decoder could take: a
// PNG or JPEG 2000 icon decodes at the size its own header gives, whatever its type says. -1
// when the file is broken or such a header cannot be read.
qint64 icnsLargestIconPixels(QIODevice *device);

} // namespace intake
