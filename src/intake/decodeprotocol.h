#pragma once

#include <QtGlobal>

#include <cstdint>

namespace intake {

// What the program and its decoding process say to each other over their socket. The request
// carries two descriptors beside it: the picture's bytes (a plain file or a memory file) and
// an empty memory file for the pixels, which the decoder fills and the program maps.
constexpr std::uint32_t kDecodeRequestMagic = 0x52445251; // "RDRQ"
constexpr std::uint32_t kDecodeReplyMagic = 0x52445250; // "RDRP"

struct DecodeRequest
{
    std::uint32_t magic = kDecodeRequestMagic;
    std::int32_t keepShortSide = 0;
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
