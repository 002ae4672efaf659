#pragma once

#include <QString>
#include <QStringList>

namespace app {

// What the command line asks for: `roundelry [options] [picture...]`.
struct CommandLine
{
    enum class Action {
        Run, // open the window, with the pictures named
        Help, // print the help text and end with 0
        Version, // print the version and end with 0
        Fail, // print the parser's error and end with 1
    };
    Action action = Action::Run;
    // The text to print: the help or the version on standard output, the error on standard
    // error, each ending in a line feed.
    QString message;
    // Each a path or a link, as given; after "--" a name may start with a dash.
    QStringList pictures;
};

// Reads the arguments (the program's name first, as QCoreApplication::arguments() gives them).
// Needs an application object, from which the help text takes the program's name.
CommandLine parseCommandLine(const QStringList &arguments);

// True when an argument before "--" is one of the options the toolkit's application object
// takes for itself (-platform, -style, -display ...). Only that object knows them all and
// removes them, so a parse that fails on them has to wait until it exists.
bool namesToolkitOption(const QStringList &arguments);

// Prints the message where it belongs and gives the exit code of the action.
int reportCommandLine(const CommandLine &commandLine);

} // namespace app
