#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace intake {

// An HTTP/1.1 answer read as its bytes come, in pieces of any size, bounded in every part: the
// status line and headers together (kMaxHeadBytes), each line of a chunked body's sizes and
// its trailer (kMaxChunkLineBytes), and the body (maxBytes). Qt's network layer keeps no bound
// on what comes before the body, so a server that sent headers without end grew the window for
// as long as it sent.
class HttpAnswer
{
public:
    static constexpr int kMaxHeadBytes = 64 * 1024;
    static constexpr int kMaxChunkLineBytes = 1024;

    enum class State {
        Reading,
        Whole, // all of it, with a status below 400
        Failed, // an error status, a malformed answer, a part past its bound, or cut short
        Abandoned, // a body declared or received longer than maxBytes
    };

    explicit HttpAnswer(qint64 maxBytes);

    // Takes the next bytes of the connection; the body's among them are appended to body, never
    // more than maxBytes in all. Bytes after the answer has ended are not looked at.
    State take(const char *data, qint64 size, QByteArray &body);
    // The server closed the connection: the end of a body whose length was not stated.
    State closed();

    State state() const { return current; }

private:
    enum class Part { Status, Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailer };

    void finish(State how);
    State answered() const;
    bool takeLine(const char *data, qint64 size, qint64 &at, QByteArray &line, int bound);
    void header(const QByteArray &line);
    void startBody();
    void store(const char *data, qint64 size, QByteArray &body);

    const qint64 maxBytes;
    State current = State::Reading;
    Part part = Part::Status;
    QByteArray pending;
    int headBytes = 0;
    int trailerBytes = 0;
    int status = 0;
    bool chunked = false;
    qint64 declared = -1;
    qint64 remaining = -1; // of the body or the chunk; -1 for a body that ends with the connection
    qint64 received = 0;
};

} // namespace intake
