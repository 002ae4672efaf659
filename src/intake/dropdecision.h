#pragma once

#include <QList>
#include <QUrl>

namespace intake {

enum class DropKind {
    WrongCount, // none or several URLs: the user is told to drag in one file
    OwnDrag, // the token dragged out of this window and let go over it: ignored silently
    LocalFile, // one local file, loaded from disk
    Link, // one link, fetched
};

// What a drop of these URLs means. fromThisApplication is whether the drag was started by
// this program (QDropEvent::source() is not null). The count is judged first, so an own drag
// of several URLs still gets the message.
DropKind classifyDrop(const QList<QUrl> &urls, bool fromThisApplication);

} // namespace intake
