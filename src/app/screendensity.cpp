#include "app/screendensity.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace app {

void followScreenDensity()
{
    // Qt 5 leaves the scaling off unless asked, and would round a ratio of 1.5 to 2.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

} // namespace app
