// Defining C library functions: the fortified inline wrappers must not stand in the way.
#undef _FORTIFY_SOURCE

#include "faultinjection.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace {

// Defines open(), open64(), stat() and three rename calls for the test program, each finding the C
// library's function of the same name at its first use and keeping the pointer. The opens and
// renames check the `active` bit mask before calling on, while stat() calls on first and then runs
// a pending change. The objects in `faults` hold no state themselves but set and clear the globals
// here. Two of one kind alive together would therefore overwrite each other, and the end of either
// switches both off.
std::atomic<int> active { 0 };
std::atomic<int> refusals { 0 };
std::atomic<int> unnamedOpens { 0 };

struct Look
{
    std::mutex lock;
    std::string path;
    std::function<void()> change;
    bool armed = false;
    bool happened = false;
};

// Built at the first call, so a stat() made while other globals are still being constructed finds
// it ready.
Look &look()
{
    static Look instance;
    return instance;
}

struct Watch
{
    std::mutex lock;
    std::string path;
    bool on = false;
    int opens = 0;
};

Watch &watch()
{
    static Watch instance;
    return instance;
}

void countOpen(const char *path)
{
    const std::lock_guard<std::mutex> guard(watch().lock);
    // The null test comes first because a std::string cannot be compared with a null pointer.
    // Paths match as text: a watch on "/tmp/a" does not count an open of "/tmp/./a".
    if (watch().on && path && watch().path == path)
        ++watch().opens;
}

bool on(faults::Fault fault)
{
    // Faults are single bits and combine: with `active` at 3, both FailingRename (1) and
    // NoUnnamedFiles (2) are on.
    return (active.load() & fault) != 0;
}

int refuse(int error)
{
    ++refusals;
    errno = error;
    return -1;
}

// The C library's own definition, the next one after this program's.
template <typename Function> Function next(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool unnamed(int flags)
{
    // O_TMPFILE includes the O_DIRECTORY bit, so all its bits must match; a test for any of them
    // would take a plain directory open for an unnamed file.
    return (flags & O_TMPFILE) == O_TMPFILE;
}

// The mode argument is there only when the file may be created.
mode_t modeArgument(int flags, va_list arguments)
{
    // Reading an argument the caller did not pass is undefined, hence the 0 without a read.
    return (flags & O_CREAT) || unnamed(flags) ? mode_t(va_arg(arguments, int)) : 0;
}

template <typename Open> int openChecked(Open real, const char *path, int flags, mode_t mode)
{
    // Counted before the fault check, so refused opens count too.
    countOpen(path);
    if (unnamed(flags) && on(faults::NoUnnamedFiles))
        return refuse(EOPNOTSUPP);
    const int fd = real(path, flags, mode);
    if (fd >= 0 && unnamed(flags))
        ++unnamedOpens;
    return fd;
}

} // namespace

namespace faults {

Injected::Injected(int faults)
{
    // Cleared before the faults go on, so that a refusal on another thread is not wiped out.
    refusals = 0;
    active = faults;
}

Injected::~Injected()
{
    active = 0;
}

int Injected::refused() const
{
    return refusals.load();
}

int unnamedFilesMade()
{
    return unnamedOpens.load();
}

AfterLook::AfterLook(const char *path, std::function<void()> change)
{
    const std::lock_guard<std::mutex> guard(look().lock);
    look().path = path;
    look().change = std::move(change);
    look().armed = true;
    look().happened = false;
}

AfterLook::~AfterLook()
{
    const std::lock_guard<std::mutex> guard(look().lock);
    look().armed = false;
    // Frees what a change that never ran had captured.
    look().change = nullptr;
}

OpenWatch::OpenWatch(const char *path)
{
    const std::lock_guard<std::mutex> guard(watch().lock);
    watch().path = path;
    watch().opens = 0;
    watch().on = true;
}

OpenWatch::~OpenWatch()
{
    const std::lock_guard<std::mutex> guard(watch().lock);
    watch().on = false;
}

int OpenWatch::opens() const
{
    const std::lock_guard<std::mutex> guard(watch().lock);
    return watch().opens;
}

bool AfterLook::happened() const
{
    const std::lock_guard<std::mutex> guard(look().lock);
    return look().happened;
}

} // namespace faults

extern "C" {

int open(const char *path, int flags, ...)
{
    using Open = int (*)(const char *, int, ...);
    static const Open real = next<Open>("open");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return openChecked(real, path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    using Open = int (*)(const char *, int, ...);
    static const Open real = next<Open>("open64");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return openChecked(real, path, flags, mode);
}

int stat(const char *path, struct stat *status) noexcept
{
    using Stat = int (*)(const char *, struct stat *);
    static const Stat real = next<Stat>("stat");
    const int result = real(path, status);
    // Moved out under the lock but run after it is released: the change may call stat() itself,
    // and this mutex cannot be locked twice by one thread. With `armed` already cleared, such a
    // nested call does not run it again.
    std::function<void()> change;
    {
        const std::lock_guard<std::mutex> guard(look().lock);
        if (look().armed && look().path == path) {
            look().armed = false;
            look().happened = true;
            change = std::move(look().change);
        }
    }
    if (change) {
        // The caller must see the errno of the real stat(), not one left by the change.
        const int saved = errno;
        change();
        errno = saved;
    }
    return result;
}

int rename(const char *from, const char *to) noexcept
{
    using Rename = int (*)(const char *, const char *);
    static const Rename real = next<Rename>("rename");
    return on(faults::FailingRename) ? refuse(EIO) : real(from, to);
}

int renameat(int fromFolder, const char *from, int toFolder, const char *to) noexcept
{
    using Rename = int (*)(int, const char *, int, const char *);
    static const Rename real = next<Rename>("renameat");
    return on(faults::FailingRename) ? refuse(EIO) : real(fromFolder, from, toFolder, to);
}

int renameat2(
    int fromFolder, const char *from, int toFolder, const char *to, unsigned int flags) noexcept
{
    using Rename = int (*)(int, const char *, int, const char *, unsigned int);
    static const Rename real = next<Rename>("renameat2");
    return on(faults::FailingRename) ? refuse(EIO) : real(fromFolder, from, toFolder, to, flags);
}

} // extern "C"
