// A tiny web server for the end-to-end scenarios: answers GET /NAME with the file NAME of one
// folder. It listens on 127.0.0.1 only, on a free port that it writes to PORTFILE, and ends by
// itself after a bounded number of requests or a bounded time.
//
//   httpserve FOLDER PORTFILE

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSaveFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int kMaxRequests = 20;
constexpr int kLifetimeMs = 90 * 1000;

void answer(QTcpSocket *socket, const QDir &folder)
{
    const QByteArray request = socket->readAll();
    const QList<QByteArray> words = request.left(request.indexOf('\r')).split(' ');
    QByteArray status = "404 Not Found";
    QByteArray body;
    if (words.size() >= 2 && words[0] == "GET") {
        // Plain names only: nothing outside the served folder can be asked for.
        const QString name = QString::fromUtf8(words[1].mid(1));
        QFile file(folder.filePath(name));
        if (!name.contains(QLatin1Char('/')) && file.open(QIODevice::ReadOnly)) {
            status = "200 OK";
            body = file.readAll();
        }
    }
    socket->write("HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: httpserve FOLDER PORTFILE\n");
        return 2;
    }
    const QDir folder(args[1]);

    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "httpserve: cannot listen\n");
        return 2;
    }
    int requests = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // The requests are small; answering once the header is complete is enough.
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, folder] {
                if (socket->bytesAvailable() > 0 && socket->peek(65536).contains("\r\n\r\n"))
                    answer(socket, folder);
            });
            if (++requests >= kMaxRequests)
                server.close();
        }
    });
    QTimer::singleShot(kLifetimeMs, &application, &QCoreApplication::quit);

    // Written whole, so whoever polls for the file never reads half a number.
    QSaveFile portFile(args[2]);
    if (!portFile.open(QIODevice::WriteOnly))
        return 2;
    portFile.write(QByteArray::number(server.serverPort()) + '\n');
    if (!portFile.commit())
        return 2;

    return application.exec();
}
