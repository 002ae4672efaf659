#include "app/mainwindow.h"

#include "intake/busycursor.h"
#include "intake/constants.h"
#include "intake/imageload.h"
#include "intake/webimage.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>

namespace {

// The reply keeps at most this much unread, so a fast sender is throttled while the window is
// busy instead of piling data up in memory.
constexpr qint64 kReadBufferBytes = 1024 * 1024;

} // namespace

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

    // Nothing is set on the request, so a redirect is not followed: its own body, as a rule a
    // short page, is what the loader gets.
    const QNetworkRequest request(url);
    // One manager per call: no connection, cookie or cache is shared between fetches.
    QNetworkAccessManager manager;
    QEventLoop loop;
    // The body goes to disk as it arrives, so memory holds only what came since the last
    // read. The loader then finds the format from the content: the name has no suffix.
    // Declared after the manager and the loop, it goes before them on return, and removes the
    // file as it goes.
    QTemporaryFile file;
    if (!file.open())
        return QImage();

    QNetworkReply *reply = manager.get(request);
    reply->setReadBufferSize(kReadBufferBytes);

    qint64 received = 0;
    bool abandoned = false;
    const auto abandon = [&] {
        abandoned = true;
        // Finishes the reply at once, which ends the wait below.
        reply->abort();
    };
    const auto declaredTooLarge = [&] {
        bool known = false;
        const qint64 declared
            = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        return known && declared > intake::kMaxDownloadBytes;
    };
    const auto store = [&] {
        if (abandoned)
            return;
        if (declaredTooLarge()) {
            abandon();
            return;
        }
        const QByteArray chunk = reply->readAll();
        received += chunk.size();
        if (received > intake::kMaxDownloadBytes) {
            abandon();
            return;
        }
        // Like any other short write, a failure here only leaves the loader less to decode.
        // Flushed at once, so the file on disk always holds everything that arrived.
        file.write(chunk);
        file.flush();
    };
    // A length too large is refused as soon as the headers are in, before any of the body.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        if (!abandoned && declaredTooLarge())
            abandon();
    });
    QObject::connect(reply, &QIODevice::readyRead, &loop, store);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);

    {
        // Every handler of the window runs while this loop waits, another fetch included,
        // whose loop then nests inside this one and has to return first. A quit of the
        // application ends this loop too; the fetch then goes on with what it has.
        const intake::BusyCursor busy;
        if (!reply->isFinished())
            loop.exec();
    }
    // What came after the last readyRead, or everything that came before a quit.
    store();
    QObject::disconnect(reply, nullptr, &loop, nullptr);
    if (abandoned)
        return QImage();

    file.close();
    // Decoded under the busy cursor too, as every picture that comes in.
    return intake::whileBusy([&file] { return intake::loadImage(file.fileName()); });
}
