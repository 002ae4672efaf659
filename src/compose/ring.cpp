#include "app/mainwindow.h"

#include "compose/composer.h"
#include "compose/constants.h"

namespace {

// The embedded ring, in its colour: the first colour is the ring itself, untouched; the others
// replace its black and keep its alpha, pixel for pixel.
QImage inRingColour(const QImage &ring, int colour)
{
    return colour == 0 ? ring : compose::ringInColour(ring, compose::kRingColours[size_t(colour)]);
}

} // namespace

void MainWindow::cycleRingColour(int step)
{
    if (customBorder)
        return;
    ringColour = compose::steppedRingColour(ringColour, step);
    borderImage = inRingColour(QImage(QStringLiteral(":/images/tokentop.png")), ringColour);
    screenBorder = QImage();
    // Shown at once and smoothed 100 ms later, like a framing change; the outputs wait for it.
    regenerate(false);
}

const QImage &MainWindow::screenBorderAt(int side)
{
    if (screenBorder.size() == QSize(side, side))
        return screenBorder;
    if (customBorder) {
        screenBorder = compose::borderAtSide({ borderImage }, side);
    } else {
        // The ring drawn at the nearest resolution, coloured once it has the screen's size.
        const QImage ring
            = compose::borderAtSide({ QImage(QStringLiteral(":/images/tokentop.png")),
                                        QImage(QStringLiteral(":/images/tokentop-2x.png")) },
                side);
        screenBorder = inRingColour(ring, ringColour);
    }
    return screenBorder;
}
