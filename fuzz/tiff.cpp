// The TIFF check of the working buffers that decoding the first image needs.
#include "fuzzing.h"

#include "decode/tiffheader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzzing::Device device(fuzzing::bytes(data, size));
    intake::tiffBuffersFit(device.get());
    return 0;
}
