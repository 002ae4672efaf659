#include "app/session.h"

#include "app/optionscan.h"

#include <QCoreApplication>

namespace {

QtMessageHandler nextHandler = nullptr;

void filterSessionNoise(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!app::isSessionNoise(type, message))
        nextHandler(type, context, message);
}

} // namespace

namespace app {

bool hasDisplay(const QProcessEnvironment &environment, const QStringList &arguments)
{
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" }) {
        if (!environment.value(QLatin1String(name)).isEmpty())
            return true;
    }
    // Whatever the user chose there, the toolkit is the one to judge it.
    return findOption(arguments, [](const QString &option, int) {
        return option == QLatin1String("platform") || option == QLatin1String("display");
    }) >= 0;
}

QString noDisplayMessage()
{
    return QCoreApplication::translate("main",
        "%1: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set); "
        "start it in a desktop session, or make tokens without a window with --out.\n")
        .arg(QCoreApplication::applicationName());
}

QString unreachableDisplayMessage(const QString &display)
{
    const QString what = display.isEmpty()
        ? QCoreApplication::translate(
            "main", "no X display to open the window on (DISPLAY is not set)")
        : QCoreApplication::translate("main", "no X display answers at %1").arg(display);
    return QCoreApplication::translate("main",
        "%1: %2; start it in a desktop session, or make tokens without a window with --out.\n")
        .arg(QCoreApplication::applicationName(), what);
}

bool isSessionNoise(QtMsgType type, const QString &message)
{
    // Qt then makes a private runtime folder of its own in /tmp, which serves as well.
    return type == QtWarningMsg
        && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"));
}

void leaveOpenGlUnloaded()
{
    // The integration opens the system's OpenGL driver (Mesa's, on most machines) as the
    // platform starts, though a raster window never draws with it; the driver, unloaded again
    // before exit, leaves allocations that the leak checker of a sanitizer build can only
    // report as of an unknown library, so no suppression could name them.
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
}

void quietSessionNoise()
{
    // Qt hands back its default handler when none was installed, so there always is a next one.
    nextHandler = qInstallMessageHandler(filterSessionNoise);
}

} // namespace app
