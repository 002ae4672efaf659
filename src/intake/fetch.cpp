#include "intake/fetch.h"

#include "intake/httpanswer.h"
#include "intake/webimage.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslSocket>
#include <QTemporaryFile>
#include <QTimer>

#include <atomic>

namespace {

// The reply keeps at most this much unread, so a fast sender is throttled while the program is
// busy instead of piling data up in memory.
constexpr qint64 kReadBufferBytes = 1024 * 1024;

// How often a fetch with a time limit or a stop looks at them.
constexpr int kLimitCheckMs = 50;

std::atomic<int> defaultStallMs { intake::kFetchStallMs };
std::atomic<int> defaultTotalMs { intake::kFetchTotalMs };

// One GET over HTTP/1.1 (or over TLS, verified as the network layer verifies it), whose answer
// is read within bounds in every part (httpanswer.h). The body goes to the file as it comes.
class HttpGet
{
public:
    HttpGet(const QUrl &url, QFileDevice &file, const intake::FetchLimits &limits)
        : url(url)
        , file(file)
        , limits(limits)
        , answer(limits.maxBytes)
    {
    }

    intake::Fetched run()
    {
        const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
        const QString host = url.host(QUrl::FullyEncoded);
        if (host.isEmpty())
            return intake::Fetched::Failed;
        const int port = url.port(tls ? 443 : 80);
        QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
        if (target.isEmpty())
            target = "/";
        if (url.hasQuery())
            target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
        QByteArray hostHeader
            = host.contains(QLatin1Char(':')) ? '[' + host.toLatin1() + ']' : host.toLatin1();
        if (url.port() != -1)
            hostHeader += ':' + QByteArray::number(port);
        // The body as it was sent: nothing here would inflate a compressed one, and asking for
        // it plainly keeps a server from sending one.
        request = "GET " + target + " HTTP/1.1\r\nHost: " + hostHeader
            + "\r\nAccept-Encoding: identity\r\nUser-Agent: Mozilla/5.0\r\nConnection: "
              "close\r\n\r\n";

        QEventLoop loop;
        this->loop = &loop;
        QObject::connect(&socket, &QAbstractSocket::connected, &loop, [this] {
            if (socket.mode() == QSslSocket::UnencryptedMode)
                socket.write(request);
        });
        QObject::connect(&socket, &QSslSocket::encrypted, &loop, [this] { socket.write(request); });
        QObject::connect(&socket, &QIODevice::readyRead, &loop, [this] { readAvailable(); });
        QObject::connect(&socket, &QAbstractSocket::disconnected, &loop, [this] { closed(); });
        QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop, [this] {
            if (socket.error() == QAbstractSocket::RemoteHostClosedError)
                closed();
            else
                finish(intake::Fetched::Failed);
        });
        const QDeadlineTimer deadline = limits.totalMs > 0
            ? QDeadlineTimer(limits.totalMs)
            : QDeadlineTimer(QDeadlineTimer::Forever);
        lastData.start();
        QTimer limitCheck;
        QObject::connect(&limitCheck, &QTimer::timeout, &loop, [&] {
            if (limits.stallMs > 0 && lastData.hasExpired(limits.stallMs))
                finish(intake::Fetched::Failed);
            else if (deadline.hasExpired() || (limits.stop && limits.stop()))
                finish(intake::Fetched::Abandoned);
        });
        limitCheck.start(kLimitCheckMs);
        if (tls)
            socket.connectToHostEncrypted(host, quint16(port));
        else
            socket.connectToHost(host, quint16(port));
        // In the window every handler runs while this loop waits, another fetch included, whose
        // loop then nests inside this one and has to return first. A quit of the application
        // ends this loop too, and with it the fetch: the user has left.
        if (!done)
            loop.exec();
        if (!done)
            result = intake::Fetched::Abandoned;
        done = true;
        QObject::disconnect(&socket, nullptr, &loop, nullptr);
        socket.abort();
        return result;
    }

private:
    void finish(intake::Fetched how)
    {
        if (done)
            return;
        done = true;
        result = how;
        if (loop)
            loop->quit();
    }

    void settle(intake::HttpAnswer::State state)
    {
        switch (state) {
        case intake::HttpAnswer::State::Reading:
            break;
        case intake::HttpAnswer::State::Whole:
            finish(intake::Fetched::Whole);
            break;
        case intake::HttpAnswer::State::Failed:
            finish(intake::Fetched::Failed);
            break;
        case intake::HttpAnswer::State::Abandoned:
            finish(intake::Fetched::Abandoned);
            break;
        }
    }

    void closed()
    {
        readAvailable();
        if (!done)
            settle(answer.closed());
    }

    void readAvailable()
    {
        while (!done && socket.bytesAvailable() > 0) {
            const QByteArray data = socket.read(64 * 1024);
            if (data.isEmpty())
                break;
            lastData.start();
            QByteArray body;
            const intake::HttpAnswer::State state
                = answer.take(data.constData(), data.size(), body);
            // Like any other short write, a failure here only leaves the loader less to decode.
            if (!body.isEmpty()) {
                file.write(body);
                file.flush();
            }
            settle(state);
        }
    }

    const QUrl url;
    QFileDevice &file;
    const intake::FetchLimits &limits;
    intake::HttpAnswer answer;
    QSslSocket socket;
    QByteArray request;
    QEventLoop *loop = nullptr;
    QElapsedTimer lastData;
    bool done = false;
    intake::Fetched result = intake::Fetched::Failed;
};

} // namespace

namespace intake {

Fetched fetchBody(const QUrl &url, QFileDevice &file, const FetchLimits &limits)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return HttpGet(url, file, limits).run();
    QNetworkRequest request(url);
    // The body as it was sent: asked for compressed, the network layer would inflate it before
    // a byte of it reached the limit below, so that megabytes sent could make gigabytes here.
    request.setRawHeader("Accept-Encoding", "identity");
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
        // A reply the network layer ended itself (a stall) is closed, and nothing is left to
        // read from it.
        if (abandoned || !reply->isOpen())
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
    // this loop too, and with it the fetch: the user has left.
    if (!reply->isFinished())
        loop.exec();
    if (!reply->isFinished() && !abandoned)
        abandon();
    // What came after the last readyRead, or everything that came before a quit.
    store();
    QObject::disconnect(reply, nullptr, &loop, nullptr);
    if (abandoned)
        return Fetched::Abandoned;
    return reply->error() == QNetworkReply::NoError ? Fetched::Whole : Fetched::Failed;
}

FetchLimits defaultFetchLimits()
{
    FetchLimits limits;
    limits.stallMs = defaultStallMs;
    limits.totalMs = defaultTotalMs;
    return limits;
}

void setDefaultFetchTimes(int stallMs, int totalMs)
{
    defaultStallMs = stallMs;
    defaultTotalMs = totalMs;
}

} // namespace intake
