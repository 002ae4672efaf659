#include "app/mainwindow.h"

#include "compose/composer.h"
#include "compose/constants.h"

#include <QTimer>

void MainWindow::regenerate(bool smooth)
{
    if (smoothTimer->isActive())
        smoothTimer->stop();
    scene.clear();

    QImage pictureLayer(compose::kTokenSize, compose::kTokenSize, QImage::Format_ARGB32);
    pictureLayer.fill(Qt::white);
    if (!sourceImage.isNull()) {
        if (rescaleNeeded) {
            scaledImage = compose::scalePicture(sourceImage, zoom, smooth);
            // A fast pass leaves the flag set, so that the smooth pass scales once more.
            if (smooth)
                rescaleNeeded = false;
        }
        pictureLayer = compose::cropWindow(scaledImage, QPoint(offsetX, offsetY));
    }

    tokenImage = compose::composeToken(pictureLayer, borderImage);
    const QPixmap pixmap = QPixmap::fromImage(tokenImage);
    if (!pixmap.isNull()) {
        tokenPixmap = pixmap;
        scene.addPixmap(tokenPixmap);
    }
    smoothReady = smooth;
    // Every fast pass postpones the smooth pass, so one follows the last of a burst.
    if (!smooth)
        smoothTimer->start();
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
}
