#pragma once

#include <QImage>
#include <QRectF>

namespace compose {

// Whether the picture has transparency of its own: a pixel somewhere that is not fully opaque,
// as a cut-out figure has around it. Only such a picture pops out; an opaque one would push its
// rectangle over the ring. The last answer is kept for the picture it was given, so asking at
// every pass costs a scan once per picture.
bool hasOwnTransparency(const QImage &picture);

// Draws the parts of a picture layer that pop out of `disc` over what `target` already holds
// (the finished token, its ring included, or a subject texture): the layer's pixels outside
// the disc and above its centre line, out to the target's edge, exactly as the layer's own
// alpha shows them. Below the centre line the disc clips as ever, so that a figure stands in
// its ring rather than floating over it. The layer is the target's size, laid over it at its
// top-left corner; a null layer draws nothing.
void drawPopOut(QImage &target, const QImage &pictureLayer, const QRectF &disc);

} // namespace compose
