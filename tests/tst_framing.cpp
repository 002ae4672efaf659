/*
 * Checks how wheel, keys and mouse drags change the zoom and offset of a framed picture, and what
 * token the window then shows. Input goes in as events; the outcome is read back through a
 * WindowProbe as numbers, smooth-pass state and token pixels. A change shows a fast token at once
 * and leaves the smooth pass to a timer, so checks made right after an event see the fast state,
 * and waitForSmooth() comes before checks of the settled one. The tests share the window, probe
 * and picture that init() builds and cleanup() removes.
 */
#include "testutils.h"

#include "compose/composer.h"

#include <QtTest>

#include <cmath>
#include <limits>

namespace {

using namespace testutils;

} // namespace

// addColumn() and QFETCH() work on meta types, which this makes of Qt::MouseButton for the button
// column of drag_data().
Q_DECLARE_METATYPE(Qt::MouseButton)

class TestFraming : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs init() and cleanup() around every data row, not just once per function, so each
    // row starts from zoom 0.7 and offset (0, 0) whatever the row before it did.
    void init();
    void cleanup();

    // QtTest pairs the functions by name: the rows of wheel_data() feed wheel(), and likewise for
    // the others. Renaming one without the other leaves the test without its rows.
    void wheel_data();
    void wheel();
    void keys_data();
    void keys();
    void panFollowsThePointer();
    void drag_data();
    void drag();
    void shiftDuringLeftDragJumpsFromTheLastAnchor();
    void moveWithoutPanButtonsChangesNothing();
    void zoomBelowZeroAndBack();
    void farOffsetsAndBack();
    void panStopsAtTheEndsOfTheIntRange_data();
    void panStopsAtTheEndsOfTheIntRange();

private:
    // A shown, active window with an 800 x 600 picture at its fit (zoom 0.7), smooth pass done.
    // The picture has no name, so a left press never starts a drag-out.
    MainWindow *window = nullptr;
    // Built on *window, so it is created after the window and deleted before it.
    WindowProbe *probe = nullptr;
    // Kept beside the loaded picture so that a test can compose the token it expects from the same
    // pixels.
    QImage picture;
    QWidget *viewport() const { return probe->view()->viewport(); }
    // The point of the scaled picture that lies at the token's top left corner. At zoom 1 and
    // offset (100, 80), token pixel (210, 210) shows picture point (310, 290). A larger x
    // therefore moves the picture to the left.
    QPoint offsets() const { return QPoint(probe->offsetX(), probe->offsetY()); }
};

void TestFraming::init()
{
    window = new MainWindow;
    probe = new WindowProbe(*window);
    picture = testutils::coordinateImage(800, 600);
    probe->load(picture, QString());
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window));
    // An application has a focus widget only while one of its windows is active, hence the wait
    // before this. The keyClick() calls name no widget, so the focus must be known to lie on the
    // view.
    QCOMPARE(QApplication::focusWidget(), probe->view());
    // From a settled start, a smoothReady() that turns false, or a timer that runs, can only come
    // from the input under test.
    QVERIFY(probe->waitForSmooth());
    QVERIFY(!probe->rescaleNeeded());
}

void TestFraming::cleanup()
{
    delete probe;
    delete window;
    probe = nullptr;
    window = nullptr;
}

void TestFraming::wheel_data()
{
    QTest::addColumn<QPoint>("angleDelta");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<double>("step");

    // Typed as the flags type because a row's values must match the column types exactly; a bare
    // Qt::NoModifier is a Qt::KeyboardModifier, another type. The casts in the rows below are
    // there for the same reason.
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    // One step per event whatever the size of the turn; no turn at all counts as a step out.
    QTest::newRow("0") << QPoint(0, 0) << none << -0.005;
    QTest::newRow("120") << QPoint(0, 120) << none << 0.005;
    QTest::newRow("240") << QPoint(0, 240) << none << 0.005;
    QTest::newRow("-120") << QPoint(0, -120) << none << -0.005;
    QTest::newRow("horizontal 120") << QPoint(120, 0) << none << 0.005;
    QTest::newRow("horizontal -120") << QPoint(-120, 0) << none << -0.005;
    // The axis with the larger turn decides the direction: 90 across beats 30 down the other axis,
    // so the negative x makes this a step out although y is positive.
    QTest::newRow("mostly horizontal out") << QPoint(-90, 30) << none << -0.005;
    QTest::newRow("mostly vertical in") << QPoint(-30, 90) << none << 0.005;
    // The most negative turn has no positive counterpart, yet it is still the larger one.
    QTest::newRow("least int horizontal")
        << QPoint(std::numeric_limits<int>::min(), 120) << none << -0.005;
    // Shift makes the step ten times as large, with the same rules for the direction.
    QTest::newRow("Shift 0") << QPoint(0, 0) << shift << -0.05;
    QTest::newRow("Shift 120") << QPoint(0, 120) << shift << 0.05;
    QTest::newRow("Shift 240") << QPoint(0, 240) << shift << 0.05;
    QTest::newRow("Shift -120") << QPoint(0, -120) << shift << -0.05;
    QTest::newRow("Shift horizontal 120") << QPoint(120, 0) << shift << 0.05;
    // Ctrl has no say in the step: alone it leaves 0.005, and together with Shift the step is
    // Shift's 0.05.
    QTest::newRow("Ctrl 120") << QPoint(0, 120) << Qt::KeyboardModifiers(Qt::ControlModifier)
                              << 0.005;
    QTest::newRow("Ctrl+Shift -120")
        << QPoint(0, -120) << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier)
        << -0.05;
}

void TestFraming::wheel()
{
    QFETCH(QPoint, angleDelta);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(double, step);

    const double before = probe->zoom();
    // The qualifier is needed: inside this class a plain wheel() would find the member function,
    // which hides the helper of that name.
    testutils::wheel(viewport(), angleDelta, modifiers);
    QCOMPARE(probe->zoom(), before + step);
    // No event loop has run since the wheel event, so only the fast pass is done. The scaled
    // picture is still due for the new zoom, and the timer is waiting to start the smooth pass.
    QVERIFY(probe->rescaleNeeded());
    QVERIFY(!probe->smoothReady());
    QVERIFY(probe->smoothTimer()->isActive());
    QCOMPARE(offsets(), QPoint(0, 0));
    QCOMPARE(probe->tokenImage(), fastToken(picture, before + step, QPoint(0, 0)));
}

void TestFraming::keys_data()
{
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QPoint>("move");
    QTest::addColumn<double>("step");

    const Qt::KeyboardModifiers none = Qt::NoModifier;
    // Left raises the x offset by 3, so the token shows points 3 pixels further right in the
    // scaled picture and the picture itself moves left.
    QTest::newRow("Left") << Qt::Key_Left << none << QPoint(3, 0) << 0.0;
    QTest::newRow("Right") << Qt::Key_Right << none << QPoint(-3, 0) << 0.0;
    QTest::newRow("Up") << Qt::Key_Up << none << QPoint(0, 3) << 0.0;
    QTest::newRow("Down") << Qt::Key_Down << none << QPoint(0, -3) << 0.0;
    QTest::newRow("=") << Qt::Key_Equal << none << QPoint() << 0.01;
    QTest::newRow("-") << Qt::Key_Minus << none << QPoint() << -0.01;
    // Modifiers are not looked at.
    QTest::newRow("Ctrl+Left") << Qt::Key_Left << Qt::KeyboardModifiers(Qt::ControlModifier)
                               << QPoint(3, 0) << 0.0;
    QTest::newRow("Shift+Down") << Qt::Key_Down << Qt::KeyboardModifiers(Qt::ShiftModifier)
                                << QPoint(0, -3) << 0.0;
    QTest::newRow("Alt+Up") << Qt::Key_Up << Qt::KeyboardModifiers(Qt::AltModifier) << QPoint(0, 3)
                            << 0.0;
    QTest::newRow("Ctrl+=") << Qt::Key_Equal << Qt::KeyboardModifiers(Qt::ControlModifier)
                            << QPoint() << 0.01;
    QTest::newRow("Shift+-") << Qt::Key_Minus << Qt::KeyboardModifiers(Qt::ShiftModifier)
                             << QPoint() << -0.01;
    // Shift+= arrives under another key code, which no row matches.
    QTest::newRow("Shift+= as Plus")
        << Qt::Key_Plus << Qt::KeyboardModifiers(Qt::ShiftModifier) << QPoint() << 0.0;
    // Without Shift, Plus does nothing either, so it is the key code and not the modifier that
    // makes the row above idle.
    QTest::newRow("Plus") << Qt::Key_Plus << none << QPoint() << 0.0;
}

void TestFraming::keys()
{
    QFETCH(Qt::Key, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QPoint, move);
    QFETCH(double, step);

    const double before = probe->zoom();
    testutils::keyClick(key, modifiers);

    QCOMPARE(offsets(), move);
    QCOMPARE(probe->zoom(), before + step);
    // False just for the two Plus rows, which must leave the smooth token in place and the timer
    // at rest.
    const bool acts = !move.isNull() || step != 0.0;
    // Arrows reuse the scaled picture; only a zoom change asks for a new one.
    QCOMPARE(probe->rescaleNeeded(), step != 0.0);
    // A pan ends the smooth state as a zoom does, although it needs no new scaling.
    QCOMPARE(probe->smoothReady(), !acts);
    QCOMPARE(probe->smoothTimer()->isActive(), acts);
}

// A right drag of d pixels shows the picture d token pixels further along; the anchor follows
// every move, so a drag in two moves travels as far as one in a single move.
void TestFraming::panFollowsThePointer()
{
    // At zoom 1 a token pixel is one picture pixel, so its colour gives back the exact picture
    // coordinates it came from.
    probe->frame(1.0, QPoint(100, 80));
    const QImage before = probe->tokenImage();

    const QPoint start(120, 140);
    QTest::mousePress(viewport(), Qt::RightButton, Qt::NoModifier, start);
    QCOMPARE(offsets(), QPoint(100, 80));
    testutils::mouseMove(viewport(), start + QPoint(10, 0), Qt::RightButton);
    testutils::mouseMove(viewport(), start + QPoint(17, 9), Qt::RightButton);
    QTest::mouseRelease(viewport(), Qt::RightButton, Qt::NoModifier, start + QPoint(17, 9));
    // The offset goes against the travel: x is 100 - 10 - 7 = 83 and y is 80 - 0 - 9 = 71. Were
    // the anchor left at the press, the second move would count the first 10 pixels twice and end
    // at x 73.
    QCOMPARE(offsets(), QPoint(83, 71));

    const QImage after = probe->tokenImage();
    // These points, before and after the shift by (17, 9), stay within 130 pixels of the token's
    // centre (210, 210), where the picture shows and not the ring.
    const QPoint samples[] = { { 100, 200 }, { 210, 210 }, { 300, 150 }, { 180, 330 } };
    for (QPoint p : samples) {
        QCOMPARE(after.pixel(p + QPoint(17, 9)), before.pixel(p));
        QCOMPARE(sourcePoint(before.pixel(p)).toPoint(), p + QPoint(100, 80));
    }
}

void TestFraming::drag_data()
{
    // A press or release names one button, while a move reports the set of those held down. The
    // two columns differ only in the rows with a second button held.
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<Qt::MouseButtons>("held");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("pans");

    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    QTest::newRow("right") << Qt::RightButton << Qt::MouseButtons(Qt::RightButton) << none << true;
    QTest::newRow("Shift+right") << Qt::RightButton << Qt::MouseButtons(Qt::RightButton) << shift
                                 << true;
    QTest::newRow("Ctrl+right") << Qt::RightButton << Qt::MouseButtons(Qt::RightButton) << ctrl
                                << true;
    QTest::newRow("Shift+left") << Qt::LeftButton << Qt::MouseButtons(Qt::LeftButton) << shift
                                << true;
    QTest::newRow("Ctrl+Shift+left")
        << Qt::LeftButton << Qt::MouseButtons(Qt::LeftButton) << (ctrl | shift) << true;
    // Further buttons held at the same time do not matter.
    QTest::newRow("right, left held too")
        << Qt::RightButton << (Qt::RightButton | Qt::LeftButton) << none << true;
    QTest::newRow("Shift+left, middle held too")
        << Qt::LeftButton << (Qt::LeftButton | Qt::MiddleButton) << shift << true;
    // From here on the rows must not pan: left needs Shift, Ctrl is no substitute for it, and
    // middle does not pan even with Shift.
    QTest::newRow("left") << Qt::LeftButton << Qt::MouseButtons(Qt::LeftButton) << none << false;
    QTest::newRow("Ctrl+left") << Qt::LeftButton << Qt::MouseButtons(Qt::LeftButton) << ctrl
                               << false;
    QTest::newRow("middle") << Qt::MiddleButton << Qt::MouseButtons(Qt::MiddleButton) << none
                            << false;
    QTest::newRow("Shift+middle") << Qt::MiddleButton << Qt::MouseButtons(Qt::MiddleButton) << shift
                                  << false;
}

void TestFraming::drag()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(Qt::MouseButtons, held);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, pans);

    const QPoint before = probe->lastMousePos();
    const QPoint start(200, 200);
    // Guards the anchor check below: if the press landed on the old anchor, an anchor that was set
    // and one that was not would look the same. The anchor is kept in window coordinates, hence
    // mapTo().
    QVERIFY(viewport()->mapTo(window, start) != before);
    QTest::mousePress(viewport(), button, modifiers, start);
    // A press only anchors; it composes nothing.
    QCOMPARE(probe->lastMousePos(), pans ? viewport()->mapTo(window, start) : before);
    QVERIFY(probe->smoothReady());

    testutils::mouseMove(viewport(), start + QPoint(12, -7), held, modifiers);
    testutils::mouseMove(viewport(), start + QPoint(20, 5), held, modifiers);
    QTest::mouseRelease(viewport(), button, modifiers, start + QPoint(20, 5));

    if (pans) {
        // The two moves add up to the whole travel: (-12, 7) after the first, then (-8, -12) more.
        QCOMPARE(offsets(), QPoint(-20, -5));
        QCOMPARE(probe->lastMousePos(), viewport()->mapTo(window, start + QPoint(20, 5)));
        QVERIFY(!probe->smoothReady());
        QVERIFY(!probe->rescaleNeeded());
    } else {
        QCOMPARE(offsets(), QPoint(0, 0));
        QCOMPARE(probe->lastMousePos(), before);
        QVERIFY(probe->smoothReady());
        // An idle timer shows that the moves composed nothing at all, not merely that they ended
        // at the same offset.
        QVERIFY(!probe->smoothTimer()->isActive());
    }
}

// A left press without Shift sets no anchor; Shift pressed during the drag pans from the last
// anchor there was, so the picture jumps by the travel since then. Releasing and pressing Shift
// again within the drag does the same.
void TestFraming::shiftDuringLeftDragJumpsFromTheLastAnchor()
{
    const QPoint a(100, 100);
    // A right click without a move puts the anchor at a known point and leaves the offset alone.
    QTest::mousePress(viewport(), Qt::RightButton, Qt::NoModifier, a);
    QTest::mouseRelease(viewport(), Qt::RightButton, Qt::NoModifier, a);
    QCOMPARE(offsets(), QPoint(0, 0));

    const QPoint b(200, 150);
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, b);
    testutils::mouseMove(viewport(), b + QPoint(3, 3), Qt::LeftButton);
    QCOMPARE(offsets(), QPoint(0, 0));

    const QPoint c(205, 150);
    testutils::mouseMove(viewport(), c, Qt::LeftButton, Qt::ShiftModifier);
    // Measured from the right click at (100, 100), not from the left press at (200, 150): the
    // offset becomes (-105, -50).
    QCOMPARE(offsets(), a - c);

    const QPoint d(215, 150);
    testutils::mouseMove(viewport(), d, Qt::LeftButton);
    QCOMPARE(offsets(), a - c);

    const QPoint e(220, 160);
    testutils::mouseMove(viewport(), e, Qt::LeftButton, Qt::ShiftModifier);
    // The move to d without Shift left the anchor at c, so this one adds c - e = (-15, -10) to
    // (-105, -50), which gives (-120, -60), the same as a - e.
    QCOMPARE(offsets(), a - e);
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::ShiftModifier, e);
}

void TestFraming::moveWithoutPanButtonsChangesNothing()
{
    const QPoint anchor = probe->lastMousePos();
    const QImage token = probe->tokenImage();
    const Qt::KeyboardModifiers modifierSets[]
        = { Qt::NoModifier, Qt::ShiftModifier, Qt::ControlModifier | Qt::ShiftModifier };
    int step = 0;
    // The positions change on every pass, so a move wrongly taken for a pan would have some travel
    // to show in the offset.
    for (Qt::KeyboardModifiers modifiers : modifierSets) {
        testutils::mouseMove(
            viewport(), QPoint(50 + 30 * step, 60 + 20 * step), Qt::NoButton, modifiers);
        testutils::mouseMove(viewport(), QPoint(300 - 30 * step, 10), Qt::MiddleButton, modifiers);
        ++step;
    }
    QCOMPARE(offsets(), QPoint(0, 0));
    QCOMPARE(probe->lastMousePos(), anchor);
    QVERIFY(probe->smoothReady());
    QCOMPARE(probe->tokenImage(), token);
}

void TestFraming::zoomBelowZeroAndBack()
{
    const double start = probe->zoom();
    double expected = start;
    bool sawWhite = false;
    for (int i = 0; i < 20; ++i) {
        testutils::wheel(viewport(), QPoint(0, -120), Qt::ShiftModifier);
        // Summed step by step, as the zoom is, so that both gather the same rounding. QCOMPARE
        // allows doubles only a relative difference, which near zero is next to nothing; start -
        // 0.05 * i could fail there.
        expected -= 0.05;
        QCOMPARE(probe->zoom(), expected);
        // The 14th step brings 0.7 to about zero, and rounding decides on which side; from the
        // 15th on the zoom is plainly negative. sawWhite makes sure that this branch was taken.
        if (probe->zoom() <= 0.0) {
            QVERIFY2(
                whiteWithin(probe->tokenImage(), 189.0), qPrintable(QString::number(expected)));
            sawWhite = true;
        }
    }
    QVERIFY(sawWhite);
    QVERIFY(probe->zoom() < -0.25);
    // The smooth pass has to cope with a negative zoom too: twenty steps have led to about -0.3.
    QVERIFY(probe->waitForSmooth());
    QVERIFY(whiteWithin(probe->tokenImage(), 189.0));

    for (int i = 0; i < 40; ++i)
        testutils::wheel(viewport(), QPoint(0, 120), Qt::ShiftModifier);
    for (int i = 0; i < 10; ++i)
        testutils::keyClick(Qt::Key_Minus);
    // From -0.3, forty steps in add 2.0 and ten key presses take off 0.1, which makes 1.6, or
    // start + 0.9. The tolerance covers the rounding gathered over seventy steps.
    QVERIFY(std::fabs(probe->zoom() - (start + 0.9)) < 1e-9);
    QCOMPARE(probe->tokenImage(), fastToken(picture, probe->zoom(), QPoint(0, 0)));
    QVERIFY(probe->tokenImage().pixel(210, 210) != kWhite);
    QVERIFY(probe->waitForSmooth());
    QVERIFY(!probe->rescaleNeeded());
}

// Thousands of held-key repeats and a drag of a million pixels take the crop far off the
// picture in every direction; coming back shows the very same token as before.
void TestFraming::farOffsetsAndBack()
{
    const QImage original = probe->tokenImage();
    // 1200 pixels each way: past either end of the 560 x 420 scaled picture.
    const int repeats = 400;

    repeatKey(Qt::Key_Left, repeats);
    repeatKey(Qt::Key_Up, repeats);
    QCOMPARE(offsets(), QPoint(3 * repeats, 3 * repeats));
    QVERIFY(whiteWithin(probe->tokenImage(), 189.0));
    // Twice the repeats, since the way leads from +1200 back through 0 to -1200.
    repeatKey(Qt::Key_Right, 2 * repeats);
    repeatKey(Qt::Key_Down, 2 * repeats);
    QCOMPARE(offsets(), QPoint(-3 * repeats, -3 * repeats));
    QVERIFY(whiteWithin(probe->tokenImage(), 189.0));
    repeatKey(Qt::Key_Left, repeats);
    repeatKey(Qt::Key_Up, repeats);
    QCOMPARE(offsets(), QPoint(0, 0));
    // The original came from a smooth pass, yet no wait is needed here: with the zoom unchanged
    // the scaled picture is reused, so the same offset gives the same pixels.
    QCOMPARE(probe->tokenImage(), original);

    const QPoint start(200, 200);
    QTest::mousePress(viewport(), Qt::RightButton, Qt::NoModifier, start);
    const QPoint far[] = { { 1000200, 200 }, { -999800, 200 }, { 200, 1000200 }, { 200, -999800 } };
    for (QPoint p : far) {
        testutils::mouseMove(viewport(), p, Qt::RightButton);
        // The anchor follows each move, but the steps add up to the distance from the press: at
        // (1000200, 200) the offset is (-1000000, 0), and the next move of two million pixels
        // turns it into (1000000, 0).
        QCOMPARE(offsets(), start - p);
        QVERIFY(whiteWithin(probe->tokenImage(), 189.0));
    }
    testutils::mouseMove(viewport(), start, Qt::RightButton);
    QTest::mouseRelease(viewport(), Qt::RightButton, Qt::NoModifier, start);
    QCOMPARE(offsets(), QPoint(0, 0));
    QCOMPARE(probe->tokenImage(), original);
    QVERIFY(!probe->rescaleNeeded());
    QVERIFY(probe->waitForSmooth());
    QCOMPARE(probe->tokenImage(), original);
}

void TestFraming::panStopsAtTheEndsOfTheIntRange_data()
{
    QTest::addColumn<QPoint>("start");
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<QPoint>("end");
    QTest::addColumn<Qt::Key>("opposite");
    QTest::addColumn<QPoint>("back");

    const int most = std::numeric_limits<int>::max();
    const int least = std::numeric_limits<int>::min();
    // Each row overshoots on one axis and comes back with the opposite key: most - 1 plus 3 would
    // pass the end by 2, so it stops at most. The other axis must keep its value, hence the 5 and
    // the -7 in later rows.
    QTest::newRow("Left at the top") << QPoint(most - 1, 0) << Qt::Key_Left << QPoint(most, 0)
                                     << Qt::Key_Right << QPoint(most - 3, 0);
    QTest::newRow("Right at the bottom")
        << QPoint(least + 1, 5) << Qt::Key_Right << QPoint(least, 5) << Qt::Key_Left
        << QPoint(least + 3, 5);
    // Starts at the very end, so the first key press must change nothing.
    QTest::newRow("Up at the top")
        << QPoint(0, most) << Qt::Key_Up << QPoint(0, most) << Qt::Key_Down << QPoint(0, most - 3);
    QTest::newRow("Down at the bottom") << QPoint(-7, least + 2) << Qt::Key_Down
                                        << QPoint(-7, least) << Qt::Key_Up << QPoint(-7, least + 3);
}

// A pan past either end of the offsets' range stops there, the disc white, and turns back from
// there; it never wraps round to the other end.
void TestFraming::panStopsAtTheEndsOfTheIntRange()
{
    QFETCH(QPoint, start);
    QFETCH(Qt::Key, key);
    QFETCH(QPoint, end);
    QFETCH(Qt::Key, opposite);
    QFETCH(QPoint, back);

    // Sets the offset directly, as key steps of 3 would need hundreds of millions of presses to
    // get there.
    probe->frame(probe->zoom(), start);
    testutils::keyClick(key);
    QCOMPARE(offsets(), end);
    // Next to either end, adding a token coordinate or a picture size to the offset can leave the
    // int range, so this also checks that the crop is still found to miss the picture.
    QVERIFY(whiteWithin(probe->tokenImage(), 189.0));
    testutils::keyClick(opposite);
    // The part of a step that was cut off is not remembered: from most, Right leads to most - 3,
    // not to the most - 1 that the first row started from.
    QCOMPARE(offsets(), back);
    QVERIFY(whiteWithin(probe->tokenImage(), 189.0));
}

// Supplies main() with a QApplication, which the window needs. The .moc include after it is
// required because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TestFraming)
#include "tst_framing.moc"
