#include "decode/decodepool.h"

#include "decode/constants.h"
#include "decode/decodeprotocol.h"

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
constexpr char kForkArgument[] = "--fork";

// Whether the program named can fork its processes: not known until its forking process has
// first answered.
enum class Forking { Untried, Yes, No };

// What the processes share, made on first use: a test names the program from a static
// initialiser of its own. Recursive, as a process is ended both with it held and without.
struct Shared
{
    std::recursive_mutex lock;
    QString programOverride;
    // The oldest, and so the most likely started, first; those asked of the forking process
    // in the order asked, which is the order it answers in.
    std::deque<Child> spares;
    size_t sparesWanted = 1;
    std::vector<pid_t> dying; // ended, not yet reaped
    std::atomic<int> deadlineMs { intake::kDecodeDeadlineMs };
    std::function<void(qint64)> startedHook;
    Child zygote; // the forking process, once started
    unsigned generation = 1; // of the forking process, counted up each time one is ended
    bool zygoteAnswered = false; // the forking process of this generation has, at least once
    Forking forking = Forking::Untried;
    QString startedAfreshBecause;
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
// descriptor here is closed on exec. With an argument, the forking process.
Child spawn(const char *argument = nullptr)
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
    char *arguments[] = { const_cast<char *>(kDecoderName), const_cast<char *>(argument), nullptr };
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

// A forking process that has forked before but then died or failed is started again when next
// asked; one that never answered means the program cannot fork, and every picture's process is
// then started afresh, as is the fake decoder the tests name.
void endZygote()
{
    intake::pool::end(shared().zygote);
    ++shared().generation;
    shared().zygoteAnswered = false;
}

void refuseForking(const QString &why)
{
    shared().forking = Forking::No;
    shared().startedAfreshBecause = why;
    endZygote();
}

void zygoteFailed()
{
    if (shared().forking == Forking::Untried)
        refuseForking(QStringLiteral("the decoding program does not fork"));
    else
        endZygote();
}

// Whether the forking process's next answer (or its end) has come.
bool answerWaiting()
{
    char byte;
    iovec data { &byte, 1 };
    msghdr message {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    return recvmsg(shared().zygote.socket.get(), &message, MSG_PEEK | MSG_DONTWAIT) >= 0
        || errno != EAGAIN;
}

// A process asked of a forking process that is still starting (loading the toolkit and its
// plugins, which on a first run may take seconds while fonts are listed): not waited for, as
// the wait would hold the window with no event loop and no Esc.
bool startingStill(const Child &child)
{
    const Shared &state = shared();
    return child.pid == 0 && child.asked == state.generation && !state.zygoteAnswered
        && !answerWaiting();
}

// Asks the forking process for a process, which it forks at once while its answer is read
// when the process is taken (see complete()). A child with no socket when it cannot.
Child ask()
{
    Shared &state = shared();
    // Twice: a forking process that has died since it last answered is started again.
    for (int attempt = 0; attempt < 2 && state.forking != Forking::No; ++attempt) {
        if (state.zygote.pid <= 0) {
            state.zygote = spawn(kForkArgument);
            if (state.zygote.pid <= 0) {
                refuseForking(QStringLiteral("the forking process cannot be started"));
                break;
            }
        }
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
            break;
        Descriptor ours(ends[0]);
        const Descriptor theirs(ends[1]);
        const intake::ForkRequest request;
        const int given = theirs.get();
        if (intake::sendMessage(state.zygote.socket.get(), &request, sizeof request, &given, 1)) {
            Child child;
            child.pid = 0;
            child.socket = std::move(ours);
            child.asked = state.generation;
            return child;
        }
        zygoteFailed();
    }
    return Child();
}

// A process asked for, once the forking process has said which it is and the process that it
// is shut in; false when either did not, or a forking process since ended was asked.
bool complete(Child &child)
{
    Shared &state = shared();
    if (child.pid > 0)
        return true;
    if (child.asked != state.generation || state.zygote.pid <= 0)
        return false;
    intake::ForkReply reply;
    reply.magic = 0;
    int pidfd = -1;
    const int came = intake::receiveMessage(
        state.zygote.socket.get(), &reply, sizeof reply, &pidfd, 1, intake::kDecodeDeadlineMs);
    if (came < 0 || reply.magic != intake::kForkReplyMagic) {
        zygoteFailed();
        return false;
    }
    Descriptor process(came == 1 ? pidfd : -1);
    if (reply.refusal == intake::ForkRefusal::Threads) {
        refuseForking(QStringLiteral("the forking process runs %1 threads").arg(reply.threads));
        return false;
    }
    // A fork that failed (a limit on processes) fails this picture's process alone.
    if (reply.refusal != intake::ForkRefusal::None || !process.valid() || reply.pid <= 0)
        return false;
    state.forking = Forking::Yes;
    state.zygoteAnswered = true;
    child.pid = reply.pid;
    child.pidfd = std::move(process);
    child.asked = 0;
    intake::ShutIn shutIn;
    shutIn.magic = 0;
    return intake::receiveMessage(
               child.socket.get(), &shutIn, sizeof shutIn, nullptr, 0, state.deadlineMs.load())
        == 0
        && shutIn.magic == intake::kShutInMagic;
}

// A spare for later: asked of the forking process, else started afresh.
Child prepared()
{
    Child child = ask();
    return child.socket.valid() ? std::move(child) : spawn();
}

} // namespace

namespace intake::pool {

void end(Child &child)
{
    std::lock_guard<std::recursive_mutex> guard(shared().lock);
    if (child.pidfd.valid()) {
        // The forking process reaps it.
        syscall(SYS_pidfd_send_signal, child.pidfd.get(), SIGKILL, nullptr, 0);
        child.pidfd.reset();
        child.socket.reset();
        child.pid = -1;
        return;
    }
    // Asked for but never answered for: the end of its socket ends it, if it was forked.
    child.socket.reset();
    child.asked = 0;
    if (child.pid <= 0)
        return;
    kill(child.pid, SIGKILL);
    if (waitpid(child.pid, nullptr, WNOHANG) == 0 && !reapFromEventLoop(child.pid))
        shared().dying.push_back(child.pid);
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
    std::lock_guard<std::recursive_mutex> guard(shared().lock);
    auto &spares = shared().spares;
    while (!spares.empty()) {
        // The forking process still starting: this picture's process is started afresh.
        if (startingStill(spares.front()))
            return spawn();
        Child child = std::move(spares.front());
        spares.pop_front();
        if (complete(child))
            return child;
        end(child);
    }
    // None asked for before: asked now, and once more should the forking process have died
    // since the last picture.
    for (int attempt = 0; attempt < 2 && shared().forking != Forking::No; ++attempt) {
        Child child = ask();
        if (!child.socket.valid())
            break;
        if (startingStill(child)) {
            spares.push_front(std::move(child));
            break;
        }
        if (complete(child))
            return child;
        end(child);
    }
    return spawn();
}

void replenish()
{
    std::lock_guard<std::recursive_mutex> guard(shared().lock);
    reapDying();
    while (shared().spares.size() < shared().sparesWanted) {
        Child spare = prepared();
        if (!spare.socket.valid())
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
    std::lock_guard<std::recursive_mutex> guard(shared().lock);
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
        std::lock_guard<std::recursive_mutex> guard(shared().lock);
        shared().sparesWanted = size_t(std::max(1, spares));
    }
    replenish();
}

QString decoderProgram()
{
    std::lock_guard<std::recursive_mutex> guard(shared().lock);
    return findProgram();
}

void setDecoderProgram(const QString &path)
{
    std::lock_guard<std::recursive_mutex> guard(shared().lock);
    shared().programOverride = path;
    // The spares and the forking process run the program named before, with the environment
    // it was started in. The spares asked of it go with it.
    endZygote();
    shared().forking = Forking::Untried;
    shared().startedAfreshBecause.clear();
    std::deque<Child> started;
    started.swap(shared().spares);
    for (Child &child : started)
        end(child);
}

void setDecodeDeadline(int milliseconds)
{
    shared().deadlineMs = milliseconds;
}

void setDecodeStartedHook(std::function<void(qint64 pid)> hook)
{
    std::lock_guard<std::recursive_mutex> guard(shared().lock);
    shared().startedHook = std::move(hook);
}

QString decodersStartedAfreshBecause()
{
    std::lock_guard<std::recursive_mutex> guard(shared().lock);
    // An answer of the forking process that has come, read now: it may say why.
    auto &spares = shared().spares;
    if (!spares.empty() && spares.front().pid == 0 && spares.front().asked == shared().generation
        && answerWaiting()) {
        Child child = std::move(spares.front());
        spares.pop_front();
        if (complete(child))
            spares.push_front(std::move(child));
        else
            end(child);
    }
    return shared().startedAfreshBecause;
}

} // namespace intake
