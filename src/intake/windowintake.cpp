#include "app/mainwindow.h"

#include "app/failurebox.h"
#include "app/processors.h"
#include "compose/composer.h"
#include "compose/constants.h"
#include "decode/decodechild.h"
#include "intake/busycursor.h"
#include "intake/constants.h"
#include "intake/dragoffer.h"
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
    // The picture in hand replaces whatever first look the screen shows, this one's or another's.
    previewOf = 0;
    updateStartHint();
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
// done with its data, so no source deletes what it offered as a move. That answer goes when this
// handler returns, and the program that started the drag waits for it (a browser starts no
// other drag meanwhile), so a failure's box is shown only after it, from the event loop.
void MainWindow::dropEvent(QDropEvent *event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    const intake::DropKind kind = intake::classifyDrop(urls, event->source() != nullptr);
    if (kind == intake::DropKind::WrongCount) {
        QMetaObject::invokeMethod(
            this, [] { showFailureBox(tr("Please drag in only one file.")); },
            Qt::QueuedConnection);
        return;
    }
    if (kind == intake::DropKind::OwnDrag)
        return;
    // Read now: the fetch runs the event loop, and the event must not be touched after it.
    openPicture(urls.first(), intake::dragOffer(event->mimeData()), FailureBox::AfterDrop);
}

void MainWindow::openPicture(const QUrl &url, const intake::DragOffer &offer, FailureBox box)
{
    QString path = url.toLocalFile();
    QImage picture;
    // Told apart from the opens that may start while this one waits.
    const quint64 open = ++lastOpen;
    if (!path.isNull()) {
        // Decoding a large photo takes a second or more, all on this thread.
        picture = intake::whileBusy([this, &path, open] { return loadWithPreview(path, open); });
        // The first look at a picture that did not come goes at once: what follows, a box or
        // the fetch of a link from the browser's offer, shows the picture still in.
        if (picture.isNull())
            endPreview(open);
    } else {
        path = url.toString();
        picture = downloadImage(url);
    }
    intake::PictureName name = intake::droppedName(url, offer);

    // A browser that drags a picture sitting in a link offers the link, often a page; the
    // picture itself is only in the HTML offered beside it. Only when the URL gives nothing.
    if (picture.isNull() && !offer.html.isEmpty()) {
        const QUrl image = intake::pageImageUrl(offer.html, url);
        if (image.isValid()) {
            picture = downloadImage(image);
            name = intake::pageImageName(image, offer);
        }
    }

    if (picture.isNull()) {
        const QString text = tr("Loading image failed.");
        const QString informative = tr("%1 is not an image or not possible to open.").arg(path);
        if (box == FailureBox::AfterDrop)
            QMetaObject::invokeMethod(
                this, [text, informative] { showFailureBox(text, informative); },
                Qt::QueuedConnection);
        else
            showFailureBox(text, informative);
        return;
    }
    setPicture(picture, name.name, Title::Follows);
    if (name.fromOffer)
        quickSaveNames.nameFromOffer(sourceImage.cacheKey());
}

QImage MainWindow::loadWithPreview(const QString &path, quint64 open)
{
    // The second process takes a processor of its own; with one, it would only slow the whole
    // decode down.
    if (app::processorsForThisProcess() < 2)
        return intake::loadImage(path);
    // Two decoded pixels for every token pixel at the fit: the fast pass's look, and the reduced
    // decode is then worth its process only for a picture of twice that across or more.
    const int previewSide = compose::kDecodedPerTokenPixel * compose::kTokenSize;
    return intake::decodeFileWithPreview(path, previewSide, [this, open](const QImage &reduced) {
        showPreview(reduced, open);
    }).image;
}

void MainWindow::showPreview(const QImage &picture, quint64 open)
{
    const double ratio = devicePixelRatioF();
    const compose::TokenLayout layout = compose::tokenLayout(ratio);
    QPixmap pixmap;
    if (ratio == 1.0) {
        pixmap = QPixmap::fromImage(compose::previewToken(picture, borderImage, layout));
    } else {
        pixmap = QPixmap::fromImage(compose::previewToken(
            picture, screenBorderAt(layout.side), layout, QImage::Format_ARGB32_Premultiplied));
        pixmap.setDevicePixelRatio(ratio);
    }
    if (pixmap.isNull())
        return;
    previewOf = open;
    scene.clear();
    scene.addPixmap(pixmap);
}

void MainWindow::endPreview(quint64 open)
{
    if (open == 0 || previewOf != open)
        return;
    // The token of the picture still in, as its last pass left it (framed meanwhile, perhaps).
    previewOf = 0;
    scene.clear();
    if (!tokenPixmap.isNull())
        scene.addPixmap(tokenPixmap);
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

    // Read before anything loads: the window runs its event loop while a picture decodes, and
    // the clipboard, with the data it offered, may change meanwhile.
    const QMimeData *data = clipboard->mimeData(QClipboard::Clipboard);
    const bool hasUrls = data && data->hasUrls();
    const QList<QUrl> urls = hasUrls ? data->urls() : QList<QUrl>();
    const bool hasText = data && data->hasText();
    const QString text = hasText ? clipboard->text(QClipboard::Clipboard) : QString();

    if (hasUrls) {
        // Only a local file counts here; a link in the URL list is not fetched. A list may be
        // there and hold no URL, which then gives no path.
        const QString path = urls.value(0).toLocalFile();
        const QImage picture = intake::whileBusy([&path] { return intake::loadImage(path); });
        if (!picture.isNull())
            setPicture(picture, intake::imageNameFor(path), Title::Stays, paste);
    }

    if (hasText) {
        // A data: link may be hundreds of megabytes of text: it is judged by its length before
        // a URL, or anything else, is made of it. Words that are no link fail in the network
        // layer and give nothing.
        const QString trimmed = text.trimmed();
        const bool data = intake::isDataText(trimmed);
        const QUrl url = data ? QUrl() : QUrl(text);
        const QImage picture = data
            ? intake::whileBusy([&trimmed] { return intake::loadDataText(trimmed); })
            : downloadImage(url);
        if (!picture.isNull()) {
            const QString name = intake::imageNameFor(data ? trimmed : url.toString());
            qDebug() << name;
            setPicture(picture, name, Title::Stays, paste);
        }
    }
}
