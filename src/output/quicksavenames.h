#pragma once

#include <QHash>
#include <QPair>
#include <QSet>
#include <QString>

#include <functional>

namespace output {

// Which picture each quick-save file written this session holds, pictures known by their
// QImage::cacheKey() (which undo and redo keep). A picture's name is its own when it comes from
// its file or link: Q then writes "quicksave/<name>.png" whatever is there, so that a second Q
// replaces the first. A name made from the words a browser offers ("Untitled", for every
// thumbnail it has no words for) is shared by pictures that have nothing else in common: Q
// never replaces another picture's token under it, but numbers the name instead.
class QuickSaveNames
{
public:
    // The picture's name was made from the words a browser offered.
    void nameFromOffer(qint64 picture);

    // Where Q writes the token of picture, named name. For a name from a browser's words, the
    // first of "<name>.png", "<name> 2.png", "<name> 3.png" ... in the quick-save folder that
    // does not exist or already holds this picture's token (the one it was last written to,
    // first); exists tells whether a file is there. Empty when every number is taken.
    QString pathFor(const QString &name, qint64 picture,
        const std::function<bool(const QString &)> &exists = {}) const;

    // The file at path, chosen by pathFor for name, now holds the token of picture.
    void wrote(const QString &name, const QString &path, qint64 picture);

private:
    QSet<qint64> offered;
    QHash<QString, qint64> holder; // a path written this session, and whose token it holds
    QHash<QPair<qint64, QString>, QString> lastPath; // picture and name: where Q last wrote
};

} // namespace output
