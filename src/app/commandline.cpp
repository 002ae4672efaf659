/*
 * Turns an argument list into one CommandLine value that says what to do next, with the options
 * already checked against each other. parseCommandLine declares the options, lets
 * QCommandLineParser split the arguments, then answers version and help, reads the sized-output
 * options through readExportOptions and, where --out is given, fills the batch's own settings. The
 * first error met ends the work: failure wraps its words in a new result. Nothing is printed until
 * a caller hands that result to reportCommandLine, so main can parse once without a display and,
 * when namesToolkitOption explains the failure, again after QApplication has removed its options.
 */
#include "app/commandline.h"

#include "app/optionscan.h"
#include "qtcompat.h"

#include "compose/constants.h"
#include "compose/sizedtoken.h"
#include "compose/subject.h"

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

// The options that only mean something with --out.
const QStringList kBatchOptions = { "frame", "ring", "border", "quiet" };

// Whether an argument before "--" is --out: then the command line is the batch's, whose usage
// errors end with 2 even when the parse fails before it sees --out.
bool namesOut(const QStringList &arguments)
{
    // Starts at 1 because index 0 holds the program's name.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // What follows "--" is a picture's name, so `roundelry -- --out` opens a file called
        // "--out" and is no batch.
        if (argument == QLatin1String("--"))
            return false;
        // The equals sign is part of the prefix, so that a longer option such as --outline is not
        // taken for --out.
        if (argument == QLatin1String("--out") || argument.startsWith(QLatin1String("--out=")))
            return true;
    }
    return false;
}

// Builds a fresh result instead of changing the one being filled, so settings read before the
// error are dropped with it. The text comes without a line feed, which is added here: "--out needs
// a folder." becomes "roundelry: --out needs a folder." and a line feed.
app::CommandLine failure(const QString &text, int status)
{
    app::CommandLine result;
    result.action = app::CommandLine::Action::Fail;
    result.message
        = QCoreApplication::applicationName() + QStringLiteral(": ") + text + QLatin1Char('\n');
    result.failureStatus = status;
    return result;
}

// Looks the words up in the "main" context. Values go in afterwards with arg(), because the lookup
// needs the text with its %1 still in place.
QString translated(const char *text)
{
    return QCoreApplication::translate("main", text);
}

// A whole number of the argument in [low, high], or low - 1.
int numberIn(const QString &text, int low, int high)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    // Text that is no number and a number out of range give the same answer, which can't be
    // mistaken for a valid one: with 64 to 4096, "420" gives 420, while "50" and "abc" both give
    // 63. Callers therefore test for less than low.
    return ok && value >= low && value <= high ? value : low - 1;
}

// Reads the options of the sized outputs into settings: the profile's values first, then each
// option given beside it over its value. The error's words, or an empty string.
QString readExportOptions(const QCommandLineParser &parser, output::ExportSettings &settings)
{
    // The options are asked for by name, as their objects are local to parseCommandLine. A name
    // used here has to match one declared in exportOptions there.
    const auto given = [&parser](const char *name) { return parser.isSet(QLatin1String(name)); };
    const auto value = [&parser](const char *name) { return parser.value(QLatin1String(name)); };
    // --subject-scale is not in this list: it is refused below unless settings.subjects is set,
    // which a --for profile does, and --for already counts.
    settings.given = given("for") || given("size") || given("format") || given("quality")
        || given("names") || given("copies");
    // Has to come before the other options are read, as it writes over side, format and quality:
    // `--size 256 --for foundry` gives 256 pixels in either order on the command line.
    if (given("for")) {
        const QString name = value("for");
        const output::Profile *profile = nullptr;
        QStringList names;
        // Runs through all profiles even after a match, since the names gathered on the way make
        // up the list in the error.
        for (const output::Profile &candidate : output::kProfiles) {
            names.append(QLatin1String(candidate.name));
            if (name == QLatin1String(candidate.name))
                profile = &candidate;
        }
        // The two-argument arg() fills both places in one pass, so a "%2" typed by the user is
        // printed as it is and not replaced by the list.
        if (!profile)
            return translated("Unknown tabletop '%1': %2.")
                .arg(name, names.join(QStringLiteral(", ")));
        settings.profile = name;
        settings.side = profile->side;
        settings.format = profile->format;
        settings.quality = profile->quality;
        settings.safeNames = true;
        settings.subjects = profile->subjects;
    }
    if (given("subject-scale")) {
        if (!settings.subjects)
            return translated("--subject-scale goes with --for foundry.");
        // Zero marks "no match yet". The texts are compared, not the numbers, so "02" is refused
        // although it reads as 2.
        settings.subjectScale = 0;
        for (const int scale : compose::kSubjectScales) {
            if (value("subject-scale") == QString::number(scale))
                settings.subjectScale = scale;
        }
        if (settings.subjectScale == 0)
            return translated("--subject-scale takes 1, 2 or 4, not '%1'.")
                .arg(value("subject-scale"));
    }
    // The side is settled only here, which is why the subject's size is checked further down and
    // not beside --subject-scale: 512 at scale 4 makes 2048 and passes, 2048 at scale 4 makes 8192
    // and is refused.
    if (given("size")) {
        settings.side = numberIn(value("size"), compose::kMinTokenSide, compose::kMaxTokenSide);
        if (settings.side < compose::kMinTokenSide)
            return translated("--size takes %1 to %2 pixels, not '%3'.")
                .arg(compose::kMinTokenSide)
                .arg(compose::kMaxTokenSide)
                .arg(value("size"));
    }
    if (given("format")) {
        const QString format = value("format");
        if (format == QLatin1String("png"))
            settings.format = output::ImageFormat::Png;
        else if (format == QLatin1String("webp"))
            settings.format = output::ImageFormat::Webp;
        else
            return translated("Unknown format '%1': png or webp.").arg(format);
    }
    // Read after --format, because the test below needs the final format: `--for foundry --quality
    // 90` passes on the profile's WebP, while adding `--format png` makes it an error.
    if (given("quality")) {
        settings.quality = numberIn(value("quality"), 0, 100);
        if (settings.quality < 0)
            return translated("--quality takes 0 to 100, not '%1'.").arg(value("quality"));
        if (settings.format != output::ImageFormat::Webp)
            return translated("--quality goes with --format webp.");
    }
    if (given("names")) {
        if (value("names") != QLatin1String("safe"))
            return translated("Unknown names '%1': safe.").arg(value("names"));
        settings.safeNames = true;
    }
    if (given("copies")) {
        settings.copies = numberIn(value("copies"), output::kMinCopies, output::kMaxCopies);
        if (settings.copies < output::kMinCopies)
            return translated("--copies takes %1 to %2, not '%3'.")
                .arg(output::kMinCopies)
                .arg(output::kMaxCopies)
                .arg(value("copies"));
        // Kept apart from the number itself, which has a value for Shift+E even when the option is
        // not given.
        settings.copiesGiven = true;
    }
    // The subject's canvas is held twice while it is made (the picture's layer and the
    // subject): past the largest token side that would be gigabytes.
    if (settings.subjects && qint64(settings.side) * settings.subjectScale > compose::kMaxTokenSide)
        return translated("--subject-scale %1 at %2 pixels makes a subject of %3, over %4.")
            .arg(settings.subjectScale)
            .arg(settings.side)
            .arg(settings.side * settings.subjectScale)
            .arg(compose::kMaxTokenSide);
    // Asked last, when the format can no longer change, so `--for foundry --format png` works
    // without the plugin.
    if (settings.format == output::ImageFormat::Webp && !output::canWriteWebp())
        return translated("WebP cannot be written here: it needs Qt's WebP image plugin (%1).")
            .arg(QLatin1String(compat::kImageFormatsPackage));
    return QString();
}

} // namespace

namespace app {

CommandLine parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate("main",
        "Turns a picture into a round game token.\n"
        "The first picture named opens with the window; Page Down and Page Up walk through\n"
        "the others. With --out, the token of every picture named is made into a folder\n"
        "instead, without a window."));
    // Not addHelpOption(): that adds --help-all as well, which lists the toolkit's own options,
    // and those are only known once the application object exists (see main).
    const QCommandLineOption help({ QStringLiteral("h"), QStringLiteral("help") },
        QCoreApplication::translate("QCommandLineParser", "Displays help on commandline options."));
    parser.addOption(help);
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption out(QStringLiteral("out"),
        QCoreApplication::translate("main",
            "Make the token of every picture into <folder>, as <name>.png, and exit; no window "
            "opens."),
        QStringLiteral("folder"));
    const QCommandLineOption frame(QStringLiteral("frame"),
        QCoreApplication::translate("main",
            "With --out: fit (as a picture opens, the default), centre (as C), or top (centred "
            "across, its top kept)."),
        QStringLiteral("framing"));
    const QCommandLineOption ring(QStringLiteral("ring"),
        QCoreApplication::translate("main",
            "With --out: the ring's colour, as R steps through them: black (the default), red, "
            "blue, green, gold, silver, white, purple, or none."),
        QStringLiteral("colour"));
    const QCommandLineOption border(QStringLiteral("border"),
        QCoreApplication::translate("main",
            "With --out: a 420x420 ring of your own instead of border.png in the working "
            "folder."),
        QStringLiteral("file"));
    const QCommandLineOption quiet(QStringLiteral("quiet"),
        QCoreApplication::translate("main", "With --out: print the pictures that failed only."));
    // These are declared whether or not --out is present, so that a stray --frame gets the clearer
    // error given below instead of the parser's "unknown option".
    parser.addOptions({ out, frame, ring, border, quiet });
    // The sized outputs: with --out for every token made, in the window for E and Shift+E.
    const QList<QCommandLineOption> exportOptions = {
        { QStringLiteral("for"),
            QCoreApplication::translate("main",
                "The size, format and names a tabletop wants: foundry (512, WebP 80, safe names), "
                "roll20 (280, PNG, safe names) or fantasygrounds (512, WebP 75, safe names); "
                "the options below override it."),
            QStringLiteral("tabletop") },
        { QStringLiteral("size"),
            QCoreApplication::translate("main",
                "The token's side in pixels, 64 to 4096 (420 without it), composed at that size."),
            QStringLiteral("pixels") },
        { QStringLiteral("format"),
            QCoreApplication::translate("main", "png (the default) or webp."),
            QStringLiteral("format") },
        { QStringLiteral("quality"),
            QCoreApplication::translate("main", "WebP's quality, 0 to 100 (80; 100 is lossless)."),
            QStringLiteral("quality") },
        { QStringLiteral("names"),
            QCoreApplication::translate(
                "main", "safe: file names of A-Z a-z 0-9 _ - only, accents taken off."),
            QStringLiteral("rule") },
        { QStringLiteral("copies"),
            QCoreApplication::translate("main",
                "With --out: N numbered tokens of each picture, 2 to 99, <name>-1 ... <name>-N, "
                "each with its number on the ring. In the window: how many Shift+E writes (4)."),
            QStringLiteral("N") },
        { QStringLiteral("subject-scale"),
            QCoreApplication::translate("main",
                "With --for foundry: the subject texture made 1 (the default), 2 or 4 times over, "
                "for Foundry's Subject Scale Correction set to the same."),
            QStringLiteral("S") },
    };
    parser.addOptions(exportOptions);
    const QCommandLineOption popOut(QStringLiteral("pop-out"),
        QCoreApplication::translate("main",
            "A cut-out picture's parts above the disc's middle break out over the ring, in the "
            "tokens made with --out and in the window from its start (P there)."));
    parser.addOption(popOut);
    parser.addPositionalArgument(QStringLiteral("picture"),
        QCoreApplication::translate("main",
            "A picture file, or a link to one (http, https, file or data). Put -- before "
            "names that begin with a dash."),
        QStringLiteral("[picture...]"));

    // The action starts as Run and stays so unless one of the returns below sets another.
    CommandLine result;
    const int usageStatus = namesOut(arguments) ? 2 : 1;
    // parse() only reports failure, where process() would end the program. main relies on that to
    // try again once the toolkit's options are gone.
    if (!parser.parse(arguments)) {
        // The same words QCommandLineParser::process() would print before exiting.
        return failure(parser.errorText(), usageStatus);
    }
    // As process() does, --version is answered before --help.
    if (parser.isSet(version)) {
        result.action = CommandLine::Action::Version;
        result.message = QCoreApplication::applicationName() + QLatin1Char(' ')
            + QCoreApplication::applicationVersion() + QLatin1Char('\n');
        return result;
    }
    // Help and version return before any value is checked, so `--help --size 5` still prints the
    // help. An unknown option beside them has already failed in parse().
    if (parser.isSet(help)) {
        result.action = CommandLine::Action::Help;
        result.message = parser.helpText();
        return result;
    }
    result.pictures = parser.positionalArguments();
    result.popOut = parser.isSet(popOut);
    // Read for the window and the batch alike. A bad --size therefore ends with 1 in a window's
    // command line and with 2 beside --out.
    const QString exportError = readExportOptions(parser, result.exportSettings);
    if (!exportError.isEmpty())
        return failure(exportError, usageStatus);
    // A batch option without --out fails with 2, not usageStatus. main holds back only failures of
    // status 1 for the toolkit's options, so this one is reported at once.
    if (!parser.isSet(out)) {
        for (const QString &name : kBatchOptions) {
            if (parser.isSet(name))
                return failure(
                    QCoreApplication::translate("main", "--%1 goes with --out.").arg(name), 2);
        }
        return result;
    }

    BatchOptions &batch = result.batch;
    batch.folder = parser.value(out);
    // "tokens/" names the folder "tokens", whose files are then "tokens/cat.png".
    while (batch.folder.size() > 1 && batch.folder.endsWith(QLatin1Char('/')))
        batch.folder.chop(1);
    // Empty comes from `--out=` or an empty argument. A lone "/" is not emptied by the loop above,
    // which stops at one character.
    if (batch.folder.isEmpty())
        return failure(QCoreApplication::translate("main", "--out needs a folder."), 2);
    if (parser.isSet(frame)) {
        const QString framing = parser.value(frame);
        if (framing == QLatin1String("fit"))
            batch.placement = compose::Placement::Fit;
        else if (framing == QLatin1String("centre") || framing == QLatin1String("center"))
            batch.placement = compose::Placement::Centre;
        else if (framing == QLatin1String("top"))
            batch.placement = compose::Placement::Top;
        else
            return failure(
                QCoreApplication::translate("main", "Unknown framing '%1': fit, centre or top.")
                    .arg(framing),
                2);
    }
    if (parser.isSet(ring)) {
        const QString colour = parser.value(ring);
        // -1 is outside the indexes of kRingNames, so it still being there after the loop means
        // that no name matched. The match is exact, case included.
        batch.ring = -1;
        for (int i = 0; i < compose::kRingChoices; ++i) {
            if (colour == QLatin1String(compose::kRingNames[size_t(i)]))
                batch.ring = i;
        }
        if (batch.ring < 0) {
            QStringList names;
            for (const char *name : compose::kRingNames)
                names.append(QLatin1String(name));
            return failure(QCoreApplication::translate("main", "Unknown ring '%1': %2.")
                               .arg(colour, names.join(QStringLiteral(", "))),
                2);
        }
        // The ring is 0 by default as well, so the index alone could not tell the first colour
        // asked for by name from no --ring at all.
        batch.ringGiven = true;
    }
    batch.border = parser.value(border);
    // An empty border stands for border.png in the working folder, so an empty name given on
    // purpose has to be refused here or it would silently mean that file.
    if (parser.isSet(border) && batch.border.isEmpty())
        return failure(QCoreApplication::translate("main", "--border needs a file."), 2);
    batch.quiet = parser.isSet(quiet);
    // main hands runBatch only the batch and the pictures, so what was read into the result for
    // both uses is copied over.
    batch.exportSettings = result.exportSettings;
    batch.popOut = result.popOut;
    // No pictures is fine for the window, which then opens empty, but leaves a batch nothing to
    // do.
    if (result.pictures.isEmpty())
        return failure(QCoreApplication::translate("main", "No pictures to make tokens of."), 2);
    // Set only after every check has passed, so a result with this action has a folder and at
    // least one picture.
    result.action = CommandLine::Action::Batch;
    return result;
}

bool namesToolkitOption(const QStringList &arguments)
{
    // Compares whole names without dashes, as kToolkitOptions lists them; the position passed
    // along is not needed. A negative result means none was found.
    return findOption(arguments, [](const QString &option, int) {
        return kToolkitOptions.contains(option);
    }) >= 0;
}

int reportCommandLine(const CommandLine &commandLine)
{
    const bool failed = commandLine.action == CommandLine::Action::Fail;
    // fputs adds no line feed, so the message must bring its own. The converted bytes are a
    // temporary that lives until the call has returned.
    std::fputs(commandLine.message.toLocal8Bit().constData(), failed ? stderr : stdout);
    return failed ? commandLine.failureStatus : 0;
}

} // namespace app
