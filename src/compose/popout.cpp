#include "compose/popout.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

constexpr int kScanRows = 64;

bool anyTranslucent(const QImage &argb, int top, int rows)
{
    for (int y = top; y < top + rows; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        // A whole row folded into one value, with no branch the compiler has to keep in order,
        // runs at memory speed: its alpha stays 255 only while every pixel's is.
        QRgb all = 0xffffffffu;
        for (int x = 0; x < argb.width(); ++x)
            all &= line[x];
        if (qAlpha(all) != 255)
            return true;
    }
    return false;
}

} // namespace

namespace compose {

bool hasOwnTransparency(const QImage &picture)
{
    if (picture.isNull() || !picture.hasAlphaChannel())
        return false;
    // One picture per thread at a time: the window's, or the one a batch worker makes.
    thread_local qint64 lastKey = 0;
    thread_local bool lastAnswer = false;
    if (picture.cacheKey() == lastKey)
        return lastAnswer;

    bool found = false;
    const bool direct = picture.format() == QImage::Format_ARGB32
        || picture.format() == QImage::Format_ARGB32_Premultiplied;
    for (int top = 0; top < picture.height() && !found; top += kScanRows) {
        const int rows = std::min(kScanRows, picture.height() - top);
        // Other formats are read a band at a time, so that a large picture is never held twice.
        found = direct
            ? anyTranslucent(picture, top, rows)
            : anyTranslucent(
                picture.copy(0, top, picture.width(), rows).convertToFormat(QImage::Format_ARGB32),
                0, rows);
    }
    lastKey = picture.cacheKey();
    lastAnswer = found;
    return found;
}

void drawPopOut(QImage &target, const QImage &pictureLayer, const QRectF &disc)
{
    if (pictureLayer.isNull() || target.isNull())
        return;
    QPainterPath outside;
    outside.addRect(QRectF(0, 0, target.width(), disc.center().y()));
    QPainterPath inside;
    inside.addEllipse(disc);
    outside = outside.subtracted(inside);

    QPainter painter(&target);
    // The disc's edge takes the share of each pixel that the disc's own clip left to the ring.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(outside);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(0, 0, pictureLayer);
}

} // namespace compose
