#pragma once

#include <QColor>
#include <QRect>

#include <array>

namespace compose {

// The token is a square image of this side, in pixels.
constexpr int kTokenSize = 420;
// The picture's shorter side spans this many token pixels after a fit.
constexpr double kFitSide = 420.0;
// The white disc and the picture are clipped to this circle (radius 203 about 210, 210) ...
constexpr QRect kPictureDisc(7, 7, 406, 406);
// ... and the border to this one, a pixel wider on every side (radius 204).
constexpr QRect kBorderDisc(6, 6, 408, 408);

// The resolution every token file states: 96 dots per inch, a desktop's unit at 100 %. A new
// image takes the screen's density instead, which would make the same token's bytes differ
// from one screen to the next.
constexpr int kTokenDotsPerMeter = 3780;

// The smooth pass follows the last fast pass after this delay.
constexpr int kSmoothDelayMs = 100;
// Each rescale keeps this many token pixels (times the device pixel ratio, for the screen's
// token) beyond every side of the window, or the whole scaled picture when that is no larger,
// so that short pans after a smooth pass stay smooth and cost a copy.
constexpr int kWindowMargin = 64;

// The halved copies of a large picture are made in slices of about this long while the event
// loop is idle, so that input waits no longer than that for them ...
constexpr int kIdleSliceMs = 4;
// The first slice for a new picture waits this long after the last fast pass, so that the
// token is painted first.
constexpr int kIdleStartMs = 10;
// ... and a smooth pass makes what is missing of them itself only when that means reading no
// more than this many pixels, a couple of milliseconds; otherwise it waits for the slices.
constexpr qint64 kSmoothBacklogPixels = qint64(1) << 21;

// Where the screen has another device pixel ratio than 1, the smooth pass renders its windows
// ahead in the idle slices, this many rows at a time (about a millisecond of work).
constexpr int kSmoothBandRows = 16;

// A picture may be decoded at a reduced scale only while it keeps at least this many of its
// pixels across each token pixel at the fit. The smooth pass averages each token pixel's
// footprint; over a picture already reduced by k, every footprint takes in up to k more picture
// pixels at its edges. At one decoded pixel per token pixel that blur softens the token visibly;
// at two the token stays within a mean difference of one level of the full decode's, as the
// smooth pass does of Qt's own scaling, and as sharp.
constexpr int kDecodedPerTokenPixel = 2;

// Zoom steps, in token pixels per picture pixel.
constexpr double kWheelStep = 0.005;
constexpr double kFastWheelStep = 0.05;
constexpr double kKeyZoomStep = 0.01;
// An arrow key moves the crop origin by this many scaled-picture pixels.
constexpr int kArrowStep = 3;

// The ring colours that R steps through (Shift+R backwards), starting from the embedded ring's
// own black: red, blue, green, gold, silver, white and purple mark allies, enemies and the like.
constexpr std::array<QRgb, 8> kRingColours
    = { qRgb(0, 0, 0), qRgb(200, 30, 30), qRgb(30, 80, 200), qRgb(30, 150, 60), qRgb(212, 175, 55),
          qRgb(192, 192, 192), qRgb(255, 255, 255), qRgb(120, 50, 160) };
// After the last colour R's cycle comes to no ring at all: the framed picture on its disc and
// nothing around it, for tabletops that draw a ring of their own around a token's picture.
constexpr int kNoRing = int(kRingColours.size());
constexpr int kRingChoices = kNoRing + 1;
// The choices by name, as the command line takes them, in the order of R's cycle.
constexpr std::array<const char *, kRingChoices> kRingNames
    = { "black", "red", "blue", "green", "gold", "silver", "white", "purple", "none" };

// The embedded black ring, and the same drawn at twice the resolution for high-density screens.
constexpr char kEmbeddedRing[] = ":/images/tokentop.png";
constexpr char kEmbeddedRing2x[] = ":/images/tokentop-2x.png";

} // namespace compose
