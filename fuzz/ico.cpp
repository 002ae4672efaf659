// The ICO reader: the size of the first image, from its directory entry or from the PNG
// header inside it.
#include "fuzzing.h"

#include "decode/icoheader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzzing::Device device(fuzzing::bytes(data, size));
    const QSize found = intake::icoImageSize(device.get());
    // Sides are read from at most four bytes each; a negative one is a misread field.
    FUZZ_EXPECT(!found.isValid() || (found.width() >= 0 && found.height() >= 0));
    return 0;
}
