// The finder of a web page's picture in the HTML a browser offers with a drag: the first
// <img>'s source, resolved against the page, and its alt text.
#include "fuzzing.h"

#include "intake/webimage.h"

#include <QUrl>

namespace {

// What may come back for a page at pageUrl: only a link that names a host to fetch from, a
// data: URL, or a local file for a local page. Anything else would be fetched or read where
// the user never pointed.
bool allowed(const QUrl &found, const QUrl &pageUrl)
{
    if (!found.isValid())
        return true;
    const QString scheme = found.scheme();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !found.host().isEmpty();
    if (scheme == QLatin1String("data"))
        return true;
    return scheme == QLatin1String("file") && pageUrl.isLocalFile();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString html = QString::fromUtf8(fuzzing::bytes(data, size));
    for (const QUrl &page : { QUrl(QStringLiteral("https://example.org/gallery/page.html")),
             QUrl(QStringLiteral("file:///home/user/saved/page.html")), QUrl() }) {
        FUZZ_EXPECT(allowed(intake::pageImageUrl(html, page), page));
    }
    intake::pageImageAlt(html);
    return 0;
}
