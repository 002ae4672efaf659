#include "compose/smoothpass.h"

#include "compose/composer.h"
#include "compose/constants.h"

#include <QDeadlineTimer>

#include <cmath>
#include <utility>

namespace {

// Each rescale keeps kWindowMargin token pixels beyond every side of the window, at any ratio.
int keptMargin(double ratio)
{
    return int(std::lround(compose::kWindowMargin * ratio));
}

compose::Window windowOf(const compose::Framing &framing, double ratio)
{
    return compose::windowAtRatio(framing.zoom, framing.offsets(), ratio);
}

} // namespace

namespace compose {

SmoothPass::SmoothPass(QObject *parent)
    : QObject(parent)
{
    connect(&idleTimer, &QTimer::timeout, this, &SmoothPass::prepareWhileIdle);
}

void SmoothPass::prepare(const QImage &picture, double zoom)
{
    preparedPicture = PreparedPicture();
    screenScaledImage = QImage();
    smoothPart = SmoothPart();
    screenSmoothPart = SmoothPart();
    preparedPicture = PreparedPicture(picture);
    // The copies that the smooth pass at this zoom reads, for the token and for the screen, are
    // made while the program waits for it, ready by the time it runs at all but the largest
    // sizes.
    preparedPicture.aimAt(zoom);
    preparedPicture.aimAt(zoom * screenRatio);
    passNext = false;
    idleTimer.start(kIdleStartMs);
}

bool SmoothPass::begin(Framing framing, bool rescale, double ratio, bool smooth, QImage scaledImage)
{
    // On a screen of another ratio than the last pass's, what was kept for the screen is of no
    // use.
    if (ratio != screenRatio) {
        screenScaledImage = QImage();
        screenRatio = ratio;
    }
    // What the passes read is made for the picture given to prepare(); the window gives it
    // every picture it stores, from a load and from the undo history alike.
    Q_ASSERT(framing.picture.isNull() || preparedPicture.sourceKey() == framing.picture.cacheKey());
    // Until the halved copies (and, on a screen of another ratio, the smooth parts) are made,
    // the fast token stays; the idle slices run this pass.
    if (smooth
        && (!copiesAtHand(framing, rescale, scaledImage)
            || !partsAtHand(framing, rescale, scaledImage)))
        return false;
    smoothWaiting = false;
    return true;
}

TokenLayer SmoothPass::tokenLayer(Framing framing, bool rescale, bool smooth, QImage scaledImage)
{
    const Window window = windowOf(framing, 1.0);
    TokenLayer token;
    if (framing.picture.isNull()) {
        token.layer.image = QImage(window.side, window.side, QImage::Format_ARGB32);
        token.layer.image.fill(Qt::white);
        token.scaledImage = std::move(scaledImage);
        return token;
    }
    token.layer = pictureLayer(preparedPicture, framing.picture.size(), window, smooth, rescale,
        keptMargin(1.0), scaledImage, tokenOrigin, smoothPart);
    token.scaledImage = std::move(scaledImage);
    return token;
}

Layer SmoothPass::screenLayer(Framing framing, bool rescale, bool smooth)
{
    const QImage &picture = framing.picture;
    const Window window = windowOf(framing, screenRatio);
    if (picture.isNull()) {
        Layer white;
        white.image = QImage(window.side, window.side, QImage::Format_ARGB32);
        white.image.fill(Qt::white);
        return white;
    }
    Layer layer = pictureLayer(preparedPicture, picture.size(), window, smooth, rescale,
        keptMargin(screenRatio), screenScaledImage, screenScaledOrigin, screenSmoothPart);
    // The screen's token is composed premultiplied. A fast layer of an opaque picture already
    // is, its every pixel opaque or, off the picture, clear: so marked, it is drawn as it is,
    // not converted.
    if (!picture.hasAlphaChannel() && layer.image.format() == QImage::Format_ARGB32)
        layer.image.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    return layer;
}

void SmoothPass::end(bool smooth)
{
    if (smooth) {
        smoothPart = SmoothPart();
        screenSmoothPart = SmoothPart();
        return;
    }
    // Every fast pass postpones the first idle slice for a new picture, so that the event loop
    // paints this token first.
    if (idleTimer.isActive() && idleTimer.interval() != 0)
        idleTimer.start(kIdleStartMs);
}

void SmoothPass::finishNow()
{
    const QDeadlineTimer noLimit(QDeadlineTimer::Forever);
    // The halved copies, then (at a ratio other than 1, once the copies are there) the smooth
    // parts: the pass may wait a second time, for the parts its first try found missing.
    for (int round = 0; round < 2 && smoothWaiting; ++round) {
        while (preparedPicture.buildSlice(noLimit)) { }
        while (screenSmoothPart.build(preparedPicture, noLimit)
            || smoothPart.build(preparedPicture, noLimit)) { }
        idleTimer.stop();
        passNext = false;
        emit due();
    }
}

const QImage &SmoothPass::screenBorder(int side, const std::function<QImage(int)> &make)
{
    if (screenBorderImage.size() != QSize(side, side))
        screenBorderImage = make(side);
    return screenBorderImage;
}

void SmoothPass::forgetScreenBorder()
{
    screenBorderImage = QImage();
}

QRect SmoothPass::partToRender(
    const Framing &framing, bool rescale, double ratio, const QImage &kept, QPoint keptOrigin) const
{
    const Window window = windowOf(framing, ratio);
    const QSize scaled = scaledSize(framing.picture.size(), window.zoom);
    if (!rescale && windowCovered(scaled, window, kept, keptOrigin))
        return QRect();
    return keptPart(scaled, window, keptMargin(ratio));
}

bool SmoothPass::copiesAtHand(const Framing &framing, bool rescale, const QImage &scaledImage)
{
    if (framing.picture.isNull())
        return true;
    // What the pass would have to make of the copies, for the token and for the screen.
    qint64 backlog = 0;
    const auto addBacklog = [&](double ratio, const QImage &kept, QPoint keptOrigin) {
        const QRect part = partToRender(framing, rescale, ratio, kept, keptOrigin);
        if (!part.isEmpty())
            backlog
                += preparedPicture.smoothBacklog(framing.zoom * ratio, part.topLeft(), part.size());
    };
    addBacklog(1.0, scaledImage, tokenOrigin);
    if (screenRatio != 1.0)
        addBacklog(screenRatio, screenScaledImage, screenScaledOrigin);
    if (backlog <= kSmoothBacklogPixels)
        return true;
    preparedPicture.aimAt(framing.zoom);
    preparedPicture.aimAt(framing.zoom * screenRatio);
    wait();
    return false;
}

// On a screen of another ratio than 1 a smooth pass renders two windows, one of them two or
// more times the token's pixels: more than a frame's work for a large picture. There the parts
// that its rescales would render are made ahead, in the idle slices, and the pass then costs
// what composing costs.
bool SmoothPass::partsAtHand(const Framing &framing, bool rescale, const QImage &scaledImage)
{
    if (screenRatio == 1.0 || framing.picture.isNull())
        return true;
    bool atHand = true;
    const auto aim = [&](double ratio, const QImage &kept, QPoint keptOrigin, SmoothPart &part,
                         SmoothPart::Pixels pixels) {
        const QRect rect = partToRender(framing, rescale, ratio, kept, keptOrigin);
        if (rect.isEmpty())
            return;
        const double zoom = framing.zoom * ratio;
        if (!part.aimsAt(zoom, rect))
            part = SmoothPart(zoom, rect, pixels);
        atHand = atHand && part.isDone();
    };
    // The token's part is what a smooth pass at ratio 1 renders, so that the outputs write the
    // same bytes on every screen; the screen's need only look the same, and so never hold the
    // event loop for longer than a band.
    aim(screenRatio, screenScaledImage, screenScaledOrigin, screenSmoothPart,
        SmoothPart::Pixels::Banded);
    aim(1.0, scaledImage, tokenOrigin, smoothPart, SmoothPart::Pixels::AsOneWindow);
    if (atHand)
        return true;
    wait();
    return false;
}

void SmoothPass::wait()
{
    smoothWaiting = true;
    passNext = false;
    idleTimer.start(0);
}

void SmoothPass::prepareWhileIdle()
{
    // The slices before made all that the waiting pass reads; it composes in a round of its
    // own, so that input waits for the one or the other, never both.
    if (passNext && smoothWaiting) {
        passNext = false;
        idleTimer.stop();
        emit due();
        return;
    }
    passNext = false;
    // The halved copies first; then, for a pass that waits for them, its smooth parts, the
    // screen's first.
    const QDeadlineTimer deadline(kIdleSliceMs);
    bool more = preparedPicture.buildSlice(deadline);
    if (!more && smoothWaiting)
        more = screenSmoothPart.build(preparedPicture, deadline)
            || smoothPart.build(preparedPicture, deadline);
    // From here on a zero interval: the timer fires again as soon as the events that came
    // meanwhile are handled, so input waits at most one slice.
    if (more || smoothWaiting) {
        passNext = !more;
        if (idleTimer.interval() != 0)
            idleTimer.start(0);
        return;
    }
    idleTimer.stop();
}

} // namespace compose
