/*
 * Walks a list of picture names by a bounded position, and turns a name into a URL only when the
 * current one is asked for.
 */
#include "intake/picturequeue.h"

#include <QDir>

namespace intake {

QUrl pictureUrl(const QString &argument, const QString &workingDirectory)
{
    // Tolerant, so that a link typed with a space in it stays a link.
    const QUrl url(argument, QUrl::TolerantMode);
    const QString scheme = url.scheme();
    // A file name with a colon, such as "a:b.png", parses with the scheme "a", so only these four
    // count as links.
    if (url.isValid()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https")
            || scheme == QLatin1String("file") || scheme == QLatin1String("data")))
        return url;
    return QUrl::fromLocalFile(QDir(workingDirectory).absoluteFilePath(argument));
}

PictureQueue::PictureQueue(const QStringList &names, const QString &workingDirectory)
    : names(names)
    , folder(workingDirectory)
{
}

QUrl PictureQueue::current() const
{
    return names.isEmpty() ? QUrl() : pictureUrl(names.at(at), folder);
}

bool PictureQueue::step(int step)
{
    // Added in 64 bits, so a huge step cannot overflow int before the range test. With three names
    // at position 2, a step of 1 gives 3 and is refused.
    const qint64 next = qint64(at) + step;
    if (next < 0 || next >= names.size())
        return false;
    at = int(next);
    return true;
}

} // namespace intake
