#include "decode/decodepool.h"

#include "decode/constants.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>

extern char **environ;

namespace {

using intake::pool::Child;
using intake::pool::Descriptor;

constexpr char kDecoderName[] = "roundelry-decode";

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

// Started with its end of the socket as descriptor 3, standard input and output on /dev/null
// and standard error too (but in the sanitizer build, whose reports go there): every other
// descriptor here is closed on exec.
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

} // namespace

namespace intake::pool {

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

Child take()
{
    std::lock_guard<std::mutex> guard(shared().lock);
    if (shared().spares.empty())
        return spawn();
    Child child = std::move(shared().spares.front());
    shared().spares.pop_front();
    return child;
}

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

int deadlineMs()
{
    return shared().deadlineMs.load();
}

void started(pid_t pid)
{
    std::lock_guard<std::mutex> guard(shared().lock);
    if (shared().startedHook)
        shared().startedHook(pid);
}

} // namespace intake::pool

namespace intake {

using pool::end;
using pool::replenish;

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
