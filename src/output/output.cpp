#include "app/mainwindow.h"

#include "app/failurebox.h"
#include "output/constants.h"
#include "output/outputfiles.h"

#include <QDir>
#include <QDrag>
#include <QFileDialog>
#include <QMimeData>

// Each output acts only on a named picture whose token has had its smooth pass, so every
// file written holds the finished token; an input that comes too early is simply dropped.

void MainWindow::saveTokenAs()
{
    if (!smoothReady || imageName.isNull())
        return;

    const QString suggestion = output::safeFileName(imageName, QLatin1String(output::kTokenSuffix));
    QString path
        = QFileDialog::getSaveFileName(this, tr("Save Image"), suggestion, tr("PNG Files (*.png)"));
    if (path.isEmpty())
        return;
    path = output::withPngSuffix(path);
    if (output::writePng(tokenImage, path))
        return;

    // The user picked this path and would otherwise believe the token saved.
    showFailureBox(tr("Saving image failed."), tr("%1 could not be written.").arg(path));
}

void MainWindow::quickSaveToken()
{
    if (!smoothReady || imageName.isNull())
        return;

    const QString folder = QLatin1String(output::kQuickSaveFolder);
    // When the folder cannot be made (a plain file of that name, say) the write below fails.
    if (!QDir(folder).exists())
        QDir().mkdir(folder);
    // Quick-saving is meant to be instant, so a failure is not reported: pressing Q again
    // retries, and an earlier file of the same name stays whole.
    output::writePng(tokenImage, output::quickSavePath(imageName));
}

void MainWindow::dragTokenOut()
{
    if (!smoothReady || imageName.isNull())
        return;

    const QString folder = output::dragOutFolder();
    if (folder.isEmpty())
        return;
    const QString path = output::dragOutPath(folder, imageName);
    // The receiver reads the file once the drop lands, so it must be complete before the
    // drag starts; a drag offering a missing or broken file is worse than none.
    if (!output::writePng(tokenImage, path, output::LinkAtTarget::Replace))
        return;

    auto *mimeData = new QMimeData;
    mimeData->setUrls({ QUrl::fromLocalFile(path) });
    auto *drag = new QDrag(this);
    drag->setMimeData(mimeData);
    drag->setPixmap(tokenPixmap.scaled(output::kDragPictureSize, output::kDragPictureSize,
        Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    // Starts on the press itself and holds this handler until the drag ends. The file is a
    // copy the receiver may keep, so whatever it did with it needs no answer here.
    drag->exec(Qt::CopyAction);
}
