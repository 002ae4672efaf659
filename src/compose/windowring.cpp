#include "app/mainwindow.h"

#include "compose/composer.h"
#include "compose/constants.h"
#include "compose/popout.h"

void MainWindow::cycleRingColour(int step)
{
    if (customBorder)
        return;
    ringColour = compose::steppedRingColour(ringColour, step);
    borderImage
        = compose::ringBorder(QImage(QString::fromLatin1(compose::kEmbeddedRing)), ringColour);
    smoothPass.forgetScreenBorder();
    // Shown at once and smoothed 100 ms later, like a framing change; the outputs wait for it.
    regenerate(false);
}

const QImage &MainWindow::screenBorderAt(int side)
{
    // Premultiplied, as the screen's token is composed, so that it is drawn as it is.
    return smoothPass.screenBorder(side, [this](int side) {
        if (customBorder)
            return compose::borderAtSide({ borderImage }, side)
                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // The ring drawn at the nearest resolution, coloured once it has the screen's size.
        const QImage ring
            = compose::borderAtSide({ QImage(QString::fromLatin1(compose::kEmbeddedRing)),
                                        QImage(QString::fromLatin1(compose::kEmbeddedRing2x)) },
                side);
        return compose::ringBorder(ring, ringColour)
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    });
}

void MainWindow::setPopOut(bool on)
{
    if (popOut == on)
        return;
    popOut = on;
    regenerate(false);
}

void MainWindow::togglePopOut()
{
    // Shown at once and smoothed 100 ms later, like the ring's colour; the outputs wait for it.
    setPopOut(!popOut);
}

bool MainWindow::popOutShown() const
{
    return popOut && compose::hasOwnTransparency(sourceImage);
}
