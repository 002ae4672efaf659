// The HEIF box and HEVC parameter set reader: the picture's size and the pixels of every frame
// decoded to make it.
#include "fuzzing.h"

#include "decode/heifheader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzzing::Device device(fuzzing::bytes(data, size));
    const intake::HeifDecodeSize decode = intake::heifDecodeSize(device.get());
    FUZZ_EXPECT(decode.codedPixels >= 0);
    // A picture whose size is known is made of frames, each at least one pixel.
    FUZZ_EXPECT(!decode.picture.isValid() || decode.picture.isEmpty() || decode.codedPixels > 0);
    return 0;
}
