#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace app {

// True when the window system can be reached: X (DISPLAY) or Wayland (WAYLAND_DISPLAY) names a
// display, or the user picked a platform or a display of their own (QT_QPA_PLATFORM, -platform,
// -display). Without any of them the toolkit aborts when the application object is built.
bool hasDisplay(const QProcessEnvironment &environment, const QStringList &arguments);

// What the program says, on one line, when there is no display to open its window on.
QString noDisplayMessage();

// What it says when the X display it would open its window on (DISPLAY, or -display) is not
// set, or no X server answers there.
QString unreachableDisplayMessage(const QString &display);

// Messages that only tell of the session the program runs in and of nothing the user has to
// do, such as the runtime folder that a login without a session leaves unset.
bool isSessionNoise(QtMsgType type, const QString &message);

// Keeps those messages from the terminal; every other one goes where it went before.
void quietSessionNoise();

// Keeps the X11 platform from loading its OpenGL integration, which the window never uses,
// unless the user chose one (QT_XCB_GL_INTEGRATION). Called before the application object.
void leaveOpenGlUnloaded();

} // namespace app
