#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace app {

// Has Qt scale the program to the screen's density that the desktop sets, fractions such as 1.5
// included, so that the window is 420 x 420 in the desktop's units on every screen and the token
// can be drawn in the screen's own pixels. Must run before any application object exists, with
// the arguments that object will be given.
void followScreenDensity(int argc, char **argv);

// The platform plugin Qt will start: the -platform argument, else the first of QT_QPA_PLATFORM's,
// else Qt's own default on this system, xcb. Options after a colon are left off.
QString platformName(const QStringList &arguments, const QString &environment);

// The X display Qt's X11 platform will open: the -display argument, else the environment's
// DISPLAY.
QString xDisplayName(const QStringList &arguments, const QString &environment);

// Whether an X server takes a connection at that display. Qt's X11 platform, finding none,
// ends the program with an abort and a word about reinstalling it, which would not help.
bool xDisplayAnswers(const QString &display);

// The Xft.dpi in an X server's resource database (its RESOURCE_MANAGER text), read as Qt's X11
// platform reads it; 0 when the database sets none.
int xftDpi(const QByteArray &resources);

// Whether Qt should take the ratio from the screen's dots per inch. An X desktop says its scale
// only through Xft.dpi; without it Qt 5 would take the X server's physical size instead (100 dpi
// on a bare server: a ratio of 1.04, a window of 438 pixels), which no desktop chose. A Wayland
// compositor gives each output's scale itself. Elsewhere no desktop sets a density. Wherever the
// answer is no, QT_SCALE_FACTOR and QT_SCREEN_SCALE_FACTORS still apply. Qt 6, which would always
// scale, is told not to through QT_ENABLE_HIGHDPI_SCALING (src/qtcompat.h).
bool scalesByDensity(const QString &platform, int xftDpi);

} // namespace app
