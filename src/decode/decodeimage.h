#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>

#include <functional>

class QIODevice;

namespace intake {

// True when a picture of this size is too large to be held. An unknown (invalid) size is not
// judged here; the loader refuses a picture whose size it cannot learn before decoding.
bool exceedsPixelLimit(const QSize &declaredSize);

// The formats that load, as the toolkit names them, in the order they are tried on the
// content. Everything else the installed plugins read is refused: some run a program to
// decode (PostScript), and others cannot tell their decoded size beforehand.
QList<QByteArray> allowedImageFormats();

// The allowed format that the content of a random-access device shows, whatever its file is
// called, or an empty array. The device's position is left at its start.
QByteArray imageFormat(QIODevice *device);

// Why a picture did not load.
enum class LoadFailure {
    None,
    NoSuchFile,
    NotAFile, // a directory, a named pipe, a device
    NotAPicture, // unreadable, empty, truncated or corrupt, or a format that is not allowed
    OverPixelLimit,
    FetchFailed,
    Incomplete, // a file that ends before its picture does, which a decoder would fill in
};

// A picture as the loader gives it: the image, or why there is none.
struct Loaded
{
    QImage image;
    LoadFailure failure = LoadFailure::None;
};

// The factor (1, 2, 4 or 8) by which a JPEG of storedSize may be decoded smaller, its decoder
// scaling as it decodes: the largest that still leaves at least keepShortSide pixels across the
// shorter side and divides both sides exactly. A size that does not divide would be decoded a
// pixel larger and then scaled to the size asked for, softer and slower. 1 for a keepShortSide
// of 0 or less.
int decodeReduction(QSize storedSize, int keepShortSide);

// Where a decoder may make its pixels: an image of the size and format asked for, or a null
// image to let it make its own.
using DecodeTarget = std::function<QImage(QSize size, QImage::Format format)>;

// The decoding itself, in this process, with every check that comes before it: what the
// decoding process runs on the bytes it is handed. A JPEG is decoded into target's image.
Loaded decodeImage(QIODevice *device, int keepShortSide = 0, const DecodeTarget &target = {});

// The size at which a vector picture of its own size ownSize is drawn: enlarged so that its
// shorter side spans at least kVectorShortSide pixels, never shrunk, and cut back to what the
// pixel limit allows. Invalid when even its own size is over the limit or empty.
QSize vectorDrawingSize(QSize ownSize);

} // namespace intake
