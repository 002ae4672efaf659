#pragma once

#include "compose/token.h"
#include "output/exportfiles.h"

#include <QString>
#include <QStringList>

namespace app {

// What --out and the options beside it ask for: one token per picture, made into a folder
// without a window.
struct BatchOptions
{
    // As given, a trailing "/" taken off.
    QString folder;
    compose::Placement placement = compose::Placement::Fit;
    // One of R's choices: an index into compose::kRingNames.
    int ring = 0;
    bool ringGiven = false;
    // A border of the user's named with --border; empty for border.png in the working folder.
    QString border;
    bool quiet = false;
    // --pop-out: a cut-out picture's parts above the disc's middle break out over the ring.
    bool popOut = false;
    // The size, format and names of the tokens (and their copies), when any option asks.
    output::ExportSettings exportSettings;
};

// What the command line asks for: `roundelry [options] [picture...]`.
struct CommandLine
{
    enum class Action {
        Run, // open the window, with the pictures named
        Batch, // make the tokens of the pictures named into a folder, and end
        Help, // print the help text and end with 0
        Version, // print the version and end with 0
        Fail, // print the error and end with failureStatus
    };
    Action action = Action::Run;
    // The text to print: the help or the version on standard output, the error on standard
    // error, each ending in a line feed.
    QString message;
    // Each a path or a link, as given; after "--" a name may start with a dash.
    QStringList pictures;
    BatchOptions batch;
    // What E and Shift+E write in the window, and --out with any of these options: --size,
    // --format, --quality, --names, --for and --copies.
    output::ExportSettings exportSettings;
    // --pop-out: the window starts with pop-out on, as if P had been pressed.
    bool popOut = false;
    // 1 for the window's command line, as it always was; 2 for a command line with --out, as
    // a script tells a usage error from pictures that failed (1).
    int failureStatus = 1;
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
