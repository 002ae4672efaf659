#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace intake {

// True when a picture of this declared size is too large to be held. An unknown (invalid)
// size is not judged here; the decoder has the last word then.
bool exceedsPixelLimit(const QSize &declaredSize);

// Loads a picture from a file, its format recognised automatically, as QImage(fileName) does,
// but refuses one whose header declares more than kMaxPixels pixels. A missing, empty,
// truncated or corrupt file, anything that is no plain file (a directory, a named pipe) or a
// file that is no picture gives a null image.
QImage loadImage(const QString &fileName);

} // namespace intake
