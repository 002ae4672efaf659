#include "app/commandline.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {

// The options that QGuiApplication, QApplication and the X11 platform take out of the command
// line before anyone else reads it (Qt's documentation of QGuiApplication and QApplication).
// Each may also come with two dashes or as -name=value.
const QStringList kToolkitOptions = { "platform", "platformpluginpath", "platformtheme", "plugin",
    "qwindowgeometry", "qwindowicon", "qwindowtitle", "reverse", "session", "testability",
    "qmljsdebugger", "style", "stylesheet", "widgetcount", "display", "geometry", "title", "icon",
    "name", "visual", "ncols", "cmap", "im", "nograb", "dograb" };

} // namespace

namespace app {

CommandLine parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate("main",
        "Turns a picture into a round game token.\n"
        "The first picture named opens with the window; Page Down and Page Up walk through\n"
        "the others."));
    // Not addHelpOption(): that adds --help-all as well, which lists the toolkit's own options,
    // and those are only known once the application object exists (see main).
    const QCommandLineOption help({ QStringLiteral("h"), QStringLiteral("help") },
        QCoreApplication::translate("QCommandLineParser", "Displays help on commandline options."));
    parser.addOption(help);
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("picture"),
        QCoreApplication::translate("main",
            "A picture file, or a link to one (http, https, file or data). Put -- before "
            "names that begin with a dash."),
        QStringLiteral("[picture...]"));

    CommandLine result;
    if (!parser.parse(arguments)) {
        // The same words QCommandLineParser::process() would print before exiting.
        result.action = CommandLine::Action::Fail;
        result.message = QCoreApplication::applicationName() + QStringLiteral(": ")
            + parser.errorText() + QLatin1Char('\n');
        return result;
    }
    // As process() does, --version is answered before --help.
    if (parser.isSet(version)) {
        result.action = CommandLine::Action::Version;
        result.message = QCoreApplication::applicationName() + QLatin1Char(' ')
            + QCoreApplication::applicationVersion() + QLatin1Char('\n');
        return result;
    }
    if (parser.isSet(help)) {
        result.action = CommandLine::Action::Help;
        result.message = parser.helpText();
        return result;
    }
    result.pictures = parser.positionalArguments();
    return result;
}

bool namesToolkitOption(const QStringList &arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        QString argument = arguments.at(i);
        if (argument == QLatin1String("--"))
            return false;
        if (!argument.startsWith(QLatin1Char('-')))
            continue;
        argument.remove(0, argument.startsWith(QLatin1String("--")) ? 2 : 1);
        if (kToolkitOptions.contains(argument.section(QLatin1Char('='), 0, 0)))
            return true;
    }
    return false;
}

int reportCommandLine(const CommandLine &commandLine)
{
    const bool failed = commandLine.action == CommandLine::Action::Fail;
    std::fputs(commandLine.message.toLocal8Bit().constData(), failed ? stderr : stdout);
    return failed ? 1 : 0;
}

} // namespace app
