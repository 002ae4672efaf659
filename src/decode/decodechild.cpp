#include "decode/decodechild.h"

#include "intake/constants.h"
#include "decode/decodeprotocol.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using intake::Loaded;
using intake::LoadFailure;

constexpr char kDecoderName[] = "roundelry-decode";

// A descriptor closed when it goes.
class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor(int fd)
        : fd(fd)
    {
    }
    ~Descriptor() { reset(); }
    Descriptor(Descriptor &&other) noexcept
        : fd(std::exchange(other.fd, -1))
    {
    }
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        if (this != &other) {
            reset();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    void reset()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    int get() const { return fd; }
    bool valid() const { return fd >= 0; }

private:
    int fd = -1;
};

struct Child
{
    pid_t pid = -1;
    Descriptor socket;
};

// What the processes share, made on first use: a test names the program from a static
// initialiser of its own.
struct Shared
{
    std::mutex lock;
    QString programOverride;
    std::deque<Child> spares; // the oldest, and so the most likely started, first
    size_t sparesWanted = 1;
    std::vector<pid_t> dying; // ended, not yet reaped
    std::atomic<int> deadlineMs { intake::kDecodeDeadlineMs };
    std::function<void(qint64)> startedHook;
};

Shared &shared()
{
    static Shared instance;
    return instance;
}

QString executableFolder()
{
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

QString findProgram()
{
    if (!shared().programOverride.isEmpty())
        return shared().programOverride;
    const QString folder = executableFolder();
    const QString beside = folder + QLatin1Char('/') + QLatin1String(kDecoderName);
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QDir::cleanPath(folder + QLatin1Char('/') + QLatin1String(ROUNDELRY_DECODER_FROM_BIN));
}

// Started with its end of the socket as descriptor 3 and nothing else of this process's: every
// other descriptor here is closed on exec.
Child spawn()
{
    const QByteArray program = QFile::encodeName(findProgram());
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return Child();
    Descriptor ours(ends[0]);
    Descriptor theirs(ends[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), 3);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // A decoder gone wrong must not write to the user's terminal: what it says goes nowhere.
    // The sanitizer build keeps its standard error, where the sanitizers report.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
#if !defined(__SANITIZE_ADDRESS__)
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#endif
    // The process starts with the signals at their defaults, whatever this one blocks or
    // ignores, so that its limits end it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char *arguments[] = { const_cast<char *>(kDecoderName), nullptr };
    pid_t pid = -1;
    const int failed
        = posix_spawn(&pid, program.constData(), &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        // Without it no picture loads at all: said once, for whoever installed the program.
        static std::once_flag said;
        std::call_once(said, [&program, failed] {
            qWarning("cannot start %s: %s", program.constData(), std::strerror(failed));
        });
        return Child();
    }
    Child child;
    child.pid = pid;
    child.socket = std::move(ours);
    return child;
}

// On the application's thread, has the event loop reap the process as soon as it has gone,
// so that a window left alone after a picture keeps no ended process about. False where
// there is no such loop (the batch's workers) or the system cannot tell of a process's end.
bool reapFromEventLoop(pid_t pid)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread())
        return false;
    const int fd = int(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return false;
    auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read, application);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, fd, pid] {
        if (waitpid(pid, nullptr, WNOHANG) == 0)
            return;
        notifier->setEnabled(false);
        notifier->deleteLater();
        close(fd);
    });
    return true;
}

// Ended at once; reaped when it has gone, which for a process with a large picture mapped takes
// a few milliseconds that nobody needs to wait for.
void end(Child &child)
{
    if (child.pid <= 0)
        return;
    kill(child.pid, SIGKILL);
    child.socket.reset();
    if (waitpid(child.pid, nullptr, WNOHANG) == 0 && !reapFromEventLoop(child.pid)) {
        std::lock_guard<std::mutex> guard(shared().lock);
        shared().dying.push_back(child.pid);
    }
    child.pid = -1;
}

void reapDying()
{
    auto &dying = shared().dying;
    dying.erase(std::remove_if(dying.begin(), dying.end(),
                    [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; }),
        dying.end());
}

// The spare when there is one, else a new process.
Child take()
{
    std::lock_guard<std::mutex> guard(shared().lock);
    if (shared().spares.empty())
        return spawn();
    Child child = std::move(shared().spares.front());
    shared().spares.pop_front();
    return child;
}

// A new spare for the next picture, once this one is in: started while it decodes, it would
// take a core from it.
void replenish()
{
    std::lock_guard<std::mutex> guard(shared().lock);
    reapDying();
    while (shared().spares.size() < shared().sparesWanted) {
        Child spare = spawn();
        if (spare.pid <= 0)
            break;
        shared().spares.push_back(std::move(spare));
    }
}

bool send(const Child &child, int picture, int pixels, int keepShortSide)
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
    if (reply.colorCount > 0)
        image.setColorTable(QVector<QRgb>(reply.colors, reply.colors + reply.colorCount));
    return { image, LoadFailure::None };
}

} // namespace intake

namespace {

Loaded decode(int picture, int keepShortSide)
{
    Descriptor pixels(memfd_create("roundelry-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!pixels.valid())
        return { QImage(), LoadFailure::NotAPicture };
    // A spare that has died since it was started (it cannot take the request) is replaced once.
    Child child = take();
    if (child.pid <= 0)
        return { QImage(), LoadFailure::NotAPicture };
    if (!send(child, picture, pixels.get(), keepShortSide)) {
        end(child);
        child = take();
        if (child.pid <= 0 || !send(child, picture, pixels.get(), keepShortSide)) {
            end(child);
            replenish();
            return { QImage(), LoadFailure::NotAPicture };
        }
    }
    {
        std::lock_guard<std::mutex> guard(shared().lock);
        if (shared().startedHook)
            shared().startedHook(child.pid);
    }
    intake::DecodeReply reply;
    reply.magic = 0;
    const QDeadlineTimer deadline(shared().deadlineMs.load());
    if (!waitForAnswer(child.socket.get(), reply, deadline))
        reply.magic = 0;
    end(child);
    replenish();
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

void prepareDecoder(int spares)
{
    {
        std::lock_guard<std::mutex> guard(shared().lock);
        shared().sparesWanted = size_t(std::max(1, spares));
    }
    replenish();
}

QString decoderProgram()
{
    std::lock_guard<std::mutex> guard(shared().lock);
    return findProgram();
}

void setDecoderProgram(const QString &path)
{
    std::deque<Child> started;
    {
        std::lock_guard<std::mutex> guard(shared().lock);
        shared().programOverride = path;
        // The spares run the program named before, with the environment it was started in.
        started.swap(shared().spares);
    }
    for (Child &child : started)
        end(child);
}

void setDecodeDeadline(int milliseconds)
{
    shared().deadlineMs = milliseconds;
}

void setDecodeStartedHook(std::function<void(qint64 pid)> hook)
{
    std::lock_guard<std::mutex> guard(shared().lock);
    shared().startedHook = std::move(hook);
}

} // namespace intake
