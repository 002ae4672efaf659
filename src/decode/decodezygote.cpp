#include "decode/decodezygote.h"

#include "decode/decodeprotocol.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>

#include <dirent.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Forking instead of starting a program saves each picture the start of a process that loads
// the toolkit, its plugins and their libraries: most of the boundary's cost. What it costs in
// isolation: every process forked here has the layout of this one (the same addresses for each
// library, the same stack canary and pointer guard), so a crafted picture that learns them in
// one process knows them for the next, where a process started afresh is laid out anew. Each
// forked process is still shut in (limits, Landlock, the system-call filter) before it takes
// its request, so before it reads a byte of any picture; this process itself never reads one.

namespace {

// Ended processes are reaped as soon as they end, so that none is left in wait for the next
// request. The program holds a pidfd of each, so its pid is never reused under it.
void reapChildren(int)
{
    const int saved = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0) { }
    errno = saved;
}

// The toolkit's own descriptors that every forked process would otherwise share with this one
// and with each other: the event dispatcher's wake-up counter, above all. Each gets one of its
// own, with the same number and flags, so that no process can wake or drain another's.
void ownWakeUps()
{
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString &name : descriptors.entryList(QDir::Files | QDir::System)) {
        const int fd = name.toInt();
        if (fd <= intake::kDecoderSocket
            || !QFile::symLinkTarget(descriptors.filePath(name))
                    .endsWith(QLatin1String("anon_inode:[eventfd]")))
            continue;
        const int status = fcntl(fd, F_GETFL);
        const int descriptor = fcntl(fd, F_GETFD);
        const int own = eventfd(0, (status & O_NONBLOCK) ? EFD_NONBLOCK : 0);
        if (own < 0)
            continue;
        dup3(own, fd, (descriptor & FD_CLOEXEC) ? O_CLOEXEC : 0);
        close(own);
    }
}

// The forked process: its own socket as descriptor 3 in place of this one's, the signals as
// they were before this process caught SIGCHLD. It never returns.
[[noreturn]] void becomeChild(int socket, const sigset_t &mask, int (*child)())
{
    signal(SIGCHLD, SIG_DFL);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    if (dup2(socket, intake::kDecoderSocket) != intake::kDecoderSocket)
        _exit(1);
    close(socket);
    ownWakeUps();
    // Past its filter no destructor runs: some would ask for what it refuses.
    _exit(child());
}

} // namespace

namespace intake {

int threadCount()
{
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return -1;
    int count = 0;
    while (const dirent *entry = readdir(tasks)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(tasks);
    return count;
}

void serveForks(int (*child)())
{
    struct sigaction reaping
    {
    };
    reaping.sa_handler = reapChildren;
    reaping.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&reaping.sa_mask);
    sigaction(SIGCHLD, &reaping, nullptr);
    sigset_t childEnded;
    sigemptyset(&childEnded);
    sigaddset(&childEnded, SIGCHLD);
    for (;;) {
        ForkRequest request;
        request.magic = 0;
        int socket = -1;
        if (receiveMessage(kDecoderSocket, &request, sizeof request, &socket, 1, -1) != 1
            || request.magic != kForkRequestMagic) {
            // The program closed its end, or says something else: it no longer needs this.
            _exit(0);
        }
        ForkReply reply;
        int pidfd = -1;
        // fork copies only the thread that calls it: a lock another thread held stays locked
        // in the copy for good. Checked before each fork, as a library may start a thread late.
        reply.threads = threadCount();
        if (reply.threads != 1) {
            reply.refusal = ForkRefusal::Threads;
        } else {
            // Until the pidfd is open, the process is not reaped, so its pid stays its own.
            sigset_t mask;
            sigprocmask(SIG_BLOCK, &childEnded, &mask);
            const pid_t pid = fork();
            if (pid == 0)
                becomeChild(socket, mask, child);
            if (pid > 0)
                pidfd = int(syscall(SYS_pidfd_open, pid, 0));
            if (pid > 0 && pidfd < 0)
                kill(pid, SIGKILL);
            sigprocmask(SIG_SETMASK, &mask, nullptr);
            reply.refusal = pidfd >= 0 ? ForkRefusal::None : ForkRefusal::Failed;
            reply.pid = pidfd >= 0 ? pid : 0;
        }
        close(socket);
        const bool told = sendMessage(kDecoderSocket, &reply, sizeof reply, &pidfd, pidfd >= 0);
        if (pidfd >= 0)
            close(pidfd);
        if (!told)
            _exit(0);
    }
}

} // namespace intake
