#include "app/allocator.h"
#include "app/batch.h"
#include "app/commandline.h"
#include "app/mainwindow.h"
#include "app/screendensity.h"

#include <QApplication>

int main(int argc, char **argv)
{
    app::tuneAllocator();
    app::followScreenDensity();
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
    }

    QApplication application(argc, argv);
    const app::CommandLine commandLine = app::parseCommandLine(QCoreApplication::arguments());
    if (commandLine.action != app::CommandLine::Action::Run)
        return app::reportCommandLine(commandLine);

    int result = 0;
    {
        // The window goes before the application object.
        MainWindow window;
        window.show();
        window.openPictures(commandLine.pictures);
        result = application.exec();
    }
    return result;
}
