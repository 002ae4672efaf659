// The JPEG frame header reader: the stored size, from the first bytes of a file.
#include "fuzzing.h"

#include "decode/jpegheader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QSize found = intake::jpegFrameSize(fuzzing::bytes(data, size));
    // Both sides come from two bytes each, and a side of 0 is no size.
    FUZZ_EXPECT(!found.isValid()
        || (found.width() > 0 && found.width() <= 65535 && found.height() > 0
            && found.height() <= 65535));
    return 0;
}
