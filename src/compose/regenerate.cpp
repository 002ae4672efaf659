#include "app/mainwindow.h"

#include "compose/composer.h"
#include "compose/constants.h"

#include <QDeadlineTimer>
#include <QEvent>
#include <QTimer>

#include <cmath>

namespace {

// Each rescale keeps kWindowMargin token pixels beyond every side of the window, at any ratio.
int keptMargin(double ratio)
{
    return int(std::lround(compose::kWindowMargin * ratio));
}

} // namespace

void MainWindow::regenerate(bool smooth)
{
    if (smoothTimer->isActive())
        smoothTimer->stop();
    // On a screen of another ratio than the last pass's, what the screen's raster kept is of
    // no use.
    const double ratio = devicePixelRatioF();
    if (ratio != screenRatio) {
        screenScaledImage = QImage();
        screenRatio = ratio;
    }
    // Until the halved copies (and, on a screen of another ratio, the smooth windows) are
    // made, the fast token stays; the idle slices run this pass.
    if (smooth && (!smoothCopiesAtHand() || !smoothPartsAtHand()))
        return;
    smoothWaiting = false;

    // A picture stored without a fit (the tests do that) is prepared on its first pass.
    if (!sourceImage.isNull() && preparedPicture.sourceKey() != sourceImage.cacheKey())
        preparePicture();
    // The halved copies a smooth pass reads are made while the program is idle
    // (prepareWhileIdle), so a pass costs what its windows cost.
    const bool rescale = rescaleNeeded;
    const compose::Layer layer
        = pictureLayer(1.0, smooth, rescale, scaledImage, scaledOrigin, smoothPart);
    tokenImage = compose::composeToken(layer.image, borderImage);
    bool keptSmooth = layer.keptSmooth;

    // What the screen shows: at ratio 1 that token itself; at any other ratio the same framing
    // composed again in the screen's own pixels, so that it is as sharp as the screen allows.
    QPixmap pixmap;
    if (ratio == 1.0) {
        pixmap = QPixmap::fromImage(tokenImage);
    } else {
        const compose::TokenLayout layout = compose::tokenLayout(ratio);
        const compose::Layer screen = pictureLayer(
            ratio, smooth, rescale, screenScaledImage, screenScaledOrigin, screenSmoothPart);
        keptSmooth = keptSmooth && screen.keptSmooth;
        // Handed over as it is made, so the pixmap converts it in place rather than copy it.
        pixmap = QPixmap::fromImage(
            compose::composeToken(screen.image, screenBorderAt(layout.side), layout));
        pixmap.setDevicePixelRatio(ratio);
    }
    // A fast pass leaves the flag set, so that the smooth pass scales once more; so does a
    // smooth pass whose window could not be allocated.
    if (smooth && keptSmooth)
        rescaleNeeded = false;
    // What the idle slices made is in the kept parts now, or of no more use.
    if (smooth) {
        smoothPart = compose::SmoothPart();
        screenSmoothPart = compose::SmoothPart();
    }
    // A pixmap that could not be made leaves the last token on show rather than a blank window.
    if (!pixmap.isNull()) {
        scene.clear();
        tokenPixmap = pixmap;
        scene.addPixmap(tokenPixmap);
    }
    // Only a smooth pass that composed makes the token ready for the outputs. One that could not
    // (its window, or the picture's preparation, could not be allocated) leaves the token as
    // the fast one and is not repeated: the next change brings the next try.
    smoothReady = smooth && layer.whole && !tokenImage.isNull();
    // Every fast pass postpones the smooth pass, so one follows the last of a burst; and the
    // first idle slice for a new picture, so that the event loop paints this token first.
    if (!smooth) {
        smoothTimer->start();
        if (idleTimer->isActive() && idleTimer->interval() != 0)
            idleTimer->start(compose::kIdleStartMs);
    }
}

compose::Layer MainWindow::pictureLayer(double ratio, bool smooth, bool rescale, QImage &kept,
    QPoint &keptOrigin, const compose::SmoothPart &made)
{
    const compose::Window window = compose::windowAtRatio(zoom, QPoint(offsetX, offsetY), ratio);
    if (sourceImage.isNull()) {
        compose::Layer white;
        white.image = QImage(window.side, window.side, QImage::Format_ARGB32);
        white.image.fill(Qt::white);
        return white;
    }
    return compose::pictureLayer(preparedPicture, sourceImage.size(), window, smooth, rescale,
        keptMargin(ratio), kept, keptOrigin, made);
}

bool MainWindow::event(QEvent *event)
{
    const bool handled = QMainWindow::event(event);
    // The window has moved to another screen, or is shown for the first time (the constructor
    // composed at the ratio of the densest screen): a screen of another ratio than the token
    // on show gets a token composed for it.
    const bool screenMayDiffer
        = event->type() == QEvent::ScreenChangeInternal || event->type() == QEvent::Show;
    if (screenMayDiffer && devicePixelRatioF() != tokenPixmap.devicePixelRatioF())
        regenerate(false);
    return handled;
}

void MainWindow::regenerateSmooth()
{
    regenerate(true);
}

void MainWindow::finishDueSmoothPass()
{
    // The delay has run out but its timer event has not been handled yet (a key pressed in the
    // same moment): the pass is due all the same.
    if (smoothTimer->isActive() && smoothTimer->remainingTime() == 0) {
        smoothTimer->stop();
        regenerate(true);
    }
    // What the idle slices would still have made, made now in one go: the halved copies, then
    // (at a ratio other than 1, once the copies are there) the smooth windows.
    const QDeadlineTimer noLimit(QDeadlineTimer::Forever);
    for (int round = 0; round < 2 && smoothWaiting; ++round) {
        while (preparedPicture.buildSlice(noLimit)) { }
        while (screenSmoothPart.build(preparedPicture, noLimit)
            || smoothPart.build(preparedPicture, noLimit)) { }
        idleTimer->stop();
        regenerate(true);
    }
}

void MainWindow::resetView()
{
    rescaleNeeded = true;
    offsetX = 0;
    offsetY = 0;
    zoom = compose::fitZoom(sourceImage.size());
    // Prepared here, as soon as the picture is stored, rather than on the first pass.
    preparePicture();
}

void MainWindow::preparePicture()
{
    // The previous picture's copies go first, so that two pictures' worth of them are never
    // held at once.
    preparedPicture = compose::PreparedPicture();
    scaledImage = QImage();
    screenScaledImage = QImage();
    smoothPart = compose::SmoothPart();
    screenSmoothPart = compose::SmoothPart();
    preparedPicture = compose::PreparedPicture(sourceImage);
    // The copies that the smooth pass at this zoom reads, for the token and for the screen, are
    // made while the program waits for it, ready by the time it runs at all but the largest
    // sizes.
    preparedPicture.aimAt(zoom);
    preparedPicture.aimAt(zoom * screenRatio);
    idleTimer->start(compose::kIdleStartMs);
}

bool MainWindow::smoothCopiesAtHand()
{
    if (sourceImage.isNull())
        return true;
    if (preparedPicture.sourceKey() != sourceImage.cacheKey())
        preparePicture();
    // What the pass would have to make of the copies, for the token and for the screen.
    qint64 backlog = 0;
    const auto addBacklog = [&](double ratio, const QImage &kept, QPoint keptOrigin) {
        const compose::Window window
            = compose::windowAtRatio(zoom, QPoint(offsetX, offsetY), ratio);
        const QSize scaled = compose::scaledSize(sourceImage.size(), window.zoom);
        if (!rescaleNeeded && compose::windowCovered(scaled, window, kept, keptOrigin))
            return;
        const QRect part = compose::keptPart(scaled, window, keptMargin(ratio));
        backlog += preparedPicture.smoothBacklog(window.zoom, part.topLeft(), part.size());
    };
    addBacklog(1.0, scaledImage, scaledOrigin);
    if (screenRatio != 1.0)
        addBacklog(screenRatio, screenScaledImage, screenScaledOrigin);
    if (backlog <= compose::kSmoothBacklogPixels)
        return true;
    preparedPicture.aimAt(zoom);
    preparedPicture.aimAt(zoom * screenRatio);
    smoothWaiting = true;
    idleTimer->start(0);
    return false;
}

// On a screen of another ratio than 1 a smooth pass renders two windows, one of them two or
// more times the token's pixels: more than a frame's work for a large picture. There the parts
// that its rescales would render are made ahead, in the idle slices, and the pass then costs
// what composing costs.
bool MainWindow::smoothPartsAtHand()
{
    if (screenRatio == 1.0 || sourceImage.isNull())
        return true;
    bool atHand = true;
    const auto aim = [&](double ratio, const QImage &kept, QPoint keptOrigin,
                         compose::SmoothPart &part, compose::SmoothPart::Pixels pixels) {
        const compose::Window window
            = compose::windowAtRatio(zoom, QPoint(offsetX, offsetY), ratio);
        const QSize scaled = compose::scaledSize(sourceImage.size(), window.zoom);
        if (!rescaleNeeded && compose::windowCovered(scaled, window, kept, keptOrigin))
            return;
        const QRect rect = compose::keptPart(scaled, window, keptMargin(ratio));
        if (!part.aimsAt(window.zoom, rect))
            part = compose::SmoothPart(window.zoom, rect, pixels);
        atHand = atHand && part.isDone();
    };
    // The token's part is what a smooth pass at ratio 1 renders, so that the outputs write the
    // same bytes on every screen; the screen's need only look the same, and so never hold the
    // event loop for longer than a band.
    aim(screenRatio, screenScaledImage, screenScaledOrigin, screenSmoothPart,
        compose::SmoothPart::Pixels::Banded);
    aim(1.0, scaledImage, scaledOrigin, smoothPart, compose::SmoothPart::Pixels::AsOneWindow);
    if (atHand)
        return true;
    smoothWaiting = true;
    idleTimer->start(0);
    return false;
}

void MainWindow::prepareWhileIdle()
{
    // The halved copies first; then, for a pass that waits for them, its smooth parts, the
    // screen's first.
    const QDeadlineTimer deadline(compose::kIdleSliceMs);
    bool more = preparedPicture.buildSlice(deadline);
    if (!more && smoothWaiting)
        more = screenSmoothPart.build(preparedPicture, deadline)
            || smoothPart.build(preparedPicture, deadline);
    // From here on a zero interval: the timer fires again as soon as the events that came
    // meanwhile are handled, so input waits at most one slice.
    if (more) {
        if (idleTimer->interval() != 0)
            idleTimer->start(0);
        return;
    }
    idleTimer->stop();
    if (smoothWaiting)
        regenerate(true);
}
