#pragma once

#include <QString>

#include <functional>
#include <utility>

#include <sys/types.h>
#include <unistd.h>

namespace intake {

// Keeps this many spare decoding processes started from now on (one for the window, one for
// each picture worked on at a time in a batch), so that the first picture finds one and a
// picture that follows another at once does not wait for one to start.
void prepareDecoder(int spares = 1);

// Where the decoding program is: beside this program's own executable (the build tree), else
// where it is installed. A program that is neither there (a test) names it here; the spares
// already started are ended, so that the next picture goes to the program named.
QString decoderProgram();
void setDecoderProgram(const QString &path);

// For tests: a shorter deadline, and a call with the process's id once it has its picture.
void setDecodeDeadline(int milliseconds);
void setDecodeStartedHook(std::function<void(qint64 pid)> hook);

// Why each picture's process is started afresh rather than forked from the forking process:
// empty while they are forked, or while none has been asked of the program named yet.
QString decodersStartedAfreshBecause();

} // namespace intake

// The pool's side that one decoding (decodechild.cpp) takes its process from.
namespace intake::pool {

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

// A decoding process, started and waiting on its end of the socket.
struct Child
{
    pid_t pid = -1;
    Descriptor socket;
    // A process forked by the forking process, which reaps it: this pidfd ends it without a
    // race with the reuse of its pid.
    Descriptor pidfd;
    // A process asked of the forking process that has not answered yet (its pid is 0 till
    // then): the forking process's generation, as one started again never answers.
    unsigned asked = 0;
};

// The spare when there is one, else a new process: forked where the decoding program can fork
// one, started afresh where it cannot. A forked process is shut in before it is taken.
Child take();

// Ended at once; reaped when it has gone, which for a process with a large picture mapped takes
// a few milliseconds that nobody needs to wait for.
void end(Child &child);

// A new spare for the next picture, once this one is in: started while it decodes, it would
// take a core from it.
void replenish();

// How long a process has to answer.
int deadlineMs();

// Tells a test's hook, if there is one, that this process has its picture.
void started(pid_t pid);

} // namespace intake::pool
