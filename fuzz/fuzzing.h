#pragma once

#include <QBuffer>
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// What every fuzz target shares: the input as the bytes and the device that Roundelry's
// readers get from a drop, a paste or a fetch, and a way to report a broken promise so that
// libFuzzer keeps the input that broke it.
namespace fuzzing {

inline QByteArray bytes(const std::uint8_t *data, std::size_t size)
{
    // libFuzzer's inputs stay far below 2 GB (-max_len), so the size fits an int.
    return QByteArray(reinterpret_cast<const char *>(data), int(size));
}

// A read-only, random-access buffer over its own copy of the bytes, as a fetched body is.
class Device
{
public:
    explicit Device(const QByteArray &bytes)
    {
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
    }
    QBuffer *operator->() { return &buffer; }
    QIODevice *get() { return &buffer; }

private:
    QBuffer buffer;
};

// A reader's answer that its header promises never to give is as much a finding as a crash.
#define FUZZ_EXPECT(condition)                                                                     \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: broken promise: %s\n", __FILE__, __LINE__, #condition);   \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

// The toolkit's font and painting code needs an application object; the offscreen platform
// needs no display. Made once, never destroyed: the process ends with the fuzzing run.
void makeApplication();

} // namespace fuzzing
