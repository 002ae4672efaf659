#pragma once

#include <QString>
#include <QUrl>

class QMimeData;

namespace intake {

// The texts a browser offers beside the URL of a dragged picture. A data: link carries no file
// name, so these are the only words its picture comes with.
struct DragOffer
{
    // text/html: the dragged <img>, often inside the <a> it sits in.
    QString html;
    // The second line of text/x-moz-url: the link's description, for a picture its alt text or
    // title. Qt's X11 layer reads that format as a URL list and keeps only the URL, so on X11
    // this stays empty; where the format arrives as it was sent (Wayland), it names the picture.
    QString description;
    // application/x-moz-file-promise-dest-filename: the file name the browser would save the
    // picture under.
    QString proposedFileName;
};

// The offer read from a drop's data. Each part is a null string when it is not there.
DragOffer dragOffer(const QMimeData *data);

// A picture name made from words a page or a browser gave: its runs of white space made one
// space, then made safe as output file names are (see output::safeFileName), so that the title
// shows what the files will be called. The null string, no name, when nothing is left.
QString nameFromText(const QString &text);

// The name for a picture whose link gives none: the <img>'s alt text, else the description
// (unless it is only a link again), else the proposed file name before its suffix. The null
// string when none of them gives a name.
QString offeredName(const DragOffer &offer);

// A picture's name, and whether it was made from the words of the offer (offeredName) rather
// than from the picture's own path or link. Words such as "Untitled", which a browser gives
// every picture it has no better name for, say little of which picture it is.
struct PictureName
{
    QString name;
    bool fromOffer = false;
};

// The name of a dropped picture at url: a data: link, which never holds a file name, by
// offeredName; any other URL by the name rule, from its local path or its text.
PictureName droppedName(const QUrl &url, const DragOffer &offer);

// The name of the picture taken from the <img> of a page at image (see pageImageUrl): by the
// name rule from its src when that gives one, else by offeredName.
PictureName pageImageName(const QUrl &image, const DragOffer &offer);

} // namespace intake
