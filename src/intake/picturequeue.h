#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace intake {

// The URL that a picture named on the command line stands for: an http, https, file or data
// link as it is, anything else a path, taken relative to workingDirectory unless it is
// absolute. A path stays a path whatever characters it holds (spaces, a colon, a leading dash).
QUrl pictureUrl(const QString &argument, const QString &workingDirectory);

// The pictures named on the command line, walked one at a time. It keeps their names only, so
// a hundred thousand of them cost their text and nothing more until one is loaded.
class PictureQueue
{
public:
    PictureQueue() = default;
    PictureQueue(const QStringList &names, const QString &workingDirectory);

    bool isEmpty() const { return names.isEmpty(); }
    int size() const { return names.size(); }
    int position() const { return at; }
    // The picture at the position; invalid when the queue is empty.
    QUrl current() const;
    // Moves the position by step when a picture lies there, and tells whether it moved. At
    // either end nothing moves.
    bool step(int step);

private:
    QStringList names;
    QString folder;
    int at = 0;
};

} // namespace intake
