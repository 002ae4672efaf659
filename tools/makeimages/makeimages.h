#pragma once

#include <QImage>

class QTextStream;

namespace makeimages {

constexpr double kPi = 3.14159265358979323846;

// The default border ring, black with its shading in the alpha channel: 420 x 420, and the same
// ring drawn at 840 x 840 for screens of two device pixels per pixel. What they came out as is
// reported to `out`.
struct Borders
{
    QImage normal;
    QImage doubled;
};
Borders drawBorders(QTextStream &out);

// The window icon, 256 x 256.
QImage drawIcon();

} // namespace makeimages
