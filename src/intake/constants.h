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
// load: a 200 megapixel JPEG decodes in about 3 seconds here.
constexpr int kDecodeDeadlineMs = 10000;

// A vector picture is drawn, not enlarged, so that its shorter side spans at least this many
// pixels: well over the token's width even at the closest fit, so its edges stay sharp.
constexpr int kVectorShortSide = 2048;

// A fetch whose declared or received body passes this size is abandoned, so that a link that
// streams without end cannot exhaust memory or disk.
constexpr qint64 kMaxDownloadBytes = qint64(256) * 1024 * 1024;

// A fetch that receives nothing of its body for this long, or is not all in after this long,
// fails: a server that trickles its headers, or sends them for ever, holds the window no longer.
constexpr int kFetchStallMs = 30 * 1000;
constexpr int kFetchTotalMs = 120 * 1000;

// The name and the window title of a picture pasted as an image.
constexpr char kClipboardName[] = "Clipboard";

} // namespace intake
