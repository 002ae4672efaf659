#include "app/mainwindow.h"

#include "intake/constants.h"
#include "intake/dropdecision.h"
#include "intake/imageload.h"
#include "intake/namerule.h"

#include <QClipboard>
#include <QDebug>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>

namespace {

// Drop failures are the only intake failures the user is told about. The box has no parent,
// no title and no buttons of its own, so the toolkit gives it its single OK button.
void showDropFailure(const QString &text, const QString &informativeText = QString())
{
    QMessageBox box;
    box.setText(text);
    if (!informativeText.isNull())
        box.setInformativeText(informativeText);
    box.setIcon(QMessageBox::Critical);
    box.exec();
}

} // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    // Only data with URLs can be dropped; how many is judged on the drop, where the user is
    // told. A refused drag gets no drop at all.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

// The drop is never accepted, on any path: the source of the drag is told that nothing was
// done with its data, so no source deletes what it offered as a move.
void MainWindow::dropEvent(QDropEvent *event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    const intake::DropKind kind = intake::classifyDrop(urls, event->source() != nullptr);
    if (kind == intake::DropKind::WrongCount) {
        showDropFailure(tr("Please drag in only one file."));
        return;
    }
    if (kind == intake::DropKind::OwnDrag)
        return;

    const QUrl url = urls.first();
    QString path = url.toLocalFile();
    QImage picture;
    if (kind == intake::DropKind::LocalFile) {
        picture = intake::loadImage(path);
    } else {
        path = url.toString();
        // The event must not be touched after this: the fetch runs the event loop.
        picture = downloadImage(url);
    }

    if (picture.isNull()) {
        showDropFailure(
            tr("Loading image failed."), path + tr(" is not an image or not possible to open."));
        return;
    }
    // Only now, with the picture in hand, does anything change: an intake that ran during
    // the fetch is simply replaced.
    imageName = intake::imageNameFor(path);
    setWindowTitle(imageName);
    sourceImage = picture;
    resetView();
    regenerate(false);
}

// Three sources in turn. A clipboard image ends the paste; a copied file and a link's text
// are separate tests, so when the clipboard holds both, both load and the fetched one stays.
void MainWindow::pasteFromClipboard()
{
    QClipboard *clipboard = QGuiApplication::clipboard();

    const QImage clipboardImage
        = intake::clipboardImage(clipboard->mimeData(QClipboard::Clipboard));
    if (!clipboardImage.isNull()) {
        const QString name = QString::fromLatin1(intake::kClipboardName);
        sourceImage = clipboardImage;
        imageName = name;
        setWindowTitle(name);
        resetView();
        regenerate(false);
        return;
    }

    const QMimeData *data = clipboard->mimeData(QClipboard::Clipboard);
    if (data && data->hasUrls()) {
        // Only a local file counts here; a link in the URL list is not fetched. A list may be
        // there and hold no URL, which then gives no path.
        const QString path = data->urls().value(0).toLocalFile();
        const QImage picture = intake::loadImage(path);
        if (!picture.isNull()) {
            imageName = intake::imageNameFor(path);
            sourceImage = picture;
            resetView();
            regenerate(false);
        }
    }

    if (data && data->hasText()) {
        // Words that are no link fail in the network layer and give nothing.
        const QUrl url(clipboard->text(QClipboard::Clipboard));
        const QImage picture = downloadImage(url);
        if (!picture.isNull()) {
            imageName = intake::imageNameFor(url.toString());
            qDebug() << imageName;
            sourceImage = picture;
            resetView();
            regenerate(false);
        }
    }
}
