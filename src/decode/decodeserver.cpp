#include "decode/decodeserver.h"

#include "decode/constants.h"
#include "decode/decodeimage.h"
#include "decode/decodeprotocol.h"
#include "decode/decodesandbox.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QVector>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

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
        return QImage(
            static_cast<uchar *>(mapped), size.width(), size.height(), int(bytesPerLine), format);
    }

    bool store(const QImage &image)
    {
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
    if (!intake::shutDecoderIn())
        return 3;
    // Past the filter no destructor runs: some would ask for what it refuses.
    _exit(serve());
}

} // namespace intake
