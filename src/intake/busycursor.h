#pragma once

#include <QGuiApplication>

namespace intake {

// Shown over the whole application for as long as one intake waits: a fetch, or the decoding
// and preparing of a picture. Each pushes and pops one cursor of its own, so nested waits (a
// fetch that runs the event loop, in which another intake starts) unwind the stack in step.
class BusyCursor
{
public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::BusyCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

// Runs work under the busy cursor and returns its result.
template <typename Work> auto whileBusy(Work &&work)
{
    const BusyCursor busy;
    return work();
}

} // namespace intake
