#include "output/exportfiles.h"

#include "compose/constants.h"
#include "output/constants.h"
#include "output/outputfiles.h"
#include "output/pngwriter.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>

#include <memory>
#include <vector>

namespace output {

namespace {

    // Letters that no decomposition takes an accent off, spelt as their languages spell them
    // without the letter.
    QString spelledOut(QChar c)
    {
        switch (c.unicode()) {
        case 0x00df:
            return QStringLiteral("ss");
        case 0x00e6:
            return QStringLiteral("ae");
        case 0x00c6:
            return QStringLiteral("AE");
        case 0x0153:
            return QStringLiteral("oe");
        case 0x0152:
            return QStringLiteral("OE");
        case 0x00f8:
            return QStringLiteral("o");
        case 0x00d8:
            return QStringLiteral("O");
        case 0x0142:
            return QStringLiteral("l");
        case 0x0141:
            return QStringLiteral("L");
        case 0x0111:
            return QStringLiteral("d");
        case 0x0110:
            return QStringLiteral("D");
        case 0x00f0:
            return QStringLiteral("d");
        case 0x00d0:
            return QStringLiteral("D");
        case 0x00fe:
            return QStringLiteral("th");
        case 0x00de:
            return QStringLiteral("Th");
        default:
            return QString();
        }
    }

    bool allowed(QChar c)
    {
        const ushort u = c.unicode();
        return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')
            || u == '_' || u == '-';
    }

} // namespace

QString tabletopSafeName(const QString &name)
{
    // Decomposed, an accented letter is its base letter followed by marks, which go.
    const QString decomposed = name.normalized(QString::NormalizationForm_KD);
    QString safe;
    for (const QChar c : decomposed) {
        if (c.category() == QChar::Mark_NonSpacing || c.category() == QChar::Mark_SpacingCombining
            || c.category() == QChar::Mark_Enclosing)
            continue;
        const QString spelled = spelledOut(c);
        if (!spelled.isEmpty()) {
            safe += spelled;
            continue;
        }
        const QChar kept = allowed(c) ? c : QLatin1Char('-');
        if (kept == QLatin1Char('-') && safe.endsWith(QLatin1Char('-')))
            continue;
        safe += kept;
    }
    while (safe.startsWith(QLatin1Char('-')))
        safe.remove(0, 1);
    while (safe.endsWith(QLatin1Char('-')))
        safe.chop(1);
    if (safe.isEmpty())
        return QString();
    return safe;
}

QString exportStem(const QString &imageName, const ExportSettings &settings)
{
    if (imageName.isNull())
        return QString();
    return settings.safeNames ? tabletopSafeName(imageName) : imageName;
}

QString formatSuffix(ImageFormat format)
{
    return format == ImageFormat::Webp ? QStringLiteral(".webp") : QLatin1String(kPngSuffix);
}

bool canWriteWebp()
{
    return QImageWriter::supportedImageFormats().contains("webp");
}

QByteArray encodeToken(const QImage &token, ImageFormat format, int quality)
{
    // At the window's size, the bytes Q writes. A larger token would spend most of its time in
    // deflate at the thorough level, so it is compressed at the fastest level instead.
    if (format == ImageFormat::Png && token.width() == compose::kTokenSize)
        return pngBytes(token);
    if (format == ImageFormat::Png)
        return encodePng(token, PngEffort::Fast);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "webp");
    // Qt's WebP writer switches to lossless at quality 100 and keeps the alpha channel of an
    // image that has one.
    writer.setQuality(quality);
    if (!writer.write(token.convertToFormat(QImage::Format_ARGB32)))
        return QByteArray();
    return bytes;
}

QStringList exportFileNames(const QString &stem, ImageFormat format, int copies)
{
    const QString suffix = formatSuffix(format);
    if (copies <= 0)
        return { safeFileName(stem, suffix) };
    QStringList names;
    for (int i = 1; i <= copies; ++i) {
        // The number stays whole when a long stem has to be shortened: it goes with the suffix.
        names.append(safeFileName(stem, QStringLiteral("-%1").arg(i) + suffix));
    }
    return names;
}

bool writeFileSet(const QStringList &paths, const std::function<QByteArray(int)> &bytesOf)
{
    std::vector<std::unique_ptr<QSaveFile>> files;
    for (int i = 0; i < paths.size(); ++i) {
        const QByteArray bytes = bytesOf(i);
        const QString &path = paths.at(i);
        // Every path of a set is made by the program, so a link standing there was planted by
        // whoever made the folder: QSaveFile would write through it, so it goes first, and one
        // put back before the open is refused, as writePng does for a quick-save.
        const bool linkRemoved = !QFileInfo(path).isSymLink() || QFile::remove(path);
        auto file = std::make_unique<QSaveFile>(path);
        // A full disk may only show at the flush. Until commit no target is touched; the files
        // written so far are taken back with the one that failed.
        if (bytes.isEmpty() || !linkRemoved || !file->open(QIODevice::WriteOnly)
            || QFileInfo(path).isSymLink() || file->write(bytes) != bytes.size()
            || !file->flush()) {
            for (auto &written : files)
                written->cancelWriting();
            file->cancelWriting();
            return false;
        }
        files.push_back(std::move(file));
    }
    bool committed = true;
    for (auto &file : files)
        committed = file->commit() && committed;
    return committed;
}

} // namespace output
