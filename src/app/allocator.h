#pragma once

namespace app {

// Has the C library keep the memory that a pass frees for the next passes instead of handing it
// back to the system at once. A pass allocates and frees megabytes of images (at ratio 2 a
// screen token alone is 2.8 MB); handed back, they are faulted in again by the next pass a page
// at a time, which on some machines (virtual ones especially) costs more than the pass itself.
// Pictures and their halved copies past 32 MB are still handed back as soon as they go.
void tuneAllocator();

} // namespace app
