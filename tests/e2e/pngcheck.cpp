// Pictures for the end-to-end scenarios: makes the fixtures, grabs a window of the X server,
// and checks the pixels of a PNG file against expectations given on the command line.
//
//   pngcheck make-coded W H OUT      every pixel names its own coordinates (see codedPixel)
//   pngcheck make-ramp W H OUT       red and green ramps across x and y; blue 0 in the left
//                                    half, 255 in the right half
//   pngcheck make-ring RGB OUT [W H] a ring of that colour, opaque from radius 190 to 205
//   pngcheck make-columns W H OUT    alternating one-pixel columns, black at even x, white at odd
//   pngcheck make-solid W H RGB OUT
//   pngcheck make-cutout OUT         a cut-out figure on a clear 420 x 420 picture: an opaque
//                                    body (#c81414) in columns 170 to 249, top to bottom; a horn
//                                    (#800000ff) in 30-99 x 0-59; a foot (#4000ff00) in
//                                    20-79 x 360-419
//   pngcheck grab WID OUT            screenshot of one window
//   pngcheck expect FILE CHECK...    exit 0 when every check holds, 1 when one fails, 2 when
//                                    the file cannot be read as a PNG
//   pngcheck expect-webp FILE CHECK... the same for a WebP file
//
// Checks: "size=420x420", "alpha" (the file keeps an alpha channel), "X,Y=#RRGGBB" or
// "X,Y=#AARRGGBB" with an optional "~T" (each channel within T), and "X,Y@coded=CX,CY~T" (the
// pixel of a coded picture names coordinates within T of CX, CY).

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QStringList>

#include <cmath>
#include <cstdio>

namespace {

// Low bytes of x and y in red and green, their high bits in blue, so that a pixel can be
// decoded back to the coordinates it came from even after a slight rescale.
QRgb codedPixel(int x, int y)
{
    return qRgb(x & 0xff, y & 0xff, ((x >> 8) << 4) | (y >> 8));
}

QPointF decodePixel(QRgb pixel)
{
    const int high = qBlue(pixel);
    return QPointF(qRed(pixel) + 256 * (high >> 4), qGreen(pixel) + 256 * (high & 0x0f));
}

int fail(const QString &message)
{
    std::fprintf(stderr, "pngcheck: %s\n", qPrintable(message));
    return 2;
}

bool save(const QImage &image, const QString &path)
{
    if (!image.save(path, "PNG")) {
        fail(QStringLiteral("cannot write %1").arg(path));
        return false;
    }
    return true;
}

int makeCoded(int width, int height, const QString &out)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, codedPixel(x, y));
    return save(image, out) ? 0 : 2;
}

int makeRamp(int width, int height, const QString &out)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(
                x, y, qRgb(x * 255 / (width - 1), y * 255 / (height - 1), x < width / 2 ? 0 : 255));
    return save(image, out) ? 0 : 2;
}

int makeRing(const QColor &colour, const QString &out, int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath ring;
    ring.addEllipse(QPointF(210, 210), 205, 205);
    ring.addEllipse(QPointF(210, 210), 190, 190);
    painter.fillPath(ring, colour);
    painter.end();
    return save(image, out) ? 0 : 2;
}

int makeColumns(int width, int height, const QString &out)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    return save(image, out) ? 0 : 2;
}

int makeSolid(int width, int height, const QColor &colour, const QString &out)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return save(image, out) ? 0 : 2;
}

int makeCutout(const QString &out)
{
    QImage image(420, 420, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(170, 0, 80, 420, QColor(0xc8, 0x14, 0x14));
    painter.fillRect(30, 0, 70, 60, QColor(0, 0, 255, 128));
    painter.fillRect(20, 360, 60, 60, QColor(0, 255, 0, 64));
    painter.end();
    return save(image, out) ? 0 : 2;
}

int grab(WId window, const QString &out)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return fail(QStringLiteral("no screen"));
    const QPixmap shot = screen->grabWindow(window);
    if (shot.isNull())
        return fail(QStringLiteral("cannot grab window %1").arg(window));
    return save(shot.toImage(), out) ? 0 : 2;
}

QString describe(QRgb pixel)
{
    return QStringLiteral("#%1").arg(pixel, 8, 16, QLatin1Char('0'));
}

// One check; an empty result means it holds, otherwise it says what was found.
QString check(const QImage &image, const QString &wanted)
{
    if (wanted == QLatin1String("alpha"))
        return image.hasAlphaChannel() ? QString() : QStringLiteral("no alpha channel");

    static const QRegularExpression sizeForm(QStringLiteral("^size=(\\d+)x(\\d+)$"));
    const auto sizeMatch = sizeForm.match(wanted);
    if (sizeMatch.hasMatch()) {
        const QSize want(sizeMatch.captured(1).toInt(), sizeMatch.captured(2).toInt());
        if (image.size() == want)
            return QString();
        return QStringLiteral("size is %1x%2").arg(image.width()).arg(image.height());
    }

    static const QRegularExpression pixelForm(QStringLiteral(
        "^(\\d+),(\\d+)(=#([0-9a-fA-F]{6}|[0-9a-fA-F]{8})|@coded=([-0-9.]+),([-0-9.]+))"
        "(~([0-9.]+))?$"));
    const auto match = pixelForm.match(wanted);
    if (!match.hasMatch())
        return QStringLiteral("cannot read this check");
    const QPoint at(match.captured(1).toInt(), match.captured(2).toInt());
    if (!image.rect().contains(at))
        return QStringLiteral("lies outside the picture");
    const double tolerance = match.captured(8).isEmpty() ? 0 : match.captured(8).toDouble();
    const QRgb pixel = image.pixel(at);

    if (!match.captured(4).isEmpty()) {
        const QString hex = match.captured(4);
        QRgb want = hex.toUInt(nullptr, 16);
        if (hex.size() == 6)
            want |= 0xff000000u;
        const int channels[4][2] = { { qAlpha(pixel), qAlpha(want) }, { qRed(pixel), qRed(want) },
            { qGreen(pixel), qGreen(want) }, { qBlue(pixel), qBlue(want) } };
        for (const auto &channel : channels)
            if (std::abs(channel[0] - channel[1]) > tolerance)
                return QStringLiteral("found %1").arg(describe(pixel));
        return QString();
    }

    const QPointF found = decodePixel(pixel);
    const QPointF want(match.captured(5).toDouble(), match.captured(6).toDouble());
    if (qAlpha(pixel) == 255 && std::abs(found.x() - want.x()) <= tolerance
        && std::abs(found.y() - want.y()) <= tolerance)
        return QString();
    return QStringLiteral("found %1, coordinates %2,%3")
        .arg(describe(pixel))
        .arg(found.x())
        .arg(found.y());
}

int expect(const QString &path, const QStringList &checks, const char *format = "PNG")
{
    const QImage image(path, format);
    if (image.isNull())
        return fail(QStringLiteral("cannot read %1").arg(path));
    int failures = 0;
    for (const QString &wanted : checks) {
        const QString problem = check(image, wanted);
        if (!problem.isEmpty()) {
            std::fprintf(stderr, "pngcheck: %s: %s: %s\n", qPrintable(path), qPrintable(wanted),
                qPrintable(problem));
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // Only grabbing needs the display; everything else runs without one.
    const bool needsScreen = argc > 1 && qstrcmp(argv[1], "grab") == 0;
    if (!needsScreen) {
        // With a display at hand the offscreen platform would still connect to it for OpenGL,
        // which can take seconds; pictures need none of that.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qunsetenv("DISPLAY");
    }
    QGuiApplication application(argc, argv);
    const QStringList args = application.arguments().mid(1);
    const QString command = args.value(0);

    if (command == QLatin1String("make-coded") && args.size() == 4)
        return makeCoded(args[1].toInt(), args[2].toInt(), args[3]);
    if (command == QLatin1String("make-ramp") && args.size() == 4)
        return makeRamp(args[1].toInt(), args[2].toInt(), args[3]);
    if (command == QLatin1String("make-ring") && (args.size() == 3 || args.size() == 5))
        return makeRing(QColor(args[1]), args[2], args.value(3, QStringLiteral("420")).toInt(),
            args.value(4, QStringLiteral("420")).toInt());
    if (command == QLatin1String("make-columns") && args.size() == 4)
        return makeColumns(args[1].toInt(), args[2].toInt(), args[3]);
    if (command == QLatin1String("make-solid") && args.size() == 5)
        return makeSolid(args[1].toInt(), args[2].toInt(), QColor(args[3]), args[4]);
    if (command == QLatin1String("grab") && args.size() == 3)
        return grab(args[1].toULongLong(), args[2]);
    if (command == QLatin1String("make-cutout") && args.size() == 2)
        return makeCutout(args[1]);
    if (command == QLatin1String("expect") && args.size() >= 3)
        return expect(args[1], args.mid(2));
    if (command == QLatin1String("expect-webp") && args.size() >= 3)
        return expect(args[1], args.mid(2), "WEBP");
    return fail(QStringLiteral("usage: make-coded|make-ramp|make-ring|make-columns|make-solid|"
                               "make-cutout|grab|expect|expect-webp ..."));
}
