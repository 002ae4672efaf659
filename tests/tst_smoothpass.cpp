#include "testutils.h"

#include "compose/composer.h"
#include "compose/constants.h"
#include "compose/smoothpass.h"

#include <QSignalSpy>
#include <QtTest>

// The smooth pass's machinery alone, without a window: what waits for the idle slices, when it
// is due, and that what the slices made is what a pass would have rendered itself.
class TestSmoothPass : public QObject
{
    Q_OBJECT

private slots:
    void waitsForTheSlicesThenRendersTheSamePixels_data();
    void waitsForTheSlicesThenRendersTheSamePixels();
    void aFastPassEndsTheWait();
    void finishNowRunsTheWaitingPassAtOnce();
    void keptPartsNeverOutliveTheirPictureOrRatio();
    void fastScreenLayerShowsTheFastWindow_data();
    void fastScreenLayerShowsTheFastWindow();
};

namespace {

const QSize kWindow(compose::kTokenSize, compose::kTokenSize);
constexpr int kSliceWaitMs = 20000;

// Large enough that its copies, or at ratio 2 its windows, cost more than a frame.
QImage largePicture()
{
    return testutils::coordinateImage(2400, 1600);
}

compose::Framing framingOf(const QImage &picture, double zoom, QPoint offsets)
{
    compose::Framing framing;
    framing.picture = picture;
    framing.zoom = zoom;
    framing.offsetX = offsets.x();
    framing.offsetY = offsets.y();
    return framing;
}

// A pass's token layer; the part of the scaled picture it keeps goes back into scaledImage, as
// the window keeps it.
compose::Layer tokenLayer(compose::SmoothPass &pass, const compose::Framing &framing, bool rescale,
    bool smooth, QImage &scaledImage)
{
    compose::TokenLayer token = pass.tokenLayer(framing, rescale, smooth, scaledImage);
    scaledImage = token.scaledImage;
    return token.layer;
}

} // namespace

// Far out at ratio 1 the pass waits for the halved copies; at the fit at ratio 2, for the parts
// of the scaled picture its two windows render. Either way, once due it composes from what the
// slices made, pixel for pixel what the prepared picture renders in one go.
void TestSmoothPass::waitsForTheSlicesThenRendersTheSamePixels_data()
{
    QTest::addColumn<double>("zoom");
    QTest::addColumn<double>("ratio");
    QTest::newRow("copies, far out") << 0.05 << 1.0;
    QTest::newRow("screen parts, fit") << compose::fitZoom(largePicture().size()) << 2.0;
    QTest::newRow("screen parts, zoomed in") << 2.0 << 2.0;
}

void TestSmoothPass::waitsForTheSlicesThenRendersTheSamePixels()
{
    QFETCH(double, zoom);
    QFETCH(double, ratio);
    const QImage picture = largePicture();
    compose::SmoothPass pass;
    QSignalSpy due(&pass, &compose::SmoothPass::due);
    QImage scaledImage;
    pass.prepare(picture, compose::fitZoom(picture.size()));
    const compose::Framing framing = framingOf(picture, zoom, QPoint(30, 20));

    QVERIFY(pass.begin(framing, true, ratio, false, scaledImage));
    QVERIFY(!tokenLayer(pass, framing, true, false, scaledImage).image.isNull());
    pass.end(false);
    QVERIFY(!pass.begin(framing, true, ratio, true, scaledImage));
    QVERIFY(pass.waiting());
    QVERIFY(pass.slicing());
    QCOMPARE(due.count(), 0);

    QTRY_COMPARE_WITH_TIMEOUT(due.count(), 1, kSliceWaitMs);
    QVERIFY(!pass.slicing());
    QVERIFY(pass.begin(framing, true, ratio, true, scaledImage));
    QVERIFY(!pass.waiting());

    compose::PreparedPicture fresh(picture);
    const compose::Layer token = tokenLayer(pass, framing, true, true, scaledImage);
    QVERIFY(token.whole && token.keptSmooth);
    QCOMPARE(token.image, fresh.smoothWindow(zoom, framing.offsets(), kWindow));
    if (ratio != 1.0) {
        const compose::Window window = compose::windowAtRatio(zoom, framing.offsets(), ratio);
        const compose::Layer screen = pass.screenLayer(framing, true, true);
        QVERIFY(screen.whole && screen.keptSmooth);
        QCOMPARE(screen.image,
            fresh.smoothWindow(window.zoom, window.origin, QSize(window.side, window.side)));
    }
    pass.end(true);
    // Nothing more comes of it.
    QTest::qWait(50);
    QCOMPARE(due.count(), 1);
}

// The pass that waited composes in the event loop's round after the slices' last, so that input
// waits for the one or the other, never both. A change in between brings a fast pass, and the
// smooth one comes after its delay again: the slices must not run it early.
void TestSmoothPass::aFastPassEndsTheWait()
{
    const QImage picture = largePicture();
    compose::SmoothPass pass;
    QSignalSpy due(&pass, &compose::SmoothPass::due);
    QImage scaledImage;
    pass.prepare(picture, compose::fitZoom(picture.size()));
    const compose::Framing far = framingOf(picture, 0.05, QPoint(0, 0));
    QVERIFY(!pass.begin(far, true, 1.0, true, scaledImage));
    QVERIFY(pass.waiting());

    const QSize scaled = compose::scaledSize(picture.size(), far.zoom);
    const auto copiesMade
        = [&] { return pass.prepared().smoothBacklog(far.zoom, QPoint(0, 0), scaled) == 0; };
    QElapsedTimer clock;
    clock.start();
    while (!copiesMade() && clock.elapsed() < kSliceWaitMs)
        QCoreApplication::processEvents();
    QVERIFY(copiesMade());
    QCOMPARE(due.count(), 0);
    QVERIFY(pass.slicing());

    const compose::Framing panned = framingOf(picture, 0.05, QPoint(3, 0));
    QVERIFY(pass.begin(panned, true, 1.0, false, scaledImage));
    tokenLayer(pass, panned, true, false, scaledImage);
    pass.end(false);
    QVERIFY(!pass.waiting());
    QTRY_VERIFY_WITH_TIMEOUT(!pass.slicing(), kSliceWaitMs);
    QCOMPARE(due.count(), 0);
    QVERIFY(pass.begin(panned, true, 1.0, true, scaledImage));
}

// An output asked for while the pass waits gets the smooth token there and then: finishNow()
// makes everything and has the pass run, again should it wait a second time (the copies
// first, then the screen's parts).
void TestSmoothPass::finishNowRunsTheWaitingPassAtOnce()
{
    const QImage picture = largePicture();
    compose::SmoothPass pass;
    QImage scaledImage;
    pass.prepare(picture, compose::fitZoom(picture.size()));
    const compose::Framing framing = framingOf(picture, 0.05, QPoint(0, 0));
    QList<bool> passes;
    connect(&pass, &compose::SmoothPass::due, &pass,
        [&] { passes.append(pass.begin(framing, true, 2.0, true, scaledImage)); });

    pass.finishNow();
    QVERIFY(passes.isEmpty());

    QVERIFY(!pass.begin(framing, true, 2.0, true, scaledImage));
    pass.finishNow();
    QVERIFY(!passes.isEmpty());
    QVERIFY(passes.size() <= 2);
    QCOMPARE(passes.last(), true);
    QVERIFY(!pass.waiting());
    QVERIFY(!pass.slicing());
    compose::PreparedPicture fresh(picture);
    QCOMPARE(tokenLayer(pass, framing, true, true, scaledImage).image,
        fresh.smoothWindow(0.05, QPoint(0, 0), kWindow));
}

// What a pass kept is of its picture and, for the screen, of its ratio: a pass that needs no
// rescale must still not show it for another picture (the undo history restores one without
// a change of zoom) or at another ratio.
void TestSmoothPass::keptPartsNeverOutliveTheirPictureOrRatio()
{
    const QImage first = testutils::colourImage(800, 600, Qt::red);
    const QImage second = testutils::coordinateImage(800, 600);
    compose::SmoothPass pass;
    QImage scaledImage;
    pass.prepare(first, 1.0);
    compose::Framing framing = framingOf(first, 1.0, QPoint(10, 10));
    bool rescale = true;
    QVERIFY(pass.begin(framing, rescale, 2.0, false, scaledImage));
    tokenLayer(pass, framing, rescale, false, scaledImage);
    pass.screenLayer(framing, rescale, false);
    pass.end(false);
    QVERIFY(!scaledImage.isNull());

    const compose::PreparedPicture fresh(second);
    const auto expected = [&](double ratio) {
        const compose::Window window = compose::windowAtRatio(1.0, framing.offsets(), ratio);
        return fresh.fastWindow(window.zoom, window.origin, QSize(window.side, window.side));
    };
    scaledImage = QImage();
    pass.prepare(second, framing.zoom);
    framing.picture = second;
    rescale = false;
    QVERIFY(pass.begin(framing, rescale, 2.0, false, scaledImage));
    QCOMPARE(tokenLayer(pass, framing, rescale, false, scaledImage).image, expected(1.0));
    QCOMPARE(pass.screenLayer(framing, rescale, false).image, expected(2.0));
    pass.end(false);

    // A part kept at ratio 2 would hold the window at 1.5 too, in pixels of another scale.
    rescale = true;
    QVERIFY(pass.begin(framing, rescale, 2.0, false, scaledImage));
    pass.screenLayer(framing, rescale, false);
    pass.end(false);
    rescale = false;
    QVERIFY(pass.begin(framing, rescale, 1.5, false, scaledImage));
    QCOMPARE(pass.screenLayer(framing, rescale, false).image, expected(1.5));
}

// The screen's token is composed premultiplied; a fast layer of an opaque picture is handed
// over in that format without a conversion, and any other as it was made.
void TestSmoothPass::fastScreenLayerShowsTheFastWindow_data()
{
    QTest::addColumn<bool>("opaque");
    QTest::newRow("opaque") << true;
    QTest::newRow("translucent") << false;
}

void TestSmoothPass::fastScreenLayerShowsTheFastWindow()
{
    QFETCH(bool, opaque);
    QImage picture = testutils::coordinateImage(900, 700);
    if (opaque) {
        picture = picture.convertToFormat(QImage::Format_RGB32);
    } else {
        for (int y = 0; y < picture.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x)
                line[x] = (line[x] & RGB_MASK) | (quint32((x + 2 * y) % 256) << 24);
        }
    }
    compose::SmoothPass pass;
    QImage scaledImage;
    pass.prepare(picture, 0.9);
    // Reaching past the picture's right edge, where the window is clear.
    const compose::Framing framing = framingOf(picture, 0.9, QPoint(500, 40));
    QVERIFY(pass.begin(framing, true, 2.0, false, scaledImage));
    const compose::Layer screen = pass.screenLayer(framing, true, false);
    const compose::Window window = compose::windowAtRatio(0.9, framing.offsets(), 2.0);
    const QImage expected = compose::PreparedPicture(picture).fastWindow(
        window.zoom, window.origin, QSize(window.side, window.side));
    QCOMPARE(screen.image.convertToFormat(QImage::Format_ARGB32_Premultiplied),
        expected.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    if (opaque)
        QCOMPARE(screen.image.format(), QImage::Format_ARGB32_Premultiplied);
}

QTEST_MAIN(TestSmoothPass)
#include "tst_smoothpass.moc"
