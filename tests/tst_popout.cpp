// Pop-out and subject textures: a cut-out figure of known shape, composed into tokens and
// subjects and checked pixel by pixel against where its own alpha puts it.

#include "testutils.h"

#include "compose/composer.h"
#include "compose/constants.h"
#include "compose/popout.h"
#include "compose/sizedtoken.h"
#include "compose/subject.h"
#include "compose/token.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

using namespace testutils;

const QString kRing = QStringLiteral(":/images/tokentop.png");

// How far from an edge (a disc's, the centre line, a part of the figure) a pixel is left
// unchecked: there scaling and the discs' smooth edges blend, by design.
constexpr double kMargin = 1.5;

QString describe(QPoint p, QRgb actual, QRgb expected)
{
    return QStringLiteral("pixel (%1, %2) is %3, not %4")
        .arg(p.x())
        .arg(p.y())
        .arg(actual, 8, 16, QLatin1Char('0'))
        .arg(expected, 8, 16, QLatin1Char('0'));
}

// A token of the figure at the fit, `side` pixels, with and without pop-out: beyond the ring
// and above the centre line it is exactly the figure, alpha and all; beyond the ring below the
// line it is clear; inside the picture's disc it is the token without pop-out, the ring over the
// picture. Returns the first pixel that is not so, or an empty string.
QString checkPoppedToken(const QImage &popped, const QImage &plain, int side)
{
    const double ratio = side / 420.0;
    const double centre = side / 2.0;
    int figurePixels = 0;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const QPointF at((x + 0.5) / ratio, (y + 0.5) / ratio); // in token and figure pixels
            const double d = std::hypot(at.x() - 210, at.y() - 210);
            const QRgb actual = popped.pixel(x, y);
            if (d < 203 - kMargin) {
                if (actual != plain.pixel(x, y))
                    return describe(QPoint(x, y), actual, plain.pixel(x, y));
                continue;
            }
            if (d < 204 + kMargin || std::abs(y + 0.5 - centre) < kMargin * ratio
                || nearCutOutEdge(at, kMargin))
                continue;
            const QRgb expected = y + 0.5 < centre ? cutOutAt(at) : 0;
            if (actual != expected)
                return describe(QPoint(x, y), actual, expected);
            figurePixels += expected != 0;
        }
    }
    if (figurePixels < 1000)
        return QStringLiteral("only %1 pixels of the figure were checked").arg(figurePixels);
    return QString();
}

// Where a pixel of a subject texture lies in the window's token, and so in the figure at the
// fit: the subject's disc is the token's picture disc.
QPointF subjectToToken(QPointF s, int side, int scale)
{
    const double k = (side / 3.0) / 203.0;
    const double canvas = double(side) * scale;
    return QPointF(210 + (s.x() - canvas / 2) / k, 210 + (s.y() - canvas / 2) / k);
}

// A pixel's distance from the middle of a subject, in subject pixels.
double subjectDistance(QPoint p, int canvas)
{
    return std::hypot(p.x() + 0.5 - canvas / 2.0, p.y() + 0.5 - canvas / 2.0);
}

} // namespace

class TestPopOut : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void ownTransparency_data();
    void ownTransparency();
    void tokenPopsOutAboveTheCentreLine_data();
    void tokenPopsOutAboveTheCentreLine();
    void subjectDiscAtTwoThirds_data();
    void subjectDiscAtTwoThirds();
    void subjectKeepsWhatPopsOut_data();
    void subjectKeepsWhatPopsOut();
    void zoomedOutSubjectIsClearWhereTheDiscWouldBe();

    void pTogglesPopOutInTheWindow();
    void opaquePicturePopsNothingOut();

private:
    std::unique_ptr<QTemporaryDir> work;
};

void TestPopOut::init()
{
    // The window looks for border.png in the working folder; an empty one has none.
    work.reset(new QTemporaryDir);
    QVERIFY(work->isValid());
    QVERIFY(QDir::setCurrent(work->path()));
}

void TestPopOut::ownTransparency_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<bool>("transparent");

    QImage opaqueWithAlpha(300, 200, QImage::Format_ARGB32);
    opaqueWithAlpha.fill(qRgba(10, 20, 30, 255));
    QImage lastPixelClear = opaqueWithAlpha.copy();
    lastPixelClear.setPixel(299, 199, qRgba(10, 20, 30, 254));
    QImage indexed(64, 200, QImage::Format_Indexed8);
    indexed.setColorTable({ qRgba(0, 0, 0, 255), qRgba(0, 0, 0, 0) });
    indexed.fill(0);
    indexed.setPixel(3, 150, 1); // in the third band that is read
    QImage indexedOpaque = indexed.copy();
    indexedOpaque.setPixel(3, 150, 0);

    QTest::newRow("no alpha channel") << colourImage(300, 200, Qt::red) << false;
    QTest::newRow("an alpha channel, all opaque") << opaqueWithAlpha << false;
    QTest::newRow("its very last pixel not quite opaque") << lastPixelClear << true;
    QTest::newRow("a cut-out figure") << cutOutFigure() << true;
    QTest::newRow("indexed, a clear colour used") << indexed << true;
    QTest::newRow("indexed, the clear colour unused") << indexedOpaque << false;
    QTest::newRow("no picture") << QImage() << false;
}

void TestPopOut::ownTransparency()
{
    QFETCH(QImage, picture);
    QFETCH(bool, transparent);
    QCOMPARE(compose::hasOwnTransparency(picture), transparent);
    // Asked again, the kept answer is the same.
    QCOMPARE(compose::hasOwnTransparency(picture), transparent);
}

void TestPopOut::tokenPopsOutAboveTheCentreLine_data()
{
    QTest::addColumn<int>("side");
    QTest::newRow("420, the window's token") << 420;
    QTest::newRow("512, Foundry's") << 512;
    QTest::newRow("1024") << 1024;
}

void TestPopOut::tokenPopsOutAboveTheCentreLine()
{
    QFETCH(int, side);
    const QImage figure = cutOutFigure();
    const QImage border
        = side == 420 ? QImage(kRing) : compose::borderAtTokenSide(0, QImage(), side);
    const auto token = [&](bool popOut) {
        return side == 420
            ? compose::framedToken(figure, compose::Placement::Fit, border, popOut)
            : compose::framedTokenAtSide(figure, compose::Placement::Fit, border, side, popOut);
    };
    const QImage plain = token(false);
    const QImage popped = token(true);
    QCOMPARE(popped.size(), QSize(side, side));
    QCOMPARE(popped.format(), QImage::Format_ARGB32);
    const QString fault = checkPoppedToken(popped, plain, side);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));

    // The ring stays over the body where the body is still inside the disc, and the body
    // stands over the ring's outer rim just beyond it.
    const double r = side / 420.0;
    QCOMPARE(popped.pixel(int(210 * r), int(9 * r)), qRgb(0, 0, 0));
    QCOMPARE(popped.pixel(int(210 * r), int(2 * r)), cutOutAt(QPointF(210, 2)));
    // Without pop-out nothing of the figure is beyond the ring.
    QCOMPARE(plain.pixel(int(210 * r), int(2 * r)), 0u);
}

void TestPopOut::subjectDiscAtTwoThirds_data()
{
    QTest::addColumn<int>("scale");
    for (const int scale : compose::kSubjectScales)
        QTest::addRow("scale %d", scale) << scale;
}

// An opaque picture fills the subject's disc exactly, two thirds of the half-width of a token
// at 512, about the middle of a canvas of 512 times the scale; nothing shows beyond it, and
// nothing of the white disc or the ring shows anywhere.
void TestPopOut::subjectDiscAtTwoThirds()
{
    QFETCH(int, scale);
    const int side = 512;
    const QImage picture = colourImage(600, 500, QColor(40, 90, 160));
    const QImage subject
        = compose::framedSubjectAtSide(picture, compose::Placement::Fit, side, scale, false);
    const int canvas = side * scale;
    QCOMPARE(subject.size(), QSize(canvas, canvas));
    QCOMPARE(subject.format(), QImage::Format_ARGB32);
    const double radius = side / 3.0;
    QCOMPARE(compose::subjectDisc(side, scale),
        QRectF(canvas / 2.0 - radius, canvas / 2.0 - radius, 2 * radius, 2 * radius));
    for (int y = 0; y < canvas; ++y) {
        for (int x = 0; x < canvas; ++x) {
            const double d = subjectDistance(QPoint(x, y), canvas);
            if (std::abs(d - radius) <= 1)
                continue;
            const QRgb actual = subject.pixel(x, y);
            const QRgb expected = d < radius ? qRgb(40, 90, 160) : 0;
            if (actual != expected)
                QFAIL(qPrintable(describe(QPoint(x, y), actual, expected)));
        }
    }
}

void TestPopOut::subjectKeepsWhatPopsOut_data()
{
    QTest::addColumn<int>("scale");
    QTest::addColumn<bool>("popOut");
    for (const int scale : compose::kSubjectScales) {
        QTest::addRow("scale %d", scale) << scale << false;
        QTest::addRow("scale %d, pop-out", scale) << scale << true;
    }
}

// The figure's subject: inside the circle the figure as its alpha has it (no white behind its
// clear parts); outside it clear, but with pop-out above the centre line, where the figure is
// kept out to the canvas's edge.
void TestPopOut::subjectKeepsWhatPopsOut()
{
    QFETCH(int, scale);
    QFETCH(bool, popOut);
    const int side = 512;
    const QImage subject = compose::framedSubjectAtSide(
        cutOutFigure(), compose::Placement::Fit, side, scale, popOut);
    const int canvas = side * scale;
    const double radius = side / 3.0;
    int popped = 0;
    for (int y = 0; y < canvas; ++y) {
        for (int x = 0; x < canvas; ++x) {
            const double d = subjectDistance(QPoint(x, y), canvas);
            const QPointF at = subjectToToken(QPointF(x + 0.5, y + 0.5), side, scale);
            if (std::abs(d - radius) <= kMargin || std::abs(y + 0.5 - canvas / 2.0) < kMargin
                || nearCutOutEdge(at, kMargin))
                continue;
            const bool kept = d < radius || (popOut && y + 0.5 < canvas / 2.0);
            const QRgb expected = kept ? cutOutAt(at) : 0;
            const QRgb actual = subject.pixel(x, y);
            if (actual != expected)
                QFAIL(qPrintable(describe(QPoint(x, y), actual, expected)));
            popped += d > radius && expected != 0;
        }
    }
    // The horn and the top of the body lie outside the circle: with pop-out they were seen.
    QCOMPARE(popped > 500, popOut);
}

// Zoomed out to half the fit, the figure's picture covers only the top-left quarter of the
// window: the rest of the disc, white on the token, is clear in the subject.
void TestPopOut::zoomedOutSubjectIsClearWhereTheDiscWouldBe()
{
    const QImage picture = colourImage(420, 420, QColor(200, 120, 40));
    compose::PreparedPicture prepared(picture);
    const int side = 512;
    const QImage subject = compose::subjectAtSide(
        prepared, compose::Framing::of(picture, 0.5, QPoint()), side, 1, false);
    const double k = (side / 3.0) / 203.0;
    const auto subjectPixel = [&](QPointF token) {
        return subject.pixel(int(256 + (token.x() - 210) * k), int(256 + (token.y() - 210) * k));
    };
    QCOMPARE(subjectPixel(QPointF(150, 150)), qRgb(200, 120, 40));
    QCOMPARE(subjectPixel(QPointF(300, 300)), 0u);
    QCOMPARE(subjectPixel(QPointF(150, 300)), 0u);
    QCOMPARE(subjectPixel(QPointF(300, 150)), 0u);
}

// P pressed as a user presses it: the fast pass shows the figure over the ring at once, the
// smooth pass composes the very token the compositor makes with pop-out, and P again brings the
// plain token back. Pop-out is off at the start.
void TestPopOut::pTogglesPopOutInTheWindow()
{
    MainWindow window;
    WindowProbe probe(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const QImage figure = cutOutFigure();
    probe.load(figure, QStringLiteral("Horned"));
    QVERIFY(probe.waitForSmooth());
    const QImage plain = compose::framedToken(figure, compose::Placement::Fit, QImage(kRing));
    const QImage popped
        = compose::framedToken(figure, compose::Placement::Fit, QImage(kRing), true);
    QCOMPARE(probe.tokenImage(), plain);

    keyClick(Qt::Key_P);
    QVERIFY(!probe.smoothReady());
    QCOMPARE(probe.tokenImage().pixel(210, 2), cutOutAt(QPointF(210, 2)));
    QCOMPARE(probe.tokenImage().pixel(210, 417), 0u);
    QVERIFY(probe.waitForSmooth());
    QCOMPARE(probe.tokenImage(), popped);
    // Ctrl+P is left for a binding of its own.
    keyClick(Qt::Key_P, Qt::ControlModifier);
    QCOMPARE(probe.tokenImage(), popped);

    // It stays for the next picture, as the ring's colour does.
    probe.load(figure, QStringLiteral("Horned again"));
    QVERIFY(probe.waitForSmooth());
    QCOMPARE(probe.tokenImage(), popped);

    keyClick(Qt::Key_P);
    QVERIFY(probe.waitForSmooth());
    QCOMPARE(probe.tokenImage(), plain);
}

void TestPopOut::opaquePicturePopsNothingOut()
{
    MainWindow window;
    WindowProbe probe(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    probe.load(coordinateImage(600, 500), QStringLiteral("Opaque"));
    QVERIFY(probe.waitForSmooth());
    const QImage before = probe.tokenImage();
    keyClick(Qt::Key_P);
    QVERIFY(probe.waitForSmooth());
    QCOMPARE(probe.tokenImage(), before);
}

QTEST_MAIN(TestPopOut)
#include "tst_popout.moc"
