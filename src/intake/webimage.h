#pragma once

#include "intake/constants.h"

#include <QImage>
#include <QString>
#include <QUrl>

namespace intake {

// The picture that an HTML fragment from a web page shows first: the src of its first <img>,
// resolved against the page's URL when it is relative. A browser dragging a picture that sits
// in a link offers the link as the URL and the picture only in this HTML. Only an http or https
// link, a data: URL, or a file: URL when the page is a local file too comes back; for anything
// else (a file: src on a page from the web, a javascript: src, HTML without an <img>) the URL
// is invalid, so nothing else is ever fetched or read.
QUrl pageImageUrl(const QString &html, const QUrl &pageUrl);

// The alt text of that same first <img>, its character references decoded: the words a page
// gives for a picture, often the only ones a data: picture has. A null string when it has none.
QString pageImageAlt(const QString &html);

// The picture that a data: URL holds, base64 or percent-encoded, found from its bytes whatever
// media type the URL states, through the same checks as a picture file (the formats allowed,
// the pixel limit). A null image when the URL is no data: URL, or its bytes pass maxBytes or
// hold no picture.
QImage loadDataUrl(const QUrl &url, qint64 maxBytes = kMaxDownloadBytes);

// The same for the text of a data: link as it was pasted, judged by its length before anything
// is made of it: a text that long could hold no picture within maxBytes.
QImage loadDataText(const QString &text, qint64 maxBytes = kMaxDownloadBytes);

// True for a text that begins as a data: link does, in any case of letters.
bool isDataText(const QString &text);

} // namespace intake
