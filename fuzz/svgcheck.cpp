// The check that an SVG document draws nothing from outside itself. Its embedded pictures are
// the loadimage target's; here every one passes, so the check reads the whole document.
#include "fuzzing.h"

#include "decode/svgcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray document = fuzzing::bytes(data, size);
    int embedded = 0;
    const bool selfContained = intake::svgIsSelfContained(document, [&](const QByteArray &) {
        ++embedded;
        return true;
    });
    // Without an element there is no svg root to accept.
    FUZZ_EXPECT(!selfContained || document.contains('<'));
    return 0;
}
