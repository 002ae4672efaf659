#include "intake/webimage.h"

#include "decode/decodechild.h"
#include "intake/imageload.h"

#include <QRegularExpression>

namespace {

const QLatin1String kDataScheme("data");

bool isHtmlSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')
        || c == QLatin1Char('\r') || c == QLatin1Char('\f');
}

// The character references an attribute value may hold: the five that markup needs and the
// numeric ones. A link's "&amp;" between query items is the common case.
QString decodeReferences(const QString &value)
{
    static const QRegularExpression reference(
        QStringLiteral("&(#[0-9]+|#[xX][0-9a-fA-F]+|amp|lt|gt|quot|apos);"));
    QString decoded;
    int from = 0;
    QRegularExpressionMatchIterator matches = reference.globalMatch(value);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        decoded += value.mid(from, match.capturedStart() - from);
        from = match.capturedEnd();
        const QString name = match.captured(1);
        if (name.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            const bool hex = name.size() > 1
                && (name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X'));
            const char32_t code = hex ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
            if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF))
                decoded += QString::fromUcs4(&code, 1);
            else
                decoded += QChar(QChar::ReplacementCharacter);
        } else if (name == QLatin1String("amp")) {
            decoded += QLatin1Char('&');
        } else if (name == QLatin1String("lt")) {
            decoded += QLatin1Char('<');
        } else if (name == QLatin1String("gt")) {
            decoded += QLatin1Char('>');
        } else if (name == QLatin1String("quot")) {
            decoded += QLatin1Char('"');
        } else {
            decoded += QLatin1Char('\'');
        }
    }
    decoded += value.mid(from);
    return decoded;
}

// The attributes of the first <img> that a browser reads the picture and its text from.
struct ImageTag
{
    QString src;
    QString alt;
};

// The first <img>'s src and alt, each a null string when it has none or there is no <img>.
ImageTag firstImageTag(QString html)
{
    // A commented-out picture is not shown, so it is not the one dragged.
    static const QRegularExpression comment(
        QStringLiteral("<!--.*?-->"), QRegularExpression::DotMatchesEverythingOption);
    html.remove(comment);
    static const QRegularExpression imgTag(
        QStringLiteral("<img(?=[\\s/>])"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch tag = imgTag.match(html);
    ImageTag found;
    if (!tag.hasMatch())
        return found;

    // The attributes, read as a browser does, so that a ">" or a "src=" inside a quoted value
    // of another attribute is not taken for the end of the tag or for the picture.
    int i = tag.capturedEnd();
    const int end = html.size();
    bool hasSrc = false;
    bool hasAlt = false;
    while (i < end) {
        while (i < end && (isHtmlSpace(html.at(i)) || html.at(i) == QLatin1Char('/')))
            ++i;
        if (i >= end || html.at(i) == QLatin1Char('>'))
            break;
        const int nameStart = i;
        while (i < end && !isHtmlSpace(html.at(i)) && html.at(i) != QLatin1Char('=')
            && html.at(i) != QLatin1Char('>') && html.at(i) != QLatin1Char('/'))
            ++i;
        const QString name = html.mid(nameStart, i - nameStart).toLower();
        while (i < end && isHtmlSpace(html.at(i)))
            ++i;
        QString value;
        if (i < end && html.at(i) == QLatin1Char('=')) {
            ++i;
            while (i < end && isHtmlSpace(html.at(i)))
                ++i;
            if (i < end && (html.at(i) == QLatin1Char('"') || html.at(i) == QLatin1Char('\''))) {
                const QChar quote = html.at(i);
                const int close = html.indexOf(quote, i + 1);
                const int valueEnd = close < 0 ? end : close;
                value = html.mid(i + 1, valueEnd - i - 1);
                i = valueEnd + 1;
            } else {
                const int valueStart = i;
                while (i < end && !isHtmlSpace(html.at(i)) && html.at(i) != QLatin1Char('>'))
                    ++i;
                value = html.mid(valueStart, i - valueStart);
            }
        }
        // As in a browser, the first of two attributes of one name is the one that counts.
        if (name == QLatin1String("src") && !hasSrc) {
            found.src = decodeReferences(value).trimmed();
            hasSrc = true;
        } else if (name == QLatin1String("alt") && !hasAlt) {
            found.alt = decodeReferences(value);
            hasAlt = true;
        }
    }
    return found;
}

} // namespace

namespace intake {

QUrl pageImageUrl(const QString &html, const QUrl &pageUrl)
{
    const QString source = firstImageTag(html).src;
    if (source.isEmpty())
        return QUrl();
    const QUrl image = pageUrl.resolved(QUrl(source, QUrl::TolerantMode));
    if (!image.isValid())
        return QUrl();
    const QString scheme = image.scheme();
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !image.host().isEmpty())
        return image;
    if (scheme == kDataScheme)
        return image;
    // A page saved on disk shows pictures beside it, which it may name as files. A page from
    // the web may not: that would let any site have a local file opened.
    if (pageUrl.isLocalFile() && image.isLocalFile())
        return image;
    return QUrl();
}

QString pageImageAlt(const QString &html)
{
    return firstImageTag(html).alt;
}

QImage loadDataUrl(const QUrl &url, qint64 maxBytes)
{
    if (url.scheme() != kDataScheme)
        return QImage();
    // The whole text after "data:", a '#' or '?' of percent-encoded SVG included, which the URL
    // would count as its fragment or query.
    return loadDataText(QString::fromLatin1(url.toEncoded()), maxBytes);
}

QImage loadDataText(const QString &text, qint64 maxBytes)
{
    // The stated media type is not trusted either way: pages and the network layer give
    // pictures as data:;base64,... or application/octet-stream, and a picture said to be
    // image/png may be any format. Only the content counts.
    if (!isDataText(text))
        return QImage();
    const int comma = text.indexOf(QLatin1Char(','));
    if (comma < 0)
        return QImage();
    const QStringList parameters
        = text.mid(kDataScheme.size() + 1, comma - kDataScheme.size() - 1).split(QLatin1Char(';'));
    const bool base64 = parameters.last().trimmed().toLower() == QLatin1String("base64");
    // Its length is judged before anything is made of the text, which may be hundreds of
    // megabytes: base64 holds three bytes in four characters (with some room for the line
    // breaks of a wrapped text), percent-encoding one in at most three.
    const qint64 characters = text.size() - comma - 1;
    const bool percent = text.indexOf(QLatin1Char('%'), comma + 1) >= 0;
    const qint64 base64Characters = (maxBytes / 3 + 1) * 4 + maxBytes / 8;
    const qint64 mostCharacters
        = (base64 ? base64Characters : maxBytes) * (percent || !base64 ? 3 : 1);
    if (characters > mostCharacters)
        return QImage();
    // Then the payload is decoded in one pass, in place where the toolkit allows it, and its
    // bytes go straight to the decoding process.
    const QStringView payload = QStringView(text).mid(comma + 1);
    QByteArray bytes = base64 ? payload.toLatin1() : payload.toUtf8();
    if (percent)
        bytes = QByteArray::fromPercentEncoding(bytes);
    if (base64)
        bytes = QByteArray::fromBase64(bytes);
    if (bytes.size() > maxBytes)
        return QImage();
    return decodeBytesInChild(bytes).image;
}

bool isDataText(const QString &text)
{
    return text.size() > kDataScheme.size() && text.startsWith(kDataScheme, Qt::CaseInsensitive)
        && text.at(kDataScheme.size()) == QLatin1Char(':');
}

} // namespace intake
