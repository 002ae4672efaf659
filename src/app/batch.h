#pragma once

#include "app/commandline.h"
#include "intake/imageload.h"

#include <QString>
#include <QStringList>

namespace app {

// What the batch says of a picture that did not load.
QString loadFailureText(intake::LoadFailure failure);

// The progress line of a batch: how many pictures of all are done, and how many a second
// once one is.
QString progressLine(int done, int total, qint64 elapsedMs);

// The shorter side, in pixels, that a decoded picture keeps at least, so that its token of
// tokenSide pixels at the fit is as smooth as one from the picture at its full size (see
// kDecodedPerTokenPixel).
int keptShortSide(int tokenSide = 420);

// `roundelry --out FOLDER [options] PICTURE...`: makes the token of every picture, as the
// window would quick-save it right after opening it and placing it, into the folder as
// <name>.png, several pictures at a time, one for each core. Prints a line per picture in the
// order given (the token written on standard output, or why there is none on standard error)
// and, when standard error is a terminal, a progress line. Needs an application object but no
// window system. Returns the exit status: 0 when every token was written, 1 when any picture
// failed, 2 for a border or a folder that cannot serve, 130 when interrupted (SIGINT), after
// the tokens under way are written whole.
int runBatch(const BatchOptions &options, const QStringList &pictures);

} // namespace app
