#pragma once

#include <QByteArray>

class QImage;

namespace output {

// How hard the deflate stream is squeezed. The window's token is small enough for the
// thorough level; a large sized export would spend most of its time there, for files only an
// eighth smaller.
enum class PngEffort {
    Thorough,
    Fast,
};

// The image as a PNG file: 8-bit RGBA when it has an alpha channel, RGB otherwise,
// non-interlaced, with its resolution in a pHYs chunk when it states one. Each row takes the
// filter that leaves the smallest sum of magnitudes, and the rows go through one zlib stream
// made by libdeflate. Deeper images are written at 8 bits a sample and the image's text is
// left out: tokens are 8-bit and carry none. Empty for a null image or when memory runs out.
QByteArray encodePng(const QImage &image, PngEffort effort = PngEffort::Thorough);

} // namespace output
