#pragma once

#include "compose/framingstate.h"

#include <QImage>

#include <deque>

namespace compose {

// The undo history of the framing and the picture. Steps are gestures, not events: a change that
// follows the one before within kGesturePauseMs (a wheel spin, a held arrow key, a run of =
// presses), or that belongs to the same drag, joins its step. A new picture is always a step of
// its own, though the pictures one paste loads through its several sources make one step
// together; a command such as back-to-the-fit is one step too.
class History
{
public:
    enum class Change {
        Framing, // a zoom or pan by key, wheel or drag
        Command, // a jump of the framing in one go: back to the fit, centring
        Picture, // a new picture
    };

    // Changes less than this far apart make one step.
    static constexpr qint64 kGesturePauseMs = 500;
    // The oldest steps go beyond this many ...
    static constexpr int kMaxSteps = 100;
    // ... and while the pictures the history holds besides the one on screen take more than
    // this (the newest of them always stays, so one undo always brings the previous back).
    static constexpr qint64 kMaxPictureBytes = qint64(512) * 1024 * 1024;

    explicit History(int maxSteps = kMaxSteps, qint64 maxPictureBytes = kMaxPictureBytes)
        : maxSteps(maxSteps)
        , maxPictureBytes(maxPictureBytes)
    {
    }

    // To be told before a change is applied: `before` is the state as it stands, `nowMs` the time
    // of the change, and `gesture` a number shared by the changes of one drag, or by the loads of
    // one paste (0 for none). Starts a new step, or lets the change join the open one.
    void record(Framing before, Change change, qint64 nowMs, quint64 gesture = 0);

    bool canUndo() const { return !undoSteps.empty(); }
    bool canRedo() const { return !redoSteps.empty(); }
    // Go back or forward one step from `current`; give the state to restore. Only to be called
    // when canUndo() or canRedo() says there is one.
    Framing undo(Framing current);
    Framing redo(Framing current);

    int undoCount() const { return int(undoSteps.size()); }
    int redoCount() const { return int(redoSteps.size()); }

private:
    Framing step(std::deque<Framing> &from, std::deque<Framing> &to, Framing current);
    void trim(const QImage &onScreen);
    qint64 otherPictureBytes(const QImage &onScreen, int *distinct) const;

    int maxSteps;
    qint64 maxPictureBytes;
    std::deque<Framing> undoSteps; // oldest first
    std::deque<Framing> redoSteps; // nearest last
    // The step that a further change may join.
    bool open = false;
    Change openChange = Change::Framing;
    quint64 openGesture = 0;
    qint64 lastChangeMs = 0;
};

} // namespace compose
