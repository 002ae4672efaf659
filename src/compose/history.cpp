#include "compose/history.h"

#include <QSet>

#include <utility>

namespace compose {

void History::record(Framing before, Change change, qint64 nowMs, quint64 gesture)
{
    bool joins = false;
    if (open && change == openChange) {
        if (change == Change::Framing)
            joins = nowMs - lastChangeMs < kGesturePauseMs
                || (gesture != 0 && gesture == openGesture);
        else if (change == Change::Picture)
            joins = gesture != 0 && gesture == openGesture;
    }
    if (!joins) {
        // A new picture takes the screen, and the one before it joins the pictures held.
        const QImage onScreen = change == Change::Picture ? QImage() : before.picture;
        undoSteps.push_back(std::move(before));
        // A new change after an undo starts a new branch; the steps ahead are gone.
        redoSteps.clear();
        trim(onScreen);
    }
    open = change != Change::Command;
    openChange = change;
    openGesture = gesture;
    lastChangeMs = nowMs;
}

Framing History::undo(Framing current)
{
    return step(undoSteps, redoSteps, std::move(current));
}

Framing History::redo(Framing current)
{
    return step(redoSteps, undoSteps, std::move(current));
}

Framing History::step(std::deque<Framing> &from, std::deque<Framing> &to, Framing current)
{
    // Whatever follows an undo or a redo is a step of its own.
    open = false;
    Framing target = from.back();
    from.pop_back();
    to.push_back(std::move(current));
    return target;
}

qint64 History::otherPictureBytes(const QImage &onScreen, int *distinct) const
{
    QSet<qint64> seen { onScreen.cacheKey() };
    qint64 bytes = 0;
    const auto count = [&](const Framing &step) {
        const qint64 key = step.picture.cacheKey();
        if (step.picture.isNull() || seen.contains(key))
            return;
        seen.insert(key);
        bytes += step.picture.sizeInBytes();
    };
    for (const Framing &step : undoSteps)
        count(step);
    for (const Framing &step : redoSteps)
        count(step);
    *distinct = seen.size() - 1;
    return bytes;
}

void History::trim(const QImage &onScreen)
{
    while (int(undoSteps.size() + redoSteps.size()) > maxSteps && !undoSteps.empty())
        undoSteps.pop_front();
    // At the default limit, three other pictures of 200 MiB each lose the oldest, but a single one
    // of 600 MiB stays, as distinct is then 1.
    int distinct = 0;
    while (!undoSteps.empty() && otherPictureBytes(onScreen, &distinct) > maxPictureBytes
        && distinct > 1)
        undoSteps.pop_front();
}

} // namespace compose
