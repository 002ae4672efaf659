#pragma once

#include <QtGlobal>

#include <cstddef>
#include <cstdint>

#include <sys/socket.h>
#include <sys/uio.h>

namespace intake {

// What the program and its decoding process say to each other over their socket. The request
// carries two descriptors beside it: the picture's bytes (a plain file or a memory file) and
// an empty memory file for the pixels, which the decoder fills and the program maps.
// The decoding process's end of the socket, the one descriptor it keeps of the program's.
constexpr int kDecoderSocket = 3;

constexpr std::uint32_t kDecodeRequestMagic = 0x52445251; // "RDRQ"
constexpr std::uint32_t kDecodeReplyMagic = 0x52445250; // "RDRP"

struct DecodeRequest
{
    std::uint32_t magic = kDecodeRequestMagic;
    std::int32_t keepShortSide = 0;
};

// The message that carries a request, for sendmsg and recvmsg alike: the request's bytes, and
// room for its two descriptors. It points into itself, so it stays where it was made.
struct RequestMessage
{
    explicit RequestMessage(DecodeRequest &request)
        : data { &request, sizeof request }
    {
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    RequestMessage(const RequestMessage &) = delete;
    RequestMessage &operator=(const RequestMessage &) = delete;

    static constexpr std::size_t kDescriptorBytes = 2 * sizeof(int);
    iovec data;
    alignas(cmsghdr) char control[CMSG_SPACE(kDescriptorBytes)] = {};
    msghdr message {};
};

struct DecodeReply
{
    std::uint32_t magic = kDecodeReplyMagic;
    std::int32_t failure = 0; // a LoadFailure
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t format = 0; // a QImage::Format
    std::int32_t colorCount = 0;
    std::int64_t bytesPerLine = 0;
    // The colour table of an indexed picture.
    std::uint32_t colors[256] = {};
};

// The forking process (roundelry-decode --fork) holds the toolkit and its plugins loaded and
// never reads a picture: each request on its socket brings the program's end of a new socket
// pair's other half, on which a process forked for one picture then serves as a decoding
// process started afresh does. The answer names that process, with a pidfd of it beside, or
// says why none was forked. A decoding process that cannot fork takes the request for a
// picture's and ends, which the program takes for a program that does not fork.
constexpr std::uint32_t kForkRequestMagic = 0x52444651; // "RDFQ"
constexpr std::uint32_t kForkReplyMagic = 0x52444650; // "RDFP"
// What a forked process says on its own socket once it is shut in, before it is sent anything.
constexpr std::uint32_t kShutInMagic = 0x52445349; // "RDSI"

struct ForkRequest
{
    std::uint32_t magic = kForkRequestMagic;
};

enum class ForkRefusal : std::int32_t {
    None,
    Threads, // a process of more than one thread cannot be forked soundly
    Failed, // fork or pidfd_open failed
};

struct ForkReply
{
    std::uint32_t magic = kForkReplyMagic;
    ForkRefusal refusal = ForkRefusal::None;
    std::int32_t pid = 0;
    std::int32_t threads = 0; // the forking process's, when it refused for them
};

struct ShutIn
{
    std::uint32_t magic = kShutInMagic;
};

// A message of exactly `size` bytes with up to `count` descriptors beside it. Sending is true
// when all of it went; receiving gives the number of descriptors that came, made close-on-exec,
// or -1 for anything else (a message of another size, more descriptors than asked for, the
// end), with whatever came closed. A timeout of -1 waits for as long as it takes, one of 0 not
// at all.
bool sendMessage(int socket, const void *data, std::size_t size, const int *fds, int count);
int receiveMessage(int socket, void *data, std::size_t size, int *fds, int count, int timeoutMs);

} // namespace intake
