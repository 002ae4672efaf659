#pragma once

#include <QColor>
#include <QImage>

// The innermost loops of the smooth pass: averaging a footprint's rows and columns, and halving
// a picture. They come in two builds of one source, the one with SSE2 vectors where the compiler
// targets it and a portable one (built instead with ROUNDELRY_SCALAR_KERNELS), which must give
// the same pixels; the tests run both.
namespace compose::kernels {

// A row of a 32-bit image, to read.
inline const quint32 *pixels(const QImage &image, int row)
{
    return reinterpret_cast<const quint32 *>(image.constScanLine(row));
}

// A row to write, only of an image of the caller's own making: on an image shared with
// another, scanLine() would copy the whole of it first.
inline quint32 *pixelsToWrite(QImage &image, int row)
{
    return reinterpret_cast<quint32 *>(image.scanLine(row));
}

// Pixel readers that turn each layout a prepared picture can have into premultiplied ARGB,
// the form in which pixels are averaged so that transparent ones carry no colour.
struct FromRgb32
{
    static quint32 premultiplied(quint32 pixel) { return pixel | 0xff000000u; }
};
struct FromArgb32
{
    static quint32 premultiplied(quint32 pixel) { return qPremultiply(pixel); }
};
struct FromPremultiplied
{
    static quint32 premultiplied(quint32 pixel) { return pixel; }
};

// Runs work(reader) with the reader that fits the layout.
template <typename Work> void withReader(QImage::Format format, Work &&work)
{
    switch (format) {
    case QImage::Format_RGB32:
        work(FromRgb32());
        break;
    case QImage::Format_ARGB32:
        work(FromArgb32());
        break;
    default:
        work(FromPremultiplied());
        break;
    }
}

// Area averaging along one axis when shrinking, in weights of 1/16384: the footprint of a
// scaled pixel starts in source pixel first, which it covers by firstWeight; the next `middle`
// pixels lie wholly inside and weigh step each, and the one after them weighs lastWeight.
struct Box
{
    int first;
    int middle;
    quint32 firstWeight;
    quint32 step;
    quint32 lastWeight;
};

constexpr quint32 kBoxWhole = 1u << 14;

// Averaging runs in two steps per window row: down the columns, the footprint's rows of the
// source are blended into one row of averages in 1/128 (16 bits a channel), over just the
// source columns the window reaches; along that row, each window pixel's footprint is then
// blended into the pixel. Weights are in 1/16384 and add up to 16384 along each axis, so no
// sum leaves 31 bits: a blended row holds at most 255 * 128, a pixel at most that times 16384.
constexpr int kRowFractionBits = 7;
constexpr int kWeightBits = 14;

// Blends rows[0] (weighing box.firstWeight), rows[1 .. box.middle] (box.step each) and
// rows[box.middle + 1] (box.lastWeight), pixels of `format`, over source columns begin to end,
// four channels of 1/128 a column into out.
void blendRows(QImage::Format format, const quint32 *const *rows, const Box &box, int begin,
    int end, qint16 *out);

// One row of `count` window pixels from a blended row: each pixel's footprint columns, from
// index boxes[i].first of `row`, weighed as its box says, back to 8 bits a channel.
void blendAlongRow(const qint16 *row, const Box *boxes, int count, quint32 *out);

// Rows begin to end of the 2 x 2 box average of `source`, premultiplied, into `half`; an odd last
// row or column is averaged with itself. Halves round up on odd rows and down on even ones, so
// that no level drifts lighter or darker than the picture.
void halveRows(const QImage &source, QImage &half, int begin, int end);

// Which build this is: "SSE2" or "portable".
const char *path();

} // namespace compose::kernels
