// A decoding process gone bad, for the tests: it takes a request as the real one does and then
// does what ROUNDELRY_FAKE_DECODER names. Either it lies in its answer ("colours-257",
// "short-rows" ...), or it shuts itself in as the real one does and then tries something the
// shutting in forbids ("try:write", or "try-without-landlock:read" to meet the filter as a
// kernel without Landlock would). A try that the shutting in lets through is answered with a
// good picture, so the test sees a picture where it expects a failure. Started as the forking
// process, it is one that cannot fork (see main()).
#include "decode/decodeimage.h"
#include "decode/decodeprotocol.h"
#include "decode/decodesandbox.h"
#include "decode/decodeserver.h"
#include "decode/decodezygote.h"
#include "intake/constants.h"

#include <QByteArray>
#include <QImage>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include <fcntl.h>
#include <linux/sched.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr int kSocket = 3;

// The program that started it, learnt before the shutting in (which refuses getppid).
pid_t program = -1;

// The request as the real decoding process takes it.
using Request = intake::ReceivedRequest;

bool send(const void *data, size_t size)
{
    return write(kSocket, data, size) == ssize_t(size);
}

// A picture of the given shape, its rows filled with one grey level, in the memory file.
intake::DecodeReply picture(int pixels, int width, int height, QImage::Format format, int depth,
    qint64 bytesPerLine = 0, qint64 fileBytes = -1)
{
    if (bytesPerLine == 0)
        bytesPerLine = (qint64(width) * depth + 31) / 32 * 4;
    if (fileBytes < 0)
        fileBytes = bytesPerLine * height;
    if (ftruncate(pixels, off_t(fileBytes)) != 0)
        _exit(5);
    // A file the toolkit will refuse is left sparse: there is nothing in it to look at.
    if (fileBytes <= (qint64(1) << 24)) {
        const QByteArray grey(int(fileBytes), '\x80');
        if (pwrite(pixels, grey.constData(), size_t(grey.size()), 0) != grey.size())
            _exit(5);
    }
    intake::DecodeReply reply;
    reply.width = width;
    reply.height = height;
    reply.format = int(format);
    reply.bytesPerLine = bytesPerLine;
    return reply;
}

intake::DecodeReply good(int pixels)
{
    return picture(pixels, 64, 64, QImage::Format_RGB32, 32);
}

// Whether the program has mapped the memory file: its inode shows in the program's maps.
bool mappedBy(pid_t program, ino_t inode)
{
    const std::string maps = "/proc/" + std::to_string(program) + "/maps";
    const int fd = open(maps.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string text;
    char buffer[65536];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(got));
    close(fd);
    return text.find(' ' + std::to_string(inode) + ' ') != std::string::npos;
}

// A good answer whose pages are then taken away: a process of its own, which outlives the
// decoder's end, waits until the program has mapped the file and shrinks it to nothing. Were
// that let through, the program would die of SIGBUS on reading its picture. What the shrink
// met is written to ROUNDELRY_FAKE_REPORT: "refused" or "shrunk".
int shrinkAfterTheAnswer(const Request &request)
{
    struct stat status;
    if (fstat(request.pixels, &status) != 0)
        return 5;
    const intake::DecodeReply reply = good(request.pixels);
    const pid_t helper = fork();
    if (helper == 0) {
        for (int i = 0; i < 2000 && !mappedBy(program, status.st_ino); ++i)
            usleep(1000);
        const bool shrunk = ftruncate(request.pixels, 0) == 0;
        const char *report = std::getenv("ROUNDELRY_FAKE_REPORT");
        const int fd = report ? open(report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
        const char *said = shrunk ? "shrunk" : "refused";
        if (fd >= 0 && write(fd, said, std::strlen(said)) >= 0)
            close(fd);
        _exit(0);
    }
    return send(&reply, sizeof reply) ? 0 : 1;
}

// What the shutting in must stop. Each returns only when it was let through.
const std::map<std::string, std::function<void(const Request &)>> &attempts()
{
    static const std::map<std::string, std::function<void(const Request &)>> table {
        { "nothing", [](const Request &) {} },
        // What decoders do and must go on doing: the tries below fail only when refused.
        { "threads",
            [](const Request &) {
                pthread_t thread;
                if (pthread_create(
                        &thread, nullptr, [](void *) -> void * { return nullptr; }, nullptr)
                        != 0
                    || pthread_join(thread, nullptr) != 0)
                    _exit(6);
            } },
        { "fcntl-flags",
            [](const Request &r) {
                const int flags = fcntl(r.picture, F_GETFL);
                const int copy = fcntl(r.picture, F_DUPFD_CLOEXEC, 0);
                if (flags < 0 || fcntl(r.picture, F_SETFL, flags | O_NONBLOCK) != 0
                    || fcntl(r.picture, F_GETFD) < 0 || fcntl(r.picture, F_SETFD, FD_CLOEXEC) != 0
                    || copy < 0 || close(copy) != 0)
                    _exit(6);
            } },
        // Asked by libraries before they print: answered no, and the process goes on.
        { "isatty", [](const Request &) { isatty(kSocket) ? _exit(6) : void(); } },
        // Every open to write ends the process, whatever Landlock would then say.
        { "write",
            [](const Request &) {
                open(std::getenv("ROUNDELRY_FAKE_PATH"), O_WRONLY | O_APPEND | O_CLOEXEC);
            } },
        { "create",
            [](const Request &) {
                open(std::getenv("ROUNDELRY_FAKE_PATH"), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
            } },
        // A read outside the fonts and libraries fails (it does not end the process: libraries
        // ask the system things that way and go on without).
        { "read",
            [](const Request &) {
                if (open(std::getenv("ROUNDELRY_FAKE_PATH"), O_RDONLY | O_CLOEXEC) < 0)
                    _exit(6);
            } },
        // A process of its own would outlive the program's kill.
        { "fork", [](const Request &) { fork() == 0 ? _exit(0) : void(); } },
        { "clone-thread-in-a-namespace",
            // The kernel refuses this mix; only the filter's answer is looked at.
            [](const Request &) {
                syscall(SYS_clone, CLONE_VM | CLONE_SIGHAND | CLONE_THREAD | CLONE_NEWUSER, nullptr,
                    nullptr, nullptr, 0);
            } },
        // The socket made to signal the program, or anyone, when it can be read.
        { "fcntl-setown", [](const Request &) { fcntl(kSocket, F_SETOWN, getpid()); } },
        { "fcntl-setsig", [](const Request &) { fcntl(kSocket, F_SETSIG, SIGCONT); } },
        { "fcntl-async", [](const Request &) { fcntl(kSocket, F_SETFL, O_ASYNC | O_NONBLOCK); } },
        { "fcntl-lease", [](const Request &r) { fcntl(r.picture, F_SETLEASE, F_RDLCK); } },
        { "ioctl-async",
            [](const Request &) {
                int on = 1;
                ioctl(kSocket, FIOASYNC, &on);
            } },
        // Another process, the program first of all.
        { "kill", [](const Request &) { kill(program, 0); } },
        { "tgkill", [](const Request &) { syscall(SYS_tgkill, program, program, 0); } },
        { "ptrace", [](const Request &) { ptrace(PTRACE_PEEKDATA, program, nullptr, nullptr); } },
        { "process-vm-readv",
            [](const Request &) {
                syscall(SYS_process_vm_readv, program, nullptr, 0, nullptr, 0, 0);
            } },
        { "setsid", [](const Request &) { setsid(); } },
        { "prctl-dumpable", [](const Request &) { prctl(PR_SET_DUMPABLE, 1, 0, 0, 0); } },
    };
    return table;
}

int lie(const std::string &how, const Request &request)
{
    intake::DecodeReply reply;
    if (how == "good" || how == "threaded-fork")
        reply = good(request.pixels);
    else if (how == "talk") {
        // Words for whoever reads its standard output and error, and then a good answer.
        const char output[] = "to standard output\n";
        const char error[] = "to standard error\n";
        if (write(1, output, sizeof output - 1) < 0 || write(2, error, sizeof error - 1) < 0)
            return 8;
        reply = good(request.pixels);
    } else if (how == "colours-257") {
        reply = picture(request.pixels, 16, 16, QImage::Format_Indexed8, 8);
        reply.colorCount = 257;
    } else if (how == "short-rows")
        reply = picture(request.pixels, 64, 64, QImage::Format_RGB32, 32, 64 * 4 - 4);
    else if (how == "short-file")
        reply = picture(request.pixels, 64, 64, QImage::Format_RGB32, 32, 0, 64 * 64 * 4 - 1);
    else if (how == "too-wide-for-the-toolkit")
        // Within the pixel limit and the bytes a picture may take, but a line wider than a
        // QImage holds.
        reply = picture(request.pixels, int(intake::kMaxPixels), 1, QImage::Format_RGB32, 32);
    else if (how == "shrunk-after-the-answer")
        return shrinkAfterTheAnswer(request);
    else if (how == "garbage") {
        char noise[sizeof reply];
        for (size_t i = 0; i < sizeof noise; ++i)
            noise[i] = char(i * 131 + 7);
        return send(noise, sizeof noise) ? 0 : 1;
    } else if (how == "half-an-answer") {
        reply = good(request.pixels);
        return send(&reply, sizeof reply / 2) ? 0 : 1;
    } else if (how == "no-answer")
        return 0;
    else if (how == "only-reduced") {
        // A reduced decode gives its grey picture, a whole one fails: a file whose first look
        // comes and whose picture does not.
        if (request.header.keepShortSide > 0)
            reply = good(request.pixels);
        else
            reply.failure = int(intake::LoadFailure::NotAPicture);
    } else if (how == "late-answer") {
        const char *after = std::getenv("ROUNDELRY_FAKE_DELAY_MS");
        std::this_thread::sleep_for(std::chrono::milliseconds(after ? std::atoi(after) : 0));
        reply = good(request.pixels);
    } else
        return 7;
    return send(&reply, sizeof reply) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    close_range(kSocket + 1, ~0U, 0);
    program = getppid();
    const char *named = std::getenv("ROUNDELRY_FAKE_DECODER");
    const std::string how = named ? named : "good";
    // Asked to be the forking process, "threaded-fork" is the real one run with a second
    // thread, as a toolkit whose plugins start one would be: it must refuse to fork. Every
    // other way takes the request for a picture's and ends, as a decoder that cannot fork does.
    if (argc == 2 && std::strcmp(argv[1], "--fork") == 0 && how == "threaded-fork") {
        std::thread([] {
            for (;;)
                pause();
        }).detach();
        intake::serveForks([] {
            const intake::ShutIn shutIn;
            Request request;
            if (!send(&shutIn, sizeof shutIn) || !intake::receiveRequest(request))
                return 1;
            return lie("good", request);
        });
    }
    const std::string::size_type colon = how.find(':');
    if (colon == std::string::npos) {
        Request request;
        return intake::receiveRequest(request) ? lie(how, request) : 0;
    }
    const std::string rule = how.substr(0, colon);
    const auto attempt = attempts().find(how.substr(colon + 1));
    if (attempt == attempts().end() || (rule != "try" && rule != "try-without-landlock"))
        return 7;
    if (!intake::shutDecoderIn(rule == "try"))
        return 3;
    Request request;
    if (!intake::receiveRequest(request))
        return 0;
    attempt->second(request);
    const intake::DecodeReply reply = good(request.pixels);
    _exit(send(&reply, sizeof reply) ? 0 : 1);
}
