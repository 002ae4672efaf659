#pragma once

#include <QSize>

class QIODevice;

namespace intake {

// Readers of headers of a few fixed fields, whose size the toolkit's own reader either does not
// give or gives wrongly. Each reads from the start of a random-access device and leaves its
// position undefined; an invalid size means the header is broken or holds something the
// decoder would not read as declared.

// The logical screen of a GIF file, on which the decoder paints its frames, whatever their own
// sizes: the canvas the decoded picture has.
QSize gifScreenSize(QIODevice *device);

// The sizes that the decoders of TGA, PCX and SGI pictures make, from the fixed fields of their
// headers (the toolkit's readers of these formats do not tell it).
QSize tgaImageSize(QIODevice *device);
QSize pcxImageSize(QIODevice *device);
// An SGI header is refused as well when it counts more channels than a picture has (four).
QSize sgiImageSize(QIODevice *device);

} // namespace intake
