#include "intake/imageload.h"

#include "intake/constants.h"

#include <QFileInfo>
#include <QImageReader>

namespace intake {

bool exceedsPixelLimit(const QSize &declaredSize)
{
    if (!declaredSize.isValid())
        return false;
    // 64-bit product: two sides of up to 2^31 each cannot overflow it.
    return qint64(declaredSize.width()) * qint64(declaredSize.height()) > kMaxPixels;
}

QImage loadImage(const QString &fileName)
{
    // Only a plain file is opened: opening a named pipe waits for a writer, which would hold
    // the window for good, and a directory or a device holds no picture anyway.
    if (fileName.isEmpty() || !QFileInfo(fileName).isFile())
        return QImage();
    // The reader looks at the suffix first and then at the content, exactly as QImage's own
    // loading does; asking for the size reads only the header, so the refusal costs nothing.
    QImageReader reader(fileName);
    if (exceedsPixelLimit(reader.size()))
        return QImage();
    return reader.read();
}

} // namespace intake
