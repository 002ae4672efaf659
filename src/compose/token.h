#pragma once

#include "intake/imageload.h"

#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>

namespace compose {

// Where a picture lies on the token at the fit zoom.
enum class Placement {
    Fit, // its top-left corner on the token's, as a freshly opened picture lies (and Home)
    Centre, // its middle on the token's middle (C)
    Top, // centred across, its top edge on the token's: a portrait keeps the face
};

// The offsets of a placement for a picture of pictureSize at zoom.
QPoint placedOffsets(QSize pictureSize, double zoom, Placement placement);

// The token of a picture at the fit zoom, placed so, under the border: the token a smooth pass
// of the window composes once the picture is opened and placed, through the same compositor,
// so that the window's outputs and this are the same bytes. With `popOut`, the picture's parts
// that pop out are drawn over the ring (drawPopOut).
QImage framedToken(
    const QImage &picture, Placement placement, const QImage &border, bool popOut = false);

// A ring of the user's own, drawn over the token instead of the embedded one.
struct CustomBorder
{
    enum class State {
        Absent, // nothing there that reads as a picture
        WrongSize, // a picture, but not kTokenSize square: not used
        Used,
    };
    State state = State::Absent;
    // Why an Absent border did not read: NoSuchFile when there is none at all.
    intake::LoadFailure failure = intake::LoadFailure::NoSuchFile;
    QImage image;
};

// The custom border at path, read by its content (a 420 x 420 JPEG named border.png serves).
// It comes from outside as much as a dropped picture (a ring pack shared online), so it is read
// the same way: only a plain file, opened without waiting, decoded in the decoding process
// within the pixel limit. One that cannot be read is no border.
CustomBorder readCustomBorder(const QString &path);

} // namespace compose
