#pragma once

// Faults of the file system, for the tests that link faultinjection.cpp. That file defines
// open(), rename() and their relatives in the test program itself; the dynamic linker then
// binds Qt's calls to them ahead of the C library's, and each hands the call on unchanged
// while its fault is off.
namespace faults {

enum Fault {
    // Every rename fails with EIO: the last step of an all-or-nothing write, which moves the
    // finished temporary file onto its target.
    FailingRename = 1,
    // An open with O_TMPFILE fails with EOPNOTSUPP, as on a file system that has no unnamed
    // temporary files, so Qt falls back to named ones.
    NoUnnamedFiles = 2,
};

// Switches the given faults on for as long as it lives.
class Injected
{
public:
    explicit Injected(int faults);
    ~Injected();
    Injected(const Injected &) = delete;
    Injected &operator=(const Injected &) = delete;

    // The calls failed on purpose so far: proof that the fault reached the code under test.
    int refused() const;
};

// Opens with O_TMPFILE that succeeded since the program started: whether the file system under
// the tests has unnamed temporary files at all.
int unnamedFilesMade();

} // namespace faults
