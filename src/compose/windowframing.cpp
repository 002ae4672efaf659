#include "app/mainwindow.h"

#include "compose/composer.h"
#include "compose/constants.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include <limits>

namespace {

bool panButtonsHeld(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    return buttons.testFlag(Qt::RightButton)
        || (buttons.testFlag(Qt::LeftButton) && modifiers.testFlag(Qt::ShiftModifier));
}

// The offsets have no bounds of their own, but an int has ends: a pan that would pass one stops
// there, where the window lies far off the picture either way, instead of overflowing.
int movedBy(int offset, int step)
{
    return int(qBound(qint64(std::numeric_limits<int>::min()), qint64(offset) + step,
        qint64(std::numeric_limits<int>::max())));
}

} // namespace

void MainWindow::panBy(int dx, int dy, quint64 gesture)
{
    const int x = movedBy(offsetX, dx);
    const int y = movedBy(offsetY, dy);
    if (x != offsetX || y != offsetY)
        noteChange(compose::History::Change::Framing, gesture);
    // Panning only moves the crop origin; the scaled picture is reused.
    offsetX = x;
    offsetY = y;
    regenerate(false);
}

void MainWindow::zoomBy(double step)
{
    if (zoom + step != zoom)
        noteChange(compose::History::Change::Framing);
    rescaleNeeded = true;
    zoom += step;
    regenerate(false);
}

void MainWindow::wheelEvent(QWheelEvent *event)
{
    const double step = event->modifiers().testFlag(Qt::ShiftModifier) ? compose::kFastWheelStep
                                                                       : compose::kWheelStep;
    // One step per event whatever the delta's size; a delta of 0 counts as a step out.
    zoomBy(compose::wheelDelta(event->angleDelta()) > 0 ? step : -step);
}

void MainWindow::mousePressEvent(QMouseEvent *event)
{
    const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
    if (event->button() == Qt::RightButton || (event->button() == Qt::LeftButton && shift)) {
        lastMousePos = event->pos();
        // Every move of this drag, pauses and all, makes one undo step.
        panGesture = ++lastGesture;
    }
    // The two tests exclude each other: a press anchors a pan or may start a drag-out.
    if (event->button() == Qt::LeftButton && !shift)
        dragTokenOut();
}

void MainWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (!panButtonsHeld(event->buttons(), event->modifiers()))
        return;
    const QPoint position = event->pos();
    // The crop origin moves against the pointer, so the picture follows it pixel for pixel.
    const QPoint travel = lastMousePos - position;
    lastMousePos = position;
    panBy(travel.x(), travel.y(), panGesture);
}
