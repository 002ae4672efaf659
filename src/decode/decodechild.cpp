#include "decode/decodechild.h"

#include "decode/constants.h"
#include "decode/decodepool.h"
#include "decode/decodeprotocol.h"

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

Loaded decode(int picture, int keepShortSide)
{
    Descriptor pixels(memfd_create("roundelry-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!pixels.valid())
        return { QImage(), LoadFailure::NotAPicture };
    // A spare that has died since it was started (it cannot take the request) is replaced once.
    Child child = pool::take();
    if (child.pid <= 0)
        return { QImage(), LoadFailure::NotAPicture };
    if (!send(child, picture, pixels.get(), keepShortSide)) {
        pool::end(child);
        child = pool::take();
        if (child.pid <= 0 || !send(child, picture, pixels.get(), keepShortSide)) {
            pool::end(child);
            pool::replenish();
            return { QImage(), LoadFailure::NotAPicture };
        }
    }
    pool::started(child.pid);
    intake::DecodeReply reply;
    reply.magic = 0;
    const QDeadlineTimer deadline(pool::deadlineMs());
    if (!waitForAnswer(child.socket.get(), reply, deadline))
        reply.magic = 0;
    pool::end(child);
    pool::replenish();
    return intake::answered(reply, pixels.get());
}

} // namespace

namespace intake {

Loaded decodeFileInChild(const QString &fileName, int keepShortSide)
{
    if (fileName.isEmpty())
        return { QImage(), LoadFailure::NoSuchFile };
    const QByteArray path = QFile::encodeName(fileName);
    // Looked at first, so that nothing but a plain file is even opened (a device might act on
    // an open); and what was opened is looked at again, as the path may have changed between.
    struct stat status;
    if (stat(path.constData(), &status) != 0)
        return { QImage(),
            errno == ENOENT || errno == ENOTDIR ? LoadFailure::NoSuchFile
                                                : LoadFailure::NotAPicture };
    if (!S_ISREG(status.st_mode))
        return { QImage(), LoadFailure::NotAFile };
    const Descriptor file(open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid())
        return { QImage(), errno == ENOENT ? LoadFailure::NoSuchFile : LoadFailure::NotAPicture };
    if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return { QImage(), LoadFailure::NotAFile };
    return decode(file.get(), keepShortSide);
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
