#include "intake/fetch.h"

#include "intake/webimage.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QTimer>

namespace {

// The reply keeps at most this much unread, so a fast sender is throttled while the program is
// busy instead of piling data up in memory.
constexpr qint64 kReadBufferBytes = 1024 * 1024;

// How often a fetch with a time limit or a stop looks at them.
constexpr int kLimitCheckMs = 50;

} // namespace

namespace intake {

Fetched fetchBody(const QUrl &url, QFileDevice &file, const FetchLimits &limits)
{
    QNetworkRequest request(url);
    // The body as it was sent: asked for compressed, the network layer would inflate it before
    // a byte of it reached the limit below, so that megabytes sent could make gigabytes here.
    request.setRawHeader("Accept-Encoding", "identity");
    // A redirect is not followed, whatever the Qt: Qt 6 would follow it by default.
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (limits.stallMs > 0)
        request.setTransferTimeout(limits.stallMs);
    // One manager per call: no connection, cookie or cache is shared between fetches.
    QNetworkAccessManager manager;
    QEventLoop loop;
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
        return known && declared > limits.maxBytes;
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
        if (received > limits.maxBytes) {
            abandon();
            return;
        }
        // Like any other short write, a failure here only leaves the loader less to decode.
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

    // A stall ends the reply with an error by itself; the whole time and a stop are looked at
    // here.
    const QDeadlineTimer deadline = limits.totalMs > 0 ? QDeadlineTimer(limits.totalMs)
                                                       : QDeadlineTimer(QDeadlineTimer::Forever);
    QTimer limitCheck;
    if (limits.totalMs > 0 || limits.stop) {
        QObject::connect(&limitCheck, &QTimer::timeout, &loop, [&] {
            if (!abandoned && (deadline.hasExpired() || (limits.stop && limits.stop())))
                abandon();
        });
        limitCheck.start(kLimitCheckMs);
    }

    // In the window every handler runs while this loop waits, another fetch included, whose
    // loop then nests inside this one and has to return first. A quit of the application ends
    // this loop too; the fetch then goes on with what it has.
    if (!reply->isFinished())
        loop.exec();
    // What came after the last readyRead, or everything that came before a quit.
    store();
    QObject::disconnect(reply, nullptr, &loop, nullptr);
    if (abandoned)
        return Fetched::Abandoned;
    return reply->error() == QNetworkReply::NoError ? Fetched::Whole : Fetched::Failed;
}

Loaded loadPicture(const QUrl &url, int keepShortSide, const FetchLimits &limits)
{
    // A URL the network layer would read from disk is read under the rule every local picture
    // follows, so that nothing but a plain file is ever opened.
    const QString localPath = fileSystemPath(url);
    if (!localPath.isNull())
        return readImage(localPath, keepShortSide);
    if (url.scheme() == QLatin1String("data")) {
        const QImage picture = loadDataUrl(url, limits.maxBytes);
        return { picture, picture.isNull() ? LoadFailure::NotAPicture : LoadFailure::None };
    }

    // The body goes to disk as it arrives; the loader then finds the format from the content.
    QTemporaryFile file;
    // An error page is no picture of the link's, whatever it holds.
    if (!file.open() || fetchBody(url, file, limits) != Fetched::Whole)
        return { QImage(), LoadFailure::FetchFailed };
    file.close();
    return readImage(file.fileName(), keepShortSide);
}

} // namespace intake
