// Draws the two pictures that the program carries inside itself: the default border ring
// (tokentop.png) and the window icon (icon.png). The normal build never runs this; the PNGs it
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

using makeimages::drawBorder;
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

    const QImage border = drawBorder(out);
    const QString borderPath = folder.filePath(QStringLiteral("tokentop.png"));
    if (!border.save(borderPath, "PNG")) {
        QTextStream(stderr) << "Cannot write " << borderPath << '\n';
        return 1;
    }
    const QString iconPath = folder.filePath(QStringLiteral("icon.png"));
    if (!drawIcon().save(iconPath, "PNG")) {
        QTextStream(stderr) << "Cannot write " << iconPath << '\n';
        return 1;
    }
    out << "Wrote " << QDir::cleanPath(borderPath) << " and " << QDir::cleanPath(iconPath) << '\n';
    return 0;
}
