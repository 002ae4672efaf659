#include "output/outputfiles.h"

#include "output/constants.h"
#include "output/pngwriter.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTextBoundaryFinder>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace output {

namespace {

    bool forbiddenInFileName(QChar c)
    {
        // A NUL (from "%00" in a link) would cut the name short and write a different file; the
        // other control characters are legal on most Unix file systems but nowhere else, and
        // make names the user cannot type. The separator would reach into another folder.
        if (c.category() == QChar::Other_Control || c == QLatin1Char('/'))
            return true;
        // The embeddings, overrides and isolates of bidirectional text turn what follows them
        // around on screen: "gnp.exe" shown as "exe.png".
        const ushort code = c.unicode();
        if ((code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069))
            return true;
#ifdef Q_OS_WIN
        if (QStringLiteral("\\:*?\"<>|").contains(c))
            return true;
#endif
        return false;
    }

    // UTF-8 is as long as or longer than what the file system stores on every platform we meet
    // (one byte per character in a Latin-1 locale, UTF-16 units on Windows), so fitting it fits.
    int encodedLength(const QString &text)
    {
        return text.toUtf8().size();
    }

    bool isPrivateFolder(const QString &folder)
    {
        const QFileInfo info(folder);
        if (!info.isDir() || info.isSymLink())
            return false;
#ifdef Q_OS_UNIX
        const QFileDevice::Permissions shared = QFileDevice::ReadGroup | QFileDevice::WriteGroup
            | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
            | QFileDevice::ExeOther;
        return info.ownerId() == ::geteuid() && !(info.permissions() & shared);
#else
        // The temporary directory on Windows belongs to the user already.
        return true;
#endif
    }

} // namespace

QString withPngSuffix(const QString &path)
{
    const QString suffix = QLatin1String(kPngSuffix);
    return path.endsWith(suffix, Qt::CaseInsensitive) ? path : path + suffix;
}

QString safeFileName(const QString &stem, const QString &suffix)
{
    QString cleaned = stem;
    for (QChar &c : cleaned) {
        if (forbiddenInFileName(c))
            c = QLatin1Char('_');
    }
    // A name that begins with a dot is a hidden file (".bashrc.png"), which the user would not
    // see among the tokens written.
    if (cleaned.startsWith(QLatin1Char('.')))
        cleaned[0] = QLatin1Char('_');

    const int budget = kMaxWrittenNameBytes - encodedLength(suffix);
    if (encodedLength(cleaned) <= budget)
        return cleaned + suffix;

    // Cut between graphemes, so neither a UTF-8 sequence nor a surrogate pair is split and an
    // accent stays with its letter. The toolkit's finder puts a boundary inside a surrogate pair
    // that follows some combining marks (a Devanagari vowel sign, then an emoji), so such a
    // boundary is passed over; and the length is that of the whole kept text, as the halves of
    // a pair measured apart come to less than the pair.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, cleaned);
    int kept = 0;
    for (int end = graphemes.toNextBoundary(); end > 0; end = graphemes.toNextBoundary()) {
        if (end < cleaned.size() && cleaned.at(end - 1).isHighSurrogate()
            && cleaned.at(end).isLowSurrogate())
            continue;
        if (encodedLength(cleaned.left(end)) > budget)
            break;
        kept = end;
    }
    return cleaned.left(kept) + suffix;
}

QString tokenPathIn(const QString &folder, const QString &imageName)
{
    return folder + QLatin1Char('/') + safeFileName(imageName, QLatin1String(kPngSuffix));
}

QString quickSavePath(const QString &imageName)
{
    return tokenPathIn(QLatin1String(kQuickSaveFolder), imageName);
}

QString dragOutPath(const QString &folder, const QString &imageName)
{
    return folder + QLatin1Char('/') + safeFileName(imageName, QLatin1String(kTokenSuffix));
}

QString dragOutFolder()
{
    // The shared temporary directory is open to every local user, who could plant a link
    // under a predictable name there. One owner-only folder per run keeps them out; it is
    // not removed, because the receiving program may read the file after the drag and even
    // after this program has ended.
    static QString folder;
    if (folder.isEmpty() || !isPrivateFolder(folder)) {
        QTemporaryDir dir(QDir::tempPath() + QLatin1Char('/') + QLatin1String(kDragFolderTemplate));
        if (!dir.isValid())
            return QString();
        dir.setAutoRemove(false);
        folder = dir.path();
    }
    return folder;
}

QString writeTokenFile(const QImage &token, const QString &imageName)
{
    const QString folder = dragOutFolder();
    if (folder.isEmpty())
        return QString();
    const QString path = dragOutPath(folder, imageName);
    // The receiver reads the file once the drop or the paste lands, so it must be complete
    // before it is offered; an offer of a missing or broken file is worse than none.
    if (!writePng(token, path, LinkAtTarget::Replace))
        return QString();
    return path;
}

QByteArray pngBytes(const QImage &image)
{
    return encodePng(image);
}

bool writePng(const QImage &image, const QString &path, LinkAtTarget links)
{
    // QSaveFile writes through a link at its target; removing the link first makes the
    // target a plain new file.
    if (links == LinkAtTarget::Replace && QFileInfo(path).isSymLink() && !QFile::remove(path))
        return false;

    // Encoded in memory before the file is touched, so that a failed encoding leaves no
    // temporary file behind and a full disk shows only in the write below.
    const QByteArray png = pngBytes(image);
    if (png.isEmpty())
        return false;

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A link put back in the gap after the removal above may have been followed by the open;
    // the write is then refused. One that comes later still is replaced by the commit, which
    // renames the finished file onto the path itself.
    if (links == LinkAtTarget::Replace && QFileInfo(path).isSymLink()) {
        file.cancelWriting();
        return false;
    }
    // A full disk may only show at the flush. Until commit the target is not touched.
    if (file.write(png) != png.size() || !file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace output
