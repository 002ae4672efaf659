// The name rule, and the file names the outputs make of a name: both take text from links,
// page words and file names that anyone writes.
#include "fuzzing.h"

#include "intake/namerule.h"
#include "output/constants.h"
#include "output/outputfiles.h"

#include <QString>

namespace {

bool hasLoneSurrogate(const QString &text)
{
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (text.at(i).isSurrogate())
            return true;
    }
    return false;
}

void checkName(const QString &text)
{
    const QString name = intake::imageNameFor(text);
    // Null means "no name"; a name is never empty and never holds a folder.
    FUZZ_EXPECT(name.isNull() || (!name.isEmpty() && !name.contains(QLatin1Char('/'))));

    for (const char *suffix : { output::kPngSuffix, output::kTokenSuffix }) {
        const QString file = output::safeFileName(text, QLatin1String(suffix));
        FUZZ_EXPECT(file.endsWith(QLatin1String(suffix)));
        FUZZ_EXPECT(file.toUtf8().size() <= output::kMaxWrittenNameBytes);
        FUZZ_EXPECT(!file.contains(QLatin1Char('/')) && !file.contains(QChar(0)));
        // Shortening cuts between characters, never inside one.
        FUZZ_EXPECT(hasLoneSurrogate(file) == false || hasLoneSurrogate(text));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input = fuzzing::bytes(data, size);
    // As UTF-8 text, the way names come from links and file names, and as raw UTF-16, which
    // may hold the lone surrogates that no decoder makes but a page's words can.
    checkName(QString::fromUtf8(input));
    checkName(QString(reinterpret_cast<const QChar *>(input.constData()), input.size() / 2));
    return 0;
}
