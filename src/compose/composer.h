#pragma once

#include <QImage>
#include <QPoint>
#include <QSize>

namespace compose {

// Lays the token out of its layers: a transparent square, the white picture disc with the
// picture layer over it, and the border over both, clipped to the border disc. A null picture
// layer leaves the white disc bare. The result is kTokenSize square in Format_ARGB32.
QImage composeToken(const QImage &pictureLayer, const QImage &border);

// The ring in another colour: every pixel takes the colour's red, green and blue and keeps its
// own alpha, so the shape, width and soft inner edge stay exactly those of the ring. The result
// is Format_ARGB32, the same size as the ring.
QImage ringInColour(const QImage &ring, QRgb colour);

// The index of the ring colour `step` places from `current` in kRingColours, going round.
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
