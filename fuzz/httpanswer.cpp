// The reader of an HTTP answer, which takes a server's bytes in whatever pieces the connection
// brings them.
#include "fuzzing.h"

#include "intake/httpanswer.h"

#include <algorithm>

namespace {

constexpr qint64 kMaxBytes = 4096;

struct Read
{
    intake::HttpAnswer::State state;
    QByteArray body;
};

// The answer fed in pieces of `piece` bytes (all at once for 0), then the connection closed.
Read feed(const QByteArray &bytes, int piece)
{
    intake::HttpAnswer answer(kMaxBytes);
    Read read { intake::HttpAnswer::State::Reading, QByteArray() };
    const int step = piece > 0 ? piece : std::max(1, bytes.size());
    for (int at = 0; at < bytes.size(); at += step)
        read.state
            = answer.take(bytes.constData() + at, std::min(step, bytes.size() - at), read.body);
    if (read.state == intake::HttpAnswer::State::Reading)
        read.state = answer.closed();
    return read;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte says how the rest is cut into pieces.
    const int piece = data[0] % 17;
    const QByteArray bytes = fuzzing::bytes(data + 1, size - 1);
    const Read whole = feed(bytes, 0);
    const Read pieces = feed(bytes, piece);
    // However the bytes arrive, the answer is read the same, and its body never passes the cap
    // nor holds more than came.
    FUZZ_EXPECT(whole.state == pieces.state && whole.body == pieces.body);
    FUZZ_EXPECT(whole.state != intake::HttpAnswer::State::Reading);
    FUZZ_EXPECT(whole.body.size() <= kMaxBytes && whole.body.size() <= bytes.size());
    return 0;
}
