#pragma once

#include <QString>
#include <QUrl>

namespace intake {

// The name of a picture, made from its local path or the text of its link: what stands before
// the last "." of the text's last "/" piece. Gives the null string, meaning "no name", when
// that last piece has no "." or nothing stands before it.
QString imageNameFor(const QString &pathOrLink);

// The name of the picture at a URL: made from its local path when it is a file URL, from the
// link's text otherwise.
QString imageNameForUrl(const QUrl &url);

} // namespace intake
