#pragma once

// The one place where building against Qt 5.15 and Qt 6 differs in code. Everything else uses
// API that both have.

#include <QtGlobal>

#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QMetaType>
#include <QProcess>
#include <QVariant>

#include <unistd.h>

namespace compat {

// The Debian package of the Qt image plugins (WebP, TIFF, ...) for the Qt this is built with.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
constexpr const char *kImageFormatsPackage = "qt6-image-formats-plugins";
#else
constexpr const char *kImageFormatsPackage = "qt5-image-formats-plugins";
#endif

// Has Qt scale by the screen's density, or not, before the application object exists. Qt 5
// scales only when asked to. Qt 6 always scales by the density the platform reports, so where
// the desktop chose none it is told not to, unless the user's own QT_ENABLE_HIGHDPI_SCALING
// says otherwise: on X without Xft.dpi and offscreen it reports 96 dpi already, but another
// platform may report what it measures. QT_SCALE_FACTOR and QT_SCREEN_SCALE_FACTORS apply
// either way, on both.
inline void scaleByDensity(bool scale)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    if (scale)
        QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#else
    if (!scale && !qEnvironmentVariableIsSet("QT_ENABLE_HIGHDPI_SCALING"))
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
#endif
}

// Qt 6's image readers refuse by a limit of their own (256 MB by default) any picture that
// would take more memory decoded. Qt 5 has none, and the loader checks its own pixel limit
// before anything is decoded, so Qt 6's is lifted: the loader's check is the one that says why
// a picture is refused.
inline void liftImageMemoryLimit()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QImageReader::setAllocationLimit(0);
#endif
}

// Qt 6's ICO and ICNS readers hand an icon stored as PNG to a reader that finds its format from
// the content, which loads every image plugin there is, at the first such icon.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
constexpr bool kIconReadersLoadEveryPlugin = true;
#else
constexpr bool kIconReadersLoadEveryPlugin = false;
#endif

// Qt 6 draws and converts large images on a pool of worker threads, one for each processor at
// most, each holding a descriptor that wakes its event dispatcher. Qt 5 does it all on the
// calling thread.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
constexpr int kDescriptorsPerImageThread = 1;
#else
constexpr int kDescriptorsPerImageThread = 0;
#endif

// A picture scaled smoothly, to the same pixels on Qt 5 and Qt 6. Qt 5 scales a picture with
// alpha as premultiplied pixels, and anything else as RGB32; Qt 6 scales unpremultiplied
// pixels as they are, which blends the colour of a transparent pixel into its neighbours, and
// gives other bytes. On Qt 6 the picture is converted first as Qt 5 converts it.
inline QImage smoothScaled(const QImage &image, QSize size)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64_Premultiplied:
        break;
    case QImage::Format_RGBA64:
        return image.convertToFormat(QImage::Format_RGBA64_Premultiplied)
            .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    default:
        return image
            .convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                     : QImage::Format_RGB32)
            .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
#endif
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The type a QMimeData subclass is asked for in retrieveData: QVariant::Type on Qt 5, QMetaType on
// Qt 6; and whether it asks for an image.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
using MimeDataType = QVariant::Type;
inline bool isImageType(MimeDataType type)
{
    return int(type) == QMetaType::QImage;
}
#else
using MimeDataType = QMetaType;
inline bool isImageType(MimeDataType type)
{
    return type.id() == QMetaType::QImage;
}
#endif

// A process that leads a process group of its own, as a shell starts a command, so that a
// terminal's Ctrl+C reaches the whole group. Qt 6 replaced the virtual set-up with a function
// the child runs.
class GroupLeaderProcess : public QProcess
{
public:
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    GroupLeaderProcess()
    {
        setChildProcessModifier([] { ::setpgid(0, 0); });
    }
#else
protected:
    void setupChildProcess() override
    {
        ::setpgid(0, 0);
    }
#endif
};

} // namespace compat
