#pragma once

#include <QSize>
#include <QtGlobal>

class QIODevice;

namespace intake {

// Readers of the few headers whose size the toolkit's own reader either does not give or gives
// wrongly. Each reads from the start of a random-access device and leaves its position
// undefined; an invalid size means the header is broken or holds something the decoder would
// not read as declared.

// The size of the first image of an ICO or CUR file, which is the one the toolkit reads. Its
// directory entry only says how large the image claims to be; a PNG stored inside decodes to
// the size in its own header, which is read here.
QSize icoImageSize(QIODevice *device);

// What decoding a HEIF picture produces, read from the boxes of the file and from the HEVC
// sequence parameter sets of its coded frames: the size of the picture itself, and the
// pixels of every frame the decoder decodes to make it (the tiles of a grid, the alpha plane).
// The declared spatial extent is not trusted, since the decoder keeps the coded frame's size.
// Anything but HEVC frames, alone or in a grid, gives an invalid picture size.
struct HeifDecodeSize
{
    QSize picture;
    qint64 codedPixels = 0;
};
HeifDecodeSize heifDecodeSize(QIODevice *device);

// True when every image of a TIFF file can be decoded without a working buffer larger than the
// picture allowed by the pixel limit: one tile or strip of stored samples is read whole, and a
// header may declare a tile far larger than the image or thousands of samples a pixel. The
// sizes are libtiff's own, as the decoder is libtiff: it reads its fields whatever their type
// and whichever of a repeated field it keeps, as it will when decoding.
bool tiffBuffersFit(QIODevice *device);

// The logical screen of a GIF file, on which the decoder paints its frames, whatever their own
// sizes: the canvas the decoded picture has.
QSize gifScreenSize(QIODevice *device);

// The sizes that the decoders of TGA, PCX and SGI pictures make, from the fixed fields of their
// headers (the toolkit's readers of these formats do not tell it).
QSize tgaImageSize(QIODevice *device);
QSize pcxImageSize(QIODevice *device);
QSize sgiImageSize(QIODevice *device);

// The pixels of the largest icon in an ICNS file, of any of those the decoder could take: a
// PNG or JPEG 2000 icon decodes at the size its own header gives, whatever its type says. -1
// when the file is broken or such a header cannot be read.
qint64 icnsLargestIconPixels(QIODevice *device);

} // namespace intake
