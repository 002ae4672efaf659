#pragma once

#include "decode/decodeimage.h"

#include <QImage>
#include <QString>
#include <QUrl>

class QIODevice;
class QMimeData;

namespace intake {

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

// The picture that data copied to the clipboard holds, through the same checks: the bytes of
// the image/* formats the clipboard offers and of the toolkit's image type, each no larger than
// a fetched body may be and decoded in the decoding process, or else the image this program
// copied itself. Null when there is none, or when none passes.
QImage clipboardImage(const QMimeData *data);

// The path that the network layer's file back end would open for this URL, or the null string
// when the URL is not read from the file system. That back end opens whatever the path names,
// a named pipe included, which blocks until some program writes to it; such URLs are read with
// loadImage() instead. It takes the local file of a file URL (empty when the URL names none),
// and a URL of a scheme it has no other back end for, written without a host ("name:/path"),
// when its text names something on disk.
QString fileSystemPath(const QUrl &url);

} // namespace intake
