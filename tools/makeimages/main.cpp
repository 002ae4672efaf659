// Draws the pictures that the program carries inside itself: the default border ring
// (tokentop.png, and tokentop-2x.png for screens of two device pixels per pixel) and the window
// icon (icon.png). The normal build never runs this; the PNGs it
// wrote are kept in resources/images and embedded from there. To draw them again:
//
//   cmake -S . -B build-tools -DROUNDELRY_BUILD_TOOLS=ON
//   cmake --build build-tools --target makeimages
//   build-tools/tools/makeimages/makeimages resources/images
//
// The argument is the folder to write into (the current one when left out). The output is the
// same on every run, and the summary it prints shows how the border's shading came out.

#include "makeimages.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QTextStream>

#include <utility>

using makeimages::drawBorders;
using makeimages::drawIcon;

int main(int argc, char **argv)
{
    // Text needs a GUI application, but no screen: draw off-screen unless told otherwise.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTextStream out(stdout);

    const QStringList args = QCoreApplication::arguments();
    const QDir folder(args.size() > 1 ? args.at(1) : QStringLiteral("."));
    if (!folder.exists()) {
        QTextStream(stderr) << "No such folder: " << folder.path() << '\n';
        return 1;
    }

    const makeimages::Borders borders = drawBorders(out);
    // The larger ring's name has no "@2x": nothing that looks for such variants of an image may
    // ever take it for tokentop.png.
    const std::pair<QString, QImage> images[] = {
        { QStringLiteral("tokentop.png"), borders.normal },
        { QStringLiteral("tokentop-2x.png"), borders.doubled },
        { QStringLiteral("icon.png"), drawIcon() },
    };
    for (const auto &[name, image] : images) {
        const QString path = folder.filePath(name);
        if (!image.save(path, "PNG")) {
            QTextStream(stderr) << "Cannot write " << path << '\n';
            return 1;
        }
        out << "Wrote " << QDir::cleanPath(path) << '\n';
    }
    return 0;
}
