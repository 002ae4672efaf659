#include "app/mainwindow.h"

#include "compose/composer.h"
#include "compose/constants.h"

void MainWindow::cycleRingColour(int step)
{
    if (customBorder)
        return;
    ringColour = compose::steppedRingColour(ringColour, step);
    const QImage ring(QStringLiteral(":/images/tokentop.png"));
    // The first colour is the embedded ring itself, untouched.
    borderImage = ringColour == 0
        ? ring
        : compose::ringInColour(ring, compose::kRingColours[size_t(ringColour)]);
    // Shown at once and smoothed 100 ms later, like a framing change; the outputs wait for it.
    regenerate(false);
}
