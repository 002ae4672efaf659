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

} // namespace intake
