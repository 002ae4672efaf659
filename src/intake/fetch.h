#pragma once

#include "intake/constants.h"
#include "intake/imageload.h"

#include <QUrl>

#include <functional>

class QFileDevice;

namespace intake {

// How long and how much a fetch may take. The window and the batch fetch within
// defaultFetchLimits(); a FetchLimits made here has no time limits.
struct FetchLimits
{
    // A body declared or received longer than this is abandoned.
    qint64 maxBytes = kMaxDownloadBytes;
    // Abandoned after this long without a byte, and after this long in all; 0 for no limit.
    int stallMs = 0;
    int totalMs = 0;
    // Asked now and then while the fetch waits; abandoned once it says true.
    std::function<bool()> stop;
};

// Fetches an http or https link with one plain GET, its body written to `file` as it arrives
// (and flushed, so the file on disk holds everything that came), within the limits. The request
// asks for the body as sent (no compressed transfer, which would inflate unbounded) and nothing
// else, so a redirect is not followed: its own body is what the file gets. The status line and
// headers may take 64 KiB in all, and a head past that fails, as does a line of it or of a
// chunked body's sizes too long for libcurl, which reads the answer. Another scheme goes to the
// network layer. On the application's thread the wait runs an event loop of its own until the
// answer is in, and a quit of the application (Esc in the window) ends it and abandons the
// fetch; on any other thread the call blocks.
enum class Fetched {
    Whole, // the server's answer, all of it
    Failed, // an answer with an error status, or none (refused, reset, timed out): what came
    Abandoned, // past a limit, or stopped; the file holds part of the body
};
Fetched fetchBody(const QUrl &url, QFileDevice &file, const FetchLimits &limits = FetchLimits());

// The cap of a body, kFetchStallMs without a byte of it and kFetchTotalMs in all.
FetchLimits defaultFetchLimits();
// For tests: shorter times in defaultFetchLimits().
void setDefaultFetchTimes(int stallMs, int totalMs);

// Whether the body of an answer with an error status may still be the picture. The window
// takes what a failed reply brought, as a server may send the picture with its error; the
// batch takes an error page for no picture of the link's, whatever it holds.
enum class ErrorBody { NoPicture, MayBePicture };

// The picture a dropped or pasted link, or a command-line link or file URL, stands for (see
// pictureUrl), through the loader's checks: a file, or anything the network layer would read
// from disk, under loadImage()'s rules; a data: link; or a fetched body, decoded from a
// temporary file that goes with the call (loadpicture.cpp). keepShortSide as for readImage().
Loaded loadPicture(const QUrl &url, int keepShortSide, const FetchLimits &limits,
    ErrorBody errorBody = ErrorBody::NoPicture);

} // namespace intake
