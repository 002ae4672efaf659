#include "intake/fetch.h"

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

#include <algorithm>
#include <atomic>

namespace {

// The reply keeps at most this much unread, so a fast sender is throttled while the program is
// busy instead of piling data up in memory.
constexpr qint64 kReadBufferBytes = 1024 * 1024;

// How often a fetch with a time limit or a stop looks at them.
constexpr int kLimitCheckMs = 50;

std::atomic<int> defaultStallMs { intake::kFetchStallMs };
std::atomic<int> defaultTotalMs { intake::kFetchTotalMs };

// The status line and headers of an answer together, and a line of a chunked body's sizes (or
// its trailer), are held to these: the network layer's own reader keeps no bound on them, so a
// server that sent headers without end grew the window for as long as it sent.
constexpr int kMaxHeadBytes = 64 * 1024;
constexpr int kMaxChunkLineBytes = 1024;

// One GET over HTTP/1.1 (or over TLS, verified as the network layer verifies it), read within
// bounds in every part: the head, each chunk line, the body. The body goes to the file as it
// comes.
class HttpGet
{
public:
    HttpGet(const QUrl &url, QFileDevice &file, const intake::FetchLimits &limits)
        : url(url)
        , file(file)
        , limits(limits)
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
            if (!socket.isEncrypted() && socket.mode() == QSslSocket::UnencryptedMode)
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
            if ((limits.stallMs > 0 && lastData.hasExpired(limits.stallMs)))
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
    enum class Part { Status, Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailer };

    void finish(intake::Fetched how)
    {
        if (done)
            return;
        done = true;
        result = how;
        if (loop)
            loop->quit();
    }

    // The answer ends when the server closes: whole only where the body had no stated end.
    void closed()
    {
        if (done)
            return;
        readAvailable();
        if (done)
            return;
        const bool untilClose = part == Part::Body && remaining < 0;
        finish(untilClose ? answered() : intake::Fetched::Failed);
    }

    intake::Fetched answered() const
    {
        return status >= 400 ? intake::Fetched::Failed : intake::Fetched::Whole;
    }

    void readAvailable()
    {
        while (!done && socket.bytesAvailable() > 0) {
            const QByteArray data = socket.read(64 * 1024);
            if (data.isEmpty())
                break;
            lastData.start();
            consume(data);
        }
    }

    // A line of the head or of the chunk sizes, once its end has come; false while it has not.
    // A line longer than the bound it is read under ends the fetch.
    bool takeLine(const QByteArray &data, int &at, QByteArray &line, int bound)
    {
        const int end = data.indexOf('\n', at);
        const int taken = (end < 0 ? data.size() : end + 1) - at;
        if (pending.size() + taken > bound
            || (part <= Part::Headers && headBytes + taken > bound)) {
            finish(intake::Fetched::Failed);
            return false;
        }
        pending.append(data.constData() + at, taken);
        if (part <= Part::Headers)
            headBytes += taken;
        at += taken;
        if (end < 0)
            return false;
        line = pending.trimmed();
        pending.clear();
        return true;
    }

    void consume(const QByteArray &data)
    {
        int at = 0;
        while (!done && at < data.size()) {
            QByteArray line;
            switch (part) {
            case Part::Status:
                if (!takeLine(data, at, line, kMaxHeadBytes))
                    break;
                if (!line.startsWith("HTTP/") || line.split(' ').size() < 2) {
                    finish(intake::Fetched::Failed);
                    break;
                }
                status = line.split(' ').at(1).toInt();
                part = Part::Headers;
                break;
            case Part::Headers:
                if (!takeLine(data, at, line, kMaxHeadBytes))
                    break;
                if (!line.isEmpty()) {
                    header(line);
                    break;
                }
                startBody();
                break;
            case Part::Body: {
                const qint64 left = data.size() - at;
                const qint64 take = remaining < 0 ? left : std::min(left, remaining);
                store(data.constData() + at, take);
                at += int(take);
                if (remaining > 0)
                    remaining -= take;
                if (!done && remaining == 0)
                    finish(answered());
                break;
            }
            case Part::ChunkSize: {
                if (!takeLine(data, at, line, kMaxChunkLineBytes))
                    break;
                bool ok = false;
                const qint64 size = line.split(';').first().trimmed().toLongLong(&ok, 16);
                if (!ok || size < 0 || size > limits.maxBytes) {
                    finish(ok ? intake::Fetched::Abandoned : intake::Fetched::Failed);
                    break;
                }
                remaining = size;
                part = size == 0 ? Part::Trailer : Part::ChunkData;
                break;
            }
            case Part::ChunkData: {
                const qint64 take = std::min<qint64>(data.size() - at, remaining);
                store(data.constData() + at, take);
                at += int(take);
                remaining -= take;
                if (remaining == 0)
                    part = Part::ChunkEnd;
                break;
            }
            case Part::ChunkEnd:
                if (!takeLine(data, at, line, kMaxChunkLineBytes))
                    break;
                part = Part::ChunkSize;
                break;
            case Part::Trailer:
                if (!takeLine(data, at, line, kMaxChunkLineBytes))
                    break;
                if (trailerBytes += line.size() + 2; trailerBytes > kMaxHeadBytes)
                    finish(intake::Fetched::Failed);
                else if (line.isEmpty())
                    finish(answered());
                break;
            }
        }
    }

    void header(const QByteArray &line)
    {
        const int colon = line.indexOf(':');
        if (colon <= 0)
            return;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "transfer-encoding" && value.toLower().contains("chunked"))
            chunked = true;
        if (name == "content-length") {
            bool ok = false;
            declared = value.toLongLong(&ok);
            if (!ok || declared < 0)
                finish(intake::Fetched::Failed);
        }
    }

    void startBody()
    {
        // An interim answer (100 Continue) is followed by the real one.
        if (status >= 100 && status < 200) {
            part = Part::Status;
            return;
        }
        // A length too large is refused as soon as the headers are in, before any of the body.
        if (!chunked && declared > limits.maxBytes) {
            finish(intake::Fetched::Abandoned);
            return;
        }
        if (status == 204 || status == 304 || (!chunked && declared == 0)) {
            finish(answered());
            return;
        }
        part = chunked ? Part::ChunkSize : Part::Body;
        remaining = chunked ? 0 : declared;
    }

    void store(const char *bytes, qint64 size)
    {
        received += size;
        if (received > limits.maxBytes) {
            finish(intake::Fetched::Abandoned);
            return;
        }
        // Like any other short write, a failure here only leaves the loader less to decode.
        file.write(bytes, size);
        file.flush();
    }

    const QUrl url;
    QFileDevice &file;
    const intake::FetchLimits &limits;
    QSslSocket socket;
    QByteArray request;
    QEventLoop *loop = nullptr;
    QElapsedTimer lastData;
    Part part = Part::Status;
    QByteArray pending;
    int headBytes = 0;
    int trailerBytes = 0;
    int status = 0;
    bool chunked = false;
    qint64 declared = -1;
    qint64 remaining = -1; // of the body or the chunk; -1 for a body that ends with the connection
    qint64 received = 0;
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
