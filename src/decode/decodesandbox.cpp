#include "decode/decodesandbox.h"

#include "decode/constants.h"
#include "decode/decodeimage.h"
#include "decode/decodeprotocol.h"
#include "qtcompat.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QThread>

#include <seccomp.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/landlock.h>
#include <linux/sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Decoding a picture at the pixel limit may take this much processor time; past it the
// kernel ends the process. The program's own deadline, on the wall clock, comes a little later.
constexpr rlim_t kCpuSeconds = intake::kDecodeDeadlineMs / 1000 - 1;

void setLimit(int resource, rlim_t value)
{
    const rlimit limit { value, value };
    setrlimit(resource, &limit);
}

// The lowest limit on descriptors that still leaves room for the two a request brings, and for
// the worker threads Qt may draw and convert a large image on.
rlim_t descriptorLimit()
{
    int highest = intake::kDecoderSocket;
    for (const QString &name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files)) {
        highest = std::max(highest, name.toInt());
    }
    return rlim_t(highest + 4 + compat::kDescriptorsPerImageThread * QThread::idealThreadCount());
}

// The folders that fonts are read from: the SVG renderer opens the file of a font the first
// time its text is drawn in it, and which fonts a document asks for is known only then.
QStringList fontFolders()
{
    QStringList folders { QStringLiteral("/usr/share/fonts"),
        QStringLiteral("/usr/local/share/fonts"), QStringLiteral("/etc/fonts"),
        QStringLiteral("/var/cache/fontconfig") };
    const QString home = QDir::homePath();
    folders << home + QStringLiteral("/.fonts") << home + QStringLiteral("/.local/share/fonts")
            << home + QStringLiteral("/.cache/fontconfig");
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (!dataHome.isEmpty())
        folders << dataHome + QStringLiteral("/fonts");
    for (const QString &data :
        qEnvironmentVariable("XDG_DATA_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders << data + QStringLiteral("/fonts");
    return folders;
}

// Where the kernel has Landlock, files may be read only beneath the font folders and the
// system's library folders, and nothing may be written, made or run anywhere. False when it has
// not, or refuses.
bool restrictFilesToFontsAndLibraries()
{
    const long abi
        = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1)
        return false;
    landlock_ruleset_attr attributes {};
    attributes.handled_access_fs = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE
        | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR
        | LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR
        | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK
        | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK
        | LANDLOCK_ACCESS_FS_MAKE_SYM;
    if (abi >= 2)
        attributes.handled_access_fs |= LANDLOCK_ACCESS_FS_REFER;
    const int ruleset
        = int(syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
    if (ruleset < 0)
        return false;
    // The system's libraries too: a decoder may load its own plugins only when it first decodes
    // (Debian 13's HEIF library loads its codecs so, from a folder of its own).
    const QStringList readable = fontFolders()
        + QStringList { QStringLiteral("/usr/lib"), QStringLiteral("/lib"),
              QStringLiteral("/usr/lib64"), QStringLiteral("/lib64") };
    for (const QString &folder : readable) {
        const int fd = open(QFile::encodeName(folder).constData(), O_PATH | O_CLOEXEC);
        if (fd < 0)
            continue;
        landlock_path_beneath_attr beneath {};
        beneath.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
        beneath.parent_fd = fd;
        syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0);
        close(fd);
    }
    const bool restricted = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
        && syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    close(ruleset);
    return restricted;
}

// A test of one argument of a call. The library's own SCMP_A0 to SCMP_A5 are C compound
// literals, which C++ does not have.
scmp_arg_cmp argument(unsigned int index, scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0)
{
    scmp_arg_cmp test {};
    test.arg = index;
    test.op = op;
    test.datum_a = a;
    test.datum_b = b;
    return test;
}

// Only what decoding in memory needs: reading and writing descriptors already open, memory,
// threads of its own, time and the end. Opening a file to read it is let through where the
// files it may read are restricted to the fonts and the libraries (see above), and fails elsewhere
// (the libraries also ask the system for the number of processors that way, and go on without it);
// opening one to write, a socket, another process or a program ends the process at once.
bool applyFilter(bool readsFonts)
{
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (!filter)
        return false;
    bool ok = true;
    const auto allow = [&](const char *name) {
        const int call = seccomp_syscall_resolve_name(name);
        if (call != __NR_SCMP_ERROR)
            ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0) == 0;
    };
    for (const char *name :
        { "read", "readv", "pread64", "write", "writev", "pwrite64", "lseek", "fstat", "close",
            "ftruncate", "recvmsg", "mmap", "munmap", "mremap", "mprotect", "brk", "madvise",
            "futex", "set_robust_list", "rseq", "sched_yield", "sched_getaffinity", "getpid",
            "gettid", "getrandom", "clock_gettime", "clock_getres", "gettimeofday", "nanosleep",
            "clock_nanosleep", "rt_sigreturn", "rt_sigprocmask", "rt_sigaction", "sigaltstack",
            "sysinfo", "restart_syscall", "exit", "exit_group", "membarrier",
            // A decoder that loads its codecs when it first decodes lists their folder (which
            // Landlock, where it holds, keeps to the libraries).
            "getdents64",
            // Qt 6 draws and converts large images on worker threads, each of which makes the
            // descriptor its event dispatcher is woken through.
            "eventfd2" })
        allow(name);
    // fstat of an open descriptor, which the C library makes through the path calls with an
    // empty path; a path of any other kind is refused.
    ok = ok
        && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(newfstatat), 1,
               argument(3, SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH))
            == 0
        && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(statx), 1,
               argument(2, SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH))
            == 0;
    const scmp_datum_t writes = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND;
    const std::uint32_t reading = readsFonts ? SCMP_ACT_ALLOW : SCMP_ACT_ERRNO(EACCES);
    ok = ok
        && seccomp_rule_add(
               filter, reading, SCMP_SYS(openat), 1, argument(2, SCMP_CMP_MASKED_EQ, writes, 0))
            == 0
        && seccomp_rule_add(
               filter, reading, SCMP_SYS(open), 1, argument(1, SCMP_CMP_MASKED_EQ, writes, 0))
            == 0;
    // fcntl by command: the descriptor and status flags, and a duplicate (which the descriptor
    // limit bounds). Never F_SETOWN, F_SETSIG or a lease, with which the kernel sends a signal
    // chosen here to a process named here, any of the user's; nor O_ASYNC, which turns that on.
    for (const int command : { F_GETFD, F_SETFD, F_GETFL, F_DUPFD_CLOEXEC })
        ok = ok
            && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), 1,
                   argument(1, SCMP_CMP_EQ, scmp_datum_t(command)))
                == 0;
    ok = ok
        && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), 2,
               argument(1, SCMP_CMP_EQ, F_SETFL), argument(2, SCMP_CMP_MASKED_EQ, O_ASYNC, 0))
            == 0;
    // No ioctl: the one a library may ask, whether a descriptor is a terminal, is answered no;
    // any other (FIOASYNC, FIOSETOWN ...) ends the process.
    ok = ok
        && seccomp_rule_add(
               filter, SCMP_ACT_ERRNO(ENOTTY), SCMP_SYS(ioctl), 1, argument(1, SCMP_CMP_EQ, TCGETS))
            == 0;
    // Decoders name their worker threads.
    for (const int option : { PR_SET_NAME, PR_GET_NAME })
        ok = ok
            && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(prctl), 1,
                   argument(0, SCMP_CMP_EQ, scmp_datum_t(option)))
                == 0;
    // Threads, but no new process: a clone without CLONE_THREAD would outlive the kill. Only the
    // flags the C library makes a thread with, so none that asks for a namespace, a parent's
    // place, a descriptor of the new thread or a trace.
    const scmp_datum_t threadFlags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND
        | CLONE_THREAD | CLONE_SYSVSEM | CLONE_SETTLS | CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID;
    ok = ok
        && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
               argument(0, SCMP_CMP_MASKED_EQ, ~threadFlags | CLONE_THREAD, CLONE_THREAD))
            == 0;
    // Its flags sit in memory, where the filter cannot look; the C library falls back to clone.
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
    ok = ok && seccomp_load(filter) == 0;
    seccomp_release(filter);
    return ok;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

} // namespace

namespace intake {

// Every plugin the guard admits is loaded now, with the libraries it pulls in (and only those:
// loading all of them would double the time this process takes to start), and the font
// the SVG renderer draws text with is opened: after the filter below nothing can be opened.
void loadDecoderPlugins()
{
    const QByteArray nothing(64, '\0');
    for (const QByteArray &format : intake::allowedImageFormats()) {
        QBuffer buffer;
        buffer.setData(nothing);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, format);
        // Only that format's plugin: guessing from the content would load every plugin.
        reader.setAutoDetectImageFormat(false);
        reader.canRead();
    }
    if (compat::kIconReadersLoadEveryPlugin) {
        // Content no plugin claims: the search for one loads them all.
        QBuffer unknown;
        unknown.setData(nothing);
        unknown.open(QIODevice::ReadOnly);
        QImageReader(&unknown).canRead();
    }
    QBuffer svg;
    svg.setData("<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'>"
                "<text x='0' y='8'>a</text></svg>");
    svg.open(QIODevice::ReadOnly);
    QImageReader(&svg, "svg").read();
    QImage canvas(8, 8, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&canvas);
    painter.drawText(0, 8, QStringLiteral("a"));
}

bool shutDecoderIn(bool landlock)
{
    // What the largest picture decodes to, at 8 bytes a pixel, and room for the decoder and
    // the libraries already mapped.
#if !defined(__SANITIZE_ADDRESS__)
    // (The address sanitizer reserves terabytes for its shadow memory before anything runs.)
    setLimit(RLIMIT_AS, rlim_t(intake::kDecoderAddressSpace));
#endif
    setLimit(RLIMIT_CPU, kCpuSeconds);
    setLimit(RLIMIT_CORE, 0);
    // The pixels are written into the memory file the program handed over; nothing else is
    // written anywhere, as nothing else can be opened.
    setLimit(RLIMIT_FSIZE, rlim_t(intake::kMaxDecodedBytes));
    // The sanitizers' runtime makes calls of its own that the descriptor limit and the filter
    // refuse (a pipe to test whether memory is readable before it checks an object's type, a
    // process of its own for the leak check), so the sanitizer build decodes without them;
    // every other build tests both.
    if (kSanitizerBuild)
        return true;
    setLimit(RLIMIT_NOFILE, descriptorLimit());
    return applyFilter(landlock && restrictFilesToFontsAndLibraries());
}

} // namespace intake
