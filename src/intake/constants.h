#pragma once

#include "decode/constants.h"

#include <QtGlobal>

namespace intake {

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
