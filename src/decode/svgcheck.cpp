#include "decode/svgcheck.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

#include <zlib.h>

namespace {

// The reader hands out views of its own text (QStringRef on Qt 5, QStringView on Qt 6); either
// converts to a view.
bool isNamed(QStringView qualifiedName, const QString &name)
{
    return qualifiedName == QStringView(name)
        || qualifiedName.endsWith(QString(QLatin1Char(':') + name));
}

bool positiveNumber(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && value > 0;
}

// A length the renderer turns into pixels on its own: a number and an absolute unit, or none.
// A percentage or a font-relative unit depends on a surrounding the picture does not have.
bool absoluteLength(QStringView value)
{
    static const QRegularExpression length(
        QStringLiteral("^\\s*([0-9]*\\.?[0-9]+(?:[eE][-+]?[0-9]+)?)\\s*(px|pt|pc|mm|cm|in)?\\s*$"));
    const QRegularExpressionMatch match = length.match(value.toString());
    return match.hasMatch() && positiveNumber(match.captured(1));
}

bool declaresSize(const QXmlStreamAttributes &attributes)
{
    // With none of the three, the renderer gives the picture a size of its own.
    if (!attributes.hasAttribute(QLatin1String("viewBox"))
        && !attributes.hasAttribute(QLatin1String("width"))
        && !attributes.hasAttribute(QLatin1String("height")))
        return true;
    const QStringList viewBox
        = attributes.value(QLatin1String("viewBox"))
              .toString()
              .split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
    if (viewBox.size() == 4 && positiveNumber(viewBox.at(2)) && positiveNumber(viewBox.at(3)))
        return true;
    return absoluteLength(attributes.value(QLatin1String("width")))
        && absoluteLength(attributes.value(QLatin1String("height")));
}

} // namespace

namespace intake {

bool svgIsSelfContained(
    const QByteArray &document, const std::function<bool(const QByteArray &)> &embeddedImageLoads)
{
    QXmlStreamReader xml(document);
    // As the renderer reads it: names as written, prefixes and all.
    xml.setNamespaceProcessing(false);
    bool atRoot = true;
    while (!xml.atEnd()) {
        xml.readNext();
        // The renderer opens and reads whole the file a style sheet instruction names, be it
        // a named pipe or an endless device.
        if (xml.isProcessingInstruction()
            && xml.processingInstructionTarget() == QLatin1String("xml-stylesheet"))
            return false;
        if (!xml.isStartElement())
            continue;
        const QStringView element = xml.qualifiedName();
        const QXmlStreamAttributes attributes = xml.attributes();
        if (atRoot) {
            if (!isNamed(element, QStringLiteral("svg")) || !declaresSize(attributes))
                return false;
            atRoot = false;
        }
        const bool image = isNamed(element, QStringLiteral("image"));
        for (const QXmlStreamAttribute &attribute : attributes) {
            if (!isNamed(attribute.qualifiedName(), QStringLiteral("href")))
                continue;
            const QString target = attribute.value().trimmed().toString();
            if (target.isEmpty())
                continue;
            if (image) {
                // The renderer's own reading of an embedded image: whatever follows the last
                // "base64," after a leading "data"; anything else names a file.
                if (!target.startsWith(QLatin1String("data")))
                    return false;
                const int start = target.lastIndexOf(QLatin1String("base64,"));
                if (start >= 0
                    && !embeddedImageLoads(
                        QByteArray::fromBase64(target.mid(start + 7).toLatin1())))
                    return false;
            } else if (!target.startsWith(QLatin1Char('#'))
                && !isNamed(element, QStringLiteral("a"))) {
                // Fragments name elements of this document; a link is never followed.
                return false;
            }
        }
    }
    return !xml.hasError() && !atRoot;
}

QByteArray inflateGzip(const QByteArray &data, qint64 maxBytes, bool *tooLarge)
{
    if (tooLarge)
        *tooLarge = false;
    z_stream stream {};
    // 16 above the window bits: a gzip header and trailer around the deflated data.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return QByteArray();
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    QByteArray document;
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(chunk.data());
        stream.avail_out = uInt(chunk.size());
        result = inflate(&stream, Z_NO_FLUSH);
        const int produced = chunk.size() - int(stream.avail_out);
        if (document.size() + qint64(produced) > maxBytes) {
            if (tooLarge)
                *tooLarge = true;
            result = Z_DATA_ERROR;
            break;
        }
        document.append(chunk.constData(), produced);
        // A gzip file may hold several members one after another (files gzipped apart and
        // joined, or written in pieces), each a part of the document, as gzip reads them.
        // What follows the last member and is none (padding) is left, as gzip leaves it.
        if (result == Z_STREAM_END && stream.avail_in >= 2 && stream.next_in[0] == 0x1f
            && stream.next_in[1] == 0x8b && inflateReset(&stream) == Z_OK)
            result = Z_OK;
    }
    inflateEnd(&stream);
    if (result != Z_STREAM_END)
        return QByteArray();
    // An empty document is still a document, not a failure.
    return document.isNull() ? QByteArray("") : document;
}

} // namespace intake
