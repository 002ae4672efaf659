// The reading of a decoding process's answer: the answer's bytes, then the size of the memory
// file its pixels are in (eight bytes, little-endian; a file of that size is made sparse, so a
// picture the toolkit refuses can be claimed without memory to back it), then what the file
// starts with. Whatever comes back holds within the file, and nothing stays mapped once it goes.
#include "fuzzing.h"

#include "intake/constants.h"
#include "intake/decodechild.h"
#include "intake/decodeprotocol.h"

#include <QFile>

#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace {

int pixelMappings()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    return maps.readAll().count("/memfd:roundelry-pixels");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    intake::DecodeReply reply;
    std::memset(&reply, 0, sizeof reply);
    std::memcpy(&reply, data, std::min(size, sizeof reply));
    std::size_t at = std::min(size, sizeof reply);
    std::uint64_t fileBytes = 0;
    for (int i = 0; i < 8 && at < size; ++i, ++at)
        fileBytes |= std::uint64_t(data[at]) << (8 * i);
    // Up to twice what the largest picture takes: room for every claim past the bounds.
    fileBytes %= std::uint64_t(2 * intake::kMaxDecodedBytes + 1);
    const std::size_t content = std::min<std::uint64_t>(size - at, fileBytes);

    const int pixels = memfd_create("roundelry-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    FUZZ_EXPECT(pixels >= 0);
    FUZZ_EXPECT(ftruncate(pixels, off_t(fileBytes)) == 0);
    FUZZ_EXPECT(pwrite(pixels, data + at, content, 0) == ssize_t(content));
    {
        const intake::Loaded loaded = intake::answered(reply, pixels);
        const QImage &image = loaded.image;
        FUZZ_EXPECT(loaded.failure == intake::LoadFailure::None
            || loaded.failure == intake::LoadFailure::NotAPicture
            || loaded.failure == intake::LoadFailure::OverPixelLimit
            || loaded.failure == intake::LoadFailure::Incomplete);
        // A picture when, and only when, no failure is told.
        FUZZ_EXPECT(image.isNull() == (loaded.failure != intake::LoadFailure::None));
        if (!image.isNull()) {
            FUZZ_EXPECT(image.width() == reply.width && image.height() == reply.height);
            FUZZ_EXPECT(image.bytesPerLine() == reply.bytesPerLine);
            FUZZ_EXPECT(qint64(image.width()) * image.height() <= intake::kMaxPixels);
            FUZZ_EXPECT(qint64(image.bytesPerLine()) * image.height() == qint64(fileBytes));
            FUZZ_EXPECT(image.colorCount() == reply.colorCount && image.colorCount() <= 256);
            FUZZ_EXPECT(pixelMappings() == 1);
            // Its first and last bytes are in the file (past its end they would be SIGBUS), and
            // the file can no longer be made shorter under them.
            const auto held = [&](std::size_t offset) {
                return offset < content ? data[at + offset] : std::uint8_t(0);
            };
            const std::size_t end = std::size_t(image.bytesPerLine()) * image.height() - 1;
            FUZZ_EXPECT(image.constBits()[0] == held(0));
            FUZZ_EXPECT(image.constBits()[end] == held(end));
            FUZZ_EXPECT(ftruncate(pixels, 0) != 0);
        }
    }
    close(pixels);
    FUZZ_EXPECT(pixelMappings() == 0);
    return 0;
}
