#include "intake/imageload.h"

#include "intake/constants.h"

#include <QFileInfo>
#include <QImageReader>
#include <QStringList>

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

QString fileSystemPath(const QUrl &url)
{
    // Every file URL is read from disk. One that names no file ("file:" alone, which the
    // network layer takes for the root folder) gives an empty path, which loads nothing.
    if (url.isLocalFile()) {
        const QString path = url.toLocalFile();
        return path.isNull() ? QStringLiteral("") : path;
    }
    // The network layer's last resort, with the same test: a URL of a scheme it has no back
    // end for, written without a host, is opened as the file its text names, if that exists.
    static const QStringList servedOtherwise { QStringLiteral("http"), QStringLiteral("https"),
        QStringLiteral("ftp"), QStringLiteral("data"), QStringLiteral("qrc") };
    const QString scheme = url.scheme();
    const QString text
        = url.toString(QUrl::RemoveAuthority | QUrl::RemoveFragment | QUrl::RemoveQuery);
    if (scheme.size() > 1 && url.authority().isEmpty() && !servedOtherwise.contains(scheme)
        && QFileInfo::exists(text))
        return text;
    return QString();
}

} // namespace intake
