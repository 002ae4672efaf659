#pragma once

#include <QHash>
#include <QMultiHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

// A canned HTTP server on 127.0.0.1 for the fetch tests: each path gets the answer set for it,
// anything else a 404 page. Answers can be held back, kept open or made endless.
class TestServer : public QObject
{
    Q_OBJECT

public:
    struct Answer
    {
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: image/png"; // status and headers
        QByteArray body;
        bool deferred = false; // nothing is sent before release()
        bool keepOpen = false; // no length added; the connection stays open
        bool endless = false; // the body is followed by zeros until the client goes away
        bool endlessHead = false; // `head` as it is, then one line that grows without end
    };

    // Every loop that serves is bounded: in connections, in bytes and in time.
    static constexpr int kMaxConnections = 32;
    // 1 GiB, which feed() reaches after 4096 blocks of 256 KiB; the total is shared by all endless
    // answers of this server.
    static constexpr qint64 kEndlessCap = qint64(1) << 30;
    static constexpr int kHoldMs = 20000;

    TestServer()
    {
        // Port 0 lets the system pick a free port; url() reads the chosen one back.
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, &TestServer::accept);
    }

    bool isListening() const { return server.isListening(); }
    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path));
    }
    void answer(const QString &path, const Answer &answer) { answers.insert(path, answer); }
    void release(const QString &path)
    {
        // values() returns a separate list, and a socket deleted while it waited shows up as a
        // null QPointer and is skipped. The answer is looked up anew, so one changed since the
        // request is the one sent.
        for (const QPointer<QTcpSocket> &socket : pending.values(path)) {
            if (socket)
                send(socket, answers.value(path));
        }
        pending.remove(path);
    }

    QStringList requests;
    QList<QByteArray> requestHeads; // each request's line and headers, as they came
    qint64 endlessSent = 0;

signals:
    void requested(const QString &path);

private:
    void accept()
    {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // This counts connections over the server's life, not those open now: the 33rd is
            // aborted even when the others have closed.
            if (++connections > kMaxConnections) {
                socket->abort();
                continue;
            }
            // The socket is the timer's context, so the abort is dropped if the socket is deleted
            // first.
            QTimer::singleShot(kHoldMs, socket, [socket] { socket->abort(); });
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        }
    }

    void readRequest(QTcpSocket *socket)
    {
        QByteArray &buffer = received[socket];
        buffer += socket->readAll();
        // A request may come in pieces, so this waits for the blank line. One that outgrows 64 KiB
        // gets no answer and stays until the hold timer aborts it.
        if (!buffer.contains("\r\n\r\n") || buffer.size() > 65536)
            return;
        // "GET /a.png HTTP/1.1" split at spaces gives "/a.png" as item 1; value() gives an empty
        // path when there is none.
        const QString path = QString::fromLatin1(buffer.split(' ').value(1));
        requestHeads.append(buffer.left(buffer.indexOf("\r\n\r\n")));
        buffer.clear();
        requests.append(path);
        Answer answer;
        if (answers.contains(path)) {
            answer = answers.value(path);
        } else {
            answer.head = "HTTP/1.1 404 Not Found\r\nContent-Type: text/html";
            answer.body = "<html><body>Not found</body></html>";
        }
        // A deferred socket is parked after this signal, so a release() called directly from a
        // slot does not find it yet.
        emit requested(path);
        if (answer.deferred)
            pending.insert(path, socket);
        else
            send(socket, answer);
    }

    void send(QTcpSocket *socket, const Answer &answer)
    {
        if (answer.keepOpen || answer.endless || answer.endlessHead) {
            socket->write(
                answer.endlessHead ? answer.head : answer.head + "\r\n\r\n" + answer.body);
            if (answer.endless || answer.endlessHead) {
                const char filler = answer.endlessHead ? 'a' : '\0';
                connect(socket, &QTcpSocket::bytesWritten, this,
                    [this, socket, filler] { feed(socket, filler); });
                feed(socket, filler);
            }
            return;
        }
        socket->write(answer.head + "\r\nContent-Length: " + QByteArray::number(answer.body.size())
            + "\r\nConnection: close\r\n\r\n" + answer.body);
        socket->disconnectFromHost();
    }

    void feed(QTcpSocket *socket, char filler)
    {
        const QByteArray chunk(256 * 1024, filler);
        while (socket->state() == QAbstractSocket::ConnectedState
            && socket->bytesToWrite() < 1024 * 1024 && endlessSent < kEndlessCap) {
            socket->write(chunk);
            endlessSent += chunk.size();
        }
        if (endlessSent >= kEndlessCap)
            socket->disconnectFromHost();
    }

    QTcpServer server;
    QHash<QString, Answer> answers;
    QHash<QTcpSocket *, QByteArray> received;
    QMultiHash<QString, QPointer<QTcpSocket>> pending;
    int connections = 0;
};
