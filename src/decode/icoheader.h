#pragma once

#include <QSize>

class QIODevice;

namespace intake {

// Reads from the start of a random-access device and leaves its position undefined; an invalid
// size means the header is broken or holds something the decoder would not read as declared.

// The size of the first image of an ICO or CUR file, which is the one the toolkit reads. Its
// directory entry only says how large the image claims to be; a PNG stored inside decodes to
// the size in its own header, which is read here.
QSize icoImageSize(QIODevice *device);

} // namespace intake
