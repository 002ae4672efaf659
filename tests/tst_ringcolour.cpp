#include "testutils.h"

#include "compose/composer.h"
#include "compose/constants.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

using namespace testutils;

QImage embeddedRing()
{
    return QImage(QStringLiteral(":/images/tokentop.png"));
}

// A point of the token where the ring is opaque: straight above the centre, 202.5 pixels out.
const QPoint kOnRing(210, 7);

// A key press as the user makes it: R or Shift+R, through the focus widget.
void pressR(bool shift)
{
    keyClick(Qt::Key_R, shift ? Qt::ShiftModifier : Qt::NoModifier);
}

} // namespace

class TestRingColour : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void colouredRingKeepsTheRingsAlpha_data();
    void colouredRingKeepsTheRingsAlpha();
    void cycle_data();
    void cycle();
    void recomposesLikeAFramingChange();
    void colourStaysWithANewPicture();
    void otherModifiersLeaveTheRingAlone();
    void customBorderIsNeverColoured();

private:
    std::unique_ptr<QTemporaryDir> work;
};

void TestRingColour::init()
{
    // The window looks for border.png in the working folder; an empty one has none.
    work.reset(new QTemporaryDir);
    QVERIFY(work->isValid());
    QVERIFY(QDir::setCurrent(work->path()));
}

void TestRingColour::colouredRingKeepsTheRingsAlpha_data()
{
    QTest::addColumn<int>("index");
    for (int i = 1; i < int(compose::kRingColours.size()); ++i)
        QTest::addRow("colour %d", i) << i;
}

void TestRingColour::colouredRingKeepsTheRingsAlpha()
{
    QFETCH(int, index);
    const QRgb colour = compose::kRingColours[size_t(index)];
    const QImage ring = embeddedRing().convertToFormat(QImage::Format_ARGB32);
    const QImage coloured = compose::ringInColour(ring, colour);
    QCOMPARE(coloured.size(), ring.size());
    QCOMPARE(coloured.format(), QImage::Format_ARGB32);
    for (int y = 0; y < ring.height(); ++y) {
        for (int x = 0; x < ring.width(); ++x) {
            const QRgb pixel = coloured.pixel(x, y);
            QCOMPARE(qAlpha(pixel), qAlpha(ring.pixel(x, y)));
            if (qAlpha(pixel) > 0)
                QCOMPARE(pixel & RGB_MASK, colour & RGB_MASK);
        }
    }

    // Laid on the token exactly where the black ring lies: where the ring is opaque and inside
    // the border disc the token shows the colour itself, and beyond the disc nothing at all.
    const QImage black = compose::composeToken(QImage(), ring);
    const QImage token = compose::composeToken(QImage(), coloured);
    int opaque = 0;
    for (int y = 0; y < 420; ++y) {
        for (int x = 0; x < 420; ++x) {
            const double d = std::hypot(x + 0.5 - 210.0, y + 0.5 - 210.0);
            if (d > 205.0) {
                QCOMPARE(token.pixel(x, y), 0u);
            } else if (d < 203.0 && qAlpha(ring.pixel(x, y)) == 255) {
                QCOMPARE(token.pixel(x, y), colour | 0xff000000u);
                ++opaque;
            } else if (qAlpha(ring.pixel(x, y)) == 0) {
                QCOMPARE(token.pixel(x, y), black.pixel(x, y));
            }
        }
    }
    QVERIFY(opaque > 1000);
}

void TestRingColour::cycle_data()
{
    QTest::addColumn<QString>("presses"); // r = R, s = Shift+R
    QTest::addColumn<int>("index");
    QTest::newRow("start") << "" << 0;
    QTest::newRow("forward from black") << "r" << 1;
    QTest::newRow("forward twice") << "rr" << 2;
    QTest::newRow("backward from black: no ring") << "s" << compose::kNoRing;
    QTest::newRow("backward twice") << "ss" << 7;
    QTest::newRow("forward, then back") << "rrs" << 1;
    QTest::newRow("forward to no ring") << "rrrrrrrr" << compose::kNoRing;
    QTest::newRow("a full turn forward") << "rrrrrrrrr" << 0;
    QTest::newRow("a full turn backward") << "sssssssss" << 0;
    QTest::newRow("past the end") << "rrrrrrrrrr" << 1;
}

void TestRingColour::cycle()
{
    QFETCH(QString, presses);
    QFETCH(int, index);

    MainWindow window;
    WindowProbe probe(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    for (const QChar c : presses)
        pressR(c == QLatin1Char('s'));

    const QImage token = probe.tokenImage();
    if (index == compose::kNoRing) {
        // The white disc alone: white where the ring lay over it, and nothing on the rim beyond
        // it that the ring covers.
        QCOMPARE(token.pixel(kOnRing), qRgb(255, 255, 255));
        QCOMPARE(token.pixel(210, 6), 0u);
        QCOMPARE(token.pixel(5, 210), 0u);
        return;
    }
    const QRgb colour = compose::kRingColours[size_t(index)];
    QCOMPARE(token.pixel(kOnRing), colour | 0xff000000u);
    if (index == 0)
        QCOMPARE(probe.borderImage(), embeddedRing());
    else
        QCOMPARE(probe.borderImage(), compose::ringInColour(embeddedRing(), colour));
}

void TestRingColour::recomposesLikeAFramingChange()
{
    MainWindow window;
    WindowProbe probe(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    probe.load(colourImage(600, 500, Qt::darkCyan), QStringLiteral("Goblin"));
    QVERIFY(probe.waitForSmooth());

    pressR(false);
    // A fast pass at once, with the outputs held back until the smooth one follows.
    QVERIFY(!probe.smoothReady());
    QVERIFY(probe.smoothTimer()->isActive());
    QCOMPARE(probe.tokenImage().pixel(kOnRing), compose::kRingColours[1] | 0xff000000u);
    QVERIFY(probe.waitForSmooth());
    QCOMPARE(probe.tokenImage().pixel(kOnRing), compose::kRingColours[1] | 0xff000000u);
    // The framing is not touched.
    QCOMPARE(probe.zoom(), 420.0 / 500);
    QCOMPARE(probe.offsetX(), 0);
    QCOMPARE(probe.offsetY(), 0);
}

void TestRingColour::colourStaysWithANewPicture()
{
    MainWindow window;
    WindowProbe probe(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    pressR(false);
    pressR(false);
    probe.load(colourImage(300, 300, Qt::yellow), QStringLiteral("Orc"));
    QCOMPARE(probe.tokenImage().pixel(kOnRing), compose::kRingColours[2] | 0xff000000u);

    // A new window, as a new start of the program, begins with black.
    MainWindow fresh;
    WindowProbe freshProbe(fresh);
    QCOMPARE(freshProbe.tokenImage().pixel(kOnRing), qRgb(0, 0, 0));
}

void TestRingColour::otherModifiersLeaveTheRingAlone()
{
    MainWindow window;
    WindowProbe probe(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QVERIFY(probe.waitForSmooth());
    const QImage before = probe.tokenImage();
    keyClick(Qt::Key_R, Qt::ControlModifier);
    keyClick(Qt::Key_R, Qt::AltModifier);
    QCOMPARE(probe.tokenImage(), before);
    QVERIFY(probe.smoothReady());
}

void TestRingColour::customBorderIsNeverColoured()
{
    QImage custom(420, 420, QImage::Format_ARGB32);
    custom.fill(Qt::transparent);
    for (int y = 0; y < 420; ++y)
        for (int x = 0; x < 420; ++x)
            if (std::hypot(x + 0.5 - 210.0, y + 0.5 - 210.0) > 195.0)
                custom.setPixel(x, y, qRgba(10, 200, 120, 255));
    QVERIFY(custom.save(QStringLiteral("border.png")));

    MainWindow window;
    WindowProbe probe(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QVERIFY(probe.waitForSmooth());
    const QImage border = probe.borderImage();
    const QImage token = probe.tokenImage();
    QCOMPARE(token.pixel(kOnRing), qRgb(10, 200, 120));

    pressR(false);
    pressR(true);
    pressR(true);
    QCOMPARE(probe.borderImage(), border);
    QCOMPARE(probe.tokenImage(), token);
    // Nothing was composed: the token stays the smooth one.
    QVERIFY(probe.smoothReady());
}

QTEST_MAIN(TestRingColour)
#include "tst_ringcolour.moc"
