#pragma once

#include <functional>

// Faults of the file system, for the tests that link faultinjection.cpp. That file defines
// open(), stat(), rename() and their relatives in the test program itself; the dynamic linker then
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

// A change to the file system made in the gap between a look at a path and its opening, where
// a race would have to land: for as long as it lives, `change` runs once, right after the
// first stat() of `path` has returned.
class AfterLook
{
public:
    AfterLook(const char *path, std::function<void()> change);
    ~AfterLook();
    AfterLook(const AfterLook &) = delete;
    AfterLook &operator=(const AfterLook &) = delete;

    // Whether the change was made: proof that the look went through stat().
    bool happened() const;
};

// Counts the opens of one path for as long as it lives, whether they succeed or not.
class OpenWatch
{
public:
    explicit OpenWatch(const char *path);
    ~OpenWatch();
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;

    int opens() const;
};

// Opens with O_TMPFILE that succeeded since the program started: whether the file system under
// the tests has unnamed temporary files at all.
int unnamedFilesMade();

} // namespace faults
