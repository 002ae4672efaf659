#pragma once

#include <QtGlobal>

namespace intake {

// A picture declaring more pixels than this is refused before it is decoded: a file of a few
// kilobytes can claim 30000 x 30000, and decoding would allocate gigabytes and stall or kill
// the program. Real photographs stay far below 268 megapixels.
constexpr qint64 kMaxPixels = qint64(1) << 28;

// The most a decoded picture may take: the pixel limit at 8 bytes a pixel, the widest format
// a decoder gives (16 bits a channel).
constexpr qint64 kMaxDecodedBytes = kMaxPixels * 8;

// Every picture is decoded in a process of its own, which may map at most this much: the
// largest decoded picture, and as much again for the libraries and the decoder's working room
// (a HEIF's coded frames, a PNG's rows, the SVG renderer).
constexpr qint64 kDecoderAddressSpace = 2 * kMaxDecodedBytes;

// A decoding process that has not answered after this long is ended, and its picture does not
// load: long enough for the largest picture the limit allows on a slow machine, short enough
// that a process stuck in a crafted file holds the window for no longer.
constexpr int kDecodeDeadlineMs = 10000;

// A vector picture is drawn, not enlarged, so that its shorter side spans at least this many
// pixels: well over the token's width even at the closest fit, so its edges stay sharp.
constexpr int kVectorShortSide = 2048;

} // namespace intake
