#include "intake/namerule.h"

#include <QStringList>

namespace intake {

QString imageNameFor(const QString &pathOrLink)
{
    // Empty pieces are kept on purpose: "a..jpg" is named "a." and a text ending in "/" has
    // an empty last piece, hence no name. Query and fragment get no special treatment.
    // Only the last piece is copied: a pasted data: link may be hundreds of megabytes.
    const QString last = pathOrLink.mid(pathOrLink.lastIndexOf(QLatin1Char('/')) + 1);
    QStringList pieces = last.split(QLatin1Char('.'));
    pieces.removeLast();
    const QString name = pieces.join(QLatin1Char('.'));
    // A join of nothing, or of a single empty piece, may come back as an empty string that
    // is not null; only the null string may stand for "no name".
    return name.isEmpty() ? QString() : name;
}

QString imageNameForUrl(const QUrl &url)
{
    const QString path = url.toLocalFile();
    return imageNameFor(path.isNull() ? url.toString() : path);
}

} // namespace intake
