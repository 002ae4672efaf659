/*
 * Turns the window's picture, names, zoom and offsets into one framing value and back, for undo,
 * redo, fitting and centring. Both commands change a copy of the current framing, record the one
 * still on show, then apply the copy through restoreFraming(), as undo and redo do.
 */
#include "app/mainwindow.h"

#include "compose/composer.h"
#include "compose/constants.h"
#include "compose/token.h"

compose::Framing MainWindow::currentFraming() const
{
    return { sourceImage, imageName, windowTitle(), zoom, offsetX, offsetY };
}

void MainWindow::noteChange(compose::History::Change change, quint64 gesture)
{
    history.record(currentFraming(), change, changeClock.elapsed(), gesture);
}

void MainWindow::restoreFraming(compose::Framing framing)
{
    // Unmodified copies of a QImage share its cache key, so a step within one picture skips
    // preparing it again. Compared before sourceImage is replaced below.
    const bool otherPicture = framing.picture.cacheKey() != sourceImage.cacheKey();
    // Only ever set here: an earlier fast pass may have left a rescale pending.
    if (otherPicture || framing.zoom != zoom)
        rescaleNeeded = true;
    sourceImage = framing.picture;
    updateStartHint();
    imageName = framing.name;
    setWindowTitle(framing.title);
    zoom = framing.zoom;
    offsetX = framing.offsetX;
    offsetY = framing.offsetY;
    if (otherPicture) {
        scaledImage = QImage();
        smoothPass.prepare(sourceImage, zoom);
    }
    regenerate(false);
}

void MainWindow::undoStep()
{
    if (history.canUndo())
        restoreFraming(history.undo(currentFraming()));
}

void MainWindow::redoStep()
{
    if (history.canRedo())
        restoreFraming(history.redo(currentFraming()));
}

void MainWindow::fitToToken()
{
    if (sourceImage.isNull())
        return;
    compose::Framing fitted = currentFraming();
    fitted.zoom = compose::fitZoom(sourceImage.size());
    fitted.offsetX = 0;
    fitted.offsetY = 0;
    // A fit that changes nothing adds no undo step.
    if (fitted == currentFraming())
        return;
    noteChange(compose::History::Change::Command);
    // The framing a fresh load gets, without preparing the picture again.
    restoreFraming(fitted);
}

void MainWindow::centrePicture()
{
    if (sourceImage.isNull())
        return;
    compose::Framing centred = currentFraming();
    const QPoint offsets
        = compose::placedOffsets(sourceImage.size(), zoom, compose::Placement::Centre);
    centred.offsetX = offsets.x();
    centred.offsetY = offsets.y();
    if (centred == currentFraming())
        return;
    // Must precede restoreFraming(), which overwrites the members noteChange() reads. The zoom is
    // unchanged, so centring requests no rescale.
    noteChange(compose::History::Change::Command);
    restoreFraming(centred);
}
