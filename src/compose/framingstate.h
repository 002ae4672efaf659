#pragma once

#include <QImage>
#include <QPoint>
#include <QString>

#include <utility>

namespace compose {

// The framing: which picture the token shows (shared with the window's, never a copy of its
// pixels), under which name and window title, at which zoom, and where: token pixel (x, y)
// shows pixel (offsetX + x, offsetY + y) of the picture scaled by zoom. It is what one undo
// step brings back and what one pass composes; the window holds it in its own members, and
// everything else gets it by value.
struct Framing
{
    QImage picture;
    QString name;
    QString title;
    double zoom = 1.0;
    int offsetX = 0;
    int offsetY = 0;

    // A picture framed at zoom with the given offsets, nameless: what the sized outputs and the
    // batch compose.
    static Framing of(QImage picture, double zoom, QPoint offsets)
    {
        return { std::move(picture), QString(), QString(), zoom, offsets.x(), offsets.y() };
    }

    QPoint offsets() const { return QPoint(offsetX, offsetY); }
    // The same picture (the same pixels in memory, not equal ones) under the same name, null or
    // not, title, zoom and offsets.
    bool operator==(const Framing &other) const
    {
        return picture.cacheKey() == other.picture.cacheKey() && name == other.name
            && name.isNull() == other.name.isNull() && title == other.title && zoom == other.zoom
            && offsetX == other.offsetX && offsetY == other.offsetY;
    }
    bool operator!=(const Framing &other) const { return !(*this == other); }
};

} // namespace compose
