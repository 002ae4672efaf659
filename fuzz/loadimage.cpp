// The guarded loader over an in-memory device with the real format plugins, in this process
// (the decoding process's own entry): a file that the guard lets through reaches a decoder here,
// so a decoder's crash on it is found too, where the program would only see its process end.
#include "fuzzing.h"

#include "decode/decodeimage.h"

#include <QImage>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzing::makeApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzzing::Device device(fuzzing::bytes(data, size));
    const QImage picture = intake::decodeImage(device.get()).image;
    FUZZ_EXPECT(!intake::exceedsPixelLimit(picture.size()));
    return 0;
}
