#include "app/allocator.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace app {

void tuneAllocator()
{
#ifdef __GLIBC__
    // Blocks below 32 MB come from the heap, and up to 64 MB of it may lie free before any is
    // handed back. Set, these also stop the library from moving its own limits as it goes.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

} // namespace app
