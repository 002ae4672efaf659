#include "compose/token.h"

#include "compose/composer.h"
#include "compose/constants.h"
#include "compose/layer.h"
#include "compose/popout.h"
#include "compose/preparedpicture.h"

namespace compose {

QPoint placedOffsets(QSize pictureSize, double zoom, Placement placement)
{
    switch (placement) {
    case Placement::Fit:
        return QPoint(0, 0);
    case Placement::Centre:
        return centredOffsets(pictureSize, zoom);
    case Placement::Top:
        return QPoint(centredOffsets(pictureSize, zoom).x(), 0);
    }
    return QPoint(0, 0);
}

QImage framedToken(const QImage &picture, Placement placement, const QImage &border, bool popOut)
{
    const double zoom = fitZoom(picture.size());
    PreparedPicture prepared(picture);
    const Window window = windowAtRatio(zoom, placedOffsets(picture.size(), zoom, placement), 1.0);
    // A first smooth rescale renders the window with the margin the window keeps around it:
    // where that takes in the whole scaled picture, it is rendered in one go, as there.
    QImage kept;
    QPoint keptOrigin;
    const Layer layer = pictureLayer(
        prepared, picture.size(), window, true, true, kWindowMargin, kept, keptOrigin);
    QImage token = composeToken(layer.image, border);
    if (popOut)
        drawPopOut(token, layer.image, kPictureDisc);
    return token;
}

CustomBorder readCustomBorder(const QString &path)
{
    CustomBorder border;
    const intake::Loaded loaded = intake::readImage(path);
    border.failure = loaded.failure;
    const QImage &image = loaded.image;
    if (image.isNull())
        return border;
    if (image.size() != QSize(kTokenSize, kTokenSize)) {
        border.state = CustomBorder::State::WrongSize;
        return border;
    }
    border.state = CustomBorder::State::Used;
    border.image = image;
    return border;
}

} // namespace compose
