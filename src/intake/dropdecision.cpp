#include "intake/dropdecision.h"

namespace intake {

DropKind classifyDrop(const QList<QUrl> &urls, bool fromThisApplication)
{
    if (urls.size() != 1)
        return DropKind::WrongCount;
    if (fromThisApplication)
        return DropKind::OwnDrag;
    // toLocalFile() is null for anything but a file URL.
    return urls.first().toLocalFile().isNull() ? DropKind::Link : DropKind::LocalFile;
}

} // namespace intake
