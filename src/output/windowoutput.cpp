#include "app/mainwindow.h"

#include "app/failurebox.h"
#include "output/constants.h"
#include "output/outputfiles.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QDrag>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>

namespace {

// Asks as the save dialog asks before it replaces a file: a warning over the window, titled
// with the dialog's caption, "No" unless the user picks "Yes". The words come from the
// dialog's own translation context, so the two questions read alike in every language.
bool confirmReplace(QWidget *parent, const QString &caption, const QString &path)
{
    static const char question[]
        = QT_TRANSLATE_NOOP("QFileDialog", "%1 already exists.\nDo you want to replace it?");
    const QString text
        = QCoreApplication::translate("QFileDialog", question).arg(QFileInfo(path).fileName());
    const auto answer = QMessageBox::warning(
        parent, caption, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return answer == QMessageBox::Yes;
}

} // namespace

// Each output acts only on a named picture whose token has had its smooth pass, so every
// file written holds the finished token; an input that comes before the smooth pass is due is
// simply dropped. One that comes once it is due, while the pass still waits for its idle slices,
// finishes it there and then: the token is promised from the moment the delay has passed.
bool MainWindow::outputReady()
{
    if (imageName.isNull())
        return false;
    if (!smoothReady)
        finishDueSmoothPass();
    return smoothReady;
}

void MainWindow::saveTokenAs()
{
    if (!outputReady())
        return;

    const QString caption = tr("Save Image");
    const QString suggestion = output::safeFileName(imageName, QLatin1String(output::kTokenSuffix));
    const QString chosen
        = QFileDialog::getSaveFileName(this, caption, suggestion, tr("PNG Files (*.png)"));
    if (chosen.isEmpty())
        return;
    const QString path = output::withPngSuffix(chosen);
    // The dialog asked before it returned a name that exists, but it never saw the suffix added
    // here. A file under the suffixed name gets the dialog's own question, in its own words.
    if (path != chosen && QFileInfo::exists(path) && !confirmReplace(this, caption, path))
        return;
    if (output::writePng(tokenImage, path))
        return;

    // The user picked this path and would otherwise believe the token saved.
    showFailureBox(tr("Saving image failed."), tr("%1 could not be written.").arg(path));
}

void MainWindow::quickSaveToken()
{
    if (!outputReady())
        return;

    const QString folder = QLatin1String(output::kQuickSaveFolder);
    // When the folder cannot be made (a plain file of that name, say) the write below fails.
    if (!QDir(folder).exists())
        QDir().mkdir(folder);
    // Quick-saving is meant to be instant, so a failure is not reported: pressing Q again
    // retries, and an earlier file of the same name stays whole.
    // A link at the file's own place (from a folder unpacked from someone else's archive) is
    // replaced, never written through; a quicksave folder that is a link is the user's own.
    const qint64 picture = sourceImage.cacheKey();
    const QString path = quickSaveNames.pathFor(imageName, picture);
    if (!path.isEmpty() && output::writePng(tokenImage, path, output::LinkAtTarget::Replace))
        quickSaveNames.wrote(imageName, path, picture);
}

void MainWindow::dragTokenOut()
{
    if (!outputReady())
        return;

    const QString path = output::writeTokenFile(tokenImage, imageName);
    if (path.isEmpty())
        return;

    auto *mimeData = new QMimeData;
    mimeData->setUrls({ QUrl::fromLocalFile(path) });
    auto *drag = new QDrag(this);
    drag->setMimeData(mimeData);
    // 70 x 70 on every screen: as many device pixels as the screen token has per token pixel.
    const qreal ratio = tokenPixmap.devicePixelRatioF();
    const int side = qRound(output::kDragPictureSize * ratio);
    QPixmap picture
        = tokenPixmap.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    picture.setDevicePixelRatio(ratio);
    drag->setPixmap(picture);
    // Starts on the press itself and holds this handler until the drag ends. The file is a
    // copy the receiver may keep, so whatever it did with it needs no answer here.
    drag->exec(Qt::CopyAction);
}

void MainWindow::copyToken()
{
    if (!outputReady())
        return;

    // The file a drag-out offers, for a file manager to paste as a file.
    const QString path = output::writeTokenFile(tokenImage, imageName);
    if (path.isEmpty())
        return;
    const QUrl url = QUrl::fromLocalFile(path);

    auto *mimeData = new QMimeData;
    // The PNG bytes and the file, and nothing else. Image data would be offered in every format
    // the toolkit can write, and another program asking for one of them (PostScript, PDF) would
    // have this one write it through a plugin that runs an interpreter.
    mimeData->setData(QStringLiteral("image/png"), output::pngBytes(tokenImage));
    mimeData->setUrls({ url });
    // GNOME's file manager looks for this list when it pastes files.
    mimeData->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + url.toEncoded());
    // The clipboard owns the data from here on.
    QGuiApplication::clipboard()->setMimeData(mimeData, QClipboard::Clipboard);
}
