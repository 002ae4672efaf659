#include "app/mainwindow.h"

#include "intake/busycursor.h"
#include "intake/fetch.h"
#include "intake/imageload.h"
#include "intake/webimage.h"

#include <QTemporaryFile>

QImage MainWindow::downloadImage(QUrl url)
{
    // A URL the network layer would read from disk is read here under the rule every local
    // picture follows, so that nothing but a plain file is ever opened: a named pipe would hold
    // the window until some program wrote to it.
    const QString localPath = intake::fileSystemPath(url);
    if (!localPath.isNull())
        return intake::whileBusy([&localPath] { return intake::loadImage(localPath); });
    // A data: URL holds its picture already; decoded here by its content, whatever type it
    // states, within the same cap as a body fetched.
    if (url.scheme() == QLatin1String("data"))
        return intake::whileBusy([&url] { return intake::loadDataUrl(url); });

    // The body goes to disk as it arrives, so memory holds only what came since the last
    // read. The loader then finds the format from the content: the name has no suffix.
    QTemporaryFile file;
    if (!file.open())
        return QImage();
    {
        // Every handler of the window runs while the fetch waits.
        const intake::BusyCursor busy;
        // The window hands whatever a reply that failed brought to the loader, which finds no
        // picture in it or one the server sent with its error. Esc, which quits, ends the fetch.
        if (intake::fetchBody(url, file, intake::defaultFetchLimits())
            == intake::Fetched::Abandoned)
            return QImage();
    }
    file.close();
    // Decoded under the busy cursor too, as every picture that comes in.
    return intake::whileBusy([&file] { return intake::loadImage(file.fileName()); });
}
