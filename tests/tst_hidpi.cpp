// The window on a screen of the device pixel ratio that CTest gives this program (run once at 1
// and once at 2, see CMakeLists.txt): what the screen shows follows the ratio, what the
// outputs write does not.

#include "testutils.h"

#include "app/screendensity.h"
#include "compose/composer.h"
#include "compose/constants.h"
#include "compose/popout.h"
#include "compose/token.h"
#include "output/outputfiles.h"

#include <QClipboard>
#include <QDrag>
#include <QMimeData>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtMath>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

using namespace testutils;

const QString kRing = QStringLiteral(":/images/tokentop.png");
const QString kDoubledRing = QStringLiteral(":/images/tokentop-2x.png");

// The width, in its own pixels, of the band of partly covered pixels at a token's outer edge
// (the border disc's edge, 204 token pixels out): from the nearest to the farthest of them.
double outerEdgeWidth(const QImage &token, double ratio)
{
    const double centre = 210 * ratio;
    double nearest = 1e9, farthest = 0;
    for (int y = 0; y < token.height(); ++y) {
        for (int x = 0; x < token.width(); ++x) {
            const double d = std::hypot(x + 0.5 - centre, y + 0.5 - centre);
            const int alpha = qAlpha(token.pixel(x, y));
            if (d < 203.5 * ratio || alpha == 0 || alpha == 255)
                continue;
            nearest = qMin(nearest, d);
            farthest = qMax(farthest, d);
        }
    }
    return farthest - nearest;
}

// What the compositor lays under the ring when there is no picture.
QImage whiteLayer(int side)
{
    QImage layer(side, side, QImage::Format_ARGB32);
    layer.fill(Qt::white);
    return layer;
}

// The screen token's pixels, without its ratio, so that they compare with a composed token.
QImage screenPixels(WindowProbe &probe)
{
    QImage image = probe.tokenPixmap().toImage();
    image.setDevicePixelRatio(1);
    return image;
}

// A composed token as a pixmap holds it.
QImage asOnScreen(const QImage &token)
{
    return QPixmap::fromImage(token).toImage();
}

// The 420 x 420 token of a smooth pass of this framing, as the compositor makes it in token
// pixels; what every output writes, at every ratio.
QImage smoothToken(const QImage &picture, double zoom, QPoint offset)
{
    compose::PreparedPicture prepared(picture);
    const QImage layer = prepared.smoothWindow(zoom, offset, QSize(420, 420));
    return compose::composeToken(layer, QImage(kRing));
}

// A window whose screen the test can change: while `screenRatio` is set, the window stands on a
// screen of that ratio, as it does once moved to another screen (a process has only the one
// screen of its ratio), and composes for it.
class MovableWindow : public MainWindow
{
public:
    double screenRatio = 0;

protected:
    int metric(PaintDeviceMetric what) const override
    {
        if (screenRatio > 0 && what == PdmDevicePixelRatioScaled)
            return qRound(screenRatio * devicePixelRatioFScale());
        if (screenRatio > 0 && what == PdmDevicePixelRatio)
            return qCeil(screenRatio);
        return MainWindow::metric(what);
    }
};

} // namespace

class TestHighDensity : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowIsItsSizeInDevicePixels();
    void columnsShowOneDevicePixelApart();
    void outputsWriteTheTokenInTokenPixels();
    void ringIsDrawnAtTheScreensPixels();
    void colouredRing();
    void customBorder();
    void dragPictureIsSeventyLogicalPixels();
    void anotherScreenGetsATokenOfItsOwn();
    void quickSaveJustAfterTheDelay_data();
    void quickSaveJustAfterTheDelay();
    void popOutOnScreen();
    void firstLookAtTheScreensPixels();

private:
    // Shows a window (a plain one unless given) and waits until it is active, so keys reach it.
    void showWindow(MainWindow *shown = nullptr);

    double ratio = 1;
    std::unique_ptr<QTemporaryDir> work;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WindowProbe> probe;
};

void TestHighDensity::initTestCase()
{
    // The ratio this run is meant for, so that a platform that scales otherwise fails here
    // instead of passing the checks meant for another ratio.
    ratio = qEnvironmentVariable("ROUNDELRY_TEST_RATIO", QStringLiteral("1")).toDouble();
    QCOMPARE(qApp->devicePixelRatio(), ratio);
}

void TestHighDensity::init()
{
    // The window looks for border.png in the working folder; an empty one has none.
    work.reset(new QTemporaryDir);
    QVERIFY(work->isValid());
    QVERIFY(QDir::setCurrent(work->path()));
}

void TestHighDensity::cleanup()
{
    probe.reset();
    window.reset();
}

void TestHighDensity::showWindow(MainWindow *shown)
{
    window.reset(shown ? shown : new MainWindow);
    probe.reset(new WindowProbe(*window));
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
}

// 420 x 420 in the desktop's units, 420 r device pixels: the window, what the view shows of
// the token, and the token on screen; the token the outputs write stays 420 x 420.
void TestHighDensity::windowIsItsSizeInDevicePixels()
{
    showWindow();
    QCOMPARE(window->size(), QSize(420, 420));
    QCOMPARE(window->devicePixelRatioF(), ratio);
    const int side = qRound(420 * ratio);
    QCOMPARE(window->grab().size(), QSize(side, side));

    QCOMPARE(probe->tokenPixmap().size(), QSize(side, side));
    QCOMPARE(probe->tokenPixmap().devicePixelRatioF(), ratio);
    QCOMPARE(probe->tokenImage().size(), QSize(420, 420));

    // The view shows the token pixel for pixel: its white disc and black ring where they lie.
    const QImage shown = probe->view()->viewport()->grab().toImage();
    QCOMPARE(shown.size(), probe->view()->viewport()->size() * ratio);
    const QPoint centre = probe->view()->mapFromScene(QPointF(210, 210)) * ratio;
    QCOMPARE(shown.pixel(centre), qRgb(255, 255, 255));
    const QPoint onRing = probe->view()->mapFromScene(QPointF(210.5, 7.5)) * ratio;
    QCOMPARE(shown.pixel(onRing), qRgb(0, 0, 0));
}

// The picture's own detail where the screen has the pixels for it: at ratio 2 the screen shows
// its one-pixel columns one device pixel apart; at ratio 1 each token pixel averages two of
// them to gray, as the token the outputs write does at every ratio.
void TestHighDensity::columnsShowOneDevicePixelApart()
{
    showWindow();
    // One-pixel columns at the fit of an 840 square: two to each token pixel, averaged to gray
    // in token pixels, one device pixel each at ratio 2.
    probe->load(columns(840, 840), QStringLiteral("columns"));
    QVERIFY(probe->waitForSmooth());
    QCOMPARE(probe->zoom(), 0.5);

    const QImage shown = probe->view()->viewport()->grab().toImage();
    const QPoint centre = probe->view()->mapFromScene(QPointF(210, 210)) * ratio;
    for (int x = centre.x() - 20; x < centre.x() + 20; ++x) {
        const int here = qGray(shown.pixel(x, centre.y()));
        const int next = qGray(shown.pixel(x + 1, centre.y()));
        const QString where = QStringLiteral("device pixels %1 and %2 of row %3: %4 and %5")
                                  .arg(x)
                                  .arg(x + 1)
                                  .arg(centre.y())
                                  .arg(here)
                                  .arg(next);
        if (ratio == 2)
            QVERIFY2((here == 0 && next == 255) || (here == 255 && next == 0), qPrintable(where));
        else
            QVERIFY2(qAbs(here - 128) <= 2 && qAbs(next - 128) <= 2, qPrintable(where));
    }

    for (int x = 150; x < 270; ++x)
        QVERIFY(qAbs(qGray(probe->tokenImage().pixel(x, 210)) - 128) <= 2);
}

// Quick-save, Ctrl+C and the drag-out file hold the token in token pixels, byte for byte what
// the same framing gives at ratio 1 (this test passes unchanged at both ratios).
void TestHighDensity::outputsWriteTheTokenInTokenPixels()
{
    showWindow();
    const QImage picture = coordinateImage(1200, 900);
    probe->load(picture, QStringLiteral("framed"));
    keyClick(Qt::Key_Equal);
    keyClick(Qt::Key_Left);
    keyClick(Qt::Key_Up);
    QVERIFY(probe->waitForSmooth());
    const QPoint offset(probe->offsetX(), probe->offsetY());
    QVERIFY(offset.x() != 0 && offset.y() != 0);
    const QByteArray wanted = output::pngBytes(smoothToken(picture, probe->zoom(), offset));

    keyClick(Qt::Key_Q);
    QCOMPARE(contents(QStringLiteral("quicksave/framed.png")), wanted);
    keyClick(Qt::Key_C, Qt::ControlModifier);
    const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
    QVERIFY(copied);
    QCOMPARE(copied->data(QStringLiteral("image/png")), wanted);
    QCOMPARE(contents(copied->urls().value(0).toLocalFile()), wanted);
}

// The ring on screen is drawn at the screen's pixels: at ratio 2 the 840 ring itself, and its
// outer edge (where the border disc cuts it) one device pixel wide, as the token's is one
// token pixel wide, not a token pixel enlarged.
void TestHighDensity::ringIsDrawnAtTheScreensPixels()
{
    showWindow();
    const QImage screen = screenPixels(*probe);
    const double edge = outerEdgeWidth(probe->tokenImage(), 1);
    const double screenEdge = outerEdgeWidth(screen, ratio);
    QVERIFY2(qAbs(screenEdge - edge) <= 0.3,
        qPrintable(QStringLiteral("edge %1 device pixels wide, the token's %2")
                       .arg(screenEdge)
                       .arg(edge)));
    if (ratio == 2)
        QCOMPARE(screen,
            asOnScreen(compose::composeToken(
                whiteLayer(840), QImage(kDoubledRing), compose::tokenLayout(2))));
}

// R colours the ring on screen too: the ring drawn for the screen, its black replaced and its
// alpha kept; Shift+R brings the black ring back.
void TestHighDensity::colouredRing()
{
    showWindow();
    const QImage black = screenPixels(*probe);
    const QImage drawn = QImage(ratio == 2 ? kDoubledRing : kRing);
    const compose::TokenLayout layout = compose::tokenLayout(ratio);

    keyClick(Qt::Key_R);
    const QImage red = compose::ringInColour(drawn, compose::kRingColours[1]);
    QCOMPARE(screenPixels(*probe),
        asOnScreen(compose::composeToken(whiteLayer(layout.side), red, layout)));
    QCOMPARE(probe->tokenPixmap().devicePixelRatioF(), ratio);
    QCOMPARE(probe->tokenImage(),
        compose::composeToken(
            whiteLayer(420), compose::ringInColour(QImage(kRing), compose::kRingColours[1])));

    keyClick(Qt::Key_R, Qt::ShiftModifier);
    QCOMPARE(screenPixels(*probe), black);
}

// A border.png of the user's, 420 x 420, is scaled smoothly for the screen; the outputs use it
// as it is. Its ring is red with hard edges, so a smooth scaling shows in blended pixels.
void TestHighDensity::customBorder()
{
    QImage border(420, 420, QImage::Format_ARGB32);
    border.fill(Qt::transparent);
    for (int y = 0; y < 420; ++y)
        for (int x = 0; x < 420; ++x)
            if (std::hypot(x + 0.5 - 210, y + 0.5 - 210) > 195.3)
                border.setPixel(x, y, qRgb(200, 0, 0));
    QVERIFY(border.save(QStringLiteral("border.png")));
    showWindow();

    const QImage screen = screenPixels(*probe).convertToFormat(QImage::Format_ARGB32);
    const int side = qRound(420 * ratio);
    QCOMPARE(screen.size(), QSize(side, side));
    QCOMPARE(screen.pixel(qRound(210 * ratio), qRound(10 * ratio)), qRgb(200, 0, 0));
    QCOMPARE(probe->tokenImage(), compose::composeToken(whiteLayer(420), border));
    // Across the ring's inner edge, straight left of the centre: a blend of white and red in
    // the scaled border (at ratio 1, the border as it is: red or white, nothing between).
    int blended = 0;
    for (int x = qRound(10 * ratio); x < qRound(20 * ratio); ++x) {
        const QRgb pixel = screen.pixel(x, qRound(210 * ratio));
        blended += qGreen(pixel) > 10 && qGreen(pixel) < 245;
    }
    QCOMPARE(blended > 0, ratio != 1);

    // R leaves a border of the user's alone, on screen too.
    keyClick(Qt::Key_R);
    QCOMPARE(screenPixels(*probe).convertToFormat(QImage::Format_ARGB32), screen);
}

// The drag picture is 70 x 70 in the desktop's units: 70 r device pixels.
void TestHighDensity::dragPictureIsSeventyLogicalPixels()
{
    showWindow();
    probe->load(coordinateImage(600, 600), QStringLiteral("dragged"));
    QVERIFY(probe->waitForSmooth());
    const QList<QDrag *> before = window->findChildren<QDrag *>();
    QWidget *viewport = probe->view()->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
    QPixmap picture;
    for (QDrag *drag : window->findChildren<QDrag *>())
        if (!before.contains(drag))
            picture = drag->pixmap();
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
    const int side = qRound(70 * ratio);
    QCOMPARE(picture.size(), QSize(side, side));
    QCOMPARE(picture.devicePixelRatioF(), ratio);
}

// When the window moves to another screen, Qt sends it a screen-change event. A token on show
// that was composed for a screen of another ratio is composed again for this one; one of this
// ratio is left as it is.
void TestHighDensity::anotherScreenGetsATokenOfItsOwn()
{
    auto *movable = new MovableWindow;
    showWindow(movable);
    probe->load(columns(840, 840), QStringLiteral("columns"));
    QVERIFY(probe->waitForSmooth());
    const qint64 shown = probe->tokenPixmap().cacheKey();
    QEvent screenChange(QEvent::ScreenChangeInternal);
    QCoreApplication::sendEvent(window.get(), &screenChange);
    QCOMPARE(probe->tokenPixmap().cacheKey(), shown);

    // The window composed on a screen of another ratio, then moved back to this one: the
    // screen-change event comes before any pass of this ratio.
    const double other = ratio == 1 ? 2 : 1;
    movable->screenRatio = other;
    probe->frame(probe->zoom(), probe->offset());
    QCOMPARE(probe->tokenPixmap().devicePixelRatioF(), other);
    movable->screenRatio = 0;
    QCoreApplication::sendEvent(window.get(), &screenChange);
    const int side = qRound(420 * ratio);
    QCOMPARE(probe->tokenPixmap().size(), QSize(side, side));
    QCOMPARE(probe->tokenPixmap().devicePixelRatioF(), ratio);
    // Fast at once, smooth a moment later, like any other change.
    QVERIFY(probe->waitForSmooth());
    const QImage smooth = screenPixels(*probe);
    probe->frame(probe->zoom(), probe->offset());
    QVERIFY(probe->waitForSmooth());
    QCOMPARE(screenPixels(*probe), smooth);
}

// Q pressed the moment the smooth pass is due writes the smooth token, the same file a Q pressed
// long after writes: while the idle slices are still busy with a large picture, and when the
// event loop was held past the delay so that the key comes before the timer's event.
void TestHighDensity::quickSaveJustAfterTheDelay_data()
{
    QTest::addColumn<QSize>("size");
    // A wheel step after the smooth token, then Q: in (1), or a fast step out with Shift (-1).
    QTest::addColumn<int>("wheel");
    QTest::addColumn<bool>("held"); // the event loop held through the delay

    // Far out, the pass needs a halved copy that no slice has begun before it is due.
    QTest::newRow("48 MP, zoomed far out") << QSize(8000, 6000) << -1 << false;
    // At ratio 1 the slices after a load, and the pass after a step in, may be done before the
    // delay is; at ratio 2 the screen's parts are begun only once the pass is due.
    if (ratio != 1) {
        QTest::newRow("48 MP, just loaded") << QSize(8000, 6000) << 0 << false;
        QTest::newRow("12 MP, one wheel step") << QSize(4000, 3000) << 1 << false;
    }
    QTest::newRow("small, the event loop held") << QSize(600, 500) << 0 << true;
}

void TestHighDensity::quickSaveJustAfterTheDelay()
{
    QFETCH(QSize, size);
    QFETCH(int, wheel);
    QFETCH(bool, held);
    const auto wheelStep = [this, wheel] {
        testutils::wheel(probe->view()->viewport(), QPoint(0, 120 * wheel),
            wheel < 0 ? Qt::ShiftModifier : Qt::NoModifier);
    };
    const QImage picture = testutils::coordinateImage(size.width(), size.height());
    const QString saved = QStringLiteral("quicksave/Large.png");

    // What a Q long after the delay writes: the reference.
    showWindow();
    probe->load(picture, QStringLiteral("Large"));
    QVERIFY(probe->waitForSmooth(20000));
    if (wheel != 0) {
        wheelStep();
        QVERIFY(probe->waitForSmooth(20000));
    }
    keyClick(Qt::Key_Q);
    QFile reference(saved);
    QVERIFY(reference.open(QIODevice::ReadOnly));
    const QByteArray expected = reference.readAll();
    reference.close();
    QVERIFY(reference.remove());

    showWindow();
    probe->load(picture, QStringLiteral("Large"));
    if (wheel != 0) {
        QVERIFY(probe->waitForSmooth(20000));
        wheelStep();
    }
    // Before the delay has passed, Q does nothing.
    keyClick(Qt::Key_Q);
    QVERIFY(!QFile::exists(saved));
    if (held) {
        QThread::msleep(compose::kSmoothDelayMs + 10);
        QVERIFY(probe->smoothTimer()->isActive());
    } else {
        // The moment the delay's timer has fired.
        while (probe->smoothTimer()->isActive())
            QTest::qWait(1);
        QVERIFY2(
            probe->smoothWaiting(), "the slices finished before Q: a larger picture is needed");
    }
    keyClick(Qt::Key_Q);
    QFile written(saved);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), expected);
    QVERIFY(probe->smoothReady());
}

// The program's own start: scaled to the screen's density, before the application object.
// P shows the cut-out figure over the ring on screen, in the screen's own pixels, at once in the
// fast pass and again in the smooth one: beyond the ring and above the middle exactly the
// figure's alpha, below it nothing; the token the outputs write is the 420 one with pop-out.
void TestHighDensity::popOutOnScreen()
{
    showWindow();
    const QImage figure = cutOutFigure();
    probe->load(figure, QStringLiteral("Horned"));
    QVERIFY(probe->waitForSmooth());
    const auto pixelAt = [&](QPointF token) {
        return screenPixels(*probe)
            .convertToFormat(QImage::Format_ARGB32)
            .pixel(int(token.x() * ratio), int(token.y() * ratio));
    };
    // The body straight above the ring, the horn beside it, the body below the ring.
    const QPointF body(210.5, 2.5), horn(40.5, 20.5), below(210.5, 417.5);
    QCOMPARE(pixelAt(body), 0u);

    keyClick(Qt::Key_P);
    for (const bool smooth : { false, true }) {
        if (smooth)
            QVERIFY(probe->waitForSmooth());
        else
            QVERIFY(!probe->smoothReady());
        QCOMPARE(probe->tokenPixmap().devicePixelRatioF(), ratio);
        QCOMPARE(pixelAt(body), cutOutAt(body));
        QCOMPARE(pixelAt(horn), cutOutAt(horn));
        QCOMPARE(pixelAt(below), 0u);
    }
    QCOMPARE(probe->tokenImage(),
        compose::framedToken(figure, compose::Placement::Fit, QImage(kRing), true));
}

// The first look at a large JPEG is drawn in the screen's own pixels, as the token is, under
// the ring drawn for them.
void TestHighDensity::firstLookAtTheScreensPixels()
{
    showWindow();
    const QString path = work->filePath(QStringLiteral("large.jpg"));
    QImage large(2000, 1700, QImage::Format_RGB32);
    large.fill(QColor(30, 80, 200));
    QVERIFY(large.save(path, "JPEG"));
    QVERIFY(probe->waitForSmooth());
    const QImage before = probe->shownImage();

    QPixmap preview;
    const testutils::FirstLookHold hold([&] { return probe->shownImage() != before; },
        [&] {
            for (QGraphicsItem *item : probe->scene().items()) {
                if (auto *shown = qgraphicsitem_cast<QGraphicsPixmapItem *>(item))
                    preview = shown->pixmap();
            }
        });
    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(path) });
    dragAndDrop(*probe, &data);

    const int side = qRound(420 * ratio);
    QCOMPARE(preview.size(), QSize(side, side));
    QCOMPARE(preview.devicePixelRatioF(), ratio);
    const QImage look = preview.toImage();
    QVERIFY(qBlue(look.pixel(side / 2, side / 2)) > 150);
    // The ring at the screen's pixels: black a device pixel inside the top of the border disc.
    QCOMPARE(qGray(look.pixel(side / 2, qRound(7.5 * ratio))), 0);
    QCOMPARE(probe->shownImage(), probe->tokenPixmap().toImage());
}

int main(int argc, char **argv)
{
    app::followScreenDensity(argc, argv);
    QApplication application(argc, argv);
    TestHighDensity test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hidpi.moc"
