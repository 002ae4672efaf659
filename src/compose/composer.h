#pragma once

#include <QImage>
#include <QPoint>
#include <QRectF>
#include <QSize>
#include <QVector>

namespace compose {

// The token as it is laid out at `ratio` device pixels per token pixel: its side and its two
// discs, in device pixels. At ratio 1 it is the token itself, kTokenSize square.
struct TokenLayout
{
    int side;
    QRectF pictureDisc;
    QRectF borderDisc;
};

// The layout at `ratio`: a side of kTokenSize times the ratio, rounded (at least one pixel), and
// both discs scaled by the ratio, so that they lie over the picture where they lie at ratio 1.
TokenLayout tokenLayout(double ratio);

// Lays the token out of its layers: a transparent square, the white picture disc with the
// picture layer over it, and the border over both, clipped to the border disc. A null picture
// layer leaves the white disc bare. The result is kTokenSize square in Format_ARGB32.
QImage composeToken(const QImage &pictureLayer, const QImage &border);

// The same at any layout: the layers are layout.side square, and so is the result. The screen
// takes its token as Format_ARGB32_Premultiplied: asked for in that format, the token is
// composed in less than half the time and differs from the other converted to it by no more
// than a step of rounding, where translucent pixels are blended. The files keep the plain one.
QImage composeToken(const QImage &pictureLayer, const QImage &border, const TokenLayout &layout,
    QImage::Format format = QImage::Format_ARGB32);

// A first look at a picture that is still on its way, from `picture`, itself or a reduced decode
// of it: framed as the fit frames it (its shorter side across the token, its top-left corner on
// the token's), scaled as fast as a fast pass scales, under `border`, at `layout`.
QImage previewToken(const QImage &picture, const QImage &border, const TokenLayout &layout,
    QImage::Format format = QImage::Format_ARGB32);

// The border for a token of `side` device pixels, from the same border drawn at one or more
// sides: the drawing whose side is nearest (the larger of two as near), itself when it has that
// side, else scaled smoothly to it. Null when there is no drawing.
QImage borderAtSide(const QVector<QImage> &drawings, int side);

// The ring in another colour: every pixel takes the colour's red, green and blue and keeps its
// own alpha, so the shape, width and soft inner edge stay exactly those of the ring. The result
// is Format_ARGB32, the same size as the ring.
QImage ringInColour(const QImage &ring, QRgb colour);

// The border that the embedded ring gives for one of R's choices: the ring itself for the
// first, kNoRing's fully transparent image of the ring's size, and otherwise ringInColour().
QImage ringBorder(const QImage &ring, int choice);

// The choice `step` places from `current` in R's cycle (the colours, then kNoRing), going round.
int steppedRingColour(int current, int step);

// The picture's size times zoom, each side truncated toward zero (never rounded: a shorter
// side of 91 at the fit gives 419, not 420). A side below one pixel makes the size empty. A
// side beyond the int range is held at its limit.
QSize scaledSize(QSize pictureSize, double zoom);

// Zoom at which the picture's shorter side spans the token.
double fitZoom(QSize pictureSize);

// The offsets that put the middle of the picture, scaled by zoom, on the middle of the token:
// half of what the scaled picture has over the token on each axis, halved toward zero, and
// negative for a side shorter than the token.
QPoint centredOffsets(QSize pictureSize, double zoom);

// The one wheel delta of an event: the larger of the two angle components, as a wheel
// without a horizontal axis reports it.
int wheelDelta(QPoint angleDelta);

} // namespace compose
