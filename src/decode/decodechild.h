#pragma once

#include "decode/decodeimage.h"
#include "decode/decodepool.h"
#include "decode/decodeprotocol.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace intake {

// Every picture is decoded in a process of Roundelry's own, roundelry-decode, which can only
// hurt itself: it opens no file but the fonts and libraries it reads, has no network, maps a
// bounded amount of memory, runs for a bounded time and is ended by its deadline
// (kDecodeDeadlineMs). It is handed an open
// descriptor and gives back the pixels in a memory file that becomes the picture without a
// copy. A process that crashes, passes a limit or misses the deadline gives NotAPicture.
//
// The wait keeps the event loop running when it happens on the application's thread, as a
// fetch does; elsewhere (the batch's workers) it simply blocks. A process is kept started and
// waiting, so that a picture does not pay for its start (see prepareDecoder()).

// A file, opened here without following it into anything but a plain file: it is opened without
// waiting (a named pipe put in its place would otherwise hold the open for good), and what was
// opened is looked at before it is handed over.
Loaded decodeFileInChild(const QString &fileName, int keepShortSide = 0);

// The same file decoded whole, and, when it is a JPEG that a decode reduced at least by half
// keeping previewShortSide pixels across its shorter side (decodeReduction()) gives, decoded so
// reduced at the same time in a second process, which takes a fraction of the time. When the
// reduced picture is in before the whole one, preview is handed it, on the application's
// thread, from within the wait; the whole picture is what comes back, as from
// decodeFileInChild(). A file of any other kind, a wait on another thread, or a reduced
// decode that would not pay is one decode at full size.
Loaded decodeFileWithPreview(const QString &fileName, int previewShortSide,
    const std::function<void(const QImage &)> &preview);

// For tests: while held() says so, the whole picture's answer to decodeFileWithPreview() is left
// waiting once it is in (within the deadline), so that what the window does meanwhile can be
// seen. An empty function holds nothing.
void setWholeAnswerHold(std::function<bool()> held);

// Bytes already in memory: a fetched body, a data: link, the clipboard's.
Loaded decodeBytesInChild(const QByteArray &bytes, int keepShortSide = 0);

// The picture a decoding process's answer gives, its pixels in the memory file it filled: the
// answer is taken on trust in nothing, each field checked against the bounds and against what
// the file holds (the picture, to the byte), which is sealed first so that it can no longer
// change size under the mapping.
// Anything that does not add up is NotAPicture; an image that comes back owns its mapping.
Loaded answered(const DecodeReply &reply, int pixels);

} // namespace intake
