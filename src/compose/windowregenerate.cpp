#include "app/mainwindow.h"

#include "compose/composer.h"
#include "compose/constants.h"
#include "compose/popout.h"

#include <QEvent>
#include <QTimer>

#include <utility>

void MainWindow::regenerate(bool smooth)
{
    if (smoothTimer->isActive())
        smoothTimer->stop();
    const double ratio = devicePixelRatioF();
    const compose::Framing framing = currentFraming();
    if (!smoothPass.begin(framing, rescaleNeeded, ratio, smooth, scaledImage))
        return;

    // Handed over rather than shared, so that a rescale frees the part it replaces before it
    // cuts the layer, as it would in place.
    compose::TokenLayer token
        = smoothPass.tokenLayer(framing, rescaleNeeded, smooth, std::move(scaledImage));
    scaledImage = std::move(token.scaledImage);
    const compose::Layer &layer = token.layer;
    tokenImage = compose::composeToken(layer.image, borderImage);
    const bool popsOut = popOutShown();
    if (popsOut)
        compose::drawPopOut(tokenImage, layer.image, compose::kPictureDisc);
    bool keptSmooth = layer.keptSmooth;

    // What the screen shows: at ratio 1 that token itself; at any other ratio the same framing
    // composed again in the screen's own pixels, so that it is as sharp as the screen allows.
    QPixmap pixmap;
    if (ratio == 1.0) {
        pixmap = QPixmap::fromImage(tokenImage);
    } else {
        const compose::TokenLayout layout = compose::tokenLayout(ratio);
        const compose::Layer screen = smoothPass.screenLayer(framing, rescaleNeeded, smooth);
        keptSmooth = keptSmooth && screen.keptSmooth;
        // Composed in the screen's own format and handed over as it is made, so that the pixmap
        // takes it as it is.
        QImage screenToken = compose::composeToken(
            screen.image, screenBorderAt(layout.side), layout, QImage::Format_ARGB32_Premultiplied);
        if (popsOut)
            compose::drawPopOut(screenToken, screen.image, layout.pictureDisc);
        pixmap = QPixmap::fromImage(std::move(screenToken));
        pixmap.setDevicePixelRatio(ratio);
    }
    // A fast pass leaves the flag set, so that the smooth pass scales once more; so does a
    // smooth pass whose window could not be allocated.
    if (smooth && keptSmooth)
        rescaleNeeded = false;
    smoothPass.end(smooth);
    // A pixmap that could not be made leaves the last token on show rather than a blank window;
    // a first look at a picture on its way stays on show until that picture is in.
    if (!pixmap.isNull()) {
        tokenPixmap = pixmap;
        if (previewOf == 0) {
            scene.clear();
            scene.addPixmap(tokenPixmap);
        }
    }
    // Only a smooth pass that composed makes the token ready for the outputs. One that could not
    // (its window, or the picture's preparation, could not be allocated) leaves the token as
    // the fast one and is not repeated: the next change brings the next try.
    smoothReady = smooth && layer.whole && !tokenImage.isNull();
    // Every fast pass postpones the smooth pass, so one follows the last of a burst.
    if (!smooth)
        smoothTimer->start();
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
    smoothPass.finishNow();
}

void MainWindow::resetView()
{
    rescaleNeeded = true;
    offsetX = 0;
    offsetY = 0;
    zoom = compose::fitZoom(sourceImage.size());
    // Prepared here, as soon as the picture is stored, rather than on the first pass; the last
    // picture's scaled part goes first, so that two pictures' worth are never held at once.
    scaledImage = QImage();
    smoothPass.prepare(sourceImage, zoom);
}
