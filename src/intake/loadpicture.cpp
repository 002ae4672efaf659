#include "intake/fetch.h"

#include "intake/imageload.h"
#include "intake/webimage.h"

#include <QTemporaryFile>

namespace intake {

Loaded loadPicture(
    const QUrl &url, int keepShortSide, const FetchLimits &limits, ErrorBody errorBody)
{
    // A URL the network layer would read from disk is read under the rule every local picture
    // follows, so that nothing but a plain file is ever opened: a named pipe would hold the
    // caller until some program wrote to it.
    const QString localPath = fileSystemPath(url);
    if (!localPath.isNull())
        return readImage(localPath, keepShortSide);
    // A data: URL holds its picture already; decoded by its content, whatever type it states,
    // within the same cap as a body fetched.
    if (url.scheme() == QLatin1String("data")) {
        const QImage picture = loadDataUrl(url, limits.maxBytes);
        return { picture, picture.isNull() ? LoadFailure::NotAPicture : LoadFailure::None };
    }

    // The body goes to disk as it arrives, so memory holds only what came since the last
    // read; the loader then finds the format from the content (the name has no suffix).
    QTemporaryFile file;
    if (!file.open())
        return { QImage(), LoadFailure::FetchFailed };
    const Fetched fetched = fetchBody(url, file, limits);
    if (fetched == Fetched::Abandoned
        || (fetched == Fetched::Failed && errorBody == ErrorBody::NoPicture))
        return { QImage(), LoadFailure::FetchFailed };
    file.close();
    return readImage(file.fileName(), keepShortSide);
}

} // namespace intake
