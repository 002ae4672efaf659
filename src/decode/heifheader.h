#pragma once

#include <QSize>
#include <QtGlobal>

class QIODevice;

namespace intake {

// Reads from the start of a random-access device and leaves its position undefined; an invalid
// picture size means the file is broken or holds something the decoder would not read as
// declared.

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

} // namespace intake
