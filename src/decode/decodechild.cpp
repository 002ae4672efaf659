#include "decode/decodechild.h"

#include "decode/constants.h"
#include "decode/decodepool.h"
#include "decode/decodeprotocol.h"
#include "decode/jpegheader.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using intake::Loaded;
using intake::LoadFailure;
using intake::pool::Descriptor;

bool send(const intake::pool::Child &child, int picture, int pixels, int keepShortSide)
{
    intake::DecodeRequest request;
    request.keepShortSide = keepShortSide;
    intake::RequestMessage sending(request);
    cmsghdr *header = CMSG_FIRSTHDR(&sending.message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sending.kDescriptorBytes);
    const int fds[2] = { picture, pixels };
    std::memcpy(CMSG_DATA(header), fds, sizeof fds);
    ssize_t sent;
    do
        sent = sendmsg(child.socket.get(), &sending.message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == ssize_t(sizeof request);
}

// Reads the answer, waiting no longer than the deadline; false when the process ended without
// one, or did not give it in time.
bool receive(int fd, intake::DecodeReply &reply, QDeadlineTimer deadline, int flags)
{
    const qint64 left = std::max<qint64>(1, deadline.remainingTime());
    const timeval timeout { time_t(left / 1000), suseconds_t(left % 1000 * 1000) };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    iovec data { &reply, sizeof reply };
    msghdr message {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    ssize_t got;
    do
        got = recvmsg(fd, &message, flags);
    while (got < 0 && errno == EINTR && !deadline.hasExpired());
    return got == ssize_t(sizeof reply);
}

// Something to read, or the process's end.
bool readable(int fd)
{
    char byte;
    iovec data { &byte, 1 };
    msghdr message {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    return recvmsg(fd, &message, MSG_PEEK | MSG_DONTWAIT) >= 0 || errno != EAGAIN;
}

// Waits until the process answers or ends, or the deadline passes. On the application's
// thread the event loop runs meanwhile, as during a fetch; elsewhere (the batch's workers) the
// wait simply blocks.
bool waitForAnswer(int fd, intake::DecodeReply &reply, QDeadlineTimer deadline)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (application && QThread::currentThread() == application->thread()) {
        QEventLoop loop;
        bool woken = false;
        const auto wake = [&] {
            woken = true;
            loop.quit();
        };
        QSocketNotifier notifier(fd, QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &loop, wake);
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, wake);
        while (!readable(fd) && !deadline.hasExpired()) {
            woken = false;
            timer.start(int(std::max<qint64>(1, deadline.remainingTime())));
            loop.exec();
            // Neither the process nor the clock ended the loop: the application is quitting
            // (Esc), and nobody waits for this picture. Waiting out a stalled process would
            // hold the program's end until the deadline.
            if (!woken)
                return false;
        }
    }
    return receive(fd, reply, deadline, 0);
}

void unmap(void *info)
{
    const auto *mapping = static_cast<const std::pair<void *, size_t> *>(info);
    munmap(mapping->first, mapping->second);
    delete mapping;
}

} // namespace

namespace intake {

// The answer's picture. The memory file is sealed against shrinking first, so that the process,
// which may not have gone yet, can no longer take the mapped pages away; everything it says is
// checked against what the file holds, which must be the picture and no more: the mapping keeps
// the whole file, and a file grown past its picture would hold that memory here for as long.
Loaded answered(const DecodeReply &reply, int pixels)
{
    if (reply.magic != kDecodeReplyMagic)
        return { QImage(), LoadFailure::NotAPicture };
    const auto failure = LoadFailure(reply.failure);
    switch (failure) {
    case LoadFailure::NotAPicture:
    case LoadFailure::OverPixelLimit:
    case LoadFailure::Incomplete:
        return { QImage(), failure };
    case LoadFailure::None:
        break;
    default:
        return { QImage(), LoadFailure::NotAPicture };
    }
    const auto format = QImage::Format(reply.format);
    if (reply.format <= QImage::Format_Invalid || reply.format >= QImage::NImageFormats
        || reply.width <= 0 || reply.height <= 0 || reply.bytesPerLine <= 0
        || reply.bytesPerLine > kMaxDecodedBytes || qint64(reply.width) * reply.height > kMaxPixels
        || reply.colorCount < 0 || reply.colorCount > 256)
        return { QImage(), LoadFailure::NotAPicture };
    const qint64 depth = QImage::toPixelFormat(format).bitsPerPixel();
    const qint64 bytes = reply.bytesPerLine * reply.height;
    struct stat status;
    if (fcntl(pixels, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0
        || reply.bytesPerLine < (reply.width * depth + 7) / 8 || reply.bytesPerLine % 4 != 0
        || bytes > kMaxDecodedBytes || fstat(pixels, &status) != 0 || status.st_size != bytes)
        return { QImage(), LoadFailure::NotAPicture };
    void *memory = mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, pixels, 0);
    if (memory == MAP_FAILED)
        return { QImage(), LoadFailure::NotAPicture };
    auto *mapping = new std::pair<void *, size_t>(memory, size_t(bytes));
    QImage image(static_cast<uchar *>(memory), reply.width, reply.height,
        qsizetype(reply.bytesPerLine), format, unmap, mapping);
    // An answer within every bound above that the toolkit still cannot hold (a line wider than
    // it allows) gives a null image, which never takes the mapping over.
    if (image.isNull()) {
        unmap(mapping);
        return { QImage(), LoadFailure::NotAPicture };
    }
    // Mapped whole at once, now that it is a picture: it is read whole as soon as it is in
    // (the fit), and a page mapped on its first read costs more than pages mapped in bulk. A
    // kernel without MADV_POPULATE_READ (before Linux 5.14) maps each on its first read.
    constexpr int kPopulateRead = 22;
    madvise(memory, size_t(bytes), kPopulateRead);
    if (reply.colorCount > 0)
        image.setColorTable(QVector<QRgb>(reply.colors, reply.colors + reply.colorCount));
    return { image, LoadFailure::None };
}

} // namespace intake

namespace {

namespace pool = intake::pool;
using intake::pool::Child;

// A process that has the request: the spare, or else a new one; a spare that has died since it
// was started (it cannot take the request) is replaced once. No process when none would take it.
Child sendRequest(int picture, int pixels, int keepShortSide, bool &noProcess)
{
    noProcess = false;
    Child child = pool::take();
    if (child.pid <= 0) {
        noProcess = true;
        return Child();
    }
    if (!send(child, picture, pixels, keepShortSide)) {
        pool::end(child);
        child = pool::take();
        if (child.pid <= 0 || !send(child, picture, pixels, keepShortSide)) {
            pool::end(child);
            return Child();
        }
    }
    pool::started(child.pid);
    return child;
}

Loaded decode(int picture, int keepShortSide)
{
    Descriptor pixels(memfd_create("roundelry-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!pixels.valid())
        return { QImage(), LoadFailure::NotAPicture };
    bool noProcess = false;
    Child child = sendRequest(picture, pixels.get(), keepShortSide, noProcess);
    if (child.pid <= 0) {
        if (!noProcess)
            pool::replenish();
        return { QImage(), LoadFailure::NotAPicture };
    }
    intake::DecodeReply reply;
    reply.magic = 0;
    const QDeadlineTimer deadline(pool::deadlineMs());
    if (!waitForAnswer(child.socket.get(), reply, deadline))
        reply.magic = 0;
    pool::end(child);
    pool::replenish();
    return intake::answered(reply, pixels.get());
}

std::function<bool()> &wholeAnswerHold()
{
    static std::function<bool()> held;
    return held;
}

bool wholeAnswerHeld()
{
    return wholeAnswerHold() && wholeAnswerHold()();
}

// The same file decoded whole and reduced at once, in two processes, on the application's
// thread. The reduced answer is shown (preview) only when it comes first; once the whole one is
// in, the other process is ended whatever it was doing, as its picture is of no more use.
Loaded decodeTwice(int whole, int reduced, int reducedShortSide,
    const std::function<void(const QImage &)> &preview)
{
    Descriptor wholePixels(memfd_create("roundelry-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    Descriptor reducedPixels(memfd_create("roundelry-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!wholePixels.valid() || !reducedPixels.valid())
        return decode(whole, 0);
    // The whole picture first, so that it has the spare started longest.
    bool noProcess = false;
    Child wholeChild = sendRequest(whole, wholePixels.get(), 0, noProcess);
    if (wholeChild.pid <= 0) {
        if (!noProcess)
            pool::replenish();
        return { QImage(), LoadFailure::NotAPicture };
    }
    Child reducedChild = sendRequest(reduced, reducedPixels.get(), reducedShortSide, noProcess);
    const QDeadlineTimer deadline(pool::deadlineMs());

    QEventLoop loop;
    bool woken = false;
    const auto wake = [&] {
        woken = true;
        loop.quit();
    };
    const int wholeSocket = wholeChild.socket.get();
    QSocketNotifier wholeNotifier(wholeSocket, QSocketNotifier::Read);
    QObject::connect(&wholeNotifier, &QSocketNotifier::activated, &loop, wake);
    std::unique_ptr<QSocketNotifier> reducedNotifier;
    if (reducedChild.pid > 0) {
        reducedNotifier
            = std::make_unique<QSocketNotifier>(reducedChild.socket.get(), QSocketNotifier::Read);
        QObject::connect(reducedNotifier.get(), &QSocketNotifier::activated, &loop, wake);
    }
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, wake);

    bool left = false;
    for (;;) {
        const bool wholeIn = readable(wholeSocket) && !wholeAnswerHeld();
        if (reducedChild.pid > 0 && (wholeIn || readable(reducedChild.socket.get()))) {
            reducedNotifier->setEnabled(false);
            intake::DecodeReply reply;
            reply.magic = 0;
            const bool first
                = !wholeIn && receive(reducedChild.socket.get(), reply, deadline, MSG_DONTWAIT);
            pool::end(reducedChild);
            if (first) {
                const Loaded shown = intake::answered(reply, reducedPixels.get());
                reducedPixels.reset();
                if (!shown.image.isNull() && preview)
                    preview(shown.image);
            }
            continue;
        }
        if (wholeIn || deadline.hasExpired())
            break;
        // An answer held back for a test is looked at again shortly, rather than signalled
        // again and again while it waits.
        const bool held = readable(wholeSocket);
        wholeNotifier.setEnabled(!held);
        const qint64 remaining = std::max<qint64>(1, deadline.remainingTime());
        woken = false;
        timer.start(int(held ? std::min<qint64>(remaining, 5) : remaining));
        loop.exec();
        // The application is quitting (Esc), as in waitForAnswer: nobody waits for this picture.
        if (!woken) {
            left = true;
            break;
        }
    }
    pool::end(reducedChild);
    intake::DecodeReply reply;
    reply.magic = 0;
    if (left || !receive(wholeSocket, reply, deadline, 0))
        reply.magic = 0;
    pool::end(wholeChild);
    pool::replenish();
    return intake::answered(reply, wholePixels.get());
}

// A plain file opened, as decodeFileInChild() describes, or why there is none.
LoadFailure openPlainFile(const QString &fileName, Descriptor &file)
{
    if (fileName.isEmpty())
        return LoadFailure::NoSuchFile;
    const QByteArray path = QFile::encodeName(fileName);
    // Looked at first, so that nothing but a plain file is even opened (a device might act on
    // an open); and what was opened is looked at again, as the path may have changed between.
    struct stat status;
    if (stat(path.constData(), &status) != 0)
        return errno == ENOENT || errno == ENOTDIR ? LoadFailure::NoSuchFile
                                                   : LoadFailure::NotAPicture;
    if (!S_ISREG(status.st_mode))
        return LoadFailure::NotAFile;
    file = Descriptor(open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid())
        return errno == ENOENT ? LoadFailure::NoSuchFile : LoadFailure::NotAPicture;
    if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return LoadFailure::NotAFile;
    return LoadFailure::None;
}

// The stored size of the JPEG the file holds, from its first bytes, or an invalid size. The
// file is left at its start, where the decoding process begins to read.
QSize jpegSize(int file)
{
    QFile device;
    if (!device.open(file, QIODevice::ReadOnly, QFileDevice::DontCloseHandle) || !device.seek(0))
        return QSize();
    const QByteArray head = device.read(intake::kJpegHeadBytes);
    device.close();
    if (lseek(file, 0, SEEK_SET) != 0)
        return QSize();
    return intake::jpegFrameSize(head);
}

// The same file opened once more, as a description of its own: each decoding process reads it
// from its own position. Opened through the descriptor rather than by its path, it is the very
// file, whatever the path names by now.
Descriptor reopened(int file)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(file);
    Descriptor again(open(self.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat first, second;
    if (!again.valid() || fstat(file, &first) != 0 || fstat(again.get(), &second) != 0
        || first.st_dev != second.st_dev || first.st_ino != second.st_ino
        || !S_ISREG(second.st_mode))
        return Descriptor();
    return again;
}

} // namespace

namespace intake {

Loaded decodeFileInChild(const QString &fileName, int keepShortSide)
{
    Descriptor file;
    const LoadFailure failure = openPlainFile(fileName, file);
    if (failure != LoadFailure::None)
        return { QImage(), failure };
    return decode(file.get(), keepShortSide);
}

Loaded decodeFileWithPreview(const QString &fileName, int previewShortSide,
    const std::function<void(const QImage &)> &preview)
{
    Descriptor file;
    const LoadFailure failure = openPlainFile(fileName, file);
    if (failure != LoadFailure::None)
        return { QImage(), failure };
    QCoreApplication *application = QCoreApplication::instance();
    const bool onApplicationThread
        = application && QThread::currentThread() == application->thread();
    if (!onApplicationThread || decodeReduction(jpegSize(file.get()), previewShortSide) < 2)
        return decode(file.get(), 0);
    const Descriptor again = reopened(file.get());
    if (!again.valid())
        return decode(file.get(), 0);
    return decodeTwice(file.get(), again.get(), previewShortSide, preview);
}

void setWholeAnswerHold(std::function<bool()> held)
{
    wholeAnswerHold() = std::move(held);
}

Loaded decodeBytesInChild(const QByteArray &bytes, int keepShortSide)
{
    const Descriptor memory(memfd_create("roundelry-picture", MFD_CLOEXEC));
    if (!memory.valid())
        return { QImage(), LoadFailure::NotAPicture };
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = write(memory.get(), data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return { QImage(), LoadFailure::NotAPicture };
        data += written;
        left -= written;
    }
    return decode(memory.get(), keepShortSide);
}

} // namespace intake
