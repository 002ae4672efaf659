#include "app/allocator.h"
#include "app/batch.h"
#include "app/commandline.h"
#include "app/mainwindow.h"
#include "app/screendensity.h"
#include "app/session.h"

#include <QApplication>
#include <QProcessEnvironment>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    app::quietSessionNoise();
    app::tuneAllocator();
    app::followScreenDensity(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("roundelry"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ROUNDELRY_VERSION));
    {
        // Settled before the window system is asked for anything, so that --help, --version and
        // a mistyped option need no display. An option of the toolkit's own is known only to the
        // application object below, which takes it away; a parse that fails on one waits for it.
        const QCoreApplication core(argc, argv);
        const QStringList arguments = QCoreApplication::arguments();
        const app::CommandLine early = app::parseCommandLine(arguments);
        // The batch needs no window system at all, so it runs here, on this application object;
        // it knows no option of the toolkit's.
        if (early.action == app::CommandLine::Action::Batch)
            return app::runBatch(early.batch, early.pictures);
        const bool waits = early.action == app::CommandLine::Action::Fail
            && early.failureStatus == 1 && app::namesToolkitOption(arguments);
        if (early.action != app::CommandLine::Action::Run && !waits)
            return app::reportCommandLine(early);

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
        // Without a display the application object aborts with a message about reinstalling,
        // which would not help; say what would. (Elsewhere the desktop is always there.)
        const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!app::hasDisplay(environment, arguments)) {
            std::fputs(app::noDisplayMessage().toLocal8Bit().constData(), stderr);
            return 2;
        }
        // So too where a display is named but nothing answers there, as when the desktop
        // session it belonged to has ended.
        if (app::platformName(arguments, environment.value(QStringLiteral("QT_QPA_PLATFORM")))
            == QLatin1String("xcb")) {
            const QString display
                = app::xDisplayName(arguments, environment.value(QStringLiteral("DISPLAY")));
            if (!app::xDisplayAnswers(display)) {
                std::fputs(
                    app::unreachableDisplayMessage(display).toLocal8Bit().constData(), stderr);
                return 2;
            }
        }
#endif
    }

    app::leaveOpenGlUnloaded();
    // The application object takes its own options (-reverse, -style ...) out of every argument,
    // even after "--": it is handed only those before it, and the rest are read as given.
    int toolkitArgc = argc;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            toolkitArgc = i;
            break;
        }
    }
    QStringList pastToolkit;
    for (int i = toolkitArgc; i < argc; ++i)
        pastToolkit << QString::fromLocal8Bit(argv[i]);
    QApplication application(toolkitArgc, argv);
    const app::CommandLine commandLine
        = app::parseCommandLine(QCoreApplication::arguments() + pastToolkit);
    if (commandLine.action != app::CommandLine::Action::Run)
        return app::reportCommandLine(commandLine);

    int result = 0;
    {
        // The window goes before the application object.
        MainWindow window;
        window.show();
        window.setExportSettings(commandLine.exportSettings);
        window.setPopOut(commandLine.popOut);
        window.openPictures(commandLine.pictures);
        result = application.exec();
    }
    return result;
}
