#include "intake/dragoffer.h"

#include "intake/namerule.h"
#include "intake/webimage.h"
#include "output/outputfiles.h"

#include <QByteArray>
#include <QMimeData>
#include <QStringList>

#include <cstring>
#include <vector>

namespace {

const QLatin1String kDataScheme("data");
const QString kMozUrlFormat = QStringLiteral("text/x-moz-url");
const QString kProposedNameFormat = QStringLiteral("application/x-moz-file-promise-dest-filename");

// A browser with no words for a link repeats the link itself as its description.
bool isLinkText(const QString &text)
{
    static const QStringList schemes { QStringLiteral("http"), QStringLiteral("https"),
        QStringLiteral("ftp"), QStringLiteral("file"), kDataScheme };
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    return url.isValid() && schemes.contains(url.scheme());
}

QString proposedName(const QString &fileName)
{
    const QString last = fileName.split(QLatin1Char('/')).last();
    const QString stem = intake::imageNameFor(last);
    if (!stem.isNull())
        return intake::nameFromText(stem);
    // A name without a suffix is a name all the same; a bare ".png" is not.
    return last.contains(QLatin1Char('.')) ? QString() : intake::nameFromText(last);
}

// The text of a browser's own formats: UTF-16 in host order with or without a byte order mark,
// as both browsers write text/x-moz-url and its kin, or else UTF-8; a trailing NUL dropped.
QString browserText(const QByteArray &bytes)
{
    // Without a mark, UTF-16 of any text that starts with a letter, a digit or a sign has a NUL
    // among its first two bytes, which UTF-8 text never has.
    const bool utf16 = bytes.size() >= 2 && bytes.size() % 2 == 0
        && (bytes.startsWith("\xff\xfe") || bytes.startsWith("\xfe\xff") || bytes.at(0) == 0
            || bytes.at(1) == 0);
    QString text;
    if (utf16) {
        // Copied out, as the bytes need not be aligned for 16-bit units.
        std::vector<char16_t> units(size_t(bytes.size() / 2));
        std::memcpy(units.data(), bytes.constData(), units.size() * sizeof(char16_t));
        text = QString::fromUtf16(units.data(), int(units.size()));
    } else {
        text = QString::fromUtf8(bytes);
    }
    while (text.endsWith(QChar(0)))
        text.chop(1);
    return text;
}

} // namespace

namespace intake {

DragOffer dragOffer(const QMimeData *data)
{
    DragOffer offer;
    if (!data)
        return offer;
    if (data->hasHtml())
        offer.html = data->html();
    if (data->hasFormat(kMozUrlFormat)) {
        const QStringList lines = browserText(data->data(kMozUrlFormat)).split(QLatin1Char('\n'));
        offer.description = lines.value(1);
    }
    if (data->hasFormat(kProposedNameFormat))
        offer.proposedFileName = browserText(data->data(kProposedNameFormat));
    return offer;
}

QString nameFromText(const QString &text)
{
    const QString name = output::safeFileName(text.simplified(), QString());
    return name.isEmpty() ? QString() : name;
}

QString offeredName(const DragOffer &offer)
{
    QString name = nameFromText(pageImageAlt(offer.html));
    if (name.isNull() && !isLinkText(offer.description))
        name = nameFromText(offer.description);
    if (name.isNull())
        name = proposedName(offer.proposedFileName);
    return name;
}

PictureName droppedName(const QUrl &url, const DragOffer &offer)
{
    if (url.scheme() == kDataScheme)
        return { offeredName(offer), true };
    return { imageNameForUrl(url), false };
}

PictureName pageImageName(const QUrl &image, const DragOffer &offer)
{
    QString name;
    if (image.scheme() != kDataScheme)
        name = imageNameForUrl(image);
    if (name.isNull())
        return { offeredName(offer), true };
    return { name, false };
}

} // namespace intake
