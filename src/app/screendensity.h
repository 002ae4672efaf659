#pragma once

namespace app {

// Has Qt scale the program to each screen's density, fractions such as 1.5 included, so that the
// window is 420 x 420 in the desktop's units on every screen and the token can be drawn in the
// screen's own pixels. Must run before any application object exists.
void followScreenDensity();

} // namespace app
