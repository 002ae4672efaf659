#include "intake/imageload.h"

#include "decode/decodechild.h"
#include "intake/constants.h"

#include <QFileInfo>
#include <QMimeData>
#include <QStringList>

namespace intake {

Loaded readImage(QIODevice *device, int keepShortSide)
{
    if (!device || !device->isReadable() || device->isSequential() || !device->seek(0))
        return { QImage(), LoadFailure::NotAPicture };
    const QByteArray bytes = device->readAll();
    device->seek(0);
    return decodeBytesInChild(bytes, keepShortSide);
}

QImage loadImage(QIODevice *device)
{
    return readImage(device).image;
}

Loaded readImage(const QString &fileName, int keepShortSide)
{
    return decodeFileInChild(fileName, keepShortSide);
}

QImage loadImage(const QString &fileName)
{
    return readImage(fileName).image;
}

QImage clipboardImage(const QMimeData *data)
{
    if (!data)
        return QImage();
    // Data from another program is the platform's own kind of QMimeData, which decodes picture
    // bytes in this process over every plugin when asked for an image; only data this program
    // made itself (a copy within it, a test's) is a plain one.
    const bool fromHere = data->metaObject() == &QMimeData::staticMetaObject;
    // The bytes of every picture format offered, PNG first, and the toolkit's own type for an
    // image last, as bytes too: another program may offer that type alone.
    const QString qtImage = QStringLiteral("application/x-qt-image");
    QStringList offered;
    for (const QString &format : data->formats()) {
        if (format.startsWith(QLatin1String("image/")))
            offered.append(format);
    }
    const int png = offered.indexOf(QStringLiteral("image/png"));
    if (png > 0)
        offered.move(png, 0);
    if (!fromHere && data->hasFormat(qtImage))
        offered.append(qtImage);
    // Every offer is read before any is decoded: the window runs its event loop while a picture
    // decodes, and the clipboard, with the data it offered, may change meanwhile. The offers
    // kept come to no more than a fetched body may be, and one larger is let go at once.
    QList<QByteArray> offers;
    qint64 kept = 0;
    for (const QString &format : offered) {
        QByteArray bytes = data->data(format);
        if (kept + bytes.size() > kMaxDownloadBytes)
            continue;
        kept += bytes.size();
        offers.append(std::move(bytes));
    }
    for (const QByteArray &bytes : offers) {
        const QImage picture = decodeBytesInChild(bytes).image;
        if (!picture.isNull())
            return picture;
    }
    // An image copied within this program is already a picture in memory.
    if (fromHere && offered.isEmpty() && data->hasImage()) {
        const QImage copied = qvariant_cast<QImage>(data->imageData());
        return exceedsPixelLimit(copied.size()) ? QImage() : copied;
    }
    return QImage();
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
