#include "app/mainwindow.h"

#include "compose/composer.h"
#include "compose/constants.h"

#include <QDeadlineTimer>
#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace {

// The part of the scaled picture that lies within `margin` of the token window at origin.
// 64-bit, because offsets are unbounded and a window may lie anywhere an int puts it.
QRect aroundWindow(QSize scaled, QPoint origin, int margin)
{
    const qint64 left = std::max<qint64>(qint64(origin.x()) - margin, 0);
    const qint64 top = std::max<qint64>(qint64(origin.y()) - margin, 0);
    const qint64 right
        = std::min<qint64>(qint64(origin.x()) + compose::kTokenSize + margin, scaled.width());
    const qint64 bottom
        = std::min<qint64>(qint64(origin.y()) + compose::kTokenSize + margin, scaled.height());
    if (right <= left || bottom <= top)
        return QRect();
    return QRect(int(left), int(top), int(right - left), int(bottom - top));
}

// What a rescale renders: the window with its margin, or the whole scaled picture when that
// costs no more.
QRect cachedPart(QSize scaled, QPoint origin)
{
    const qint64 side = compose::kTokenSize + 2 * compose::kWindowMargin;
    if (qint64(scaled.width()) * scaled.height() <= side * side)
        return QRect(QPoint(0, 0), scaled);
    return aroundWindow(scaled, origin, compose::kWindowMargin);
}

// Whether the part of the scaled picture kept from the last rescale holds the whole window.
bool windowCovered(QSize scaled, QPoint origin, const QImage &kept, QPoint keptOrigin)
{
    const QRect shown = aroundWindow(scaled, origin, 0);
    return shown.isEmpty() || (!kept.isNull() && QRect(keptOrigin, kept.size()).contains(shown));
}

QImage transparentLayer()
{
    QImage layer(compose::kTokenSize, compose::kTokenSize, QImage::Format_ARGB32);
    layer.fill(Qt::transparent);
    return layer;
}

} // namespace

void MainWindow::regenerate(bool smooth)
{
    if (smoothTimer->isActive())
        smoothTimer->stop();
    // Until the halved copies are made, the fast token stays; the idle slices run this pass.
    if (smooth && !smoothCopiesAtHand())
        return;
    smoothWaiting = false;
    scene.clear();

    QImage pictureLayer;
    // Whether the layer shows what this pass is meant to show; false when the window had to be
    // pieced together by nearest sampling.
    bool whole = true;
    if (sourceImage.isNull()) {
        pictureLayer = QImage(compose::kTokenSize, compose::kTokenSize, QImage::Format_ARGB32);
        pictureLayer.fill(Qt::white);
    } else {
        // A picture stored without a fit (the tests do that) is prepared on its first pass.
        if (preparedPicture.sourceKey() != sourceImage.cacheKey())
            preparePicture();
        const QSize scaled = compose::scaledSize(sourceImage.size(), zoom);
        const QPoint origin(offsetX, offsetY);
        const QRect shown = aroundWindow(scaled, origin, 0);
        const bool covered = windowCovered(scaled, origin, scaledImage, scaledOrigin);
        // Only the part of the scaled picture around the window is ever computed, straight
        // from the prepared picture, so a pass costs what its window costs at any zoom and
        // picture size; the halved copies a smooth pass reads are made while the program is
        // idle (prepareWhileIdle).
        if (rescaleNeeded || (smooth && !covered)) {
            const QRect part = cachedPart(scaled, origin);
            scaledImage = smooth ? preparedPicture.smoothWindow(zoom, part.topLeft(), part.size())
                                 : preparedPicture.fastWindow(zoom, part.topLeft(), part.size());
            scaledOrigin = part.topLeft();
            // A fast pass leaves the flag set, so that the smooth pass scales once more; so
            // does a smooth pass whose window could not be allocated.
            if (smooth && (!scaledImage.isNull() || part.isEmpty()))
                rescaleNeeded = false;
        }
        const QRect nowCached(scaledOrigin, scaledImage.size());
        if (scaled.isEmpty()) {
            pictureLayer = QImage();
        } else if (shown.isEmpty()) {
            pictureLayer = transparentLayer();
        } else if (!scaledImage.isNull() && nowCached.contains(shown)) {
            pictureLayer = scaledImage.copy(
                QRect(origin - scaledOrigin, QSize(compose::kTokenSize, compose::kTokenSize)));
            whole = !pictureLayer.isNull();
        } else {
            // A pan past what the smooth pass made: the window by nearest sampling, with the
            // smooth pixels laid over it as far as they reach, until the smooth pass catches up.
            whole = false;
            pictureLayer = preparedPicture.fastWindow(
                zoom, origin, QSize(compose::kTokenSize, compose::kTokenSize));
            const QRect overlap = nowCached.intersected(shown);
            if (!scaledImage.isNull() && !overlap.isEmpty()) {
                QPainter painter(&pictureLayer);
                painter.setCompositionMode(QPainter::CompositionMode_Source);
                painter.drawImage(
                    overlap.topLeft() - origin, scaledImage, overlap.translated(-scaledOrigin));
            }
        }
    }

    tokenImage = compose::composeToken(pictureLayer, borderImage);
    const QPixmap pixmap = QPixmap::fromImage(tokenImage);
    if (!pixmap.isNull()) {
        tokenPixmap = pixmap;
        scene.addPixmap(tokenPixmap);
    }
    // Only a smooth pass that composed makes the token ready for the outputs. One that could not
    // (its window, or the picture's preparation, could not be allocated) leaves the token as
    // the fast one and is not repeated: the next change brings the next try.
    smoothReady = smooth && whole && !tokenImage.isNull();
    // Every fast pass postpones the smooth pass, so one follows the last of a burst; and the
    // first idle slice for a new picture, so that the event loop paints this token first.
    if (!smooth) {
        smoothTimer->start();
        if (idleTimer->isActive() && idleTimer->interval() != 0)
            idleTimer->start(compose::kIdleStartMs);
    }
}

void MainWindow::regenerateSmooth()
{
    regenerate(true);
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
    preparedPicture = compose::PreparedPicture(sourceImage);
    // The copies that the smooth pass at this zoom reads are made while the program waits for
    // it, ready by the time it runs at all but the largest sizes.
    preparedPicture.aimAt(zoom);
    idleTimer->start(compose::kIdleStartMs);
}

bool MainWindow::smoothCopiesAtHand()
{
    if (sourceImage.isNull())
        return true;
    if (preparedPicture.sourceKey() != sourceImage.cacheKey())
        preparePicture();
    const QSize scaled = compose::scaledSize(sourceImage.size(), zoom);
    const QPoint origin(offsetX, offsetY);
    if (!rescaleNeeded && windowCovered(scaled, origin, scaledImage, scaledOrigin))
        return true;
    const QRect part = cachedPart(scaled, origin);
    if (preparedPicture.smoothBacklog(zoom, part.topLeft(), part.size())
        <= compose::kSmoothBacklogPixels)
        return true;
    preparedPicture.aimAt(zoom);
    smoothWaiting = true;
    idleTimer->start(0);
    return false;
}

void MainWindow::prepareWhileIdle()
{
    // From here on a zero interval: the timer fires again as soon as the events that came
    // meanwhile are handled, so input waits at most one slice.
    if (preparedPicture.buildSlice(QDeadlineTimer(compose::kIdleSliceMs))) {
        if (idleTimer->interval() != 0)
            idleTimer->start(0);
        return;
    }
    idleTimer->stop();
    if (smoothWaiting)
        regenerate(true);
}
