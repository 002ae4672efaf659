/*
 * Turns the bytes of an HTTP answer, handed to take() in the order they arrive, into a verdict,
 * and appends the body to the caller's array. take() walks each piece while `part` says what the
 * next byte belongs to: status line, headers, then a plain body, or rounds of chunk size, data and
 * line end closed by a trailer. A line cut off by the end of a piece waits in `pending`, so one
 * object serves one answer. closed() settles what the bytes alone could not.
 */
#include "intake/httpanswer.h"

#include <QList>

#include <algorithm>

namespace intake {

HttpAnswer::HttpAnswer(qint64 maxBytes)
    : maxBytes(maxBytes)
{
}

// The first verdict stands: later calls change nothing, so closed() after a complete answer still
// returns that answer's state.
void HttpAnswer::finish(State how)
{
    if (current == State::Reading)
        current = how;
}

HttpAnswer::State HttpAnswer::answered() const
{
    return status >= 400 ? State::Failed : State::Whole;
}

HttpAnswer::State HttpAnswer::closed()
{
    // Only a body without a stated end ends with the connection; anything else was cut short.
    finish(part == Part::Body && remaining < 0 ? answered() : State::Failed);
    return current;
}

// A line of the head or of the chunk sizes, once its end has come; false while it has not.
// A line longer than the bound it is read under, or a head longer than its own, fails.
bool HttpAnswer::takeLine(const char *data, qint64 size, qint64 &at, QByteArray &line, int bound)
{
    const char *found = std::find(data + at, data + size, '\n');
    const bool ended = found != data + size;
    const qint64 taken = (found - data) + (ended ? 1 : 0) - at;
    const bool inHead = part == Part::Status || part == Part::Headers;
    // Tested before the append, so `pending` stays within the bound even when no line feed ever
    // comes.
    if (pending.size() + taken > bound || (inHead && headBytes + taken > kMaxHeadBytes)) {
        finish(State::Failed);
        return false;
    }
    // A status line split as "HTTP/1.1 2" and "00 OK\r\n" leaves 10 bytes here and returns false;
    // the next call adds 7 and yields the line without its line end.
    pending.append(data + at, int(taken));
    if (inHead)
        headBytes += int(taken);
    at += taken;
    if (!ended)
        return false;
    line = pending.trimmed();
    pending.clear();
    return true;
}

void HttpAnswer::header(const QByteArray &line)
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
            finish(State::Failed);
    }
}

void HttpAnswer::startBody()
{
    // An interim answer (100 Continue) is followed by the real one.
    if (status >= 100 && status < 200) {
        // The framing fields are reset so that an interim answer's headers cannot frame the real
        // body. headBytes is kept: all the heads share one bound.
        part = Part::Status;
        chunked = false;
        declared = -1;
        return;
    }
    // A length too large is refused as soon as the headers are in, before any of the body.
    if (!chunked && declared > maxBytes) {
        finish(State::Abandoned);
        return;
    }
    // With no body to come, the answer must end here, as take() would otherwise wait for a byte
    // that never arrives.
    if (status == 204 || status == 304 || (!chunked && declared == 0)) {
        finish(answered());
        return;
    }
    part = chunked ? Part::ChunkSize : Part::Body;
    remaining = chunked ? 0 : declared;
}

void HttpAnswer::store(const char *data, qint64 size, QByteArray &body)
{
    // Counts across chunks: with maxBytes 100, chunks of 60 and 50 each pass the check on their
    // size, but the sum of 110 is abandoned here. The piece that crosses the cap is not appended
    // at all.
    received += size;
    if (received > maxBytes) {
        finish(State::Abandoned);
        return;
    }
    body.append(data, int(size));
}

HttpAnswer::State HttpAnswer::take(const char *data, qint64 size, QByteArray &body)
{
    qint64 at = 0;
    while (current == State::Reading && at < size) {
        QByteArray line;
        switch (part) {
        case Part::Status: {
            if (!takeLine(data, size, at, line, kMaxHeadBytes))
                break;
            const QList<QByteArray> fields = line.split(' ');
            bool ok = false;
            status = fields.value(1).toInt(&ok);
            if (!line.startsWith("HTTP/") || !ok || status < 100 || status > 999)
                finish(State::Failed);
            else
                part = Part::Headers;
            break;
        }
        case Part::Headers:
            if (!takeLine(data, size, at, line, kMaxHeadBytes))
                break;
            if (line.isEmpty())
                startBody();
            else
                header(line);
            break;
        case Part::Body: {
            const qint64 take = remaining < 0 ? size - at : std::min(size - at, remaining);
            store(data + at, take, body);
            at += take;
            // A remaining of -1 is left alone, so a body of unstated length never reaches 0 and
            // runs until closed() or the cap.
            if (remaining > 0)
                remaining -= take;
            if (remaining == 0)
                finish(answered());
            break;
        }
        case Part::ChunkSize: {
            if (!takeLine(data, size, at, line, kMaxChunkLineBytes))
                break;
            bool ok = false;
            // The size is hexadecimal and anything after a semicolon is dropped: "1a;x=y" gives
            // 26.
            const qint64 chunk = line.split(';').first().trimmed().toLongLong(&ok, 16);
            if (!ok || chunk < 0)
                finish(State::Failed);
            else if (chunk > maxBytes)
                finish(State::Abandoned);
            else
                part = chunk == 0 ? Part::Trailer : Part::ChunkData;
            remaining = chunk;
            break;
        }
        case Part::ChunkData: {
            const qint64 take = std::min(size - at, remaining);
            store(data + at, take, body);
            at += take;
            remaining -= take;
            if (remaining == 0)
                part = Part::ChunkEnd;
            break;
        }
        case Part::ChunkEnd:
            if (takeLine(data, size, at, line, kMaxChunkLineBytes))
                part = Part::ChunkSize;
            break;
        case Part::Trailer:
            if (!takeLine(data, size, at, line, kMaxChunkLineBytes))
                break;
            // Adds back two bytes for the trimmed line end, so that even a long run of short
            // trailer lines reaches the bound.
            trailerBytes += line.size() + 2;
            if (trailerBytes > kMaxHeadBytes)
                finish(State::Failed);
            else if (line.isEmpty())
                finish(answered());
            break;
        }
    }
    return current;
}

} // namespace intake
