#pragma once

#include <QImage>

class QTextStream;

namespace makeimages {

constexpr double kPi = 3.14159265358979323846;

// The default border ring, 420 x 420, black with its shading in the alpha channel; what it
// came out as is reported to `out`.
QImage drawBorder(QTextStream &out);

// The window icon, 256 x 256.
QImage drawIcon();

} // namespace makeimages
