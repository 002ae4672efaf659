#include "app/mainwindow.h"

#include "app/failurebox.h"
#include "intake/busycursor.h"
#include "intake/constants.h"
#include "intake/dropdecision.h"
#include "intake/imageload.h"
#include "intake/namerule.h"
#include "intake/webimage.h"

#include <QClipboard>
#include <QDebug>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>

// Every intake that has a picture in hand ends here, and only then, so an intake that waited for
// a fetch while another ran is simply replaced by it.
void MainWindow::setPicture(
    const QImage &picture, const QString &name, Title title, quint64 gesture)
{
    // Preparing a large picture and its first pass take a moment of their own.
    const intake::BusyCursor busy;
    noteChange(compose::History::Change::Picture, gesture);
    imageName = name;
    // A drop and a pasted image name the window after the picture. A pasted file or link leaves
    // the title as it was: the window then still reads as the picture dropped before, and only
    // the files written follow the new name.
    if (title == Title::Follows)
        setWindowTitle(imageName);
    sourceImage = picture;
    resetView();
    regenerate(false);
}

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
        // Drop failures are the only intake failures the user is told about.
        showFailureBox(tr("Please drag in only one file."));
        return;
    }
    if (kind == intake::DropKind::OwnDrag)
        return;
    // Read now: the fetch runs the event loop, and the event must not be touched after it.
    const QString html = event->mimeData()->hasHtml() ? event->mimeData()->html() : QString();
    openPicture(urls.first(), html);
}

void MainWindow::openPicture(const QUrl &url, const QString &pageHtml)
{
    QString path = url.toLocalFile();
    QImage picture;
    if (!path.isNull()) {
        // Decoding a large photo takes a second or more, all on this thread.
        picture = intake::whileBusy([&path] { return intake::loadImage(path); });
    } else {
        path = url.toString();
        picture = downloadImage(url);
    }
    QString name = intake::imageNameForUrl(url);

    // A browser that drags a picture sitting in a link offers the link, often a page; the
    // picture itself is only in the HTML offered beside it. Only when the URL gives nothing.
    if (picture.isNull() && !pageHtml.isEmpty()) {
        const QUrl image = intake::pageImageUrl(pageHtml, url);
        if (image.isValid()) {
            picture = downloadImage(image);
            name = intake::imageNameFor(image.toString());
        }
    }

    if (picture.isNull()) {
        showFailureBox(tr("Loading image failed."),
            tr("%1 is not an image or not possible to open.").arg(path));
        return;
    }
    setPicture(picture, name, Title::Follows);
}

// Three sources in turn. A clipboard image ends the paste; a copied file and a link's text
// are separate tests, so when the clipboard holds both, both load and the fetched one stays.
void MainWindow::pasteFromClipboard()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Whatever this paste loads, through one source or two, is one undo step.
    const quint64 paste = ++lastGesture;

    // The image may come from another program and is decoded on the way.
    const QImage clipboardImage = intake::whileBusy(
        [clipboard] { return intake::clipboardImage(clipboard->mimeData(QClipboard::Clipboard)); });
    if (!clipboardImage.isNull()) {
        setPicture(
            clipboardImage, QString::fromLatin1(intake::kClipboardName), Title::Follows, paste);
        return;
    }

    const QMimeData *data = clipboard->mimeData(QClipboard::Clipboard);
    if (data && data->hasUrls()) {
        // Only a local file counts here; a link in the URL list is not fetched. A list may be
        // there and hold no URL, which then gives no path.
        const QString path = data->urls().value(0).toLocalFile();
        const QImage picture = intake::whileBusy([&path] { return intake::loadImage(path); });
        if (!picture.isNull())
            setPicture(picture, intake::imageNameFor(path), Title::Stays, paste);
    }

    if (data && data->hasText()) {
        // Words that are no link fail in the network layer and give nothing.
        const QUrl url(clipboard->text(QClipboard::Clipboard));
        const QImage picture = downloadImage(url);
        if (!picture.isNull()) {
            const QString name = intake::imageNameFor(url.toString());
            qDebug() << name;
            setPicture(picture, name, Title::Stays, paste);
        }
    }
}
