#pragma once

#include "compose/framingstate.h"
#include "compose/layer.h"
#include "compose/preparedpicture.h"

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QTimer>

#include <functional>

namespace compose {

// The token's picture layer, and the part of the scaled picture the pass keeps for the passes
// after it: the window holds that as its scaledImage and hands it to the next pass.
struct TokenLayer
{
    Layer layer;
    QImage scaledImage;
};

// Everything that keeps the smooth pass within a frame, whatever the picture's size, the zoom
// or the screen: the picture made ready for framing, the halved copies made in short slices
// while the event loop is idle, the parts of the scaled picture kept from earlier passes, and,
// on a screen of another device pixel ratio than 1, what the screen's own token needs. The
// window drives it through its passes: begin() says whether a pass can compose now; a smooth
// pass that cannot waits, and due() tells when the slices have made what it lacks.
//
// The part kept for the token (the window's scaledImage) is the window's: every call that reads
// it is given it, and the one that renews it returns it. The framing a pass composes is its
// picture, zoom and offsets, with `rescale` telling whether what earlier passes kept is out of
// date (the zoom or the picture changed since the last smooth pass).
class SmoothPass : public QObject
{
    Q_OBJECT

public:
    explicit SmoothPass(QObject *parent = nullptr);

    // A new picture: what was made for the last one goes first, so that two pictures' worth of
    // copies are never held at once; then the slices start on the copies that the smooth pass
    // at `zoom` reads, soon after the next fast pass has shown the token. The window drops its
    // scaledImage first, for the same reason.
    void prepare(const QImage &picture, double zoom);

    // A pass of `framing` at the screen's `ratio` is about to compose. A fast one always can.
    // A smooth one can when what it reads is at hand; otherwise it waits and the slices make
    // it, then emit due(). Returns whether the pass goes on. The framing's picture must be the
    // one last given to prepare().
    bool begin(Framing framing, bool rescale, double ratio, bool smooth, QImage scaledImage);
    // The picture layer of the token, and of the screen's token at the ratio begin() was given
    // (not 1): see compose::pictureLayer. White when there is no picture. The screen's comes
    // marked premultiplied where it already is: a fast layer of an opaque picture. The token's
    // is cut from `scaledImage` or from what it renders in its place, which it returns.
    TokenLayer tokenLayer(Framing framing, bool rescale, bool smooth, QImage scaledImage);
    Layer screenLayer(Framing framing, bool rescale, bool smooth);
    // The pass has composed. After a fast one the first slice for a new picture waits once
    // more, so that the token is painted first; after a smooth one, what the slices made for it
    // is in the kept parts or of no more use.
    void end(bool smooth);

    // Makes at once all that the slices would still make for a waiting smooth pass, and has
    // it run (due(), as often as it waits again). An output asked for once the pass is due
    // gets the smooth token there and then.
    void finishNow();

    // The border at the screen's side: the one made last, or `make(side)` when that has
    // another side. forgetScreenBorder() drops it, for a ring of another colour.
    const QImage &screenBorder(int side, const std::function<QImage(int)> &make);
    void forgetScreenBorder();

    // A smooth pass waits for the slices.
    bool waiting() const { return smoothWaiting; }
    // The slices are at work: copies or parts are left to make.
    bool slicing() const { return idleTimer.isActive(); }
    // Where the token's kept part lies in the scaled picture.
    QPoint scaledOrigin() const { return tokenOrigin; }
    const PreparedPicture &prepared() const { return preparedPicture; }

signals:
    // The smooth pass that waited has what it reads; run it now.
    void due();

private:
    // What a smooth rescale of the window at `ratio` would render: empty when the kept part
    // already holds the window and the zoom has not changed.
    QRect partToRender(const Framing &framing, bool rescale, double ratio, const QImage &kept,
        QPoint keptOrigin) const;
    bool copiesAtHand(const Framing &framing, bool rescale, const QImage &scaledImage);
    bool partsAtHand(const Framing &framing, bool rescale, const QImage &scaledImage);
    void wait();
    // One idle slice.
    void prepareWhileIdle();

    PreparedPicture preparedPicture;
    QPoint tokenOrigin;
    QTimer idleTimer;
    bool smoothWaiting = false;
    // The slices have made all that the waiting pass reads; the next one runs it.
    bool passNext = false;
    // The screen's device pixels per token pixel at the last pass. Where it is not 1, the
    // screen's token is composed from the part of the picture scaled by zoom times the ratio,
    // kept around its window as the token's is, under the border at its size.
    double screenRatio = 1.0;
    QImage screenScaledImage;
    QPoint screenScaledOrigin;
    QImage screenBorderImage;
    // There, the parts of the scaled picture that a waiting smooth pass would render for the
    // token and for the screen, made in the idle slices.
    SmoothPart smoothPart;
    SmoothPart screenSmoothPart;
};

} // namespace compose
