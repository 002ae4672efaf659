#pragma once

#include <QtGlobal>

namespace intake {

// A picture declaring more pixels than this is refused before it is decoded: a file of a few
// kilobytes can claim 30000 x 30000, and decoding would allocate gigabytes and stall or kill
// the program. Real photographs stay far below 268 megapixels.
constexpr qint64 kMaxPixels = qint64(1) << 28;

// A vector picture is drawn, not enlarged, so that its shorter side spans at least this many
// pixels: well over the token's width even at the closest fit, so its edges stay sharp.
constexpr int kVectorShortSide = 2048;

// A fetch whose declared or received body passes this size is abandoned, so that a link that
// streams without end cannot exhaust memory or disk.
constexpr qint64 kMaxDownloadBytes = qint64(256) * 1024 * 1024;

// The name and the window title of a picture pasted as an image.
constexpr char kClipboardName[] = "Clipboard";

} // namespace intake
