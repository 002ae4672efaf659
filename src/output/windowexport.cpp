#include "app/mainwindow.h"

#include "compose/constants.h"
#include "compose/sizedtoken.h"
#include "intake/busycursor.h"
#include "output/constants.h"
#include "output/exportfiles.h"
#include "output/outputfiles.h"

#include <QDir>

void MainWindow::setExportSettings(const output::ExportSettings &settings)
{
    exportSettings = settings;
}

QImage MainWindow::sizedToken(QImage &border)
{
    const int side = exportSettings.side;
    // At the window's own size the token is the one Q writes, to the byte once encoded alike.
    if (side == compose::kTokenSize) {
        border = borderImage;
        return tokenImage;
    }
    border = compose::borderAtTokenSide(ringColour, customBorder ? borderImage : QImage(), side);
    // A copy of the smooth pass's prepared picture brings the halved copies made so far; the
    // copies it makes for the larger window stay with it and go when it does.
    compose::PreparedPicture prepared = smoothPass.prepared().sourceKey() == sourceImage.cacheKey()
        ? smoothPass.prepared()
        : compose::PreparedPicture(sourceImage);
    return compose::tokenAtSide(
        prepared, sourceImage.size(), zoom, QPoint(offsetX, offsetY), border, side);
}

void MainWindow::exportToken(int copies)
{
    if (!outputReady())
        return;
    const QString stem = output::exportStem(imageName, exportSettings);
    if (stem.isNull())
        return;

    const QString folder = QLatin1String(output::kQuickSaveFolder) + QLatin1Char('/')
        + (exportSettings.profile.isEmpty() ? QLatin1String(output::kExportFolder)
                                            : exportSettings.profile);
    // When the folder cannot be made the write below fails; as with Q, unreported, and E
    // again retries.
    QDir().mkpath(folder);
    // A large token, or many copies, takes a moment the window cannot answer in.
    const intake::BusyCursor busy;
    QImage border;
    const QImage token = sizedToken(border);
    if (token.isNull())
        return;
    QStringList paths;
    for (const QString &name : output::exportFileNames(stem, exportSettings.format, copies))
        paths.append(folder + QLatin1Char('/') + name);
    const QRgb badge = compose::badgeColour(border);
    output::writeFileSet(paths, [&](int i) {
        const QImage copy = copies > 0 ? compose::withNumberBadge(token, i + 1, badge) : token;
        return output::encodeToken(copy, exportSettings.format, exportSettings.quality);
    });
}
