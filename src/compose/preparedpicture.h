#pragma once

#include <QImage>
#include <QPoint>
#include <QSize>

#include <vector>

namespace compose {

// A loaded picture made ready for framing, so that a pass costs what its window costs, whatever
// the picture's size or the zoom (but for the first smooth pass at a new depth of shrinking,
// which makes the halved copies it needs). It holds the picture as 32-bit pixels (shared with
// the picture when it already is RGB32 or ARGB32, premultiplied or not) and, made on first
// need, box-filtered halved copies that the smooth pass averages from instead of the full
// picture. Windows are given in pixels of the picture scaled to scaledSize(size(), zoom); the
// scaled picture itself is never built.
class PreparedPicture
{
public:
    PreparedPicture() = default;
    explicit PreparedPicture(const QImage &picture);

    // The cacheKey() of the picture this was prepared from (0 for a null one), also when its
    // 32-bit copy could not be allocated and every window is null.
    qint64 sourceKey() const { return key; }

    // The window as fast scaling of the whole picture would show it: each pixel is the picture
    // pixel under its centre, with exact halves going to the lower pixel. Pixels outside the
    // scaled picture are transparent. Null when the scaled size is empty. Format_ARGB32, or
    // Format_ARGB32_Premultiplied for a premultiplied picture.
    QImage fastWindow(double zoom, QPoint origin, QSize size) const;

    // The window as smooth scaling of the whole picture would show it: when shrinking, the
    // average over each pixel's footprint (from the halved copy that leaves four to eight of
    // its pixels across a footprint); when enlarging, bilinear between pixel centres with the
    // edges held. Same transparency and null rule as fastWindow(); Format_ARGB32_Premultiplied.
    QImage smoothWindow(double zoom, QPoint origin, QSize size);

private:
    // Makes the halved copies up to the wanted one (level n is the picture halved n times,
    // level 0 the picture itself) and returns the deepest level at hand, which is less than
    // wanted only when memory ran out.
    int builtLevel(int wanted);

    QImage base;
    std::vector<QImage> halves;
    qint64 key = 0;
};

} // namespace compose
