#pragma once

#include <QDeadlineTimer>
#include <QImage>
#include <QPoint>
#include <QSize>

#include <vector>

namespace compose {

// A loaded picture made ready for framing, so that a pass costs what its window costs, whatever
// the picture's size or the zoom. It holds the picture as 32-bit pixels (shared with the
// picture when it already is RGB32 or ARGB32, premultiplied or not) and box-filtered halved
// copies that the smooth pass averages from instead of the full picture. The copies are made
// row by row from the top, only as far down as a pass or buildSlice() has needed, so that their
// making can be spread over the idle moments between passes. Windows are given in pixels of the
// picture scaled to scaledSize(size(), zoom); the scaled picture itself is never built.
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
    // Makes whatever it needs of the halved copies that is not made yet.
    QImage smoothWindow(double zoom, QPoint origin, QSize size);

    // Whether smoothWindow() renders this window with Qt's own scaler, in one go: a small
    // picture wanted whole. Its pixels may differ by a step of rounding from those of the same
    // window rendered in parts.
    bool rendersWhole(double zoom, QPoint origin, QSize size) const;

    // How many pixels smoothWindow() would read to make the rows of the halved copies it needs
    // that are not made yet; 0 when they are all at hand.
    qint64 smoothBacklog(double zoom, QPoint origin, QSize size) const;

    // Has buildSlice() make every halved copy that smooth windows at this zoom read, besides
    // those aimed at before.
    void aimAt(double zoom);

    // Makes rows of the copies aimed at, a band at a time, until they are all made or the
    // deadline has passed (after at least one band). Returns whether any are left to make.
    bool buildSlice(QDeadlineTimer deadline);

private:
    // A halved copy, made from the top down to row `rows`.
    struct Half
    {
        QImage image;
        int rows = 0;
    };

    // The copy that smooth windows at this zoom read: level n is the picture halved n times,
    // level 0 the picture itself; -1 when they read no copy (no shrinking, or nothing to show).
    int wantedLevel(double zoom) const;
    // The rows of level `level` that the smooth window reads: those above the returned one.
    int rowsRead(int level, double zoom, QPoint origin, QSize size) const;
    // Sets up the halved copies down to `wanted` (nothing is made yet) and returns the deepest
    // level set up, less than wanted only when memory ran out.
    int setUpLevels(int wanted);
    // Makes level `level` (at least 1 and set up) down to row `rows`, and as much as that needs
    // of the levels above it.
    void makeRows(int level, int rows);
    const QImage &levelImage(int level) const;

    QImage base;
    std::vector<Half> halves;
    int aim = 0;
    bool outOfMemory = false;
    qint64 key = 0;
};

} // namespace compose
