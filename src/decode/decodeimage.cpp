#include "decode/decodeimage.h"

#include "decode/constants.h"
#include "decode/fixedheaders.h"
#include "decode/heifheader.h"
#include "decode/icnsheader.h"
#include "decode/icoheader.h"
#include "decode/svgcheck.h"
#include "decode/tiffheader.h"
#include "qtcompat.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// Tried in this order on the content: AVIF before HEIF, whose plugin also claims AVIF's
// container; ICO, which has only a few plausible header fields to go by, after the formats
// with a signature, and after it the text formats; then TGA and WBMP, which have no mark at
// all, WBMP after TGA, as its header of two zero bytes starts many other files; SVG, the
// loosest of the text formats; and PCX at the very end, marked by a first byte that is a line
// feed, with which many a text file starts. An SGI picture is "rgb" to the toolkit whatever
// its channels, a Softimage picture "pic"; a gzipped SVG is found as SVG.
const QList<QByteArray> kAllowedFormats
    = { "png", "jpeg", "gif", "bmp", "webp", "tiff", "avif", "heif", "jxl", "psd", "icns", "rgb",
          "pic", "ico", "ppm", "xpm", "xbm", "tga", "wbmp", "svg", "pcx" };

// The formats an SVG may embed. The renderer decodes an embedded image by its content over
// every installed plugin, so only the detection it makes itself, if it names one of these,
// lets the image through.
const QList<QByteArray> kEmbeddableFormats = { "png", "jpeg", "gif", "bmp", "webp" };

// Every frame of a HEIF picture is decoded in full before a grid puts them together: the
// frames may hold the picture's pixels and some more (the padding of the tiles at the right
// and bottom edges, an alpha plane), but not more than twice the limit.
constexpr qint64 kMaxHeifCodedPixels = 2 * intake::kMaxPixels;

// An SVG is read whole before the renderer looks at it.
constexpr qint64 kMaxVectorBytes = 64 * 1024 * 1024;

// In every program that decodes pictures through this loader, before the first is read.
[[maybe_unused]] const bool toolkitLimitLifted = (compat::liftImageMemoryLimit(), true);

// Only the plugin of the format decided from the content reads the device, from its start.
void aim(QImageReader &reader, QIODevice *device, const QByteArray &format)
{
    device->seek(0);
    reader.setDevice(device);
    reader.setFormat(format);
    reader.setAutoDetectImageFormat(false);
}

// Reads another random-access device through, and notes whether its reader asked for bytes
// past the end.
class EndWatch : public QIODevice
{
public:
    explicit EndWatch(QIODevice *inner)
        : inner(inner)
    {
        // Unbuffered, so that every read of the decoder's reaches readData as it asked it.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return inner->size(); }
    bool ranOut() const { return askedPastEnd; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (!inner->seek(pos()))
            return -1;
        const qint64 got = inner->read(data, maxSize);
        if (got == 0 && maxSize > 0)
            askedPastEnd = true;
        return got;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice *inner;
    bool askedPastEnd = false;
};

// The size the decoder will produce, learnt without decoding, checked against the limit.
// Where the toolkit's reader does not tell it, or tells a size that the decoder does not
// keep to, the format's own header is read. A size that cannot be learnt means no picture.
intake::LoadFailure checkPixelLimit(QIODevice *device, const QByteArray &format, QSize *stored)
{
    QSize size;
    if (format == "ico") {
        size = intake::icoImageSize(device);
    } else if (format == "tga") {
        size = intake::tgaImageSize(device);
    } else if (format == "pcx") {
        size = intake::pcxImageSize(device);
    } else if (format == "rgb") {
        size = intake::sgiImageSize(device);
    } else if (format == "icns") {
        // A bound over every icon, as the file holds many and each is sized by its own data.
        const qint64 pixels = intake::icnsLargestIconPixels(device);
        device->seek(0);
        if (pixels <= 0)
            return intake::LoadFailure::NotAPicture;
        return pixels > intake::kMaxPixels ? intake::LoadFailure::OverPixelLimit
                                           : intake::LoadFailure::None;
    } else if (format == "heif") {
        // Asking the HEIF plugin for the size decodes the whole picture.
        const intake::HeifDecodeSize decode = intake::heifDecodeSize(device);
        if (decode.codedPixels > kMaxHeifCodedPixels)
            return intake::LoadFailure::OverPixelLimit;
        size = decode.picture;
    } else if (format == "gif") {
        // The decoder paints every frame on a canvas of the logical screen's size, however
        // small the frames are; the reader tells the first frame's.
        QImageReader reader;
        aim(reader, device, format);
        size = reader.size();
        device->seek(0);
        const QSize screen = intake::gifScreenSize(device);
        if (!screen.isValid())
            return intake::LoadFailure::NotAPicture;
        size = size.expandedTo(screen);
    } else {
        if (format == "tiff" && !intake::tiffBuffersFit(device))
            return intake::LoadFailure::OverPixelLimit;
        QImageReader reader;
        aim(reader, device, format);
        size = reader.size();
    }
    device->seek(0);
    if (!size.isValid() || size.isEmpty())
        return intake::LoadFailure::NotAPicture;
    if (intake::exceedsPixelLimit(size))
        return intake::LoadFailure::OverPixelLimit;
    if (stored)
        *stored = size;
    return intake::LoadFailure::None;
}

// What a reader's decode gave: a null image means the file was no picture after all.
intake::Loaded notNull(const QImage &image)
{
    return { image, image.isNull() ? intake::LoadFailure::NotAPicture : intake::LoadFailure::None };
}

// An embedded image the renderer would decode, one of the formats allowed there and within the
// limit, counted into what the document's images take together: the renderer decodes and
// keeps every one of them, so a document of many images each just under the limit would hold
// many times what one picture may. Why one does not load is kept, so that the document is
// refused for the same reason.
intake::LoadFailure embeddedImageLoads(const QByteArray &data, qint64 &pixelsSoFar)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    const QByteArray detected = QImageReader(&buffer).format();
    buffer.seek(0);
    if (!kEmbeddableFormats.contains(detected) || intake::imageFormat(&buffer) != detected)
        return intake::LoadFailure::NotAPicture;
    QSize size;
    const intake::LoadFailure limit = checkPixelLimit(&buffer, detected, &size);
    if (limit != intake::LoadFailure::None)
        return limit;
    pixelsSoFar += qint64(size.width()) * size.height();
    return pixelsSoFar <= intake::kMaxPixels ? intake::LoadFailure::None
                                             : intake::LoadFailure::OverPixelLimit;
}

intake::Loaded loadSvg(QIODevice *device)
{
    using intake::LoadFailure;
    if (device->size() > kMaxVectorBytes)
        return { QImage(), LoadFailure::OverPixelLimit };
    // Drawn from a copy in memory, so the renderer never learns a file name to resolve
    // relative references against.
    QBuffer buffer;
    buffer.setData(device->readAll());
    // The renderer would inflate a gzipped SVG whole, however large it grows: it is inflated
    // here instead, within the bound of any SVG, and the renderer is given the document.
    if (buffer.data().startsWith("\x1f\x8b")) {
        bool tooLarge = false;
        const QByteArray document = intake::inflateGzip(buffer.data(), kMaxVectorBytes, &tooLarge);
        if (document.isNull())
            return { QImage(), tooLarge ? LoadFailure::OverPixelLimit : LoadFailure::NotAPicture };
        buffer.setData(document);
    }
    qint64 embeddedPixels = 0;
    LoadFailure embeddedFailure = LoadFailure::None;
    const auto embeddedLoads = [&embeddedPixels, &embeddedFailure](const QByteArray &data) {
        embeddedFailure = embeddedImageLoads(data, embeddedPixels);
        return embeddedFailure == LoadFailure::None;
    };
    if (!intake::svgIsSelfContained(buffer.data(), embeddedLoads)) {
        return { QImage(),
            embeddedFailure == LoadFailure::OverPixelLimit ? LoadFailure::OverPixelLimit
                                                           : LoadFailure::NotAPicture };
    }
    buffer.open(QIODevice::ReadOnly);
    QImageReader svg;
    aim(svg, &buffer, "svg");
    const QSize own = svg.size();
    const QSize size = intake::vectorDrawingSize(own);
    if (!size.isValid())
        return { QImage(), own.isEmpty() ? LoadFailure::NotAPicture : LoadFailure::OverPixelLimit };
    // The renderer draws straight at this size, on a transparent image.
    svg.setScaledSize(size);
    return notNull(svg.read());
}

} // namespace

namespace intake {

bool exceedsPixelLimit(const QSize &declaredSize)
{
    if (!declaredSize.isValid())
        return false;
    // 64-bit product: two sides of up to 2^31 each cannot overflow it.
    return qint64(declaredSize.width()) * qint64(declaredSize.height()) > kMaxPixels;
}

QList<QByteArray> allowedImageFormats()
{
    return kAllowedFormats;
}

QByteArray imageFormat(QIODevice *device)
{
    if (!device || !device->isReadable() || device->isSequential())
        return QByteArray();
    QByteArray found;
    for (const QByteArray &format : kAllowedFormats) {
        QImageReader reader;
        aim(reader, device, format);
        // An uncompressed TGA without an identification field starts as a Windows cursor does
        // (00 00 02 00), which the ICO reader claims; the icon count that follows tells them
        // apart, as no such TGA has one.
        if (reader.canRead() && (format != "ico" || icoImageSize(device).isValid())) {
            found = format;
            break;
        }
    }
    device->seek(0);
    return found;
}

int decodeReduction(QSize storedSize, int keepShortSide)
{
    if (keepShortSide <= 0 || storedSize.isEmpty())
        return 1;
    const int shorter = std::min(storedSize.width(), storedSize.height());
    for (const int factor : { 8, 4, 2 }) {
        if (storedSize.width() % factor == 0 && storedSize.height() % factor == 0
            && shorter / factor >= keepShortSide)
            return factor;
    }
    return 1;
}

Loaded decodeImage(QIODevice *device, int keepShortSide, const DecodeTarget &target)
{
    const QByteArray format = imageFormat(device);
    if (format.isEmpty())
        return { QImage(), LoadFailure::NotAPicture };
    if (format == "svg")
        return loadSvg(device);
    QSize stored;
    const LoadFailure limit = checkPixelLimit(device, format, &stored);
    if (limit != LoadFailure::None)
        return { QImage(), limit };
    // Out of bytes, the JPEG decoder makes up the end of the picture and paints the rest grey
    // without a word, where a cut-off file of any other format fails: a decode that asked for
    // more than the file holds was of a file cut short.
    EndWatch watch(device);
    QImageReader reader;
    aim(reader, format == "jpeg" ? &watch : device, format);
    // Turned as the orientation the file carries says, as every picture viewer does.
    reader.setAutoTransform(true);
    // The JPEG decoder scales by an eighth, a quarter or a half while it decodes, at a fraction
    // of the cost. The size asked for is the stored one, before the turn, as the reader's is.
    const int reduction = format == "jpeg" ? decodeReduction(stored, keepShortSide) : 1;
    if (reduction > 1)
        reader.setScaledSize(stored / reduction);
    // The JPEG decoder fills an image of the right size and format where it is given one, so
    // its pixels are made where they are to go; a turned picture is a new image all the same.
    QImage image;
    if (format == "jpeg" && target)
        image = target(stored / reduction, reader.imageFormat());
    if (!reader.read(&image))
        image = QImage();
    if (!image.isNull() && watch.ranOut())
        return { QImage(), LoadFailure::Incomplete };
    return notNull(image);
}

QSize vectorDrawingSize(QSize ownSize)
{
    if (ownSize.isEmpty() || exceedsPixelLimit(ownSize))
        return QSize();
    const double width = ownSize.width();
    const double height = ownSize.height();
    const double scale = std::max(1.0, kVectorShortSide / std::min(width, height));
    const QSize drawn(qRound(width * scale), qRound(height * scale));
    if (!exceedsPixelLimit(drawn))
        return drawn;
    // As large as the limit allows, and no smaller than its own size, which fits.
    const double fit = std::max(1.0, std::sqrt(double(kMaxPixels) / (width * height)));
    return QSize(int(width * fit), int(height * fit));
}

} // namespace intake
