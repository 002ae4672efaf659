#include "app/mainwindow.h"

#include "compose/constants.h"
#include "compose/sizedtoken.h"
#include "compose/subject.h"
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
    compose::PreparedPicture prepared = preparedCopy();
    return compose::tokenAtSide(prepared, currentFraming(), border, side, popOutShown());
}

QImage MainWindow::subjectTexture()
{
    compose::PreparedPicture prepared = preparedCopy();
    return compose::subjectAtSide(prepared, currentFraming(), exportSettings.side,
        exportSettings.subjectScale, popOutShown());
}

compose::PreparedPicture MainWindow::preparedCopy() const
{
    // A copy of the smooth pass's prepared picture brings the halved copies made so far; the
    // copies it makes for the larger window stay with it and go when it does.
    return smoothPass.prepared().sourceKey() == sourceImage.cacheKey()
        ? smoothPass.prepared()
        : compose::PreparedPicture(sourceImage);
}

void MainWindow::exportToken(int copies)
{
    if (!outputReady())
        return;
    const QString stem = output::exportStem(imageName, exportSettings);
    if (stem.isNull())
        return;

    const QString profileFolder = QLatin1String(output::kQuickSaveFolder) + QLatin1Char('/')
        + (exportSettings.profile.isEmpty() ? QLatin1String(output::kExportFolder)
                                            : exportSettings.profile);
    const bool subjects = exportSettings.subjects;
    const QString folder = subjects
        ? profileFolder + QLatin1Char('/') + QLatin1String(output::kTokensFolder)
        : profileFolder;
    const QString subjectFolder
        = profileFolder + QLatin1Char('/') + QLatin1String(output::kSubjectsFolder);
    // When the folder cannot be made the write below fails; as with Q, unreported, and E
    // again retries.
    QDir().mkpath(folder);
    if (subjects)
        QDir().mkpath(subjectFolder);
    // A large token, or many copies, takes a moment the window cannot answer in.
    const intake::BusyCursor busy;
    QImage border;
    const QImage token = sizedToken(border);
    if (token.isNull())
        return;
    const QStringList names = output::exportFileNames(stem, exportSettings.format, copies);
    QStringList paths;
    for (const QString &name : names)
        paths.append(folder + QLatin1Char('/') + name);
    // Each token has its subject under the same name, so that the two are found together;
    // the numbers are on the ring, which a subject has not, so all of them are one subject.
    QByteArray subjectBytes;
    if (subjects) {
        subjectBytes
            = output::encodeToken(subjectTexture(), exportSettings.format, exportSettings.quality);
        for (const QString &name : names)
            paths.append(subjectFolder + QLatin1Char('/') + name);
    }
    const QRgb badge = compose::badgeColour(border);
    output::writeFileSet(paths, [&](int i) {
        if (i >= names.size())
            return subjectBytes;
        const QImage copy = copies > 0 ? compose::withNumberBadge(token, i + 1, badge) : token;
        return output::encodeToken(copy, exportSettings.format, exportSettings.quality);
    });
}
