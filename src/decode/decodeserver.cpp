#include "decode/decodeserver.h"

#include "decode/constants.h"
#include "decode/decodeimage.h"
#include "decode/decodeprotocol.h"
#include "decode/decodesandbox.h"
#include "decode/decodezygote.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

bool writeAll(int fd, const char *data, qint64 size, qint64 offset)
{
    while (size > 0) {
        const ssize_t written = pwrite(fd, data, size_t(size), off_t(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
        offset += written;
    }
    return true;
}

// Each page of a memory file is made on its first touch, which for a large picture costs a
// good part of the time its decoding takes (more than the same page of private memory). The
// decoder writes its rows from the top, one thread; threads of their own make the pages from
// the top meanwhile, on other processors, so that the decoder finds them made. They only
// prepare the mapping, writing nothing, so that they never race the decoder's writes; a
// kernel without MADV_POPULATE_WRITE leaves the pages to the decoder, as before.
class PageMaker
{
public:
    PageMaker(char *memory, qint64 bytes)
    {
        // No more than the processors this process may use leave beside the decoder's own.
        cpu_set_t usable;
        CPU_ZERO(&usable);
        const int processors
            = sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 1;
        const int helpers = int(std::min<qint64>(std::max(0, processors - 1),
            std::min<qint64>(kMostHelpers, bytes / kMinBytesPerHelper)));
        for (int i = 0; i < helpers; ++i)
            threads.emplace_back([this, memory, bytes] {
                for (;;) {
                    const qint64 start = next.fetch_add(kChunkBytes);
                    if (start >= bytes
                        || madvise(memory + start, size_t(std::min(kChunkBytes, bytes - start)),
                               kPopulateWrite)
                            != 0)
                        return;
                }
            });
    }
    ~PageMaker()
    {
        for (std::thread &thread : threads)
            thread.join();
    }
    PageMaker(const PageMaker &) = delete;
    PageMaker &operator=(const PageMaker &) = delete;

private:
    static constexpr int kPopulateWrite = 23; // MADV_POPULATE_WRITE, Linux 5.14
    static constexpr qint64 kChunkBytes = qint64(1) << 20;
    static constexpr qint64 kMinBytesPerHelper = qint64(8) << 20;
    static constexpr int kMostHelpers = 3;
    std::atomic<qint64> next { 0 };
    std::vector<std::thread> threads;
};

// The pixels go into the memory file, which is mapped whole while a JPEG decodes straight into
// it. Every other decoder makes its own image, whose rows are then written there.
class PixelFile
{
public:
    explicit PixelFile(int fd)
        : fd(fd)
    {
    }
    ~PixelFile()
    {
        pages.reset();
        if (mapped)
            munmap(mapped, size_t(mappedBytes));
    }
    PixelFile(const PixelFile &) = delete;
    PixelFile &operator=(const PixelFile &) = delete;

    QImage target(QSize size, QImage::Format format)
    {
        const QImage shape(1, 1, format);
        if (size.isEmpty() || shape.isNull())
            return QImage();
        const qint64 bytesPerLine = (qint64(size.width()) * shape.depth() + 31) / 32 * 4;
        const qint64 bytes = bytesPerLine * size.height();
        if (bytes > intake::kMaxDecodedBytes || ftruncate(fd, off_t(bytes)) != 0)
            return QImage();
        void *memory = mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (memory == MAP_FAILED)
            return QImage();
        mapped = memory;
        mappedBytes = bytes;
        pages = std::make_unique<PageMaker>(static_cast<char *>(memory), bytes);
        return QImage(
            static_cast<uchar *>(mapped), size.width(), size.height(), int(bytesPerLine), format);
    }

    bool store(const QImage &image)
    {
        pages.reset();
        if (mapped && image.constBits() == mapped)
            return true;
        const qint64 bytes = qint64(image.bytesPerLine()) * image.height();
        if (mapped) {
            munmap(mapped, size_t(mappedBytes));
            mapped = nullptr;
        }
        if (bytes > intake::kMaxDecodedBytes || ftruncate(fd, off_t(bytes)) != 0)
            return false;
        return writeAll(fd, reinterpret_cast<const char *>(image.constBits()), bytes, 0);
    }

private:
    int fd;
    void *mapped = nullptr;
    qint64 mappedBytes = 0;
    std::unique_ptr<PageMaker> pages;
};

int serve()
{
    intake::ReceivedRequest request;
    // The program closed its end: it no longer needs this spare.
    if (!intake::receiveRequest(request))
        return 0;
    QFile picture;
    if (!picture.open(request.picture, QIODevice::ReadOnly))
        return 1;
    PixelFile pixels(request.pixels);
    const intake::Loaded loaded = intake::decodeImage(&picture, request.header.keepShortSide,
        [&pixels](QSize size, QImage::Format format) { return pixels.target(size, format); });

    intake::DecodeReply reply;
    reply.failure = int(loaded.failure);
    const QImage &image = loaded.image;
    if (loaded.failure == intake::LoadFailure::None) {
        if (image.isNull() || !pixels.store(image))
            return 1;
        reply.width = image.width();
        reply.height = image.height();
        reply.format = int(image.format());
        reply.bytesPerLine = image.bytesPerLine();
        const QVector<QRgb> table = image.colorTable();
        reply.colorCount = int(std::min<qsizetype>(table.size(), 256));
        std::copy(table.begin(), table.begin() + reply.colorCount, reply.colors);
    }
    return write(intake::kDecoderSocket, &reply, sizeof reply) == ssize_t(sizeof reply) ? 0 : 1;
}

// A process forked for one picture: shut in first, it says so, and only then is it sent the
// picture.
int serveForked()
{
    if (!intake::shutDecoderIn())
        return 3;
    const intake::ShutIn shutIn;
    if (write(intake::kDecoderSocket, &shutIn, sizeof shutIn) != ssize_t(sizeof shutIn))
        return 1;
    return serve();
}

} // namespace

namespace intake {

bool receiveRequest(ReceivedRequest &request)
{
    intake::RequestMessage received(request.header);
    const ssize_t got = recvmsg(intake::kDecoderSocket, &received.message, MSG_CMSG_CLOEXEC);
    if (got != ssize_t(sizeof request.header) || request.header.magic != intake::kDecodeRequestMagic
        || (received.message.msg_flags & MSG_CTRUNC))
        return false;
    const cmsghdr *header = CMSG_FIRSTHDR(&received.message);
    if (!header || header->cmsg_type != SCM_RIGHTS
        || header->cmsg_len != CMSG_LEN(received.kDescriptorBytes))
        return false;
    int fds[2];
    std::memcpy(fds, CMSG_DATA(header), sizeof fds);
    request.picture = fds[0];
    request.pixels = fds[1];
    return true;
}

int runDecoder(int argc, char **argv)
{
    // Nothing of the program's but the socket, whatever it left open on exec.
    close_range(intake::kDecoderSocket + 1, ~0U, 0);
    // The process draws SVG pictures with their text but shows nothing: it needs no display,
    // and no desktop theme, which might load more plugins.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("QT_QPA_PLATFORMTHEME");
    // Ctrl+C in a terminal reaches the whole group: the program lets the pictures under way
    // finish, and ends this process itself when it no longer waits for it.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    // Nothing it could say would help the user: a failed picture is told by the program.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QGuiApplication application(argc, argv);
    loadDecoderPlugins();
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--try-open")) {
        const QByteArray path = QFile::encodeName(arguments.at(2));
        if (!intake::shutDecoderIn())
            return 3;
        // Opened to read, it must fail; opened to write, it must end the process.
        if (open(path.constData(), O_RDONLY) >= 0)
            return 0;
        open(path.constData(), O_WRONLY | O_APPEND);
        return 4;
    }
    if (arguments.size() == 2 && arguments.at(1) == QLatin1String("--fork"))
        intake::serveForks(serveForked);
    if (!intake::shutDecoderIn())
        return 3;
    // Past the filter no destructor runs: some would ask for what it refuses.
    _exit(serve());
}

} // namespace intake
