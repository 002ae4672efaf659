#include "reference.h"
#include "testutils.h"

#include "compose/composer.h"
#include "compose/constants.h"
#include "compose/layer.h"
#include "compose/pixelkernels.h"
#include "compose/preparedpicture.h"

#include <QPainter>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

using testutils::photoLike;

const QSize kWindow(compose::kTokenSize, compose::kTokenSize);

QImage premultiplied(const QImage &image)
{
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

bool close(QRgb a, QRgb b)
{
    return qAbs(qRed(a) - qRed(b)) <= 1 && qAbs(qGreen(a) - qGreen(b)) <= 1
        && qAbs(qBlue(a) - qBlue(b)) <= 1 && qAbs(qAlpha(a) - qAlpha(b)) <= 1;
}

// Every pixel of `actual` must be the reference pixel at its place or, where a boundary between
// picture pixels falls a pixel apart, one of its neighbours'. Compared premultiplied, where
// one step of rounding is allowed: the reference unpremultiplies transparent pixels on its way.
// Returns an explanation of the first fault, or an empty string; `shifted` counts the pixels
// that matched a neighbour only.
QString compareNearest(const QImage &actual, const QImage &expected, int &shifted)
{
    shifted = 0;
    if (actual.size() != expected.size())
        return QStringLiteral("size %1x%2, expected %3x%4")
            .arg(actual.width())
            .arg(actual.height())
            .arg(expected.width())
            .arg(expected.height());
    const QImage a = premultiplied(actual);
    const QImage e = premultiplied(expected);
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb pixel = a.pixel(x, y);
            if (close(pixel, e.pixel(x, y)))
                continue;
            bool neighbour = false;
            for (int dy = -1; dy <= 1 && !neighbour; ++dy)
                for (int dx = -1; dx <= 1 && !neighbour; ++dx)
                    neighbour = e.valid(x + dx, y + dy) && close(pixel, e.pixel(x + dx, y + dy));
            if (!neighbour)
                return QStringLiteral("pixel %1,%2 is %3, expected %4")
                    .arg(x)
                    .arg(y)
                    .arg(pixel, 8, 16)
                    .arg(e.pixel(x, y), 8, 16);
            ++shifted;
        }
    }
    return QString();
}

// Standard deviation of the green channel: how much contrast a window keeps.
double contrast(const QImage &image)
{
    double sum = 0, squares = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const double g = qGreen(image.pixel(x, y));
            sum += g;
            squares += g * g;
        }
    }
    const double n = double(image.width()) * image.height();
    return std::sqrt(std::max(0.0, squares / n - (sum / n) * (sum / n)));
}

QImage checkerboard(int width, int height, int cell)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, ((x / cell + y / cell) % 2) ? qRgb(250, 250, 250) : qRgb(5, 5, 5));
    return image;
}

// testutils::coordinateImage with transparency: every third pixel clear and every third half
// clear, so that the premultiplication on the way is exercised.
QImage coordinatesWithAlpha(int width, int height)
{
    QImage image = testutils::coordinateImage(width, height);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int alpha = (x + y) % 3 == 0 ? 0 : (x + y) % 3 == 1 ? 128 : 255;
            line[x] = (line[x] & 0xffffff) | (quint32(alpha) << 24);
        }
    }
    return image;
}

// Window origins that cover the scaled picture's corner, its middle, a window hanging over its
// far edges, and windows partly and wholly off its near edges.
QVector<QPoint> originsFor(QSize scaled)
{
    const int w = scaled.width(), h = scaled.height();
    return { { 0, 0 }, { w / 2 - 210, h / 2 - 210 }, { w - 300, h - 100 }, { -100, -37 },
        { w + 5, 0 }, { -500, h / 3 } };
}

} // namespace

class TestFastCompose : public QObject
{
    Q_OBJECT

private slots:
    void kernelsAreTheOnesBuilt();
    void bothKernelsGiveTheseSmoothWindows_data();
    void bothKernelsGiveTheseSmoothWindows();
    void fastWindowMatchesFastScaling_data();
    void fastWindowMatchesFastScaling();
    void smoothWindowWithinOneOfSmoothScaling_data();
    void smoothWindowWithinOneOfSmoothScaling();
    void smoothWindowAsSharpOnCheckerboard_data();
    void smoothWindowAsSharpOnCheckerboard();
    void noPictureWhereNothingIsScaled();
    void scaledSizeHoldsAbsurdZooms_data();
    void scaledSizeHoldsAbsurdZooms();
    void highZoomShowsWidePictureWithAlpha();
    void straightAlphaAveragesAsPremultiplied_data();
    void straightAlphaAveragesAsPremultiplied();
    void copiesMadeInSlicesServeAsMadeOnDemand();
    void smoothPartMadeInBandsIsTheWindow_data();
    void smoothPartMadeInBandsIsTheWindow();
    void tokenAfterLoadFitAndPansEqualsReference();
    void smoothPassWaitsForCopiesMadeWhileIdle();
};

// This program is built once with the library's pixel kernels and once with the portable ones
// (tests/CMakeLists.txt): a link that took the other build would prove nothing.
void TestFastCompose::kernelsAreTheOnesBuilt()
{
    QCOMPARE(QLatin1String(compose::kernels::path()), QLatin1String(ROUNDELRY_KERNELS));
}

// The SSE2 and the portable kernels must give the same smooth pixels, not merely pixels as near
// to Qt's scaling as the tests above allow. Both builds of this program check the same
// checksums, taken from the SSE2 build: on a mismatch the message gives the checksum this
// build made. The picture has odd sides and translucent pixels in each layout, and the zooms
// average from the picture itself and from copies halved two and four times.
void TestFastCompose::bothKernelsGiveTheseSmoothWindows_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<quint32>("checksum");
    const struct
    {
        const char *name;
        QImage::Format format;
    } layouts[] = { { "RGB32", QImage::Format_RGB32 }, { "ARGB32", QImage::Format_ARGB32 },
        { "premultiplied", QImage::Format_ARGB32_Premultiplied } };
    const double zooms[] = { 0.4, 0.05, 0.013 };
    const quint32 checksums[3][3] = { { 806201013u, 85634460u, 1799342119u },
        { 3906382578u, 3307087712u, 2729335862u }, { 3906382578u, 3307087712u, 2729335862u } };
    for (int l = 0; l < 3; ++l)
        for (int z = 0; z < 3; ++z)
            QTest::addRow("%s at %g", layouts[l].name, zooms[z])
                << int(layouts[l].format) << zooms[z] << checksums[l][z];
}

void TestFastCompose::bothKernelsGiveTheseSmoothWindows()
{
    QFETCH(int, format);
    QFETCH(double, zoom);
    QFETCH(quint32, checksum);
    QImage picture = testutils::coordinateImage(2421, 1873);
    for (int y = 0; y < picture.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            line[x] = (line[x] & RGB_MASK) | (quint32((x * 5 + y * 3) % 256) << 24);
    }
    compose::PreparedPicture prepared(picture.convertToFormat(QImage::Format(format)));
    const QSize scaled = compose::scaledSize(picture.size(), zoom);
    const QImage window = prepared.smoothWindow(zoom, QPoint(3, 1), scaled - QSize(5, 2));
    QVERIFY(!window.isNull());
    QByteArray bytes;
    for (int y = 0; y < window.height(); ++y)
        bytes.append(reinterpret_cast<const char *>(window.constScanLine(y)), window.width() * 4);
    const quint32 made = testutils::crc32(bytes);
    QVERIFY2(made == checksum,
        qPrintable(QStringLiteral("%1 kernels made %2").arg(compose::kernels::path()).arg(made)));
}

void TestFastCompose::fastWindowMatchesFastScaling_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<double>("zoom");

    const QImage coordinates = testutils::coordinateImage(600, 400);
    const struct
    {
        const char *name;
        QImage picture;
    } pictures[] = {
        { "rgb32", coordinates.convertToFormat(QImage::Format_RGB32) },
        { "argb32 with alpha, odd", coordinatesWithAlpha(333, 251) },
        { "premultiplied",
            coordinatesWithAlpha(420, 300).convertToFormat(QImage::Format_ARGB32_Premultiplied) },
        { "indexed8, odd",
            testutils::coordinateImage(301, 203).convertToFormat(QImage::Format_Indexed8) },
        { "grayscale8",
            testutils::coordinateImage(250, 180).convertToFormat(QImage::Format_Grayscale8) },
        { "rgb888, odd",
            testutils::coordinateImage(457, 311).convertToFormat(QImage::Format_RGB888) },
    };
    for (const auto &entry : pictures) {
        const double zooms[]
            = { 0.01, 0.3, compose::fitZoom(entry.picture.size()), 0.7, 1.0, 1.37, 2.0, 2.71, 8.0 };
        for (double zoom : zooms)
            QTest::addRow("%s at %g", entry.name, zoom) << entry.picture << zoom;
    }
    // Wider than 32767 pixels, where the fixed-point steps give way to exact ones.
    const QImage panorama = testutils::coordinateImage(36000, 700);
    const double panoramaZooms[] = { 0.05, compose::fitZoom(panorama.size()), 0.3 };
    for (double zoom : panoramaZooms)
        QTest::addRow("panorama at %g", zoom) << panorama << zoom;
}

void TestFastCompose::fastWindowMatchesFastScaling()
{
    QFETCH(QImage, picture);
    QFETCH(double, zoom);

    const compose::PreparedPicture prepared(picture);
    const QImage scaled = reference::scalePicture(picture, zoom, false);
    for (QPoint origin : originsFor(scaled.size())) {
        const QImage expected = reference::cropWindow(scaled, origin);
        const QImage actual = prepared.fastWindow(zoom, origin, kWindow);
        int shifted = 0;
        const QString fault = compareNearest(actual, expected, shifted);
        const QString where = QStringLiteral(" at origin %1,%2").arg(origin.x()).arg(origin.y());
        QVERIFY2(fault.isEmpty(), qPrintable(fault + where));
        // A boundary that falls a pixel apart moves one column or row, never the window.
        QVERIFY2(shifted <= kWindow.width() * 2, qPrintable(QString::number(shifted) + where));
    }
}

void TestFastCompose::smoothWindowWithinOneOfSmoothScaling_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<double>("zoom");

    const QImage photo = photoLike(1200, 800, false);
    const QImage translucent = photoLike(901, 677, true);
    const QImage large = photoLike(2400, 1600, false);
    // Shrinking deep enough to use the halved copies, near and past the fit, the two-to-one
    // boundary, no scaling, and enlarging.
    const double zooms[] = { 0.04, 0.1, 0.13, 0.2, 0.26, 0.5, 0.7, 0.93, 1.0, 1.6, 2.0, 3.3, 8.0 };
    for (double zoom : zooms) {
        QTest::addRow("photo at %g", zoom) << photo << zoom;
        QTest::addRow("translucent at %g", zoom) << translucent << zoom;
        if (zoom <= 2.0)
            QTest::addRow("large at %g", zoom) << large << zoom;
    }
    QTest::newRow("photo at the fit") << photo << compose::fitZoom(photo.size());
    QTest::newRow("large at the fit") << large << compose::fitZoom(large.size());
    const QImage panorama = photoLike(40000, 300, false);
    QTest::newRow("panorama at the fit") << panorama << compose::fitZoom(panorama.size());
    QTest::newRow("panorama at 0.2") << panorama << 0.2;
}

void TestFastCompose::smoothWindowWithinOneOfSmoothScaling()
{
    QFETCH(QImage, picture);
    QFETCH(double, zoom);

    compose::PreparedPicture prepared(picture);
    const QImage scaled = reference::scalePicture(picture, zoom, true);
    for (QPoint origin : originsFor(scaled.size())) {
        const QImage expected = reference::cropWindow(scaled, origin);
        const QImage actual = prepared.smoothWindow(zoom, origin, kWindow);
        QCOMPARE(actual.size(), kWindow);
        const double difference = testutils::meanDifference(actual, expected);
        QVERIFY2(difference <= 1.0,
            qPrintable(QStringLiteral("mean difference %1 at origin %2,%3")
                           .arg(difference)
                           .arg(origin.x())
                           .arg(origin.y())));
    }
}

void TestFastCompose::smoothWindowAsSharpOnCheckerboard_data()
{
    QTest::addColumn<int>("cell");
    QTest::addColumn<double>("zoom");

    // Shrinking by up to 8 averages straight from the picture, by more from halved copies;
    // enlarging blends between pixel centres.
    QTest::newRow("cells of 2 at 0.45") << 2 << 0.45;
    QTest::newRow("cells of 3 at 0.3") << 3 << 0.3;
    QTest::newRow("cells of 4 at 0.2") << 4 << 0.2;
    QTest::newRow("cells of 8 at 0.11") << 8 << 0.11;
    QTest::newRow("cells of 10 at 0.09") << 10 << 0.09;
    QTest::newRow("cells of 12 at 0.07") << 12 << 0.07;
    QTest::newRow("cells of 2 at 1.6") << 2 << 1.6;
    QTest::newRow("cells of 1 at 3.3") << 1 << 3.3;
    QTest::newRow("cells of 1 at 8.0") << 1 << 8.0;
}

void TestFastCompose::smoothWindowAsSharpOnCheckerboard()
{
    QFETCH(int, cell);
    QFETCH(double, zoom);

    // Sized to scale to about 320 x 240, so that the reference stays cheap at any zoom.
    const QImage board = checkerboard(int(std::ceil(320 / zoom)), int(std::ceil(240 / zoom)), cell);
    compose::PreparedPicture prepared(board);
    const QImage scaled = reference::scalePicture(board, zoom, true);
    // Only what lies on the picture: the clear rest would count as contrast.
    const QSize shown = scaled.size().boundedTo(kWindow);
    const QImage expected = reference::cropWindow(scaled, QPoint(0, 0), shown);
    const QImage actual = prepared.smoothWindow(zoom, QPoint(0, 0), shown);
    const double expectedContrast = contrast(expected);
    QVERIFY(expectedContrast > 20);
    QVERIFY2(contrast(actual) >= 0.97 * expectedContrast,
        qPrintable(QStringLiteral("contrast %1, expected %2")
                       .arg(contrast(actual))
                       .arg(expectedContrast)));
    QVERIFY(testutils::meanDifference(actual, expected) <= 1.0);
}

void TestFastCompose::noPictureWhereNothingIsScaled()
{
    compose::PreparedPicture prepared(testutils::coordinateImage(800, 600));
    // 0.001 leaves the height below one pixel.
    const double unusable[] = { 0.0, -0.5, 0.001, -1e300 };
    for (double zoom : unusable) {
        QVERIFY(prepared.fastWindow(zoom, QPoint(0, 0), kWindow).isNull());
        QVERIFY(prepared.smoothWindow(zoom, QPoint(0, 0), kWindow).isNull());
    }
    QVERIFY(compose::PreparedPicture().fastWindow(1.0, QPoint(0, 0), kWindow).isNull());
    QVERIFY(compose::PreparedPicture(QImage()).smoothWindow(1.0, QPoint(0, 0), kWindow).isNull());

    // Off the scaled picture the window is there but clear, as a copy from outside an image is.
    const QPoint far[] = { { 100000, 90000 }, { -100000, -90000 }, { 560, 0 }, { 0, -420 },
        { std::numeric_limits<int>::max(), 0 }, { 0, std::numeric_limits<int>::min() } };
    QImage clear(kWindow, QImage::Format_ARGB32_Premultiplied);
    clear.fill(Qt::transparent);
    for (QPoint origin : far) {
        QCOMPARE(premultiplied(prepared.fastWindow(0.7, origin, kWindow)), clear);
        QCOMPARE(prepared.smoothWindow(0.7, origin, kWindow), clear);
    }
}

void TestFastCompose::scaledSizeHoldsAbsurdZooms_data()
{
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QSize>("scaled");

    const int most = std::numeric_limits<int>::max();
    const int least = std::numeric_limits<int>::min();
    QTest::newRow("huge") << 1e300 << QSize(most, most);
    QTest::newRow("just past the int range") << 3e6 << QSize(most, 2100000000);
    QTest::newRow("hugely negative") << -1e300 << QSize(least, least);
    QTest::newRow("not a number") << std::nan("") << QSize(0, 0);
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << QSize(most, most);
}

void TestFastCompose::scaledSizeHoldsAbsurdZooms()
{
    QFETCH(double, zoom);
    QFETCH(QSize, scaled);

    QCOMPARE(compose::scaledSize(QSize(1000, 700), zoom), scaled);
}

// Scaled past 32767 pixels wide, fast scaling used to leave everything beyond transparent, and
// scaled past 2^31 pixels, smooth scaling crashed; the window shows the picture there.
void TestFastCompose::highZoomShowsWidePictureWithAlpha()
{
    const QImage picture = coordinatesWithAlpha(4000, 300);
    compose::PreparedPicture prepared(picture);
    // The same coordinates, opaque, to read the smooth colours against.
    compose::PreparedPicture opaque(testutils::coordinateImage(4000, 300));
    const struct
    {
        double zoom;
        QPoint origin;
    } cases[]
        = { { 10.0, { 39000, 1000 } }, { 50.0, { 199000, 14000 } }, { 37.3, { 120000, 5000 } } };
    for (const auto &c : cases) {
        const QSize scaled = compose::scaledSize(picture.size(), c.zoom);
        QVERIFY(scaled.width() > 32767);
        const QImage fast = prepared.fastWindow(c.zoom, c.origin, kWindow);
        const QImage alpha = prepared.smoothWindow(c.zoom, c.origin, kWindow);
        const QImage colour = opaque.smoothWindow(c.zoom, c.origin, kWindow);
        QCOMPARE(fast.size(), kWindow);
        QCOMPARE(alpha.size(), kWindow);
        for (int y = 0; y < kWindow.height(); y += 7) {
            for (int x = 0; x < kWindow.width(); x += 7) {
                const QString where = QStringLiteral("%1 at %2,%3").arg(c.zoom).arg(x).arg(y);
                // Position on the picture, in pixels whose centres lie at .5.
                const double u = (c.origin.x() + x + 0.5) * picture.width() / scaled.width();
                const double v = (c.origin.y() + y + 0.5) * picture.height() / scaled.height();
                // Fast: the pixel under the centre, give or take one at a boundary.
                bool found = false;
                for (int dy = -1; dy <= 1 && !found; ++dy)
                    for (int dx = -1; dx <= 1 && !found; ++dx)
                        found = picture.valid(int(u) + dx, int(v) + dy)
                            && picture.pixel(int(u) + dx, int(v) + dy) == fast.pixel(x, y);
                QVERIFY2(found, qPrintable(where));
                // Smooth: a blend of the four pixels whose centres surround the position, so
                // each channel lies within theirs: alpha read from the picture, the colour
                // (coordinates) from its opaque twin.
                const int left = qBound(0, int(std::floor(u - 0.5)), picture.width() - 2);
                const int top = qBound(0, int(std::floor(v - 0.5)), picture.height() - 2);
                const auto between = [&](int shown, int (*channel)(QRgb)) {
                    int low = 255, high = 0;
                    for (int dy = 0; dy <= 1; ++dy) {
                        for (int dx = 0; dx <= 1; ++dx) {
                            low = qMin(low, channel(picture.pixel(left + dx, top + dy)));
                            high = qMax(high, channel(picture.pixel(left + dx, top + dy)));
                        }
                    }
                    return shown >= low - 1 && shown <= high + 1;
                };
                QVERIFY2(between(qAlpha(alpha.pixel(x, y)), qAlpha), qPrintable(where));
                QVERIFY2(between(qRed(colour.pixel(x, y)), qRed), qPrintable(where));
                QVERIFY2(between(qGreen(colour.pixel(x, y)), qGreen), qPrintable(where));
            }
        }
    }
}

void TestFastCompose::straightAlphaAveragesAsPremultiplied_data()
{
    QTest::addColumn<double>("zoom");

    // Averaged straight from the picture, from halved copies, and enlarged.
    QTest::newRow("0.3") << 0.3;
    QTest::newRow("0.9") << 0.9;
    QTest::newRow("0.05") << 0.05;
    QTest::newRow("0.017") << 0.017;
    QTest::newRow("1.7") << 1.7;
}

// Straight alpha is premultiplied on the way, four pixels at a time where it can be and one at
// a time at the ends of rows: every pixel exactly as Qt's own conversion makes it.
void TestFastCompose::straightAlphaAveragesAsPremultiplied()
{
    QFETCH(double, zoom);

    const QImage straight = photoLike(1203, 797, true);
    compose::PreparedPicture fromStraight(straight);
    compose::PreparedPicture fromPremultiplied(premultiplied(straight));
    const QSize scaled = compose::scaledSize(straight.size(), zoom);
    for (QPoint origin : originsFor(scaled)) {
        QCOMPARE(fromStraight.smoothWindow(zoom, origin, kWindow),
            fromPremultiplied.smoothWindow(zoom, origin, kWindow));
    }
}

// The halved copies are made from the top down, as far as a window reads or, in slices, as far
// as they were aimed at; either way a window shows the same pixels.
void TestFastCompose::copiesMadeInSlicesServeAsMadeOnDemand()
{
    const QImage picture = photoLike(1500, 5000, false);
    const double zoom = 0.1; // shrinks by 10: read from the picture halved once
    const QPoint top(0, 0);
    const QPoint bottom(0, compose::scaledSize(picture.size(), zoom).height() - kWindow.height());

    compose::PreparedPicture onDemand(picture);
    QVERIFY(onDemand.smoothBacklog(zoom, top, kWindow) > 0);
    const QImage topWindow = onDemand.smoothWindow(zoom, top, kWindow);
    QCOMPARE(onDemand.smoothBacklog(zoom, top, kWindow), 0);
    // Only the rows the top window read are made.
    QVERIFY(onDemand.smoothBacklog(zoom, bottom, kWindow) > 0);
    const QImage bottomWindow = onDemand.smoothWindow(zoom, bottom, kWindow);
    QCOMPARE(onDemand.smoothBacklog(zoom, bottom, kWindow), 0);

    compose::PreparedPicture sliced(picture);
    QVERIFY(!sliced.buildSlice(QDeadlineTimer(0)));
    // Aimed further out than the window: deeper copies are made from the shallower ones as
    // they go, and a slice whose time is up at once still makes a band.
    sliced.aimAt(0.02);
    int slices = 1;
    while (sliced.buildSlice(QDeadlineTimer(0)))
        ++slices;
    QVERIFY2(slices > 10, qPrintable(QString::number(slices)));
    QCOMPARE(sliced.smoothBacklog(zoom, bottom, kWindow), 0);
    QCOMPARE(sliced.smoothBacklog(0.02, top, kWindow), 0);
    QCOMPARE(sliced.smoothWindow(zoom, top, kWindow), topWindow);
    QCOMPARE(sliced.smoothWindow(zoom, bottom, kWindow), bottomWindow);
    QCOMPARE(sliced.smoothWindow(0.02, top, kWindow), onDemand.smoothWindow(0.02, top, kWindow));
}

void TestFastCompose::smoothPartMadeInBandsIsTheWindow_data()
{
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QRect>("part");

    // The picture is 1500 x 1200.
    QTest::newRow("the whole scaled picture, shrunk, by Qt's scaler")
        << false << 0.3 << QRect(0, 0, 450, 360);
    QTest::newRow("shrunk, inside") << false << 0.2 << QRect(37, 11, 200, 150);
    QTest::newRow("shrunk, with alpha") << true << 0.45 << QRect(5, 300, 310, 230);
    QTest::newRow("at its size") << false << 1.0 << QRect(640, 480, 120, 70);
    QTest::newRow("enlarged") << false << 3.0 << QRect(1000, 50, 300, 100);
    QTest::newRow("past the edges") << true << 0.5 << QRect(700, -20, 100, 80);
}

// Made a band of rows at a time, a slice after another, the part is the window that
// smoothWindow() renders in one go: pixel for pixel when asked, and else within a step of
// rounding where that window is Qt's own scaler's.
void TestFastCompose::smoothPartMadeInBandsIsTheWindow()
{
    QFETCH(bool, alpha);
    QFETCH(double, zoom);
    QFETCH(QRect, part);

    const QImage picture = photoLike(1500, 1200, alpha);
    const QImage window
        = compose::PreparedPicture(picture).smoothWindow(zoom, part.topLeft(), part.size());
    const int bands = (part.height() + compose::kSmoothBandRows - 1) / compose::kSmoothBandRows;
    for (const auto pixels :
        { compose::SmoothPart::Pixels::AsOneWindow, compose::SmoothPart::Pixels::Banded }) {
        compose::PreparedPicture prepared(picture);
        compose::SmoothPart made(zoom, part, pixels);
        QVERIFY(made.aimsAt(zoom, part));
        QVERIFY(!made.aimsAt(zoom, part.translated(1, 0)));
        QVERIFY(!made.isDone());
        int slices = 1;
        while (made.build(prepared, QDeadlineTimer(0)))
            ++slices;
        QVERIFY(made.isDone());
        const bool byQt = prepared.rendersWhole(zoom, part.topLeft(), part.size());
        const bool asOne = pixels == compose::SmoothPart::Pixels::AsOneWindow;
        // Qt's scaler makes the whole scaled picture at once.
        QCOMPARE(slices, asOne && byQt ? 1 : bands);
        if (asOne || !byQt) {
            QCOMPARE(made.image(), window);
            continue;
        }
        QCOMPARE(made.image().size(), window.size());
        for (int y = 0; y < window.height(); ++y)
            for (int x = 0; x < window.width(); ++x)
                QVERIFY2(close(made.image().pixel(x, y), window.pixel(x, y)),
                    qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
    }
}

// Through the window: the token after loading, fitting and smoothing, and after pans within
// and past what the smooth pass kept, is the token of the reference layer.
void TestFastCompose::tokenAfterLoadFitAndPansEqualsReference()
{
    MainWindow window;
    WindowProbe probe(window);
    const QImage picture = photoLike(1300, 900, true);
    probe.load(picture, QStringLiteral("photo"));
    const double zoom = compose::fitZoom(picture.size());
    const auto expected = [&](QPoint origin, bool smooth) {
        return compose::composeToken(
            reference::pictureLayer(picture, zoom, origin, smooth), probe.borderImage());
    };
    QCOMPARE(probe.tokenImage(), expected(QPoint(0, 0), false));
    QVERIFY(probe.waitForSmooth());
    QCOMPARE(probe.tokenImage(), expected(QPoint(0, 0), true));
    QVERIFY(!probe.rescaleNeeded());

    // Zoomed in, the smooth pass keeps only the part around the window.
    probe.frame(1.7, QPoint(0, 0));
    QVERIFY(probe.waitForSmooth());
    const auto expectedAt = [&](QPoint origin, bool smooth) {
        return compose::composeToken(
            reference::pictureLayer(picture, 1.7, origin, smooth), probe.borderImage());
    };
    QCOMPARE(probe.tokenImage(), expectedAt(QPoint(0, 0), true));
    const int keptSide = compose::kTokenSize + 2 * compose::kWindowMargin;
    const QRect kept(probe.scaledOrigin(), probe.scaledImage().size());
    QVERIFY(kept.contains(QRect(QPoint(0, 0), kWindow)));
    QVERIFY(kept.width() <= keptSide && kept.height() <= keptSide);

    // A short pan stays within it: smooth at once, and nothing is rescaled.
    const qint64 keptKey = probe.scaledImage().cacheKey();
    testutils::dragPan(probe, QPoint(30, 20));
    QCOMPARE(probe.tokenImage(), expectedAt(QPoint(30, 20), true));
    QVERIFY(probe.waitForSmooth());
    QCOMPARE(probe.scaledImage().cacheKey(), keptKey);
    QVERIFY(!probe.rescaleNeeded());

    // A pan partly past it: the kept smooth pixels where they reach, fast ones beyond, each at
    // its own place in the window.
    const QPoint partly(200, 150);
    const QRect overlap = kept.intersected(QRect(partly, kWindow));
    QVERIFY(!overlap.isEmpty() && overlap != QRect(partly, kWindow));
    QImage mixed = reference::pictureLayer(picture, 1.7, partly, false);
    {
        QPainter painter(&mixed);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(overlap.topLeft() - partly,
            reference::pictureLayer(picture, 1.7, overlap.topLeft(), true),
            QRect(QPoint(0, 0), overlap.size()));
    }
    testutils::dragPan(probe, partly - QPoint(30, 20));
    QCOMPARE(probe.tokenImage(), compose::composeToken(mixed, probe.borderImage()));
    QCOMPARE(probe.scaledImage().cacheKey(), keptKey);
    QVERIFY(probe.waitForSmooth());
    QCOMPARE(probe.tokenImage(), expectedAt(partly, true));

    // A long pan shows fast pixels beyond it until the smooth pass, which leaves the flag
    // alone, catches up.
    testutils::dragPan(probe, QPoint(900, 600) - partly);
    QVERIFY(!probe.rescaleNeeded());
    QCOMPARE(probe.tokenImage(), expectedAt(QPoint(900, 600), false));
    QVERIFY(probe.waitForSmooth());
    QCOMPARE(probe.tokenImage(), expectedAt(QPoint(900, 600), true));
    QVERIFY(!probe.rescaleNeeded());

    // Far in, where the scaled picture is 58500 pixels wide, what a pass keeps stays the
    // window's size, and the token is the picture's window laid under the border.
    probe.frame(45.0, QPoint(40000, 30000));
    QVERIFY(probe.waitForSmooth());
    QVERIFY(probe.scaledImage().width() <= keptSide && probe.scaledImage().height() <= keptSide);
    compose::PreparedPicture prepared(picture);
    QCOMPARE(probe.tokenImage(),
        compose::composeToken(
            prepared.smoothWindow(45.0, QPoint(40000, 30000), kWindow), probe.borderImage()));
    QVERIFY(probe.tokenImage().pixel(210, 210) != qRgb(255, 255, 255));
}

// A smooth pass that would have to make many halved copies first leaves the fast token up; the
// idle slices make them and then run it.
void TestFastCompose::smoothPassWaitsForCopiesMadeWhileIdle()
{
    MainWindow window;
    WindowProbe probe(window);
    const QImage picture = photoLike(2400, 1600, false);
    probe.load(picture, QStringLiteral("photo"));
    QVERIFY(probe.waitForSmooth());
    QVERIFY(!probe.idleSlicing());

    // Far out, the copies to make read more of the picture than a pass may.
    const double zoom = 0.05;
    probe.frame(zoom, QPoint(0, 0));
    const QImage fastToken = probe.tokenImage();
    // The delay runs out at once: the pass finds the copies missing.
    probe.smoothNow();
    QVERIFY(!probe.smoothReady());
    QVERIFY(probe.smoothWaiting());
    QCOMPARE(probe.tokenImage(), fastToken);
    QVERIFY(probe.idleSlicing());

    // A fast pass meanwhile (the same framing again, as an undo back to it would give) leaves
    // the smooth pass to its timer again.
    probe.frame(zoom, QPoint(0, 0));
    QVERIFY(!probe.smoothWaiting());
    QVERIFY(probe.smoothTimer()->isActive());
    probe.smoothNow();
    QVERIFY(probe.smoothWaiting());

    QVERIFY(probe.waitForSmooth());
    QVERIFY(!probe.smoothWaiting());
    QVERIFY(!probe.idleSlicing());
    compose::PreparedPicture fresh(picture);
    QCOMPARE(probe.tokenImage(),
        compose::composeToken(
            fresh.smoothWindow(zoom, QPoint(0, 0), kWindow), probe.borderImage()));
}

QTEST_MAIN(TestFastCompose)
#include "tst_fastcompose.moc"
