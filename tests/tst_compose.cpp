#include "testutils.h"

#include "compose/composer.h"
#include "compose/pixelkernels.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <sys/resource.h>

namespace {

using namespace testutils;

QImage filledImage(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

QImage defaultBorder()
{
    return QImage(QStringLiteral(":/images/tokentop.png"));
}

bool nearWrap(double coordinate)
{
    const double inTile = std::fmod(coordinate, 256.0);
    return inTile < 4.0 || inTile > 251.0;
}

// Whether each sampled pixel of the disc shows the picture point the framing puts there,
// (offset + p) / zoom, to within two picture pixels, however it was scaled. Samples off the
// picture or near the places where the coordinate picture's channels wrap are skipped: an
// average across a wrap tells nothing.
QString framingError(const QImage &token, QSize pictureSize, double zoom, QPoint offset)
{
    for (int y = 30; y <= 390; y += 40) {
        for (int x = 30; x <= 390; x += 40) {
            if (distanceFromCentre(x, y) > 185.0)
                continue;
            const QPointF expected((offset.x() + x + 0.5) / zoom, (offset.y() + y + 0.5) / zoom);
            if (nearWrap(expected.x()) || nearWrap(expected.y()) || expected.x() < 2.0
                || expected.y() < 2.0 || expected.x() > pictureSize.width() - 2.0
                || expected.y() > pictureSize.height() - 2.0)
                continue;
            const QPointF shown = sourcePoint(token.pixel(x, y));
            if (qAbs(shown.x() - expected.x()) > 2.0 || qAbs(shown.y() - expected.y()) > 2.0)
                return QStringLiteral("token %1,%2 shows %3,%4 instead of %5,%6")
                    .arg(x)
                    .arg(y)
                    .arg(shown.x())
                    .arg(shown.y())
                    .arg(expected.x())
                    .arg(expected.y());
        }
    }
    return QString();
}

#define VERIFY_FRAMING(token, pictureSize, zoom, offset)                                           \
    do {                                                                                           \
        const QString error = framingError(token, pictureSize, zoom, offset);                      \
        QVERIFY2(error.isEmpty(), qPrintable(error));                                              \
    } while (false)

// Lets the process map at most `headroom` bytes more than it has mapped now, while it lives.
class AddressSpaceLimit
{
public:
    explicit AddressSpaceLimit(qint64 headroom)
    {
        const qint64 mapped = mappedBytes();
        if (mapped < 0 || getrlimit(RLIMIT_AS, &saved) != 0)
            return;
        rlimit limit = saved;
        limit.rlim_cur = rlim_t(mapped + headroom);
        active = limit.rlim_cur < saved.rlim_max && setrlimit(RLIMIT_AS, &limit) == 0;
    }
    ~AddressSpaceLimit()
    {
        if (active)
            setrlimit(RLIMIT_AS, &saved);
    }
    AddressSpaceLimit(const AddressSpaceLimit &) = delete;
    AddressSpaceLimit &operator=(const AddressSpaceLimit &) = delete;

    bool active = false;

private:
    static qint64 mappedBytes()
    {
        const qint64 kib = statusKiB("VmSize");
        return kib < 0 ? -1 : kib * 1024;
    }

    rlimit saved {};
};

} // namespace

class TestCompose : public QObject
{
    Q_OBJECT

private slots:
    void kernelsAreTheOnesBuilt();
    void transparentBeyondTheBorderDisc_data();
    void transparentBeyondTheBorderDisc();
    void discsAndRing();
    void layoutAtEveryRatio_data();
    void layoutAtEveryRatio();
    void borderAtSide_data();
    void borderAtSide();
    void cornersShowTheViewsGray();
    void fit_data();
    void fit();
    void landscapeShowsLeftEndPortraitTopEnd();
    void previewTokenIsTheFastPassAtTheFit_data();
    void previewTokenIsTheFastPassAtTheFit();
    void uncoveredDiscIsWhite_data();
    void uncoveredDiscIsWhite();
    void zoomAtOrBelowZeroShowsWhiteThenReturns();
    void transparentPictureShowsWhite();
    void devicePixelRatioLeavesTheTokenAlone();
    void oneSmoothPassAfterABurst();
    void zoomChangeRescalesFastThenSmooth();
    void panAfterSmoothPassReusesScaledPicture();
    void failedPreparationFailsOnceAndIsNeverReady();
    void farZoomOutStillGetsTheSmoothToken();
};

// This program is built once with the library's pixel kernels and once with the portable ones
// (tests/CMakeLists.txt): a link that took the other build would prove nothing.
void TestCompose::kernelsAreTheOnesBuilt()
{
    QCOMPARE(QLatin1String(compose::kernels::path()), QLatin1String(ROUNDELRY_KERNELS));
}

void TestCompose::transparentBeyondTheBorderDisc_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QImage>("border");

    const QImage opaqueRed = filledImage(420, 420, qRgb(220, 0, 0));
    QTest::newRow("empty, default border") << QImage() << defaultBorder();
    QTest::newRow("picture, default border")
        << testutils::coordinateImage(420, 420) << defaultBorder();
    QTest::newRow("opaque border everywhere") << testutils::coordinateImage(420, 420) << opaqueRed;
}

void TestCompose::transparentBeyondTheBorderDisc()
{
    QFETCH(QImage, picture);
    QFETCH(QImage, border);

    const QImage token = compose::composeToken(picture, border);
    QCOMPARE(token.size(), QSize(420, 420));
    QCOMPARE(token.format(), QImage::Format_ARGB32);
    for (int y = 0; y < 420; ++y)
        for (int x = 0; x < 420; ++x)
            if (distanceFromCentre(x, y) >= 205.0 && token.pixel(x, y) != 0u)
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is %3")
                                     .arg(x)
                                     .arg(y)
                                     .arg(token.pixel(x, y), 8, 16, QLatin1Char('0'))));
}

// The white disc has radius 203, the border is clipped to radius 204 on its own (not within
// the white disc), and the default ring is black and opaque where it lies over the disc.
void TestCompose::discsAndRing()
{
    const QImage clear = filledImage(420, 420, qRgba(0, 0, 0, 0));
    const QImage red = filledImage(420, 420, qRgb(220, 0, 0));

    const QImage bare = compose::composeToken(QImage(), clear);
    QVERIFY(whiteWithin(bare, 202.2));
    const QImage redRing = compose::composeToken(QImage(), red);
    const QImage ring = compose::composeToken(QImage(), defaultBorder());

    // The pixels straight left, right, above and below the centre that lie between the two
    // circles: no white reaches them, the border does.
    const QPoint rim[] = { { 413, 209 }, { 6, 210 }, { 210, 6 }, { 209, 413 } };
    for (QPoint p : rim) {
        QVERIFY2(qAlpha(bare.pixel(p)) < 40, qPrintable(QString::number(qAlpha(bare.pixel(p)))));
        QVERIFY2(
            qAlpha(redRing.pixel(p)) > 215, qPrintable(QString::number(qAlpha(redRing.pixel(p)))));
        QCOMPARE(qRed(redRing.pixel(p)), 220);
    }
    // One pixel further out the border is cut off although the image goes on.
    const QPoint outside[] = { { 414, 209 }, { 5, 210 }, { 210, 5 }, { 209, 414 } };
    for (QPoint p : outside)
        QVERIFY2(
            qAlpha(redRing.pixel(p)) < 40, qPrintable(QString::number(qAlpha(redRing.pixel(p)))));

    // Both circles are antialiased: the pixels they cut are partly covered, all round.
    for (const QImage &token : { bare, redRing }) {
        int partial = 0;
        for (int y = 0; y < 420; ++y)
            for (int x = 0; x < 420; ++x)
                partial += qAlpha(token.pixel(x, y)) > 0 && qAlpha(token.pixel(x, y)) < 255;
        QVERIFY2(partial > 600, qPrintable(QString::number(partial)));
    }

    for (int y = 0; y < 420; ++y) {
        for (int x = 0; x < 420; ++x) {
            const double d = distanceFromCentre(x, y);
            if (d >= 201.2 && d <= 202.2 && ring.pixel(x, y) != qRgb(0, 0, 0))
                QFAIL(qPrintable(QStringLiteral("ring pixel %1,%2").arg(x).arg(y)));
            if (d < 189.0 && ring.pixel(x, y) != kWhite)
                QFAIL(qPrintable(QStringLiteral("disc pixel %1,%2").arg(x).arg(y)));
        }
    }
}

void TestCompose::layoutAtEveryRatio_data()
{
    QTest::addColumn<double>("ratio");
    QTest::addColumn<int>("side");
    QTest::newRow("1") << 1.0 << 420;
    QTest::newRow("1.25") << 1.25 << 525;
    QTest::newRow("1.5") << 1.5 << 630;
    QTest::newRow("2") << 2.0 << 840;
    QTest::newRow("3") << 3.0 << 1260;
    QTest::newRow("1.333 rounds up") << 1.333 << 560;
}

// At every ratio the discs lie where they lie at ratio 1, scaled, and their edges are as sharp
// in device pixels: the white disc ends, the border is cut off and everything beyond is clear
// within a pixel of 203 and 204 token pixels times the ratio.
void TestCompose::layoutAtEveryRatio()
{
    QFETCH(double, ratio);
    QFETCH(int, side);

    const compose::TokenLayout layout = compose::tokenLayout(ratio);
    QCOMPARE(layout.side, side);
    const QImage clear = filledImage(side, side, qRgba(0, 0, 0, 0));
    const QImage red = filledImage(side, side, qRgb(220, 0, 0));
    const QImage bare = compose::composeToken(QImage(), clear, layout);
    const QImage ringed = compose::composeToken(QImage(), red, layout);
    QCOMPARE(bare.size(), QSize(side, side));
    QCOMPARE(ringed.format(), QImage::Format_ARGB32);

    const double centre = 210 * ratio;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const double d = std::hypot(x + 0.5 - centre, y + 0.5 - centre) / ratio;
            const QString where = QStringLiteral("pixel %1,%2 at %3").arg(x).arg(y).arg(d);
            const double margin = 1.0 / ratio;
            if (d <= 203 - margin && bare.pixel(x, y) != kWhite)
                QFAIL(qPrintable(where + QStringLiteral(" is not white")));
            if (d >= 203 + margin && qAlpha(bare.pixel(x, y)) != 0)
                QFAIL(qPrintable(where + QStringLiteral(" is not clear of the white disc")));
            if (d <= 204 - margin && ringed.pixel(x, y) != qRgb(220, 0, 0))
                QFAIL(qPrintable(where + QStringLiteral(" lacks the border")));
            if (d >= 204 + margin && ringed.pixel(x, y) != 0u)
                QFAIL(qPrintable(where + QStringLiteral(" is not transparent")));
        }
    }

    // Composed in the screen's format, a picture with translucent parts under the soft-edged
    // ring looks as it does composed plainly and converted, from either kind of layer: no
    // channel of any pixel a step of rounding apart.
    QImage picture = testutils::coordinateImage(side, side);
    for (int y = 0; y < side; ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < side; ++x)
            line[x] = (line[x] & RGB_MASK) | (quint32((x * 7 + y) % 256) << 24);
    }
    const QImage ring
        = compose::borderAtSide({ QImage(QStringLiteral(":/images/tokentop.png")) }, side);
    for (const QImage &layer :
        { picture, picture.convertToFormat(QImage::Format_ARGB32_Premultiplied) }) {
        const QImage onScreen
            = compose::composeToken(layer, ring, layout, QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(onScreen.format(), QImage::Format_ARGB32_Premultiplied);
        const QImage plain = compose::composeToken(layer, ring, layout)
                                 .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const QRgb a = onScreen.pixel(x, y);
                const QRgb b = plain.pixel(x, y);
                if (qAbs(qRed(a) - qRed(b)) > 1 || qAbs(qGreen(a) - qGreen(b)) > 1
                    || qAbs(qBlue(a) - qBlue(b)) > 1 || qAbs(qAlpha(a) - qAlpha(b)) > 1)
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is %3 on screen, %4 plainly")
                                         .arg(x)
                                         .arg(y)
                                         .arg(a, 8, 16)
                                         .arg(b, 8, 16)));
            }
        }
    }
}

void TestCompose::borderAtSide_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("drawnSide");
    QTest::addColumn<bool>("scaled");

    QTest::newRow("420 as it is") << 420 << 420 << false;
    QTest::newRow("840 as it is") << 840 << 840 << false;
    QTest::newRow("588, nearer 420") << 588 << 420 << true;
    QTest::newRow("630, as near both: the larger") << 630 << 840 << true;
    QTest::newRow("1260 from 840") << 1260 << 840 << true;
    QTest::newRow("210 from 420") << 210 << 420 << true;
}

// The drawing nearest in size, scaled smoothly only when its size is not the one wanted. The
// drawings are told apart by their colours, and a smooth scaling by the blend it makes of a
// drawing's two halves (split off the middle, so that no scaling puts the split between two
// pixels).
void TestCompose::borderAtSide()
{
    QFETCH(int, side);
    QFETCH(int, drawnSide);
    QFETCH(bool, scaled);

    const auto halves = [](int width, QRgb left, QRgb right) {
        QImage image = filledImage(width, width, left);
        for (int y = 0; y < width; ++y)
            for (int x = width / 2 + 1; x < width; ++x)
                image.setPixel(x, y, right);
        return image;
    };
    const QImage small = halves(420, qRgba(0, 0, 0, 255), qRgba(0, 0, 0, 0));
    const QImage large = halves(840, qRgba(255, 0, 0, 255), qRgba(255, 0, 0, 0));
    const QImage drawn = drawnSide == 420 ? small : large;

    const QImage border = compose::borderAtSide({ small, large }, side);
    QCOMPARE(border.size(), QSize(side, side));
    QCOMPARE(qRed(border.pixel(0, side / 2)), qRed(drawn.pixel(0, 0)));
    if (!scaled) {
        QCOMPARE(border.cacheKey(), drawn.cacheKey());
        return;
    }
    bool blended = false;
    for (int x = 0; x < side; ++x) {
        const int alpha = qAlpha(border.pixel(x, side / 2));
        blended = blended || (alpha > 20 && alpha < 235);
    }
    QVERIFY2(blended, "the halves meet without a blend: not scaled smoothly");

    QVERIFY(compose::borderAtSide({}, side).isNull());
}

void TestCompose::cornersShowTheViewsGray()
{
    MainWindow window;
    WindowProbe probe(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    GraphicsView *view = probe.view();
    const QImage shown = view->viewport()->grab().toImage();
    const QColor gray(Qt::gray);
    // Scene points at pixel centres, so each maps to the one token pixel it names.
    const QPointF corners[]
        = { { 20.5, 20.5 }, { 400.5, 20.5 }, { 20.5, 400.5 }, { 400.5, 400.5 } };
    for (QPointF corner : corners)
        QCOMPARE(shown.pixelColor(view->mapFromScene(corner)), gray);
    QCOMPARE(shown.pixelColor(view->mapFromScene(QPointF(210.5, 210.5))), QColor(Qt::white));
    // The opaque part of the ring, 202.5 pixels from the centre.
    QCOMPARE(shown.pixelColor(view->mapFromScene(QPointF(210.5, 7.5))), QColor(Qt::black));
}

void TestCompose::fit_data()
{
    QTest::addColumn<QSize>("pictureSize");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QSize>("scaledSize");

    QTest::newRow("800x600") << QSize(800, 600) << 0.7 << QSize(560, 420);
    QTest::newRow("600x800") << QSize(600, 800) << 0.7 << QSize(420, 560);
    QTest::newRow("105 square") << QSize(105, 105) << 4.0 << QSize(420, 420);
    QTest::newRow("100 square") << QSize(100, 100) << 4.2 << QSize(420, 420);
    // The products fall a hair below 420 and are truncated, never rounded.
    const int shortSides[] = { 47, 51, 77, 91, 94, 102 };
    for (int side : shortSides) {
        QTest::addRow("shorter side %d", side)
            << QSize(side, 2 * side) << 420.0 / side << QSize(419, 839);
    }
}

void TestCompose::fit()
{
    QFETCH(QSize, pictureSize);
    QFETCH(double, zoom);
    QFETCH(QSize, scaledSize);

    QCOMPARE(compose::fitZoom(pictureSize), zoom);
    QCOMPARE(compose::scaledSize(pictureSize, zoom), scaledSize);

    MainWindow window;
    WindowProbe probe(window);
    // Another picture, framed otherwise and smoothed, so that the load must reset all of it.
    probe.load(testutils::coordinateImage(300, 200), QStringLiteral("before"));
    probe.frame(1.3, QPoint(17, -5));
    QVERIFY(probe.waitForSmooth());
    QVERIFY(!probe.rescaleNeeded());
    const QImage picture = testutils::coordinateImage(pictureSize.width(), pictureSize.height());
    probe.load(picture, QStringLiteral("picture"));
    QCOMPARE(probe.zoom(), zoom);
    QCOMPARE(QPoint(probe.offsetX(), probe.offsetY()), QPoint(0, 0));
    QVERIFY(probe.rescaleNeeded());
    const QImage fast = fastToken(picture, zoom, QPoint(0, 0));
    QCOMPARE(probe.tokenImage(), fast);
    QVERIFY(probe.waitForSmooth());
    // Scaled once more, smoothly, to the same framing.
    QVERIFY(!probe.rescaleNeeded());
    QVERIFY(probe.tokenImage() != fast);
    VERIFY_FRAMING(probe.tokenImage(), pictureSize, zoom, QPoint(0, 0));
}

// The fit puts the picture's top-left corner on the token's: it is not centred.
void TestCompose::landscapeShowsLeftEndPortraitTopEnd()
{
    const QSize sizes[] = { { 800, 600 }, { 600, 800 } };
    for (QSize size : sizes) {
        MainWindow window;
        WindowProbe probe(window);
        probe.load(testutils::coordinateImage(size.width(), size.height()), QStringLiteral("p"));
        VERIFY_FRAMING(probe.tokenImage(), size, 0.7, QPoint(0, 0));
        QVERIFY(probe.waitForSmooth());
        VERIFY_FRAMING(probe.tokenImage(), size, 0.7, QPoint(0, 0));
    }
}

void TestCompose::previewTokenIsTheFastPassAtTheFit_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("reduction");

    QTest::newRow("landscape") << QSize(1680, 1260) << 1;
    QTest::newRow("portrait") << QSize(1260, 1680) << 1;
    QTest::newRow("landscape, decoded at half its size") << QSize(1680, 1260) << 2;
    QTest::newRow("portrait, decoded at a quarter") << QSize(1260, 1680) << 4;
}

// The first look made from a reduced decode is the token that the fast pass shows of the whole
// picture at the fit, but for the sampling of fewer pixels: on a smooth picture the same.
void TestCompose::previewTokenIsTheFastPassAtTheFit()
{
    QFETCH(QSize, size);
    QFETCH(int, reduction);

    // A smooth gradient over the whole picture, so that any other framing shows.
    QImage picture(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 255 / size.width(), y * 255 / size.height(), 90));
    }
    const QImage reduced
        = picture.scaled(size / reduction, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage preview
        = compose::previewToken(reduced, defaultBorder(), compose::tokenLayout(1.0));
    QCOMPARE(preview.size(), QSize(420, 420));
    QCOMPARE(preview.format(), QImage::Format_ARGB32);
    const QImage fast = testutils::fastToken(picture, compose::fitZoom(size), QPoint(0, 0));
    QVERIFY2(testutils::meanDifference(preview, fast) < 1.0,
        qPrintable(QString::number(testutils::meanDifference(preview, fast))));
}

void TestCompose::uncoveredDiscIsWhite_data()
{
    QTest::addColumn<QPoint>("offset");
    QTest::addColumn<QPoint>("whitePixel");
    QTest::addColumn<QPoint>("picturePixel");

    // The scaled picture is 560 x 420.
    QTest::newRow("left of the picture") << QPoint(-210, 0) << QPoint(100, 210) << QPoint(300, 210);
    QTest::newRow("above the picture") << QPoint(0, -210) << QPoint(210, 100) << QPoint(210, 300);
    QTest::newRow("past its right end") << QPoint(350, 0) << QPoint(300, 210) << QPoint(100, 210);
    QTest::newRow("past its bottom") << QPoint(0, 210) << QPoint(210, 300) << QPoint(210, 100);
    QTest::newRow("far right and down")
        << QPoint(100000, 90000) << QPoint(210, 210) << QPoint(-1, -1);
    QTest::newRow("far left and up")
        << QPoint(-100000, -90000) << QPoint(210, 210) << QPoint(-1, -1);
}

void TestCompose::uncoveredDiscIsWhite()
{
    QFETCH(QPoint, offset);
    QFETCH(QPoint, whitePixel);
    QFETCH(QPoint, picturePixel);

    MainWindow window;
    WindowProbe probe(window);
    const QImage picture = testutils::coordinateImage(800, 600);
    probe.load(picture, QStringLiteral("p"));
    testutils::dragPan(probe, offset);

    const QImage token = probe.tokenImage();
    QCOMPARE(token.pixel(whitePixel), kWhite);
    if (picturePixel.x() >= 0)
        QVERIFY(token.pixel(picturePixel) != kWhite);
    else
        QVERIFY(whiteWithin(token, 189.0));
    QCOMPARE(token, fastToken(picture, 0.7, offset));
    // Never clamped.
    QCOMPARE(QPoint(probe.offsetX(), probe.offsetY()), offset);
}

void TestCompose::zoomAtOrBelowZeroShowsWhiteThenReturns()
{
    MainWindow window;
    WindowProbe probe(window);
    const QImage picture = testutils::coordinateImage(800, 600);
    probe.load(picture, QStringLiteral("p"));

    // 0.001 leaves the height below one pixel.
    const double unusable[] = { 0.0, -0.5, 0.001 };
    for (double zoom : unusable) {
        probe.frame(zoom, QPoint(0, 0));
        QVERIFY2(whiteWithin(probe.tokenImage(), 189.0), qPrintable(QString::number(zoom)));
        QVERIFY(probe.waitForSmooth());
        QVERIFY2(whiteWithin(probe.tokenImage(), 189.0), qPrintable(QString::number(zoom)));
        QCOMPARE(probe.zoom(), zoom);
    }

    probe.frame(0.5, QPoint(0, 0));
    QCOMPARE(probe.tokenImage(), fastToken(picture, 0.5, QPoint(0, 0)));
    QVERIFY(probe.waitForSmooth());
    VERIFY_FRAMING(probe.tokenImage(), picture.size(), 0.5, QPoint(0, 0));
}

void TestCompose::transparentPictureShowsWhite()
{
    MainWindow window;
    WindowProbe probe(window);
    probe.load(filledImage(600, 600, qRgba(0, 0, 0, 0)), QStringLiteral("clear"));
    QVERIFY(whiteWithin(probe.tokenImage(), 189.0));

    // Half-transparent red over the white: pink, and opaque.
    probe.load(filledImage(600, 600, qRgba(255, 0, 0, 128)), QStringLiteral("veil"));
    const QRgb pixel = probe.tokenImage().pixel(210, 210);
    QCOMPARE(qAlpha(pixel), 255);
    QCOMPARE(qRed(pixel), 255);
    QVERIFY(qAbs(qGreen(pixel) - 127) <= 2);
}

// A file named like "logo@2x.png" loads with a device pixel ratio of 2; both passes still
// frame the picture in its own pixels, as for any other picture.
void TestCompose::devicePixelRatioLeavesTheTokenAlone()
{
    const QImage plain = testutils::coordinateImage(800, 600);
    QImage doubled = plain;
    doubled.setDevicePixelRatio(2.0);
    MainWindow plainWindow, doubledWindow;
    WindowProbe plainProbe(plainWindow), doubledProbe(doubledWindow);
    plainProbe.load(plain, QStringLiteral("p"));
    doubledProbe.load(doubled, QStringLiteral("p"));
    QCOMPARE(doubledProbe.tokenImage(), plainProbe.tokenImage());
    QVERIFY(plainProbe.waitForSmooth());
    QVERIFY(doubledProbe.waitForSmooth());
    QCOMPARE(doubledProbe.tokenImage(), plainProbe.tokenImage());
}

// A burst of fast passes, each while the previous one's smooth pass is still pending, yields
// one smooth pass, and only a full delay after the last of them.
void TestCompose::oneSmoothPassAfterABurst()
{
    MainWindow window;
    WindowProbe probe(window);
    const QTimer *timer = probe.smoothTimer();
    QVERIFY(timer->isSingleShot());
    QCOMPARE(timer->interval(), 100);
    QSignalSpy passes(timer, &QTimer::timeout);
    // The constructor's fast pass is followed by one smooth pass once the loop runs.
    QVERIFY(!probe.smoothReady());
    QVERIFY(passes.wait(2000));
    QVERIFY(probe.smoothReady());
    QCOMPARE(passes.count(), 1);
    QVERIFY(!timer->isActive());

    probe.load(testutils::coordinateImage(800, 600), QStringLiteral("p"));
    QElapsedTimer sinceLast;
    bool readyWhenDue = false;
    qint64 delay = -1;
    connect(timer, &QTimer::timeout, this, [&] {
        readyWhenDue = probe.smoothReady();
        delay = sinceLast.elapsed();
    });
    for (int i = 0; i < 5; ++i) {
        // Let most of the delay run out, then postpone it. qWaitFor looks every 10 ms, finely
        // enough to act well before the timer is due.
        QVERIFY(QTest::qWaitFor([timer] { return timer->remainingTime() <= 50; }, 2000));
        QCOMPARE(passes.count(), 1);
        QVERIFY(!probe.smoothReady());
        testutils::dragPan(probe, QPoint(1, 0));
        sinceLast.start();
        QVERIFY(timer->isActive());
    }
    QVERIFY(passes.wait(2000));
    QCOMPARE(passes.count(), 2);
    QVERIFY(readyWhenDue);
    QVERIFY(probe.smoothReady());
    // A coarse timer may fire up to 5% early.
    QVERIFY2(delay >= 95, qPrintable(QString::number(delay)));
    QVERIFY(!timer->isActive());
}

void TestCompose::zoomChangeRescalesFastThenSmooth()
{
    MainWindow window;
    WindowProbe probe(window);
    const QImage picture = testutils::coordinateImage(800, 600);
    probe.load(picture, QStringLiteral("p"));
    QVERIFY(probe.waitForSmooth());
    QVERIFY(!probe.rescaleNeeded());

    probe.frame(0.9, QPoint(0, 0));
    const QImage fast = fastToken(picture, 0.9, QPoint(0, 0));
    QCOMPARE(probe.tokenImage(), fast);
    // Kept, so that the smooth pass scales once more.
    QVERIFY(probe.rescaleNeeded());
    QVERIFY(!probe.smoothReady());

    QVERIFY(probe.waitForSmooth());
    QVERIFY(probe.tokenImage() != fast);
    VERIFY_FRAMING(probe.tokenImage(), picture.size(), 0.9, QPoint(0, 0));
    QVERIFY(!probe.rescaleNeeded());
}

void TestCompose::panAfterSmoothPassReusesScaledPicture()
{
    MainWindow window;
    WindowProbe probe(window);
    const QImage picture = testutils::coordinateImage(800, 600);
    probe.load(picture, QStringLiteral("p"));
    QVERIFY(probe.waitForSmooth());
    const QImage before = probe.tokenImage();

    const QPoint pan(40, -12);
    testutils::dragPan(probe, pan);
    QVERIFY(!probe.smoothReady());
    QVERIFY(!probe.rescaleNeeded());
    // The fast pass shows the smooth pass's own pixels, moved by the pan, not a fast rescale.
    const QImage after = probe.tokenImage();
    QVERIFY(after != fastToken(picture, 0.7, pan));
    for (int y = 0; y < 420; ++y) {
        for (int x = 0; x < 420; ++x) {
            const QPoint p(x, y);
            const QPoint q = p + pan;
            if (distanceFromCentre(p.x(), p.y()) < 185.0 && distanceFromCentre(q.x(), q.y()) < 185.0
                && after.pixel(p) != before.pixel(q))
                QFAIL(qPrintable(QStringLiteral("token %1,%2").arg(x).arg(y)));
        }
    }

    QVERIFY(probe.waitForSmooth());
    QVERIFY(!probe.rescaleNeeded());
    QCOMPARE(probe.tokenImage(), after);
}

// A picture whose 32-bit copy cannot be allocated is prepared once, not again on every pan and
// wheel step, each of which would convert the whole picture anew. No pass can then compose it,
// so no smooth pass makes the token ready and no output writes the bare disc in its place.
void TestCompose::failedPreparationFailsOnceAndIsNeverReady()
{
    if (kAddressSpaceIsReserved)
        QSKIP("No address-space limit can be set under the address sanitizer.");
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const InFolder inFolder(work.path());
    QVERIFY(inFolder.entered);

    MainWindow window;
    WindowProbe probe(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QVERIFY(probe.waitForSmooth());
    // 64 MB of grey, which would take 256 MB as 32-bit pixels.
    QImage picture(8000, 8000, QImage::Format_Grayscale8);
    QVERIFY(!picture.isNull());
    picture.fill(128);
    QSignalSpy passes(probe.smoothTimer(), &QTimer::timeout);

    {
        const AddressSpaceLimit limit(qint64(128) << 20);
        QVERIFY(limit.active);
        DebugLines warnings(QtWarningMsg);
        probe.load(picture, QStringLiteral("big"));
        QVERIFY(passes.wait(2000));
        QVERIFY(!probe.smoothReady());
        for (int step = 0; step < 3; ++step) {
            keyClick(Qt::Key_Left);
            wheel(probe.view()->viewport(), QPoint(0, 120));
        }
        QVERIFY(passes.wait(2000));
        QVERIFY(!probe.smoothReady());
        keyClick(Qt::Key_Q);
        QCOMPARE(
            warnings.lines.count(QStringLiteral("QImage: out of memory, returning null image")), 1);
    }
    QVERIFY(!QFileInfo::exists(QStringLiteral("quicksave")));
}

// Zoomed out past 1/256 of a photo, the smooth pass reads a copy halved six times or more,
// which the idle slices make a few rows at a time; they must still come to an end, so that the
// smooth token arrives and Q writes it.
void TestCompose::farZoomOutStillGetsTheSmoothToken()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const InFolder inFolder(work.path());
    QVERIFY(inFolder.entered);

    MainWindow window;
    WindowProbe probe(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // 12 megapixels; its fit, 420 / 2950, steps out by the wheel's 0.005 to 0.0024.
    QImage photo(4000, 2950, QImage::Format_RGB32);
    QVERIFY(!photo.isNull());
    photo.fill(qRgb(40, 90, 160));
    probe.load(photo, QStringLiteral("far"));
    QVERIFY(probe.waitForSmooth(10000));
    for (int step = 0; step < 100 && probe.zoom() > 1.0 / 256; ++step)
        wheel(probe.view()->viewport(), QPoint(0, -120));
    QVERIFY2(
        probe.zoom() > 0 && probe.zoom() < 1.0 / 256, qPrintable(QString::number(probe.zoom())));
    QVERIFY(probe.waitForSmooth(10000));
    keyClick(Qt::Key_Q);
    QVERIFY(QFileInfo(QStringLiteral("quicksave/far.png")).isFile());
}

QTEST_MAIN(TestCompose)
#include "tst_compose.moc"
