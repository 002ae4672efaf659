#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QUrl>

#include <functional>

class QIODevice;
class QMimeData;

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

// Loads a picture from a file, its format found from the content. The file is opened here, and
// only when it is a plain file; its decoding happens in a process of its own (decodechild.h),
// so that whatever the file holds can only end that process. It is refused before it is
// decoded when the size it decodes to passes kMaxPixels or cannot be learnt first. A picture
// whose file carries an orientation is turned upright; a vector picture is drawn large enough
// to stay sharp when fitted. A missing, empty, truncated or corrupt file, anything that is no
// plain file (a directory, a named pipe), a format that is not allowed or a file that is no
// picture gives a null image.
QImage loadImage(const QString &fileName);

// The same, from an open random-access device (a file, a buffer), whose bytes are handed over.
QImage loadImage(QIODevice *device);

// The same as loadImage(), telling why a picture did not load. With a keepShortSide, a JPEG is
// decoded smaller where decodeReduction() allows it (every other format at its full size).
Loaded readImage(const QString &fileName, int keepShortSide = 0);
Loaded readImage(QIODevice *device, int keepShortSide = 0);

// Where a decoder may make its pixels: an image of the size and format asked for, or a null
// image to let it make its own.
using DecodeTarget = std::function<QImage(QSize size, QImage::Format format)>;

// The decoding itself, in this process, with every check that comes before it: what the
// decoding process runs on the bytes it is handed. A JPEG is decoded into target's image.
Loaded decodeImage(QIODevice *device, int keepShortSide = 0, const DecodeTarget &target = {});

// The picture that data copied to the clipboard holds, through the same checks: the bytes of
// the image/* formats the clipboard offers and of the toolkit's image type, each no larger than
// a fetched body may be and decoded in the decoding process, or else the image this program
// copied itself. Null when there is none, or when none passes.
QImage clipboardImage(const QMimeData *data);

// The size at which a vector picture of its own size ownSize is drawn: enlarged so that its
// shorter side spans at least kVectorShortSide pixels, never shrunk, and cut back to what the
// pixel limit allows. Invalid when even its own size is over the limit or empty.
QSize vectorDrawingSize(QSize ownSize);

// The path that the network layer's file back end would open for this URL, or the null string
// when the URL is not read from the file system. That back end opens whatever the path names,
// a named pipe included, which blocks until some program writes to it; such URLs are read with
// loadImage() instead. It takes the local file of a file URL (empty when the URL names none),
// and a URL of a scheme it has no other back end for, written without a host ("name:/path"),
// when its text names something on disk.
QString fileSystemPath(const QUrl &url);

} // namespace intake
