#include "testutils.h"

#include "decode/fixedheaders.h"
#include "decode/heifheader.h"
#include "decode/icnsheader.h"
#include "decode/icoheader.h"
#include "decode/tiffheader.h"
#include "intake/constants.h"
#include "intake/imageload.h"
#include "qtcompat.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QMimeData>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cstdlib>
#include <memory>

#include <sys/stat.h>
#include <zlib.h>

// The fixtures were made once by tests/fixtures/make-fixtures.sh with Debian's encoders; each
// is made from quadrants.png, four flat quadrants of 24 x 16: red, green / blue, light grey.

namespace {

const QRgb kRed = qRgb(0xe0, 0x10, 0x10);
const QRgb kGreen = qRgb(0x10, 0xc0, 0x20);
const QRgb kBlue = qRgb(0x20, 0x30, 0xe0);
const QRgb kGrey = qRgb(0xf0, 0xf0, 0xf0);

QString fixture(const QString &name)
{
    return QStringLiteral(ROUNDELRY_FIXTURES "/") + name;
}

QByteArray fixtureBytes(const QString &name)
{
    return testutils::contents(fixture(name));
}

int channelDifference(QRgb a, QRgb b)
{
    return std::max({ std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
        std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b)) });
}

// The largest difference of a channel between two pictures of the same size. With margin > 0,
// only pixels at least that far from the lines between the quadrants count: lossy encoders
// ring and bleed colour at such edges, which says nothing about the decoding.
int largestDifference(const QImage &picture, const QImage &original, int margin)
{
    const QImage a = picture.convertToFormat(QImage::Format_ARGB32);
    const QImage b = original.convertToFormat(QImage::Format_ARGB32);
    int largest = 0;
    for (int y = 0; y < b.height(); ++y) {
        for (int x = 0; x < b.width(); ++x) {
            if (std::abs(x - b.width() / 2) < margin || std::abs(y - b.height() / 2) < margin)
                continue;
            largest = std::max(largest, channelDifference(a.pixel(x, y), b.pixel(x, y)));
        }
    }
    return largest;
}

// The colour in the middle of each quadrant: top left, top right, bottom left, bottom right.
QList<QRgb> quadrantColours(const QImage &picture)
{
    const int w = picture.width();
    const int h = picture.height();
    return { picture.pixel(w / 4, h / 4), picture.pixel(3 * w / 4, h / 4),
        picture.pixel(w / 4, 3 * h / 4), picture.pixel(3 * w / 4, 3 * h / 4) };
}

bool sameColours(const QList<QRgb> &seen, const QList<QRgb> &expected, int tolerance)
{
    for (int i = 0; i < expected.size(); ++i) {
        if (channelDifference(seen.at(i), expected.at(i)) > tolerance)
            return false;
    }
    return true;
}

// Sets the EXIF orientation of a JPEG whose orientation entry holds one SHORT.
QByteArray withOrientation(QByteArray jpeg, int orientation)
{
    const int bigEndian = jpeg.indexOf(QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01", 8));
    if (bigEndian >= 0) {
        jpeg[bigEndian + 9] = char(orientation);
        return jpeg;
    }
    const int littleEndian = jpeg.indexOf(QByteArray("\x12\x01\x03\x00\x01\x00\x00\x00", 8));
    if (littleEndian >= 0) {
        jpeg[littleEndian + 8] = char(orientation);
        return jpeg;
    }
    qFatal("no orientation entry in the fixture");
}

// The bytes as a gzip file, as an .svgz is.
QByteArray gzip(const QByteArray &bytes)
{
    z_stream stream {};
    if (deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        qFatal("no deflate");
    QByteArray out(int(deflateBound(&stream, uLong(bytes.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        qFatal("deflate did not finish");
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// Fields of a file, most significant byte first, or last.
QByteArray be16(quint32 value)
{
    return QByteArray(1, char(value >> 8)) + char(value);
}

QByteArray le16(quint32 value)
{
    return QByteArray(1, char(value)) + char(value >> 8);
}

QByteArray le32(quint32 value)
{
    return le16(value) + le16(value >> 16);
}

// An ISO box, and one with a version and flags.
QByteArray isoBox(const QByteArray &type, const QByteArray &payload)
{
    return testutils::bigEndian(quint32(8 + payload.size())) + type + payload;
}

QByteArray fullBox(const QByteArray &type, int version, const QByteArray &payload)
{
    return isoBox(type, char(version) + QByteArray(3, '\0') + payload);
}

// An HEVC sequence parameter set of a coded frame of width x height, as far as its size: its
// chroma format (1 for 4:2:0, 3 for 4:4:4) and its sub-layers, each with a profile and a level,
// come before the size. Every 0, 0 before a byte of 3 or less takes an emulation prevention
// byte, as an encoder writes it.
QByteArray hevcParameterSet(quint32 width, quint32 height, quint32 chroma = 1, int subLayers = 0)
{
    QString bits = QStringLiteral("0000") + QString::number(subLayers, 2).rightJustified(3, '0')
        + "1" + QString(96, QLatin1Char('0'));
    for (int i = 0; i < subLayers; ++i)
        bits += QLatin1String("11");
    if (subLayers > 0)
        bits += QString(2 * (8 - subLayers), QLatin1Char('0'));
    for (int i = 0; i < subLayers; ++i)
        bits += QString(88 + 8, QLatin1Char('0'));
    const auto ue = [&bits](quint32 value) {
        const QString binary = QString::number(value + 1, 2);
        bits += QString(binary.size() - 1, QLatin1Char('0')) + binary;
    };
    ue(0); // its id
    ue(chroma);
    if (chroma == 3)
        bits += QLatin1Char('0'); // its planes coded together
    ue(width);
    ue(height);
    bits += QLatin1Char('1');
    while (bits.size() % 8)
        bits += QLatin1Char('0');
    QByteArray nal("\x42\x01", 2);
    int zeros = 0;
    for (int i = 0; i < bits.size(); i += 8) {
        const auto byte = quint8(bits.mid(i, 8).toUInt(nullptr, 2));
        if (zeros >= 2 && byte <= 3) {
            nal += char(3);
            zeros = 0;
        }
        nal += char(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return nal;
}

// How a HEIF file may lay out the same frame.
enum HeifLayout {
    InMediaData = 0, // its data in the media data box, its property indices one byte each
    InItemData = 1, // its data in the metadata's own item data box
    WideIndices = 2, // property indices of two bytes
};

// A HEIF file of one HEVC frame: the parameter sets of its configuration, then the NAL units
// of its data (each after a 4-byte length), and `extra` boxes first among the metadata's.
QByteArray heifFile(const QList<QByteArray> &configured, const QList<QByteArray> &units,
    const QByteArray &extra = QByteArray(), int layout = InMediaData)
{
    QByteArray config(21, '\0');
    config += char(0xff); // lengths of 4 bytes
    config += char(1); // one array: the sequence parameter sets
    config += char(33) + be16(quint32(configured.size()));
    for (const QByteArray &nal : configured)
        config += be16(quint32(nal.size())) + nal;
    QByteArray data;
    for (const QByteArray &nal : units)
        data += testutils::bigEndian(quint32(nal.size())) + nal;

    const QByteArray ftyp = isoBox("ftyp", QByteArray("heic\0\0\0\0mif1heic", 16));
    const QByteArray infe = fullBox("infe", 2, be16(1) + be16(0) + "hvc1" + QByteArray(1, '\0'));
    const bool wide = layout & WideIndices;
    const QByteArray association = testutils::bigEndian(1) + be16(1) + char(1)
        + (wide ? be16(0x8001) : QByteArray(1, char(0x81)));
    QByteArray ipma = fullBox("ipma", 0, association);
    ipma[11] = char(wide); // the flags' last byte
    const QByteArray properties = isoBox("iprp", isoBox("ipco", isoBox("hvcC", config)) + ipma);
    const bool inItemData = layout & InItemData;
    const auto meta = [&](quint32 dataAt) {
        // Version 1 names the construction method: 1 for an offset into the item data.
        const QByteArray iloc = inItemData
            ? fullBox("iloc", 1,
                QByteArray("\x44\x00", 2) + be16(1) + be16(1) + be16(1) + be16(0) + be16(1)
                    + testutils::bigEndian(0) + testutils::bigEndian(quint32(data.size())))
            : fullBox("iloc", 0,
                QByteArray("\x44\x00", 2) + be16(1) + be16(1) + be16(0) + be16(1)
                    + testutils::bigEndian(dataAt) + testutils::bigEndian(quint32(data.size())));
        return fullBox("meta", 0,
            extra + fullBox("pitm", 0, be16(1)) + fullBox("iinf", 0, be16(1) + infe) + properties
                + iloc + (inItemData ? isoBox("idat", data) : QByteArray()));
    };
    const int metaSize = meta(0).size();
    return ftyp + meta(quint32(ftyp.size() + metaSize + 8))
        + isoBox("mdat", inItemData ? QByteArray() : data);
}

// A little-endian TIFF of two grey directories: 2 x 2 uncompressed, then second x second
// PackBits, whose one strip is all its rows.
QByteArray twoDirectoryTiff(quint32 second)
{
    const auto entry = [](quint32 tag, quint32 type, quint32 value) {
        return le16(tag) + le16(type) + le32(1) + (type == 3 ? le16(value) + le16(0) : le32(value));
    };
    const auto directory
        = [&](quint32 side, quint32 compression, quint32 dataAt, quint32 dataBytes, quint32 next) {
              return le16(9) + entry(256, 4, side) + entry(257, 4, side) + entry(258, 3, 8)
                  + entry(259, 3, compression) + entry(262, 3, 1) + entry(273, 4, dataAt)
                  + entry(277, 3, 1) + entry(278, 4, side) + entry(279, 4, dataBytes) + le32(next);
          };
    const quint32 directoryBytes = 2 + 9 * 12 + 4;
    const quint32 first = 8, second2 = first + directoryBytes, data = second2 + directoryBytes;
    return QByteArray("II*\0", 4) + le32(first) + directory(2, 1, data, 4, second2)
        + directory(second, 32773, data + 4, 2, 0) + QByteArray(4, '\x40')
        + QByteArray("\x81\0", 2);
}

QImage loadBytes(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return intake::loadImage(&buffer);
}

// Clipboard data as another program's reaches the window: the platform's own kind of QMimeData,
// which, asked for an image, decodes the bytes it was offered in this process, as the toolkit's
// does.
class OutsideMimeData : public QMimeData
{
    Q_OBJECT

protected:
    QVariant retrieveData(const QString &type, compat::MimeDataType preferred) const override
    {
        const QVariant stored = QMimeData::retrieveData(type, preferred);
        if (compat::isImageType(preferred))
            return QImage::fromData(stored.toByteArray());
        return stored;
    }
};

} // namespace

Q_DECLARE_METATYPE(intake::LoadFailure)

class TestFormats : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void formats_data();
    void formats();
    void orientations_data();
    void orientations();

    void vectorDrawingSize_data();
    void vectorDrawingSize();
    void svg_data();
    void svg();
    void svgEdgeSharpAtTheFit();
    void svgPastItsCapIsRefused();

    void bombs_data();
    void bombs();
    void lyingIcoIsRefused();
    void uncompressedTgaIsNoCursor_data();
    void uncompressedTgaIsNoCursor();
    void sgiChannelsAreBounded_data();
    void sgiChannelsAreBounded();
    void tiffBuffersAsTheDecoderReadsThem_data();
    void tiffBuffersAsTheDecoderReadsThem();
    void icnsIconsAreSizedByTheirOwnHeaders_data();
    void icnsIconsAreSizedByTheirOwnHeaders();
    void pngIconLoadsAtItsOwnSize();
    void fixedHeaders_data();
    void fixedHeaders();
    void heifFramesAsTheDecoderMakesThem_data();
    void heifFramesAsTheDecoderMakesThem();
    void tiffEveryDirectoryCounts_data();
    void tiffEveryDirectoryCounts();
    void heifSizeIsWhatTheDecoderMakes_data();
    void heifSizeIsWhatTheDecoderMakes();
    void heifAlphaPlaneCounts();
    void badInput_data();
    void badInput();
    void jpegCutInItsPixels();
    void malformedHeadersStayWithinTheData_data();
    void malformedHeadersStayWithinTheData();
    void postScriptNeverReachesGhostscript();

    void clipboard_data();
    void clipboard();
    void clipboardOfAnotherProgram();
    void desktopEntryListsEveryTypeThatLoads();
    void pasteOfAnImage_data();
    void pasteOfAnImage();

private:
    void write(const QString &name, const QByteArray &bytes);
    QString path(const QString &name) const { return temp->filePath(name); }

    std::unique_ptr<QTemporaryDir> temp;
    QImage original;
};

void TestFormats::initTestCase()
{
    temp = std::make_unique<QTemporaryDir>();
    QVERIFY(temp->isValid());
    original = QImage(fixture(QStringLiteral("quadrants.png")));
    QCOMPARE(original.size(), QSize(48, 32));
    QCOMPARE(quadrantColours(original), (QList<QRgb> { kRed, kGreen, kBlue, kGrey }));
}

void TestFormats::write(const QString &name, const QByteArray &bytes)
{
    QVERIFY(testutils::writeFile(path(name), bytes));
}

// ---- every format, compared with the picture it was made from ----

void TestFormats::formats_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("savedAs"); // the name it is loaded under, or its own
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<int>("tolerance"); // 0: every pixel exactly; else away from the edges
    QTest::addColumn<QString>("reference"); // the picture it shows, or else quadrants.png

    QTest::newRow("png") << "quadrants.png" << QString() << QByteArray("png") << 0 << QString();
    QTest::newRow("jpeg") << "quadrants.jpg" << QString() << QByteArray("jpeg") << 12 << QString();
    QTest::newRow("gif") << "quadrants.gif" << QString() << QByteArray("gif") << 0 << QString();
    QTest::newRow("bmp") << "quadrants.bmp" << QString() << QByteArray("bmp") << 0 << QString();
    QTest::newRow("webp") << "quadrants.webp" << QString() << QByteArray("webp") << 12 << QString();
    QTest::newRow("tiff") << "quadrants.tiff" << QString() << QByteArray("tiff") << 0 << QString();
    QTest::newRow("avif") << "quadrants.avif" << QString() << QByteArray("avif") << 12 << QString();
    QTest::newRow("heic") << "quadrants.heic" << QString() << QByteArray("heif") << 12 << QString();
    QTest::newRow("jpeg xl, lossless")
        << "quadrants.jxl" << QString() << QByteArray("jxl") << 0 << QString();
    QTest::newRow("psd") << "quadrants.psd" << QString() << QByteArray("psd") << 0 << QString();
    QTest::newRow("ico") << "quadrants.ico" << QString() << QByteArray("ico") << 0 << QString();
    QTest::newRow("ppm") << "quadrants.ppm" << QString() << QByteArray("ppm") << 0 << QString();
    QTest::newRow("xpm") << "quadrants.xpm" << QString() << QByteArray("xpm") << 0 << QString();
    QTest::newRow("tiled tiff") << "tiled.tiff" << QString() << QByteArray("tiff") << 0
                                << QString();
    QTest::newRow("tga") << "quadrants.tga" << QString() << QByteArray("tga") << 0 << QString();
    QTest::newRow("pcx") << "quadrants.pcx" << QString() << QByteArray("pcx") << 0 << QString();
    QTest::newRow("sgi") << "quadrants.sgi" << QString() << QByteArray("rgb") << 0 << QString();
    QTest::newRow("softimage pic")
        << "quadrants.pic" << QString() << QByteArray("pic") << 0 << QString();
    QTest::newRow("icns, run-length coded")
        << "icon.icns" << QString() << QByteArray("icns") << 0 << "icon.png";
    QTest::newRow("icns holding a png at its own size")
        << "quadrants-png.icns" << QString() << QByteArray("icns") << 0 << QString();
    QTest::newRow("wbmp") << "mono.wbmp" << QString() << QByteArray("wbmp") << 0 << "mono.pbm";
    // RowsPerStrip 2^32 - 1, the format's default: one strip, only as tall as the picture.
    QTest::newRow("tiff, one strip by default")
        << "rows-per-strip-default.tiff" << QString() << QByteArray("tiff") << 0 << QString();
    // The content decides, whatever the name says: a fetched link has no suffix at all.
    QTest::newRow("webp without suffix") << "quadrants.webp"
                                         << "picture" << QByteArray("webp") << 12 << QString();
    QTest::newRow("heic named .png") << "quadrants.heic"
                                     << "photo.png" << QByteArray("heif") << 12 << QString();
    QTest::newRow("avif named .jpg") << "quadrants.avif"
                                     << "photo.jpg" << QByteArray("avif") << 12 << QString();
    QTest::newRow("tga without suffix") << "quadrants.tga"
                                        << "picture" << QByteArray("tga") << 0 << QString();
}

void TestFormats::formats()
{
    QFETCH(QString, file);
    QFETCH(QString, savedAs);
    QFETCH(QByteArray, format);
    QFETCH(int, tolerance);
    QFETCH(QString, reference);

    const QImage expected = reference.isEmpty() ? original : QImage(fixture(reference));
    QVERIFY(!expected.isNull());
    QString name = fixture(file);
    if (!savedAs.isEmpty()) {
        write(savedAs, fixtureBytes(file));
        name = path(savedAs);
    }
    QFile device(name);
    QVERIFY(device.open(QIODevice::ReadOnly));
    QCOMPARE(intake::imageFormat(&device), format);

    const QImage picture = intake::loadImage(name);
    QCOMPARE(picture.size(), expected.size());
    QVERIFY(sameColours(quadrantColours(picture), quadrantColours(expected), tolerance));
    const int difference = largestDifference(picture, expected, tolerance == 0 ? 0 : 4);
    QVERIFY2(difference <= tolerance, qPrintable(QString::number(difference)));
}

// ---- the right way up ----

void TestFormats::orientations_data()
{
    // oriented.jpg stores the picture turned a quarter left, a 32 x 48 image whose corners
    // are green, grey / red, blue. Each orientation turns or mirrors that stored image.
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QList<QRgb>>("quadrants");

    const QSize portrait(32, 48);
    const QSize landscape(48, 32);
    QTest::newRow("1 as stored") << 1 << portrait << QList<QRgb> { kGreen, kGrey, kRed, kBlue };
    QTest::newRow("2 mirrored") << 2 << portrait << QList<QRgb> { kGrey, kGreen, kBlue, kRed };
    QTest::newRow("3 half turn") << 3 << portrait << QList<QRgb> { kBlue, kRed, kGrey, kGreen };
    QTest::newRow("4 flipped") << 4 << portrait << QList<QRgb> { kRed, kBlue, kGreen, kGrey };
    QTest::newRow("5 transposed") << 5 << landscape << QList<QRgb> { kGreen, kRed, kGrey, kBlue };
    QTest::newRow("6 quarter right")
        << 6 << landscape << QList<QRgb> { kRed, kGreen, kBlue, kGrey };
    QTest::newRow("7 transversed") << 7 << landscape << QList<QRgb> { kBlue, kGrey, kRed, kGreen };
    QTest::newRow("8 quarter left") << 8 << landscape << QList<QRgb> { kGrey, kBlue, kGreen, kRed };
}

void TestFormats::orientations()
{
    QFETCH(int, orientation);
    QFETCH(QSize, size);
    QFETCH(QList<QRgb>, quadrants);

    const QString name = QStringLiteral("orientation%1.jpg").arg(orientation);
    write(name, withOrientation(fixtureBytes(QStringLiteral("oriented.jpg")), orientation));
    const QImage picture = intake::loadImage(path(name));
    QCOMPARE(picture.size(), size);
    QVERIFY(sameColours(quadrantColours(picture), quadrants, 12));
}

// ---- vector pictures ----

void TestFormats::vectorDrawingSize_data()
{
    QTest::addColumn<QSize>("own");
    QTest::addColumn<QSize>("drawn");

    QTest::newRow("icon, landscape") << QSize(12, 8) << QSize(3072, 2048);
    QTest::newRow("icon, portrait") << QSize(24, 48) << QSize(2048, 4096);
    QTest::newRow("square") << QSize(16, 16) << QSize(2048, 2048);
    QTest::newRow("already large: never shrunk") << QSize(3000, 2500) << QSize(3000, 2500);
    QTest::newRow("shorter side just reaches") << QSize(4000, 2048) << QSize(4000, 2048);
    // 2048 x 2 048 000 would pass the limit: as large as it allows instead.
    QTest::newRow("a thin line") << QSize(1, 1000) << QSize(518, 518107);
    QTest::newRow("own size over the limit") << QSize(30000, 30000) << QSize();
    QTest::newRow("no width") << QSize(0, 10) << QSize();
    QTest::newRow("unknown") << QSize() << QSize();
}

void TestFormats::vectorDrawingSize()
{
    QFETCH(QSize, own);
    QFETCH(QSize, drawn);
    const QSize size = intake::vectorDrawingSize(own);
    QCOMPARE(size, drawn);
    if (size.isValid())
        QVERIFY(!intake::exceedsPixelLimit(size));
}

void TestFormats::svg_data()
{
    // In each document, @PIPE@ is a named pipe, @PNG@ the path of a picture, @PNG64@ and
    // @BOMB64@ and @EPS64@ the base64 of a small PNG, of a PNG over the limit and of a
    // PostScript file, @NEAR64@ of a PNG just under the limit (a header and one row: the
    // toolkit tells no size of a PNG without rows), @B64:name@ the base64 of the fixture name.
    QTest::addColumn<QString>("document");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<intake::LoadFailure>("failure");

    const QString head = QStringLiteral(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" ");
    const QString square = QStringLiteral("<rect width=\"6\" height=\"4\" fill=\"red\"/>");
    const QString end = QStringLiteral("</svg>");
    const QSize drawn(3072, 2048);
    const auto loads = intake::LoadFailure::None;
    const auto refused = intake::LoadFailure::NotAPicture;
    const auto over = intake::LoadFailure::OverPixelLimit;

    QTest::newRow("width and height")
        << head + "width=\"12\" height=\"8\">" + square + end << drawn << loads;
    QTest::newRow("viewBox alone")
        << head + "viewBox=\"0 0 30 20\">" + square + end << drawn << loads;
    // A first byte of a line feed is all that marks a PCX picture to its decoder.
    QTest::newRow("after a blank line")
        << "\n" + head + "width=\"12\" height=\"8\">" + square + end << drawn << loads;
    QTest::newRow("absolute units")
        << head + "width=\"12mm\" height=\"8mm\">" + square + end << QSize(3072, 2048) << loads;
    QTest::newRow("large of its own")
        << head + "width=\"3000\" height=\"2500\">" + square + end << QSize(3000, 2500) << loads;
    QTest::newRow("references within the document") << head
            + "width=\"12\" height=\"8\"><defs><linearGradient id=\"g\"><stop offset=\"0\" "
              "stop-color=\"red\"/></linearGradient><rect id=\"r\" width=\"4\" height=\"4\"/>"
              "</defs><use xlink:href=\"#r\" fill=\"url(#g)\"/>"
            + end << drawn << loads;
    QTest::newRow("embedded picture") << head
            + "width=\"12\" height=\"8\"><image width=\"6\" height=\"4\" "
              "xlink:href=\"data:image/png;base64,@PNG64@\"/>"
            + end << drawn << loads;
    QTest::newRow("a link, never followed") << head
            + "width=\"12\" height=\"8\"><a xlink:href=\"http://127.0.0.1:9/\">" + square + "</a>"
            + end << drawn << loads;

    QTest::newRow("not XML") << "this is no <svg at all" << QSize() << refused;
    QTest::newRow("cut off") << head + "width=\"12\" height=\"8\"><rect width=\"6\"" << QSize()
                             << refused;
    // With no size at all, the renderer sizes the picture to what it draws: here the square
    // and an unfilled one beside it, 12 x 8.
    QTest::newRow("no size: the renderer's") << head + ">" + square
            + "<rect x=\"6\" y=\"4\" width=\"6\" height=\"4\" fill=\"none\"/>"
            + end << drawn << loads;
    QTest::newRow("no size, and nothing the renderer can size")
        << head + "><text x=\"2\" y=\"6\">Hi</text>" + end << QSize() << refused;
    QTest::newRow("a width alone") << head + "width=\"12\">" + square + end << QSize() << refused;
    QTest::newRow("size in percent")
        << head + "width=\"100%\" height=\"100%\">" + square + end << QSize() << refused;
    QTest::newRow("no svg at the root")
        << "<html><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"12\" height=\"8\"/></html>"
        << QSize() << refused;
    QTest::newRow("own size over the limit")
        << head + "width=\"30000\" height=\"30000\">" + square + end << QSize() << over;
    QTest::newRow("a picture file") << head
            + "width=\"12\" height=\"8\"><image width=\"6\" height=\"4\" "
              "xlink:href=\"@PNG@\"/>"
            + end << QSize() << refused;
    QTest::newRow("a file URL") << head
            + "width=\"12\" height=\"8\"><image width=\"6\" height=\"4\" "
              "xlink:href=\"file://@PNG@\"/>"
            + end << QSize() << refused;
    QTest::newRow("a relative file") << head
            + "width=\"12\" height=\"8\"><image width=\"6\" height=\"4\" "
              "xlink:href=\"quadrants.png\"/>"
            + end << QSize() << refused;
    // Opening the pipe would wait for a writer that never comes, and the test would hang.
    QTest::newRow("a named pipe") << head
            + "width=\"12\" height=\"8\"><image width=\"6\" height=\"4\" "
              "xlink:href=\"@PIPE@\"/>"
            + end << QSize() << refused;
    QTest::newRow("a named pipe behind an entity")
        << "<!DOCTYPE svg [<!ENTITY pic \"<image width='6' height='4' xlink:href='@PIPE@'/>\">]>"
            + head + "width=\"12\" height=\"8\">&pic;" + end
        << QSize() << refused;
    QTest::newRow("a style sheet in a named pipe")
        << "<?xml-stylesheet type=\"text/css\" href=\"@PIPE@\"?>" + head
            + "width=\"12\" height=\"8\">" + square + end
        << QSize() << refused;
    QTest::newRow("a style sheet file") << "<?xml-stylesheet type=\"text/css\" href=\"@PNG@\"?>"
            + head + "width=\"12\" height=\"8\">" + square
            + end << QSize() << refused;
    QString laughs = QStringLiteral("<!ENTITY a0 \"lollollollol\">");
    for (int i = 1; i < 10; ++i)
        laughs += QStringLiteral("<!ENTITY a%1 \"%2\">")
                      .arg(i)
                      .arg(QStringLiteral("&a%1;").arg(i - 1).repeated(10));
    QTest::newRow("a billion laughs") << "<!DOCTYPE svg [" + laughs + "]>" + head
            + "width=\"12\" height=\"8\"><text>&a9;</text>"
            + end << QSize() << refused;
    QTest::newRow("an external use")
        << head + "width=\"12\" height=\"8\"><use xlink:href=\"@PNG@#r\"/>" + end << QSize()
        << refused;
    QTest::newRow("embedded picture over the limit") << head
            + "width=\"12\" height=\"8\"><image width=\"6\" height=\"4\" "
              "xlink:href=\"data:image/png;base64,@BOMB64@\"/>"
            + end << QSize() << over;
    // Each under the limit, together ten times over it: the renderer keeps them all.
    QTest::newRow("embedded pictures over the limit together") << head
            + "width=\"12\" height=\"8\">"
            + QStringLiteral("<image width=\"6\" height=\"4\" "
                             "xlink:href=\"data:image/png;base64,@NEAR64@\"/>")
                  .repeated(10)
            + end << QSize() << over;
    QTest::newRow("embedded pictures within the limit together") << head
            + "width=\"12\" height=\"8\">"
            + QStringLiteral("<image width=\"6\" height=\"4\" "
                             "xlink:href=\"data:image/png;base64,@PNG64@\"/>")
                  .repeated(3)
            + end << drawn << loads;
    QTest::newRow("embedded PostScript") << head
            + "width=\"12\" height=\"8\"><image width=\"6\" height=\"4\" "
              "xlink:href=\"data:image/png;base64,@EPS64@\"/>"
            + end << QSize() << refused;
    // Formats that load as files of their own but whose size the renderer's decoding of an
    // embedded picture never checks.
    for (const char *embedded : { "quadrants.tiff", "quadrants.psd", "quadrants.ico" }) {
        QTest::addRow("embedded %s", embedded) << head
                + "width=\"12\" height=\"8\"><image width=\"6\" height=\"4\" "
                  "xlink:href=\"data:image/png;base64,@B64:"
                + embedded + "@\"/>"
                + end << QSize() << refused;
    }
}

void TestFormats::svg()
{
    QFETCH(QString, document);
    QFETCH(QSize, size);
    QFETCH(intake::LoadFailure, failure);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    if (QByteArray(QTest::currentDataTag()) == "no size, and nothing the renderer can size")
        QSKIP("Qt 6's SVG renderer gives text a box of its own, so this drawing has a size there");
#endif

    const QString pipe = path(QStringLiteral("pipe.png"));
    if (!QFileInfo::exists(pipe))
        QCOMPARE(::mkfifo(QFile::encodeName(pipe), 0600), 0);
    document.replace(QLatin1String("@PIPE@"), pipe);
    document.replace(QLatin1String("@PNG@"), fixture(QStringLiteral("quadrants.png")));
    document.replace(QLatin1String("@PNG64@"),
        QString::fromLatin1(fixtureBytes(QStringLiteral("quadrants.png")).toBase64()));
    document.replace(QLatin1String("@BOMB64@"),
        QString::fromLatin1(fixtureBytes(QStringLiteral("bomb.png")).toBase64()));
    document.replace(QLatin1String("@NEAR64@"),
        QString::fromLatin1(testutils::pngOfSize(16383, 16383, 1).toBase64()));
    document.replace(QLatin1String("@EPS64@"),
        QString::fromLatin1(fixtureBytes(QStringLiteral("picture.eps")).toBase64()));
    const QRegularExpression anyFixture(QStringLiteral("@B64:([^@]+)@"));
    for (QRegularExpressionMatch match = anyFixture.match(document); match.hasMatch();
         match = anyFixture.match(document)) {
        document.replace(match.capturedStart(), match.capturedLength(),
            QString::fromLatin1(fixtureBytes(match.captured(1)).toBase64()));
    }

    // Gzipped, the same document passes the same checks once inflated, and so it does gzipped
    // in two members, each half of it, as gzip reads them.
    const QByteArray bytes = document.toUtf8();
    const int half = bytes.size() / 2;
    const QList<QPair<const char *, QByteArray>> forms
        = { { "plain", bytes }, { "gzipped", gzip(bytes) },
              { "two members", gzip(bytes.left(half)) + gzip(bytes.mid(half)) } };
    for (const auto &form : forms) {
        write(QStringLiteral("vector.svg"), form.second);
        const intake::Loaded loaded = intake::readImage(path(QStringLiteral("vector.svg")));
        const QImage picture = loaded.image;
        QVERIFY2(picture.isNull() == !size.isValid(), form.first);
        QVERIFY2(loaded.failure == failure, form.first);
        if (size.isValid()) {
            QCOMPARE(picture.size(), size);
            QVERIFY(picture.hasAlphaChannel());
            // The corner opposite the square is left undrawn.
            QCOMPARE(qAlpha(picture.pixel(picture.width() - 1, picture.height() - 1)), 0);
        }
    }
}

void TestFormats::svgEdgeSharpAtTheFit()
{
    // Red on the left half, nothing on the right. Enlarged from its own 12 x 8 pixels, the
    // edge would smear over some 50 token pixels; drawn at 3072 x 2048 it stays one wide.
    write(QStringLiteral("half.svg"),
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"12\" height=\"8\">"
        "<rect width=\"6\" height=\"8\" fill=\"#e01010\"/></svg>");
    const QImage picture = intake::loadImage(path(QStringLiteral("half.svg")));
    QCOMPARE(picture.size(), QSize(3072, 2048));
    QCOMPARE(picture.pixel(1535, 1000), qRgba(0xe0, 0x10, 0x10, 0xff));
    QCOMPARE(qAlpha(picture.pixel(1536, 1000)), 0);

    MainWindow window;
    WindowProbe probe(window);
    probe.load(picture, QStringLiteral("half"));
    QVERIFY(probe.waitForSmooth());
    const QImage token = probe.tokenImage();
    // At the fit the picture's 2048 rows span the token: the edge lies at x = 315, where the
    // red meets the white disc showing through the transparent half.
    int mixed = 0;
    for (int x = 250; x < 380; ++x) {
        const QRgb pixel = token.pixel(x, 210);
        const bool red = channelDifference(pixel, kRed) <= 8;
        const bool white = channelDifference(pixel, qRgb(255, 255, 255)) <= 8;
        if (x < 314)
            QVERIFY2(red, qPrintable(QString::number(x)));
        else if (x > 316)
            QVERIFY2(white, qPrintable(QString::number(x)));
        mixed += !red && !white;
    }
    QVERIFY2(mixed <= 1, qPrintable(QString::number(mixed)));
}

void TestFormats::svgPastItsCapIsRefused()
{
    // A valid, self-contained document whose comment takes it one byte past 64 MiB: it is
    // refused before it is read, where the renderer would hold and parse all of it.
    const QByteArray head = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"12\" "
                            "height=\"8\"><rect width=\"6\" height=\"4\" fill=\"red\"/><!--";
    const QByteArray end = "--></svg>";
    const qint64 cap = 64 * 1024 * 1024;
    QFile file(path(QStringLiteral("large.svg")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(head) == head.size());
    const QByteArray spaces(1024 * 1024, ' ');
    qint64 left = cap + 1 - head.size() - end.size();
    while (left > 0) {
        const qint64 chunk = std::min<qint64>(left, spaces.size());
        QVERIFY(file.write(spaces.constData(), chunk) == chunk);
        left -= chunk;
    }
    QVERIFY(file.write(end) == end.size());
    file.close();
    QCOMPARE(file.size(), cap + 1);
    const intake::Loaded refused = intake::readImage(file.fileName());
    QVERIFY(refused.image.isNull());
    QCOMPARE(refused.failure, intake::LoadFailure::OverPixelLimit);
    // One byte less, and the same document loads.
    QVERIFY(file.resize(cap - end.size() - 1) && file.open(QIODevice::Append));
    QVERIFY(file.write(end) == end.size());
    file.close();
    QCOMPARE(file.size(), cap - 1);
    QCOMPARE(intake::loadImage(file.fileName()).size(), QSize(3072, 2048));
    QVERIFY(file.remove());
}

// ---- the pixel limit ----

void TestFormats::bombs_data()
{
    // What the toolkit's own reader says of the file, where asking is harmless: the size the
    // header declares, or for the tiled TIFF a size that passes, since the bomb is its tiles.
    // The format the loader finds, and why it refuses the file: over the pixel limit, which
    // only the check before decoding can tell.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("toolkitSays");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<intake::LoadFailure>("failure");

    const QSize declared(30000, 30000);
    const QSize largest(65535, 65535);
    const auto row = [](const char *name, const char *file, QSize says, const char *format,
                         intake::LoadFailure failure = intake::LoadFailure::OverPixelLimit) {
        QTest::newRow(name) << QString::fromLatin1(file) << says << QByteArray(format) << failure;
    };
    row("png", "bomb.png", declared, "png");
    row("jpeg", "bomb.jpg", declared, "jpeg");
    row("gif", "bomb.gif", largest, "gif");
    // 35 bytes: the toolkit reports the frame, the decoder paints it on the whole screen.
    row("gif screen around a small frame", "bomb-screen.gif", QSize(1, 1), "gif");
    // The toolkit's readers of these refuse to tell a size this large, and a size that cannot
    // be learnt before decoding is no picture.
    const auto unsized = intake::LoadFailure::NotAPicture;
    row("bmp", "bomb.bmp", QSize(), "bmp", unsized);
    row("webp canvas", "bomb.webp", declared, "webp");
    row("tiff", "bomb.tiff", declared, "tiff");
    row("tiff tiles", "bomb-tiles.tiff", QSize(48, 32), "tiff");
    row("avif", "bomb.avif", QSize(), "avif", unsized);
    // Asking the HEIF plugin for the size decodes the picture: 65535 x 65535 here.
    row("heic grid", "bomb.heic", QSize(), "heif");
    row("heic alpha plane of many tiles", "bomb-alpha-tiles.heic", QSize(), "heif");
    row("heic parameter set in the item's data", "bomb-sps.heic", QSize(), "heif");
    // The JPEG XL plugin for Qt 6 tells the size to the loader, which then refuses it for that.
    row("jpeg xl", "bomb.jxl", QSize(), "jxl",
        QT_VERSION >= QT_VERSION_CHECK(6, 0, 0) ? intake::LoadFailure::OverPixelLimit : unsized);
    row("psd", "bomb.psd", declared, "psd");
    row("ppm", "bomb.ppm", declared, "ppm");
    row("xpm", "bomb.xpm", declared, "xpm");
    row("xbm", "bomb.xbm", declared, "xbm");
    row("ico: directory says 256 x 256", "bomb-png-inside.ico", QSize(256, 256), "ico");
    // The readers of these tell no size: the loader reads their headers.
    row("tga", "bomb.tga", QSize(), "tga");
    row("pcx", "bomb.pcx", QSize(), "pcx");
    row("sgi", "bomb.sgi", QSize(), "rgb");
    row("icns: a png inside", "bomb.icns", QSize(), "icns");
    row("softimage pic", "bomb.pic", QSize(), "pic", unsized);
    // The toolkit takes a WBMP only when its rows are all there: one of 30000 x 30000 would
    // be some 100 megabytes. A header that lies is no WBMP at all.
    row("wbmp", "bomb.wbmp", QSize(), "", intake::LoadFailure::NotAPicture);
    // Inflated, some 64 megabytes of SVG: past what any SVG may be.
    row("svgz", "bomb.svgz", QSize(), "svg");
}

void TestFormats::bombs()
{
    QFETCH(QString, file);
    QFETCH(QSize, toolkitSays);
    QFETCH(QByteArray, format);
    QFETCH(intake::LoadFailure, failure);

    QVERIFY(QFileInfo(fixture(file)).size() < 64 * 1024);
    if (toolkitSays.isValid())
        QCOMPARE(QImageReader(fixture(file)).size(), toolkitSays);
    QFile device(fixture(file));
    QVERIFY(device.open(QIODevice::ReadOnly));
    QCOMPARE(intake::imageFormat(&device), format);
    // The reason, and not only the refusal: the decoding process's own memory limit would stop
    // most of these anyway, and the user would read "not a picture".
    const intake::Loaded loaded = intake::readImage(fixture(file));
    QVERIFY(loaded.image.isNull());
    QCOMPARE(loaded.failure, failure);
    // Also without a suffix to go by, as a fetched link is.
    write(QStringLiteral("fetched"), fixtureBytes(file));
    QCOMPARE(intake::readImage(path(QStringLiteral("fetched"))).failure, failure);
}

void TestFormats::tiffBuffersAsTheDecoderReadsThem_data()
{
    // The decoding process's limits would stop each bomb anyway; the check before decoding
    // must see them too, as the decoder reads the fields.
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("fits");
    QTest::newRow("strips") << "quadrants.tiff" << true;
    QTest::newRow("one strip by default") << "rows-per-strip-default.tiff" << true;
    QTest::newRow("tiles") << "tiled.tiff" << true;
    // Declared 65520 x 65520: the decoder would refuse this file later anyway, having no such
    // tile in it; the check must refuse it before, as a real file would decode.
    QTest::newRow("tiles far larger than the image") << "bomb-tiles.tiff" << false;
    QTest::newRow("tile sizes typed SLONG") << "bomb-slong-tiles.tiff" << false;
    QTest::newRow("tile sizes repeated, the large first") << "bomb-repeated-tiles.tiff" << false;
}

void TestFormats::tiffBuffersAsTheDecoderReadsThem()
{
    QFETCH(QString, file);
    QFETCH(bool, fits);
    QFile device(fixture(file));
    QVERIFY(device.open(QIODevice::ReadOnly));
    QCOMPARE(intake::tiffBuffersFit(&device), fits);
    const intake::Loaded loaded = intake::readImage(fixture(file));
    QCOMPARE(loaded.image.isNull(), !fits);
    QCOMPARE(
        loaded.failure, fits ? intake::LoadFailure::None : intake::LoadFailure::OverPixelLimit);
}

void TestFormats::lyingIcoIsRefused()
{
    // The toolkit alone trusts the directory, then decodes the PNG inside at its own size,
    // one row over the limit (at one bit a pixel here, so the check costs little memory).
    const QString ico = fixture(QStringLiteral("bomb-png-inside.ico"));
    QImageReader toolkit(ico);
    QVERIFY(!intake::exceedsPixelLimit(toolkit.size()));
    const QImage decoded = toolkit.read();
    QCOMPARE(decoded.size(), QSize(16384, 16385));
    QVERIFY(intake::exceedsPixelLimit(decoded.size()));

    QVERIFY(intake::loadImage(ico).isNull());
}

void TestFormats::icnsIconsAreSizedByTheirOwnHeaders_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("pixels");

    // A JPEG 2000 box has its length first, an ICNS entry its type.
    const auto box = [](const QByteArray &type, const QByteArray &payload) {
        QByteArray length(4, '\0');
        qToBigEndian(quint32(8 + payload.size()), length.data());
        return length + type + payload;
    };
    const auto entry = [](const QByteArray &type, const QByteArray &payload) {
        QByteArray length(4, '\0');
        qToBigEndian(quint32(8 + payload.size()), length.data());
        return type + length + payload;
    };
    const auto icns = [&entry](const QByteArray &entries) { return entry("icns", entries); };
    QByteArray size(8, '\0');
    qToBigEndian(quint32(480), size.data());
    qToBigEndian(quint32(640), size.data() + 4);
    const QByteArray jpeg2000 = box("jP  ", QByteArray("\r\n\x87\n", 4))
        + box("ftyp", "jp2 \0\0\0\0jp2 ") + box("jp2h", box("ihdr", size + "\0\3\7\7\0\0"))
        + box("jp2c", QByteArray(16, '\0'));
    const QByteArray png = fixtureBytes(QStringLiteral("quadrants.png"));

    // A 16 x 16 icon, whose type alone sizes it: no more than the largest type.
    const QByteArray raw = entry("is32", QByteArray(100, '\0'));
    QTest::newRow("raw") << icns(raw) << qint64(1024 * 1024);
    // Judged whichever comes first.
    QTest::newRow("png over the limit, past a raw one")
        << icns(raw + entry("ic07", fixtureBytes(QStringLiteral("bomb.png"))))
        << qint64(30000) * 30000;
    QTest::newRow("png alone, at its size") << icns(entry("ic07", png)) << qint64(48 * 32);
    QTest::newRow("jpeg 2000 at its size") << icns(entry("ic09", jpeg2000)) << qint64(640 * 480);
    QTest::newRow("jpeg 2000 without its header")
        << icns(entry("ic09", box("jP  ", QByteArray("\r\n\x87\n", 4)) + box("jp2c", "x")))
        << qint64(-1);
    // An icon of a type the decoder does not know is sized by its data, at one bit a pixel.
    QTest::newRow("an unknown type, by its data")
        << icns(entry("zzzz", QByteArray(300000, '\0'))) << qint64(300000) * 8;
    // Read as 4 bytes long, its length would be taken for the type of an entry to the end.
    QByteArray shorter("is32", 4);
    shorter += testutils::bigEndian(4) + testutils::bigEndian(16) + QByteArray(8, '\0');
    QTest::newRow("an entry shorter than its own header") << icns(shorter) << qint64(-1);
    QByteArray cut = icns(entry("ic07", png));
    cut.chop(10);
    QTest::newRow("an icon running past the end") << cut << qint64(-1);
    QTest::newRow("no icns") << png << qint64(-1);
}

void TestFormats::icnsIconsAreSizedByTheirOwnHeaders()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, pixels);
    QBuffer buffer;
    buffer.setData(bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QCOMPARE(intake::icnsLargestIconPixels(&buffer), pixels);
}

void TestFormats::uncompressedTgaIsNoCursor_data()
{
    QTest::addColumn<int>("bits");
    QTest::newRow("24 bits") << 24;
    QTest::newRow("32 bits") << 32;
}

// What game tools and image editors write: type 2, no identification field, no colour map.
// Its first four bytes are a Windows cursor's, 00 00 02 00.
void TestFormats::uncompressedTgaIsNoCursor()
{
    QFETCH(int, bits);
    const int width = 4;
    const int height = 2;
    QByteArray tga(18, '\0');
    tga[2] = 2;
    qToLittleEndian<quint16>(width, tga.data() + 12);
    qToLittleEndian<quint16>(height, tga.data() + 14);
    tga[16] = char(bits);
    // The first row is the top one; a 32-bit picture has eight bits of alpha.
    tga[17] = char(0x20 | (bits == 32 ? 8 : 0));
    for (int i = 0; i < width * height; ++i) {
        const QRgb colour = i < width ? kRed : kBlue;
        tga += char(qBlue(colour));
        tga += char(qGreen(colour));
        tga += char(qRed(colour));
        if (bits == 32)
            tga += char(0xff);
    }
    QBuffer buffer(&tga);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QCOMPARE(intake::imageFormat(&buffer), QByteArray("tga"));
    const QImage picture = loadBytes(tga);
    QCOMPARE(picture.size(), QSize(width, height));
    QCOMPARE(picture.pixel(0, 0), kRed);
    QCOMPARE(picture.pixel(3, 1), kBlue);
}

void TestFormats::sgiChannelsAreBounded_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("sized");
    QTest::newRow("grey") << 1 << true;
    QTest::newRow("rgba") << 4 << true;
    QTest::newRow("none") << 0 << false;
    QTest::newRow("five") << 5 << false;
    QTest::newRow("65535") << 65535 << false;
}

// The decoder reads every channel an SGI header counts: 65535 kept it busy to its deadline.
void TestFormats::sgiChannelsAreBounded()
{
    QFETCH(int, channels);
    QFETCH(bool, sized);
    QByteArray sgi = fixtureBytes(QStringLiteral("quadrants.sgi"));
    qToBigEndian<quint16>(channels, sgi.data() + 10);
    QBuffer buffer(&sgi);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QCOMPARE(intake::sgiImageSize(&buffer), sized ? QSize(48, 32) : QSize());
    if (!sized) {
        buffer.seek(0);
        QCOMPARE(intake::readImage(&buffer).failure, intake::LoadFailure::NotAPicture);
    }
}

void TestFormats::pngIconLoadsAtItsOwnSize()
{
    // The usual 256-pixel icon stores its image as a PNG, its directory giving 0 for 256.
    const QImage icon = intake::loadImage(fixture(QStringLiteral("icon-256.ico")));
    QCOMPARE(icon.size(), QSize(256, 256));
    QCOMPARE(qAlpha(icon.pixel(128, 128)), 0);
}

void TestFormats::fixedHeaders_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");

    const QByteArray gif = QByteArray("GIF89a") + le16(300) + le16(2) + QByteArray(3, '\0');
    QTest::newRow("gif: the screen, least significant byte first")
        << QByteArray("gif") << gif << QSize(300, 2);
    QTest::newRow("gif: no signature") << QByteArray("gif") << QByteArray("GIF") << QSize();

    const auto tga = [](int colourMap, int type) {
        return QByteArray(1, '\0') + char(colourMap) + char(type) + QByteArray(9, '\0') + le16(300)
            + le16(2) + char(8) + char(0);
    };
    QTest::newRow("tga: true colour") << QByteArray("tga") << tga(0, 2) << QSize(300, 2);
    QTest::newRow("tga: grey, run-length coded")
        << QByteArray("tga") << tga(0, 11) << QSize(300, 2);
    QTest::newRow("tga: a type no decoder knows") << QByteArray("tga") << tga(0, 4) << QSize();
    QTest::newRow("tga: a colour map of no known kind")
        << QByteArray("tga") << tga(2, 2) << QSize();
    QTest::newRow("tga: cut short") << QByteArray("tga") << tga(0, 2).left(15) << QSize();

    // The window's corners are both inside it: one column is xMin = xMax.
    const auto pcx = [](int xMin, int xMax) {
        return QByteArray("\x0a\x05\x01\x08", 4) + le16(quint32(xMin)) + le16(0)
            + le16(quint32(xMax)) + le16(9);
    };
    QTest::newRow("pcx: one column wide") << QByteArray("pcx") << pcx(7, 7) << QSize(1, 10);
    QTest::newRow("pcx: corners the wrong way round") << QByteArray("pcx") << pcx(8, 7) << QSize();
    QTest::newRow("pcx: a text that starts with a line feed")
        << QByteArray("pcx") << QByteArray("\nSome words of a text.") << QSize();

    // One icon whose image is a bitmap, its size in the directory; 0 stands for 256.
    const auto ico = [](int type, int width, int height) {
        QByteArray bitmap = le32(40) + le32(quint32(width ? width : 256))
            + le32(2 * quint32(height ? height : 256)) + le16(1) + le16(32) + QByteArray(24, '\0');
        return le16(0) + le16(quint32(type)) + le16(1) + char(width) + char(height) + char(0)
            + char(0) + le16(1) + le16(32) + le32(quint32(bitmap.size())) + le32(22) + bitmap;
    };
    QTest::newRow("ico: the directory's size")
        << QByteArray("ico") << ico(1, 16, 32) << QSize(16, 32);
    QTest::newRow("ico: 0 for 256") << QByteArray("ico") << ico(1, 0, 0) << QSize(256, 256);
    QTest::newRow("ico: a cursor") << QByteArray("ico") << ico(2, 16, 16) << QSize(16, 16);
    QTest::newRow("ico: a type of neither") << QByteArray("ico") << ico(3, 16, 16) << QSize();

    const QByteArray sgi = be16(474) + QByteArray("\0\1\0\2", 4) + be16(300) + be16(2) + be16(3);
    QTest::newRow("sgi: most significant byte first") << QByteArray("rgb") << sgi << QSize(300, 2);
    QTest::newRow("sgi: no magic") << QByteArray("rgb") << be16(475) + sgi.mid(2) << QSize();
}

void TestFormats::fixedHeaders()
{
    QFETCH(QByteArray, format);
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    QBuffer buffer;
    buffer.setData(bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QSize read;
    if (format == "gif")
        read = intake::gifScreenSize(&buffer);
    else if (format == "tga")
        read = intake::tgaImageSize(&buffer);
    else if (format == "pcx")
        read = intake::pcxImageSize(&buffer);
    else if (format == "ico")
        read = intake::icoImageSize(&buffer);
    else
        read = intake::sgiImageSize(&buffer);
    QCOMPARE(read, size);
}

void TestFormats::heifFramesAsTheDecoderMakesThem_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("picture");

    const QByteArray small = hevcParameterSet(64, 48);
    const QByteArray large = hevcParameterSet(640, 480);
    const QByteArray slice("\x02\x01", 2);
    QTest::newRow("one frame") << heifFile({ small }, { slice }) << QSize(64, 48);
    QTest::newRow("chroma 4:4:4") << heifFile({ hevcParameterSet(64, 48, 3) }, { slice })
                                  << QSize(64, 48);
    QTest::newRow("two sub-layers")
        << heifFile({ hevcParameterSet(64, 48, 1, 2) }, { slice }) << QSize(64, 48);
    // The decoder keeps the last set of an id; the largest of them all bounds what it makes.
    QTest::newRow("the larger parameter set first, configured")
        << heifFile({ large, small }, { slice }) << QSize(640, 480);
    QTest::newRow("the larger parameter set first, in the data")
        << heifFile({ small }, { large, small, slice }) << QSize(640, 480);
    QTest::newRow("a larger parameter set in the item data")
        << heifFile({ small }, { slice, large }, QByteArray(), InItemData) << QSize(640, 480);
    QTest::newRow("property indices of two bytes")
        << heifFile({ large }, { slice }, QByteArray(), WideIndices) << QSize(640, 480);
    QTest::newRow("a larger parameter set after a slice")
        << heifFile({ small }, { slice, large }) << QSize(640, 480);
    // Each unit is read on its own: a frame of more than 4096 of them is refused unread.
    QList<QByteArray> many;
    for (int i = 0; i < 4096; ++i)
        many.append(slice);
    QTest::newRow("as many units as are read") << heifFile({ small }, many) << QSize(64, 48);
    QTest::newRow("one unit more")
        << heifFile({ small }, many + QList<QByteArray> { slice }) << QSize();
    // A 64-bit size of 0: a box that ends where it starts, read again and again for ever.
    const QByteArray endless = testutils::bigEndian(1) + "free" + QByteArray(8, '\0');
    QTest::newRow("a box smaller than its own header")
        << heifFile({ small }, { slice }, endless) << QSize();
    QTest::newRow("a box of 4 bytes")
        << heifFile({ small }, { slice }, testutils::bigEndian(4) + "free") << QSize();
}

void TestFormats::heifFramesAsTheDecoderMakesThem()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, picture);
    QBuffer buffer;
    buffer.setData(bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    const intake::HeifDecodeSize decode = intake::heifDecodeSize(&buffer);
    QCOMPARE(decode.picture, picture);
    QCOMPARE(decode.codedPixels, qint64(picture.width()) * picture.height() * picture.isValid());
}

void TestFormats::tiffEveryDirectoryCounts_data()
{
    QTest::addColumn<quint32>("second");
    QTest::addColumn<bool>("fits");
    QTest::newRow("both small") << quint32(4) << true;
    // A strip of 40000 rows of 40000 bytes: past what the decoder may hold, in the second
    // picture of the file, which it reads as well.
    QTest::newRow("the second over the limit") << quint32(40000) << false;
}

void TestFormats::tiffEveryDirectoryCounts()
{
    QFETCH(quint32, second);
    QFETCH(bool, fits);
    QBuffer buffer;
    buffer.setData(twoDirectoryTiff(second));
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QCOMPARE(intake::tiffBuffersFit(&buffer), fits);
    if (!fits)
        QCOMPARE(intake::readImage(&buffer).failure, intake::LoadFailure::OverPixelLimit);
}

void TestFormats::heifSizeIsWhatTheDecoderMakes_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<qint64>("codedPixels");
    QTest::addColumn<bool>("mayBeRefused");

    // A grid of one 64 x 64 tile whose output is 48 x 32.
    QTest::newRow("grid") << "quadrants.heic" << QSize(48, 32) << qint64(64 * 64) << false;
    // The spatial extent says 48 x 32; the frame, and so the decoded picture, is 640 x 480.
    // Debian 12's libheif decodes it at that size, Debian 13's refuses it by a security limit
    // of its own. Either is safe; a picture of any other size, the extent's above all, is not.
    QTest::newRow("extent that lies")
        << "lying-extent.heic" << QSize(640, 480) << qint64(640 * 480) << true;
    // The same with a second parameter set at the start of the item's data, which the decoder
    // takes over the one in its configuration: over the limit.
    QTest::newRow("parameter set in the item's data")
        << "bomb-sps.heic" << QSize(16448, 16448) << qint64(16448) * 16448 << false;
}

void TestFormats::heifSizeIsWhatTheDecoderMakes()
{
    QFETCH(QString, file);
    QFETCH(QSize, picture);
    QFETCH(qint64, codedPixels);
    QFETCH(bool, mayBeRefused);

    QFile device(fixture(file));
    QVERIFY(device.open(QIODevice::ReadOnly));
    const intake::HeifDecodeSize decode = intake::heifDecodeSize(&device);
    QCOMPARE(decode.picture, picture);
    QCOMPARE(decode.codedPixels, codedPixels);
    const intake::Loaded loaded = intake::readImage(fixture(file));
    if (intake::exceedsPixelLimit(picture))
        QCOMPARE(loaded.failure, intake::LoadFailure::OverPixelLimit);
    else if (!(mayBeRefused && loaded.image.isNull()))
        QCOMPARE(loaded.image.size(), picture);
}

void TestFormats::heifAlphaPlaneCounts()
{
    // The picture is 640 x 480, but its alpha plane is a grid of 42 x 42 tiles of the same
    // size: the frames decoded come to 1765 of 640 x 480, past twice the pixel limit. The check
    // itself must see them, the decoder would only find out by decoding them.
    QFile device(fixture(QStringLiteral("bomb-alpha-tiles.heic")));
    QVERIFY(device.open(QIODevice::ReadOnly));
    const intake::HeifDecodeSize decode = intake::heifDecodeSize(&device);
    QCOMPARE(decode.picture, QSize(640, 480));
    QCOMPARE(decode.codedPixels, qint64(1765) * 640 * 480);
    QVERIFY(!intake::exceedsPixelLimit(decode.picture));
    QCOMPARE(intake::readImage(fixture(QStringLiteral("bomb-alpha-tiles.heic"))).failure,
        intake::LoadFailure::OverPixelLimit);
}

void TestFormats::badInput_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");

    // Formats whose decoders refuse a cut-off file; BMP and GIF show the part that came, as
    // they always did.
    const QStringList truncatable { "quadrants.png", "quadrants.jpg", "quadrants.webp",
        "quadrants.tiff", "quadrants.avif", "quadrants.heic", "quadrants.jxl", "quadrants.psd",
        "quadrants.ico", "quadrants.ppm", "quadrants.xpm", "quadrants.tga", "quadrants.pcx",
        "quadrants.sgi", "quadrants.pic", "icon.icns", "quadrants-png.icns", "mono.wbmp",
        "vector.svgz" };
    for (const QString &file : truncatable) {
        const QByteArray bytes = fixtureBytes(file);
        QTest::addRow("%s truncated", qPrintable(file)) << file << bytes.left(bytes.size() / 2);
        QTest::addRow("%s empty", qPrintable(file)) << file << QByteArray();
    }
    const QByteArray text("Some words, and no picture at all.\n");
    for (const char *suffix : { "webp", "avif", "heic", "jxl", "tif", "psd", "svg", "ico", "tga",
             "pcx", "sgi", "icns", "pic", "wbmp", "svgz" })
        QTest::addRow("text named .%s", suffix) << QStringLiteral("notes.") + suffix << text;
    QTest::newRow("a format installed but not allowed: sun raster")
        << "quadrants.ras" << fixtureBytes(QStringLiteral("quadrants.ras"));
}

void TestFormats::badInput()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    write(name, bytes);
    QVERIFY(intake::loadImage(path(name)).isNull());
    QVERIFY(loadBytes(bytes).isNull());
}

// A JPEG whose headers are whole but whose pixels stop early would decode, its missing rows
// painted grey, without a word: it is refused, for that reason.
void TestFormats::jpegCutInItsPixels()
{
    const QByteArray jpeg = testutils::encoded(testutils::coordinateImage(400, 400), "JPEG");
    write(QStringLiteral("whole.jpg"), jpeg);
    write(QStringLiteral("cut.jpg"), jpeg.left(jpeg.size() / 2));
    const intake::Loaded whole = intake::readImage(path(QStringLiteral("whole.jpg")));
    QCOMPARE(whole.failure, intake::LoadFailure::None);
    QCOMPARE(whole.image.size(), QSize(400, 400));
    const intake::Loaded cut = intake::readImage(path(QStringLiteral("cut.jpg")));
    QCOMPARE(cut.failure, intake::LoadFailure::Incomplete);
    QVERIFY(cut.image.isNull());
    QVERIFY(loadBytes(jpeg.left(jpeg.size() / 2)).isNull());
}

void TestFormats::malformedHeadersStayWithinTheData_data()
{
    // Pasted bytes whose header points past their end: reading there would make the buffer
    // warn on the terminal for every paste.
    QTest::addColumn<QByteArray>("bytes");

    // A TIFF of one directory whose bits of each sample, three of them, are stored apart, far
    // past the end.
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    tiff += QByteArray("\3\0", 2);
    tiff += QByteArray("\0\1\3\0\1\0\0\0\x30\0\0\0", 12);
    tiff += QByteArray("\1\1\3\0\1\0\0\0\x20\0\0\0", 12);
    tiff += QByteArray("\2\1\3\0\3\0\0\0\0\0\0\x7f", 12);
    tiff += QByteArray(4, '\0');
    QTest::newRow("tiff, its bits a sample far past the end") << tiff;
}

void TestFormats::malformedHeadersStayWithinTheData()
{
    QFETCH(QByteArray, bytes);
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &, const QString &message) {
            if (type != QtDebugMsg && type != QtInfoMsg)
                warnings.append(message);
        });
    const QImage picture = loadBytes(bytes);
    auto *data = new QMimeData;
    data->setData(QStringLiteral("image/png"), bytes);
    const QImage pasted = intake::clipboardImage(data);
    delete data;
    qInstallMessageHandler(previous);
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    QVERIFY(picture.isNull());
    QVERIFY(pasted.isNull());
}

void TestFormats::postScriptNeverReachesGhostscript()
{
    // A Ghostscript of our own, first on the path, that leaves a mark when it runs.
    const QString bin = path(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    const QString marker = path(QStringLiteral("ghostscript-ran"));
    write(
        QStringLiteral("bin/gs"), "#!/bin/sh\ntouch '" + QFile::encodeName(marker) + "'\nexit 1\n");
    QVERIFY(QFile::setPermissions(path(QStringLiteral("bin/gs")),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin) + ':' + oldPath);

    const QByteArray eps = fixtureBytes(QStringLiteral("picture.eps"));
    for (const QString &name : QStringList { "picture.eps", "picture.png", "picture" }) {
        write(name, eps);
        QVERIFY(intake::loadImage(path(name)).isNull());
    }
    QVERIFY(loadBytes(eps).isNull());
    auto *data = new QMimeData;
    data->setData(QStringLiteral("image/png"), eps);
    QVERIFY(intake::clipboardImage(data).isNull());
    delete data;
    // Another program may offer the toolkit's image type alone.
    OutsideMimeData outside;
    outside.setData(QStringLiteral("application/x-qt-image"), eps);
    QVERIFY(intake::clipboardImage(&outside).isNull());
    const bool ranForUs = QFile::exists(marker);

    // The toolkit alone hands the same file to Ghostscript, which shows the mark works.
    QImageReader(path(QStringLiteral("picture.png"))).read();
    const bool ranForToolkit = QFile::exists(marker);
    qputenv("PATH", oldPath);
    QVERIFY(!ranForUs);
    QVERIFY(ranForToolkit);
}

// ---- the clipboard ----

void TestFormats::clipboard_data()
{
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("copiedImage"); // an image this program put there itself
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRgb>("topLeft");

    const QSize size(48, 32);
    QTest::newRow("webp") << QStringList { "image/webp" } << QStringList { "quadrants.webp" }
                          << false << size << kRed;
    QTest::newRow("rotated jpeg, upright")
        << QStringList { "image/jpeg" } << QStringList { "oriented.jpg" } << false << size << kRed;
    QTest::newRow("heic") << QStringList { "image/heic" } << QStringList { "quadrants.heic" }
                          << false << size << kRed;
    QTest::newRow("svg") << QStringList { "image/svg+xml" } << QStringList { "vector.svg" } << false
                         << QSize(3072, 2048) << kRed;
    QTest::newRow("png preferred to the first offered")
        << QStringList { "image/bmp", "image/png" }
        << QStringList { "quadrants-alpha.png", "quadrants.png" } << false << size << kRed;
    QTest::newRow("a type that is no picture, then one that is")
        << QStringList { "image/x-something", "image/webp" }
        << QStringList { "picture.eps", "quadrants.webp" } << false << size << kRed;
    QTest::newRow("over the limit")
        << QStringList { "image/png" } << QStringList { "bomb.png" } << false << QSize() << QRgb(0);
    QTest::newRow("lying ico") << QStringList { "image/vnd.microsoft.icon" }
                               << QStringList { "bomb-png-inside.ico" } << false << QSize()
                               << QRgb(0);
    QTest::newRow("copied within the program")
        << QStringList() << QStringList() << true << QSize(20, 30) << qRgb(255, 255, 0);
    // Picture bytes over the limit are the answer: the image the toolkit would decode from
    // them is never asked for.
    QTest::newRow("bytes over the limit beside a copied image")
        << QStringList { "image/png" } << QStringList { "bomb.png" } << true << QSize() << QRgb(0);
    QTest::newRow("nothing") << QStringList() << QStringList() << false << QSize() << QRgb(0);
}

void TestFormats::clipboard()
{
    QFETCH(QStringList, types);
    QFETCH(QStringList, files);
    QFETCH(bool, copiedImage);
    QFETCH(QSize, size);
    QFETCH(QRgb, topLeft);

    write(QStringLiteral("vector.svg"),
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"12\" height=\"8\">"
        "<rect width=\"6\" height=\"4\" fill=\"#e01010\"/></svg>");
    QMimeData data;
    for (int i = 0; i < types.size(); ++i) {
        QFile file(
            files.at(i) == QLatin1String("vector.svg") ? path(files.at(i)) : fixture(files.at(i)));
        QVERIFY(file.open(QIODevice::ReadOnly));
        data.setData(types.at(i), file.readAll());
    }
    if (copiedImage)
        data.setImageData(testutils::colourImage(20, 30, Qt::yellow));
    const QImage picture = intake::clipboardImage(&data);
    QCOMPARE(picture.isNull(), !size.isValid());
    if (size.isValid())
        QCOMPARE(picture.size(), size);
    if (size.isValid())
        QVERIFY(channelDifference(picture.pixel(2, 2), topLeft) <= 12);
}

// Another program's offer is taken as bytes whatever type it names, and only as many as a
// fetched body may hold: a PNG that decodes, padded one byte past that, gives nothing.
void TestFormats::clipboardOfAnotherProgram()
{
    const QByteArray png = fixtureBytes(QStringLiteral("quadrants.png"));
    OutsideMimeData qtImage;
    qtImage.setData(QStringLiteral("application/x-qt-image"), png);
    const QImage picture = intake::clipboardImage(&qtImage);
    QCOMPARE(picture.size(), QSize(48, 32));
    QVERIFY(channelDifference(picture.pixel(2, 2), kRed) <= 12);

    QByteArray padded = png;
    padded.append(QByteArray(intake::kMaxDownloadBytes - png.size(), '\0'));
    OutsideMimeData atCap;
    atCap.setData(QStringLiteral("image/png"), padded);
    QCOMPARE(intake::clipboardImage(&atCap).size(), QSize(48, 32));
    padded.append('\0');
    OutsideMimeData pastCap;
    pastCap.setData(QStringLiteral("image/png"), padded);
    QVERIFY(intake::clipboardImage(&pastCap).isNull());

    // Nor do the offers come to more together: a picture offered beside bytes that take the
    // whole cap is let go.
    OutsideMimeData many;
    many.setData(QStringLiteral("image/png"), QByteArray(intake::kMaxDownloadBytes, 'x'));
    many.setData(QStringLiteral("image/bmp"), fixtureBytes(QStringLiteral("quadrants.bmp")));
    QVERIFY(intake::clipboardImage(&many).isNull());
    many.setData(QStringLiteral("image/png"), QByteArray(1024, 'x'));
    QCOMPARE(intake::clipboardImage(&many).size(), QSize(48, 32));
}

// The file manager offers Open With for the types the desktop entry lists: every type of picture
// that loads is there, and every name listed is one the desktop's MIME database knows.
void TestFormats::desktopEntryListsEveryTypeThatLoads()
{
    QFile entry(QStringLiteral(ROUNDELRY_DESKTOP_ENTRY));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    QStringList listed;
    for (const QByteArray &line : entry.readAll().split('\n')) {
        if (line.startsWith("MimeType="))
            listed = QString::fromUtf8(line.mid(9)).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    }
    QVERIFY(!listed.isEmpty());

    const QMimeDatabase database;
    QSet<QString> covered;
    for (const QString &type : listed) {
        const QMimeType known = database.mimeTypeForName(type);
        QVERIFY2(known.isValid(), qPrintable(type));
        // An alias (image/x-icon) stands for its type, as it does for the file manager.
        covered.insert(known.name());
    }

    // Every fixture that loads, and pictures of the text formats that have no fixture.
    QStringList files;
    for (const QString &name : QDir(QStringLiteral(ROUNDELRY_FIXTURES)).entryList(QDir::Files))
        files.append(fixture(name));
    const QImage small = original.scaled(6, 4);
    for (const char *format : { "pbm", "pgm", "xbm" }) {
        const QString name = path(QStringLiteral("small.") + QLatin1String(format));
        QVERIFY(small.save(name, format));
        files.append(name);
    }
    write(QStringLiteral("small.svg"),
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"12\" height=\"8\"/>");
    files.append(path(QStringLiteral("small.svg")));

    QSet<QByteArray> formatsSeen;
    for (const QString &file : files) {
        QFile device(file);
        QVERIFY(device.open(QIODevice::ReadOnly));
        const QByteArray format = intake::imageFormat(&device);
        if (format.isEmpty() || intake::loadImage(file).isNull())
            continue;
        formatsSeen.insert(format);
        // The desktop's MIME database has no type for Softimage pictures to list.
        if (format == "pic")
            continue;
        const QMimeType type = database.mimeTypeForFile(file);
        QVERIFY2(covered.contains(type.name()),
            qPrintable(QStringLiteral("%1 (%2) is not listed").arg(file, type.name())));
    }
    // Each format that loads had a file to show its type.
    for (const QByteArray &format : intake::allowedImageFormats())
        QVERIFY2(formatsSeen.contains(format), format.constData());
}

void TestFormats::pasteOfAnImage_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QSize>("size");

    QTest::newRow("webp") << "image/webp"
                          << "quadrants.webp"
                          << "Clipboard" << QSize(48, 32);
    QTest::newRow("rotated jpeg") << "image/jpeg"
                                  << "oriented.jpg"
                                  << "Clipboard" << QSize(48, 32);
    QTest::newRow("over the limit: nothing changes") << "image/png"
                                                     << "bomb.png"
                                                     << "before" << QSize(10, 10);
}

void TestFormats::pasteOfAnImage()
{
    QFETCH(QString, type);
    QFETCH(QString, file);
    QFETCH(QString, title);
    QFETCH(QSize, size);

    auto *data = new QMimeData;
    data->setData(type, fixtureBytes(file));
    QGuiApplication::clipboard()->setMimeData(data);

    MainWindow window;
    WindowProbe probe(window);
    probe.load(testutils::colourImage(10, 10, Qt::black), QStringLiteral("before"));
    window.setWindowTitle(QStringLiteral("before"));
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    testutils::keyClick(Qt::Key_V, Qt::ControlModifier);

    QCOMPARE(window.windowTitle(), title);
    QCOMPARE(probe.imageName(), title);
    QCOMPARE(probe.sourceImage().size(), size);
    QGuiApplication::clipboard()->clear();
}

QTEST_MAIN(TestFormats)
#include "tst_formats.moc"
