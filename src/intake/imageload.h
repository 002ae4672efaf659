#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QUrl>

namespace intake {

// True when a picture of this declared size is too large to be held. An unknown (invalid)
// size is not judged here; the decoder has the last word then.
bool exceedsPixelLimit(const QSize &declaredSize);

// Loads a picture from a file, its format recognised automatically, as QImage(fileName) does,
// but refuses one whose header declares more than kMaxPixels pixels. A missing, empty,
// truncated or corrupt file, anything that is no plain file (a directory, a named pipe) or a
// file that is no picture gives a null image.
QImage loadImage(const QString &fileName);

// The path that the network layer's file back end would open for this URL, or the null string
// when the URL is not read from the file system. That back end opens whatever the path names,
// a named pipe included, which blocks until some program writes to it; such URLs are read with
// loadImage() instead. It takes the local file of a file URL (empty when the URL names none),
// and a URL of a scheme it has no other back end for, written without a host ("name:/path"),
// when its text names something on disk.
QString fileSystemPath(const QUrl &url);

} // namespace intake
