#include "app/mainwindow.h"

#include "compose/composer.h"
#include "compose/constants.h"

void MainWindow::cycleRingColour(int step)
{
    if (customBorder)
        return;
    ringColour = compose::steppedRingColour(ringColour, step);
    borderImage = compose::ringBorder(QImage(QStringLiteral(":/images/tokentop.png")), ringColour);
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
        screenBorder = compose::ringBorder(ring, ringColour);
    }
    return screenBorder;
}
