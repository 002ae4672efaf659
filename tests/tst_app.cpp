/*
 * Exercises the program from three sides: its main window built inside the test process, its
 * functions for the command line, display and screen density called directly, and its real
 * executable started as a child process. The window tests look inside through a probe, send input
 * to the widgets where a user's would land, and compare the resulting state, picture or message
 * box. The child process tests set the environment themselves and compare exit code and output.
 * Most tests are table driven: a slot ending in _data fills rows, and its namesake runs once for
 * each row. The current directory and the Qt message handler belong to the whole process, so a
 * test that changes one relies on its being put back.
 */
#include "testutils.h"

#include "app/commandline.h"
#include "app/screendensity.h"
#include "app/session.h"

#include <QAccessible>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>

#include <sys/stat.h>

namespace {

using namespace testutils;

// What makeBorderFile puts under the one name border.png. The two 420x420 pictures are expected to
// serve as a border, the two of nearly that size to raise a box, and the rest to be passed over in
// silence.
enum class BorderFile {
    None,
    Png420,
    Jpeg420,
    Png421x420,
    Png420x419,
    Empty,
    Corrupt,
    TruncatedPng,
    Directory,
    Text,
    Pipe,
    Postscript,
    Bomb,
};

// Opaque and unlike anything of the default ring, so the token tells which border it got.
QImage solidBorder(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(qRgb(200, 30, 40));
    return image;
}

// Creates border.png by a relative name, so the caller must first have moved into an empty scratch
// directory. The result is false if the file could not be made, which stops the test before it
// judges the window. None succeeds without creating anything.
bool makeBorderFile(BorderFile kind)
{
    const QString name = QStringLiteral("border.png");
    switch (kind) {
    case BorderFile::None:
        return true;
    case BorderFile::Png420:
        return solidBorder(420, 420).save(name, "PNG");
    case BorderFile::Jpeg420:
        // The explicit format outweighs the suffix: these are JPEG bytes under a .png name, so the
        // picture can only be read by a loader that looks at the content.
        return solidBorder(420, 420).save(name, "JPG");
    case BorderFile::Png421x420:
        // One pixel too wide here and one too low in the next case: the size must match exactly in
        // both directions, not just come close or fit inside.
        return solidBorder(421, 420).save(name, "PNG");
    case BorderFile::Png420x419:
        return solidBorder(420, 419).save(name, "PNG");
    case BorderFile::Empty:
        return writeFile(name, QByteArray());
    case BorderFile::Corrupt: {
        QByteArray bytes = encoded(solidBorder(420, 420));
        // The first 16 bytes stay whole, which in a PNG hold the signature and the length and type
        // of the first chunk, so the file still starts like a picture. From there bytes 16, 23, 30
        // and so on are flipped; the mask is not zero, so each of them really changes.
        for (int i = 16; i < bytes.size(); i += 7)
            bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
        return writeFile(name, bytes);
    }
    case BorderFile::TruncatedPng: {
        // A complete header of the right size with half of the pixel data.
        const QByteArray bytes = encoded(testutils::coordinateImage(420, 420));
        return writeFile(name, bytes.left(bytes.size() / 2));
    }
    case BorderFile::Directory:
        return QDir().mkdir(name);
    case BorderFile::Text:
        return writeFile(name, "420x420 is the size a border must have.\n");
    case BorderFile::Pipe:
        // Nobody opens the other end, so a plain blocking open for reading would wait without end.
        // The window has to be built all the same.
        return ::mkfifo("border.png", 0600) == 0;
    case BorderFile::Postscript:
        // QFile::copy refuses to overwrite, so this also counts on a directory without a
        // border.png.
        return QFile::copy(QStringLiteral(ROUNDELRY_FIXTURES "/picture.eps"), name);
    case BorderFile::Bomb:
        return QFile::copy(QStringLiteral(ROUNDELRY_FIXTURES "/bomb.png"), name);
    }
    return false;
}

} // namespace

// Lets the two enums travel through the test tables: addColumn and QFETCH need a type known to
// QMetaType. The macro specialises a template of Qt's, so it has to stand at global scope, outside
// the unnamed namespace.
Q_DECLARE_METATYPE(BorderFile)
Q_DECLARE_METATYPE(app::CommandLine::Action)

class TestApp : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this once before the first test, and cleanup after each test function, for a
    // table driven one after each row.
    void initTestCase();
    void cleanup();

    void windowSetUp();
    void customBorder_data();
    void customBorder();
    void helpBox_data();
    void helpBox();
    void inputOverTheViewReachesTheWindow();
    void keysAndWheelNeverScrollTheView();
    void escapeQuitsWithZero_data();
    void escapeQuitsWithZero();
    void emptyWindowSaysWhereToStart();

    void commandLine_data();
    void commandLine();
    void toolkitOptions_data();
    void toolkitOptions();
    void programAnswersWithoutDisplay_data();
    void programAnswersWithoutDisplay();
    void programSaysWhenNoXServerAnswers_data();
    void programSaysWhenNoXServerAnswers();
    void screenDensity_data();
    void screenDensity();
    void keyTableRowsNeverOverlap();
    void keyTableRowsAreInTheReadme();
    void display_data();
    void display();
    void sessionNoiseIsQuiet();

private:
    // Directory the process was started in; cleanup goes back to it.
    QString startDir;
};

void TestApp::initTestCase()
{
    startDir = QDir::currentPath();
}

// customBorder leaves the process inside a temporary directory that is deleted when the test
// function returns. Going back here, not at the end of that test, also covers a row that failed,
// since a failed check returns early.
void TestApp::cleanup()
{
    QDir::setCurrent(startDir);
}

void TestApp::windowSetUp()
{
    MainWindow window;
    WindowProbe probe(window);
    GraphicsView *view = probe.view();

    QCOMPARE(window.windowTitle(), QStringLiteral("Roundelry"));
    QVERIFY(!window.windowIcon().isNull());
    // Equal minimum and maximum make the size fixed, so neither the user nor a layout can change
    // it.
    QCOMPARE(window.minimumSize(), QSize(420, 420));
    QCOMPARE(window.maximumSize(), QSize(420, 420));
    QVERIFY(window.acceptDrops());
    // With tracking on, moves arrive even while no button is held.
    QVERIFY(window.testAttribute(Qt::WA_MouseTracking));

    QCOMPARE(window.centralWidget(), view);
    QCOMPARE(view->scene(), &probe.scene());
    QCOMPARE(view->backgroundBrush().style(), Qt::SolidPattern);
    QCOMPARE(view->backgroundBrush().color(), QColor(Qt::gray));
    QCOMPARE(view->dragMode(), QGraphicsView::NoDrag);
    QCOMPARE(view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // Presses reach the window only through the scene, which an interactive view feeds.
    QVERIFY(view->isInteractive());

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Asked again once the window is on screen, because only then has the window system had its
    // say about the size.
    QCOMPARE(window.size(), QSize(420, 420));
}

// Despite its name, tooBig marks any readable picture of the wrong size, 420x419 included. No row
// sets both flags; with both false the default ring is expected and no box.
void TestApp::customBorder_data()
{
    QTest::addColumn<BorderFile>("file");
    QTest::addColumn<bool>("tooBig");
    QTest::addColumn<bool>("used");

    QTest::newRow("none") << BorderFile::None << false << false;
    QTest::newRow("420x420 png") << BorderFile::Png420 << false << true;
    QTest::newRow("420x420 jpeg named .png") << BorderFile::Jpeg420 << false << true;
    QTest::newRow("421x420") << BorderFile::Png421x420 << true << false;
    QTest::newRow("420x419") << BorderFile::Png420x419 << true << false;
    QTest::newRow("empty file") << BorderFile::Empty << false << false;
    QTest::newRow("corrupt bytes") << BorderFile::Corrupt << false << false;
    QTest::newRow("truncated png") << BorderFile::TruncatedPng << false << false;
    QTest::newRow("directory") << BorderFile::Directory << false << false;
    QTest::newRow("text file") << BorderFile::Text << false << false;
    // Read as any picture from outside: a pipe held the start for good, a PostScript ring ran
    // an interpreter, a bomb held gigabytes.
    QTest::newRow("named pipe") << BorderFile::Pipe << false << false;
    QTest::newRow("postscript") << BorderFile::Postscript << false << false;
    QTest::newRow("bomb") << BorderFile::Bomb << false << false;
}

// The directory and the file have to be ready before the window exists, because the border is
// looked up by a relative name while the window is being constructed.
void TestApp::customBorder()
{
    QFETCH(BorderFile, file);
    QFETCH(bool, tooBig);
    QFETCH(bool, used);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir::setCurrent(dir.path()));
    QVERIFY(makeBorderFile(file));

    // Both recorders stand before the window does: the box about a wrong size and any warning
    // appear during construction, and would be missed by a recorder made later.
    BoxRecorder closer;
    const DebugLines warnings(QtWarningMsg);
    MainWindow window;
    WindowProbe probe(window);
    // Nothing is said about a ring that cannot serve (a seek on a pipe, a plugin's complaint);
    // the platform has its own words about the box of a wrong size.
    if (!tooBig)
        QCOMPARE(warnings.lines, QStringList());

    if (tooBig) {
        // Exactly one box: a border of the wrong size is reported once and not again by later
        // passes. The checks below then expect the default ring.
        QCOMPARE(closer.seen.size(), 1);
        const SeenBox &box = closer.seen.first();
        QCOMPARE(box.text, QStringLiteral("Custom border must be exactly 420x420."));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QVERIFY(box.title.isEmpty());
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    } else {
        QCOMPARE(closer.seen.size(), 0);
    }

    // The constructor's own pass already shows the border that was chosen.
    const QImage token = probe.tokenImage();
    if (used) {
        // Loaded by the same relative name as in the window, which works because the current
        // directory is still the scratch one. The JPEG row therefore compares with the colours as
        // decoded, which may differ slightly from those painted.
        const QImage custom(QStringLiteral("border.png"));
        // Used as loaded, without conversion to another pixel format.
        QCOMPARE(probe.borderImage(), custom);
        // The token is expected to be opaque, so alpha is forced to 255 on the wanted side. For
        // the PNG, red 200, green 30 and blue 40 give 0xffc81e28.
        QCOMPARE(token.pixel(210, 210), custom.pixel(210, 210) | 0xff000000u);
    } else {
        QCOMPARE(probe.borderImage(), QImage(QStringLiteral(":/images/tokentop.png")));
        // Two points identify the default ring on an empty token: white in the middle and black
        // near the top edge, at y 8. The custom border is neither at the middle, so the two
        // outcomes cannot be confused.
        QCOMPARE(token.pixel(210, 210), qRgb(255, 255, 255));
        QCOMPARE(token.pixel(210, 8), qRgb(0, 0, 0));
    }
}

// Help has to open whichever modifier is held along with F1, so the rows differ in nothing else.
void TestApp::helpBox_data()
{
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::newRow("F1") << Qt::KeyboardModifiers(Qt::NoModifier);
    QTest::newRow("Ctrl+F1") << Qt::KeyboardModifiers(Qt::ControlModifier);
    QTest::newRow("Shift+F1") << Qt::KeyboardModifiers(Qt::ShiftModifier);
    QTest::newRow("Alt+F1") << Qt::KeyboardModifiers(Qt::AltModifier);
}

// Zoom is noted before the key and compared after the box has gone, together with the offset:
// asking for help must not disturb the picture's placement.
void TestApp::helpBox()
{
    QFETCH(Qt::KeyboardModifiers, modifiers);

    MainWindow window;
    WindowProbe probe(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QVERIFY(probe.waitForSmooth());
    const double zoom = probe.zoom();

    // Has to exist before the key is sent. The count is checked straight after keyClick with no
    // waiting, so the box must be recorded while the key is still being delivered.
    BoxRecorder closer;
    testutils::keyClick(Qt::Key_F1, modifiers);

    QCOMPARE(closer.seen.size(), 1);
    const SeenBox &box = closer.seen.first();
    QCOMPARE(box.title, QStringLiteral("Help"));
    QCOMPARE(box.text, QStringLiteral("Usage:"));
    QCOMPARE(box.informativeText,
        QStringLiteral(
            "1. Drag in or paste (ctrl+V) in an image.\n"
            "2. Right click and drag to move and scroll to zoom (hold shift to zoom faster.)\n"
            "3. Ctrl+S to save or simply drag out of the application."));
    // The three lines have 42 and 80 characters with their line breaks and 56 without one, 178 in
    // all. Whoever edits the text has to change this number too.
    QCOMPARE(box.informativeText.size(), 178);
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(probe.zoom(), zoom);
    QCOMPARE(QPoint(probe.offsetX(), probe.offsetY()), QPoint(0, 0));
}

// Each kind of input is delivered where a user's would land: on the view's viewport, or, for
// keys, on the focus widget. A view or scene that kept any of them would leave the window's
// state untouched.
void TestApp::inputOverTheViewReachesTheWindow()
{
    MainWindow window;
    WindowProbe probe(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QWidget *viewport = probe.view()->viewport();
    // Keys go to the focus widget, which is the view and not the window; the last step of this
    // test depends on that.
    QCOMPARE(QApplication::focusWidget(), probe.view());

    const QPoint start(150, 120);
    QTest::mousePress(viewport, Qt::RightButton, Qt::NoModifier, start);
    // The press was given in viewport coordinates, while the window remembers its own; mapTo
    // accounts for whatever lies between the two, such as the view's frame.
    QCOMPARE(probe.lastMousePos(), viewport->mapTo(&window, start));

    testutils::mouseMove(viewport, start + QPoint(7, -4), Qt::RightButton);
    // The offset runs against the drag: moving the pointer by 7 and -4 from an offset of zero
    // gives -7 and 4.
    QCOMPARE(QPoint(probe.offsetX(), probe.offsetY()), QPoint(-7, 4));
    QTest::mouseRelease(viewport, Qt::RightButton, Qt::NoModifier, start + QPoint(7, -4));

    testutils::wheel(viewport, QPoint(0, 120));
    // One wheel step of 120 adds 0.005 to the starting zoom of 1. QCOMPARE allows for rounding
    // between doubles, so the sum need not match bit for bit.
    QCOMPARE(probe.zoom(), 1.0 + 0.005);

    testutils::keyClick(Qt::Key_Left);
    // The drag left the offset at -7 and 4; one press of Left adds 3 to x, giving -4, and leaves y
    // alone. The expected values build on the steps above, so these cannot be reordered freely.
    QCOMPARE(QPoint(probe.offsetX(), probe.offsetY()), QPoint(-4, 4));
}

void TestApp::keysAndWheelNeverScrollTheView()
{
    MainWindow window;
    WindowProbe probe(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QCOMPARE(QApplication::focusWidget(), probe.view());

    // The framed view is a little smaller than the token, so there is room to scroll; a view
    // that handled these inputs itself would move.
    QScrollBar *horizontal = probe.view()->horizontalScrollBar();
    QScrollBar *vertical = probe.view()->verticalScrollBar();
    // Checks the ground the test stands on: with an empty range the bars could not move, and the
    // comparisons at the end would pass whatever the view did.
    QVERIFY(horizontal->maximum() > horizontal->minimum());
    QVERIFY(vertical->maximum() > vertical->minimum());
    const int x = horizontal->value();
    const int y = vertical->value();

    // Each arrow comes with its opposite, so the window's offset should end where it began, while
    // a view that took the keys would be caught by its scroll bars.
    const Qt::Key keys[] = { Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_Home, Qt::Key_End,
        Qt::Key_Down, Qt::Key_Right, Qt::Key_Up, Qt::Key_Left };
    for (Qt::Key key : keys)
        testutils::keyClick(key);
    // Once on the vertical wheel axis and once on the horizontal one, since a view could handle
    // either of them by itself.
    testutils::wheel(probe.view()->viewport(), QPoint(0, -120));
    testutils::wheel(probe.view()->viewport(), QPoint(120, 0));
    testutils::keyClick(Qt::Key_End, Qt::ControlModifier);
    testutils::keyClick(Qt::Key_PageDown, Qt::ControlModifier);

    QCOMPARE(horizontal->value(), x);
    QCOMPARE(vertical->value(), y);
    // The arrows reached the window and cancelled out; the page keys did nothing there.
    QCOMPARE(QPoint(probe.offsetX(), probe.offsetY()), QPoint(0, 0));
}

// Esc has to quit with Shift or Ctrl held as well.
void TestApp::escapeQuitsWithZero_data()
{
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::newRow("Esc") << Qt::KeyboardModifiers(Qt::NoModifier);
    QTest::newRow("Shift+Esc") << Qt::KeyboardModifiers(Qt::ShiftModifier);
    QTest::newRow("Ctrl+Esc") << Qt::KeyboardModifiers(Qt::ControlModifier);
}

void TestApp::escapeQuitsWithZero()
{
    QFETCH(Qt::KeyboardModifiers, modifiers);

    MainWindow window;
    WindowProbe probe(window);
    // A picture on hand, unsaved: nothing is asked before quitting.
    probe.load(testutils::coordinateImage(300, 200), QStringLiteral("picture"));
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // Receiver of both timers. It is destroyed when the test returns, which cancels the five
    // second timer; otherwise that could end the event loop of a later row.
    QObject context;
    // The key is sent from inside the event loop, because a quit asked for before exec has started
    // would have no effect. A timer of 0 fires as soon as the loop runs.
    QTimer::singleShot(
        0, &context, [modifiers] { testutils::keyClick(Qt::Key_Escape, modifiers); });
    // Ends the loop with another code should Esc not quit.
    QTimer::singleShot(5000, &context, [] { QCoreApplication::exit(99); });
    // Zero can only come from an ordinary quit, since the fallback above leaves with 99.
    QCOMPARE(QApplication::exec(), 0);
}

namespace {

// What hovering the point of the viewport shows: the tooltip event goes where the window system
// sends it, to the widget under the pointer, and travels on as Qt passes it.
QString hoverText(QWidget *viewport, QPoint point = QPoint(210, 210))
{
    // The event carries the same point twice, in the viewport's coordinates and in the screen's,
    // where the tooltip is placed.
    QHelpEvent event(QEvent::ToolTip, point, viewport->mapToGlobal(point));
    QApplication::sendEvent(viewport, &event);
    // A hidden tooltip counts as no text. Hiding may take a moment, so callers that expect none
    // first wait until the tooltip is gone, or they would read the old one.
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

} // namespace

void TestApp::emptyWindowSaysWhereToStart()
{
    const QString hint
        = QStringLiteral("Drop a picture here or paste one with Ctrl+V. F1 shows help.");
    MainWindow window;
    WindowProbe probe(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QWidget *viewport = probe.view()->viewport();

    // Both objects are checked because assistive tools may land on either: the window, or the
    // viewport that covers it. The casts give the list a single element type.
    for (QObject *object : { static_cast<QObject *>(&window), static_cast<QObject *>(viewport) }) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(object);
        QVERIFY(accessible);
        QVERIFY(!accessible->text(QAccessible::Name).isEmpty());
        QVERIFY2(accessible->text(QAccessible::Description).contains(QLatin1String("Ctrl+V")),
            qPrintable(accessible->text(QAccessible::Description)));
    }
    QCOMPARE(QAccessible::queryAccessibleInterface(&window)->text(QAccessible::Name),
        QStringLiteral("Roundelry"));

    QCOMPARE(hoverText(viewport), hint);
    // The hint belongs to the whole viewport, so a point near the corner shows it just like the
    // centre.
    QCOMPARE(hoverText(viewport, QPoint(3, 3)), hint);

    // The tooltip that shows goes with the picture, and no hover brings it back.
    probe.load(testutils::coordinateImage(300, 200), QStringLiteral("picture"));
    // Polls instead of asking once, because the tooltip need not disappear in the same instant the
    // picture is loaded.
    QTRY_VERIFY(!QToolTip::isVisible());
    QCOMPARE(hoverText(viewport), QString());
    QCOMPARE(window.windowTitle(), QStringLiteral("Roundelry"));

    // Undone back to the empty token, the window says again where to start.
    testutils::keyClick(Qt::Key_Z, Qt::ControlModifier);
    // Loading the picture was one step of the history, so a single undo brings back the null
    // source, and the redo below restores the picture. The hint has to follow both.
    QVERIFY(probe.sourceImage().isNull());
    QCOMPARE(hoverText(viewport), hint);
    testutils::keyClick(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(!probe.sourceImage().isNull());
    QTRY_VERIFY(!QToolTip::isVisible());
    QCOMPARE(hoverText(viewport), QString());
}

// ---- the command line ----

void TestApp::commandLine_data()
{
    using Action = app::CommandLine::Action;
    QTest::addColumn<QStringList>("arguments"); // after the program's name
    QTest::addColumn<Action>("action");
    QTest::addColumn<QStringList>("pictures");
    QTest::addColumn<QString>("message"); // what the message holds

    const QStringList none;
    QTest::newRow("no arguments") << none << Action::Run << none << QString();
    QTest::newRow("files") << QStringList { "cat.png", "/pics/my dog.jpg", "Ünïcødé.png" }
                           << Action::Run
                           << QStringList { "cat.png", "/pics/my dog.jpg", "Ünïcødé.png" }
                           << QString();
    QTest::newRow("links") << QStringList { "https://example.com/a.png", "file:///pics/b.png" }
                           << Action::Run
                           << QStringList { "https://example.com/a.png", "file:///pics/b.png" }
                           << QString();
    // The first -- ends the options and is itself dropped; everything after it is a picture's
    // name, even --help or a lone dash.
    QTest::newRow("names after --")
        << QStringList { "a.png", "--", "-dash.png", "--help", "-" } << Action::Run
        << QStringList { "a.png", "-dash.png", "--help", "-" } << QString();
    QTest::newRow("a lone dash is a name")
        << QStringList { "-" } << Action::Run << QStringList { "-" } << QString();
    QTest::newRow("unknown long option") << QStringList { "cat.png", "--bogus" } << Action::Fail
                                         << none << "roundelry: Unknown option 'bogus'.\n";
    // Letters behind a single dash are read as separate short options, so -xy is reported as x and
    // y.
    QTest::newRow("unknown short options")
        << QStringList { "-xy" } << Action::Fail << none << "roundelry: Unknown options: x, y.\n";
    // Qt's stock help option would bring --help-all along; here it has to be refused like any
    // other unknown word.
    QTest::newRow("no --help-all") << QStringList { "--help-all" } << Action::Fail << none
                                   << "roundelry: Unknown option 'help-all'.\n";
    QTest::newRow("--version") << QStringList { "--version" } << Action::Version << none
                               << "roundelry " ROUNDELRY_VERSION "\n";
    // Pictures given beside --version are dropped from the result: the list is filled only when
    // the action is to run.
    QTest::newRow("-v, with pictures") << QStringList { "cat.png", "-v" } << Action::Version << none
                                       << "roundelry " ROUNDELRY_VERSION "\n";
    // Version wins even where --help comes first. The expected message is just a beginning, as in
    // the help rows, because the test compares prefixes.
    QTest::newRow("--version before --help")
        << QStringList { "--help", "--version" } << Action::Version << none << "roundelry ";
    QTest::newRow("--help") << QStringList { "--help" } << Action::Help << none << "Usage: ";
    QTest::newRow("-h") << QStringList { "-h" } << Action::Help << none << "Usage: ";
}

void TestApp::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(app::CommandLine::Action, action);
    QFETCH(QStringList, pictures);
    QFETCH(QString, message);

    // Set before parsing, so that the name and version the application reports agree with the
    // expected texts instead of being the test program's own.
    QCoreApplication::setApplicationName(QStringLiteral("roundelry"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ROUNDELRY_VERSION));
    // The parser gets the whole list as in argv, so the program's name is put in front; a row's
    // arguments start at index 1.
    const app::CommandLine result
        = app::parseCommandLine(QStringList { QStringLiteral("roundelry") } + arguments);
    QCOMPARE(result.action, action);
    QCOMPARE(result.pictures, pictures);
    QVERIFY2(result.message.startsWith(message), qPrintable(result.message));
    // An empty prefix fits any message, so the prefix check alone would let an unexpected message
    // through in the rows that want none.
    QCOMPARE(result.message.isEmpty(), message.isEmpty());
}

// Toolkit options count with one dash or two, and with the value after an equals sign or in the
// next argument. The names column says whether any is present.
void TestApp::toolkitOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("names");

    QTest::newRow("-platform name") << QStringList { "-platform", "offscreen" } << true;
    QTest::newRow("--platform=name") << QStringList { "--platform=xcb", "a.png" } << true;
    QTest::newRow("-style=name after a picture")
        << QStringList { "a.png", "-style=fusion" } << true;
    QTest::newRow("-reverse") << QStringList { "-reverse" } << true;
    QTest::newRow("a mistyped option") << QStringList { "--bogus" } << false;
    QTest::newRow("a longer word") << QStringList { "-stylish" } << false;
    // After -- the same word is a file name, so the search has to stop there just as the parser
    // does.
    QTest::newRow("a picture named so, after --") << QStringList { "--", "-style" } << false;
    QTest::newRow("pictures only") << QStringList { "style", "platform.png" } << false;
}

void TestApp::toolkitOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, names);
    QCOMPARE(
        app::namesToolkitOption(QStringList { QStringLiteral("roundelry") } + arguments), names);
}

// The real program, with no display to reach: --help and --version answer all the same, and a
// mistyped option is refused with the parser's words. An option of the toolkit's own waits for
// the application object, which here is told to need no display.
void TestApp::programAnswersWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("out"); // lines that standard output holds, in this order
    QTest::addColumn<QString>("err"); // standard error, whole
    // Whether the session has a runtime folder; without one the program is given a temporary
    // folder of the test's, where Qt makes its own.
    QTest::addColumn<bool>("runtimeFolder");

    // Fragments of the help text, not whole lines: the test finds them one after the other, so the
    // layout between them may change but not their order.
    const QStringList help { "Usage: " ROUNDELRY_PROGRAM " [options] [picture...]",
        "Turns a picture into a round game token.", "  -h, --help ", "  -v, --version ",
        "Arguments:", "  picture " };
    QTest::newRow("--help") << QStringList { "--help" } << 0 << help << QString() << true;
    QTest::newRow("--version") << QStringList { "--version" } << 0
                               << QStringList { "roundelry " ROUNDELRY_VERSION } << QString()
                               << true;
    // A mistyped option ends with status 1, while a missing display further down ends with 2, so a
    // caller can tell the two apart. Nothing goes to standard output in either case.
    QTest::newRow("unknown option") << QStringList { "--bogus", "cat.png" } << 1 << QStringList()
                                    << "roundelry: Unknown option 'bogus'.\n"
                                    << true;
    // The toolkit takes its own option and value out first, so the result is the same as for
    // --help alone.
    QTest::newRow("the toolkit's option, then --help")
        << QStringList { "-platform", "offscreen", "--help" } << 0 << help << QString() << true;
    QTest::newRow("the toolkit's option, then an unknown one")
        << QStringList { "-platform", "offscreen", "--bogus" } << 1 << QStringList()
        << "roundelry: Unknown option 'bogus'.\n"
        << true;

    // Where the window would open, the program says in one line why it cannot, and ends.
    const QString noDisplay = QStringLiteral("roundelry: no display to open the window on "
                                             "(DISPLAY and WAYLAND_DISPLAY are not set); start "
                                             "it in a desktop session, or make tokens without a "
                                             "window with --out.\n");
    // Status 2 is reached only when the arguments are in order and a window would really be
    // opened. The pictures in the next row need not exist, since the display is asked about first.
    QTest::newRow("no arguments") << QStringList() << 2 << QStringList() << noDisplay << true;
    QTest::newRow("pictures") << QStringList { "cat.png", "--", "-dog.png" } << 2 << QStringList()
                              << noDisplay << true;
    QTest::newRow("a toolkit option that names no display")
        << QStringList { "-style", "fusion" } << 2 << QStringList() << noDisplay << true;
    // A platform the user names is theirs to pick: here one that needs no display, where the
    // toolkit's complaint about a missing runtime folder is left unsaid.
    QTest::newRow("no runtime folder") << QStringList { "-platform", "offscreen", "--bogus" } << 1
                                       << QStringList() << "roundelry: Unknown option 'bogus'.\n"
                                       << false;
}

void TestApp::programAnswersWithoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, out);
    QFETCH(QString, err);
    QFETCH(bool, runtimeFolder);

    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    // Starts from the test's own environment, so that library paths and the like stay, and then
    // removes what names a display or platform. Otherwise the result would depend on the session
    // the tests run in.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // Standard error is compared whole, so a toolkit remark about the runtime folder would fail
    // the row. The temporary directory serves either as that folder or, through TMPDIR, as the
    // place where Qt makes its substitute.
    if (runtimeFolder) {
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    } else {
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        environment.insert(QStringLiteral("TMPDIR"), runtime.path());
    }
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(ROUNDELRY_PROGRAM), arguments);
    // False as well when the program could not be started, so a missing executable fails here and
    // not in the comparisons below.
    QVERIFY(program.waitForFinished(20000));

    // Comes before the exit code, which means something only after a normal exit and not after a
    // crash.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()), err);
    const QString output = QString::fromLocal8Bit(program.readAllStandardOutput());
    // Each search begins where the previous match ended, which is what enforces the order: a line
    // found only before the last match gives -1 and fails.
    int from = 0;
    for (const QString &line : out) {
        const int at = output.indexOf(line, from);
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("no \"%1\" in:\n%2").arg(line, output)));
        from = at + line.size();
    }
    // An empty list asks for no output at all; without this check the loop would simply have
    // nothing to look for and pass.
    QCOMPARE(output.isEmpty(), out.isEmpty());
    if (!out.isEmpty())
        QVERIFY(output.endsWith(QLatin1Char('\n')));
}

// Qt scales by the screen's density only where a desktop set it: an X server's own physical size
// (100 dpi on a bare one) must never make the window 438 pixels wide.
void TestApp::screenDensity_data()
{
    // A dpi of 0 stands for no usable setting. Scaling then depends on both values: xcb needs a
    // dpi above 0, wayland scales without one, and offscreen does not scale even at 192.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("environment"); // QT_QPA_PLATFORM
    QTest::addColumn<QByteArray>("resources"); // the X server's RESOURCE_MANAGER
    QTest::addColumn<QString>("platform");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<bool>("scales");

    const QByteArray desktop200 = "Xcursor.size:\t24\nXft.antialias:\t1\nXft.dpi:\t192\n";
    // With no setting from a desktop the window keeps its 420 pixels. Scaled by a server's 100 dpi
    // against the usual 96 it would be 420 * 100 / 96 = 437.5, the 438 pixels named above.
    QTest::newRow("bare X server")
        << QStringList() << QString() << QByteArray() << "xcb" << 0 << false;
    // 96 dpi is a factor of 1, yet scaling counts as on: what matters is that a desktop set the
    // value, not that it differs from the default.
    QTest::newRow("desktop at 100 %")
        << QStringList() << "xcb" << QByteArray("Xft.dpi:\t96\n") << "xcb" << 96 << true;
    // No line break at the end: the last line has to be read even when it is not terminated.
    QTest::newRow("desktop at 150 %")
        << QStringList() << QString() << QByteArray("Xft.dpi:\t144") << "xcb" << 144 << true;
    QTest::newRow("desktop at 200 %, among other resources")
        << QStringList() << QString() << desktop200 << "xcb" << 192 << true;
    QTest::newRow("the last setting wins")
        << QStringList() << QString() << QByteArray("Xft.dpi:\t192\nXft.dpi:\t120\n") << "xcb"
        << 120 << true;
    QTest::newRow("no number") << QStringList() << QString() << QByteArray("Xft.dpi:\tlarge\n")
                               << "xcb" << 0 << false;
    QTest::newRow("a space where xrdb writes a tab")
        << QStringList() << QString() << QByteArray("Xft.dpi: 192\n") << "xcb" << 0 << false;
    // Neither line is the wanted setting: the first has a longer name, and the second lacks the
    // colon and value.
    QTest::newRow("another resource of that prefix")
        << QStringList() << QString() << QByteArray("Xft.dpiscale:\t2\nXft.dpi\n") << "xcb" << 0
        << false;
    // The argument outweighs the environment's xcb. The dpi is still read from the resources as
    // 192, but the platform decides that it goes unused.
    QTest::newRow("-platform before the environment")
        << QStringList { "-platform", "offscreen" } << "xcb" << desktop200 << "offscreen" << 192
        << false;
    // Whatever follows the colon is an option for the platform and not part of its name, so
    // xcb:foo=1 yields xcb.
    QTest::newRow("--platform with options") << QStringList { "--platform", "xcb:foo=1" }
                                             << "wayland" << QByteArray() << "xcb" << 0 << false;
    QTest::newRow("a picture named -platform, after --")
        << QStringList { "--", "-platform", "offscreen" } << QString() << desktop200 << "xcb" << 192
        << true;
    // Of a list of platforms separated by semicolons the first one counts.
    QTest::newRow("Wayland gives each output's scale")
        << QStringList() << "wayland;xcb" << QByteArray() << "wayland" << 0 << true;
    QTest::newRow("offscreen") << QStringList() << "offscreen" << QByteArray() << "offscreen" << 0
                               << false;
}

void TestApp::screenDensity()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, environment);
    QFETCH(QByteArray, resources);
    QFETCH(QString, platform);
    QFETCH(int, dpi);
    QFETCH(bool, scales);

    const QString name
        = app::platformName(QStringList { QStringLiteral("roundelry") } + arguments, environment);
    // The name and the dpi are checked before they go together into the last call, so a failure
    // shows which of the three steps went wrong.
    QCOMPARE(name, platform);
    QCOMPARE(app::xftDpi(resources), dpi);
    QCOMPARE(app::scalesByDensity(name, app::xftDpi(resources)), scales);
}

// A display that is named but leads nowhere (the session it belonged to has ended, a typing
// slip) gets the same one line and status as no display at all, not the toolkit's abort.
void TestApp::programSaysWhenNoXServerAnswers_data()
{
    QTest::addColumn<QStringList>("variables"); // NAME=value; DISPLAY and the rest unset else
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("err");

    // A display number no X server of this machine holds.
    int free = 209;
    // A number counts as taken if either its socket or its lock file exists, and the search moves
    // up from 209 until both are absent.
    while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(free))
        || QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(free)))
        ++free;
    const QString nowhere = QStringLiteral(":%1").arg(free);
    const QString tail = QStringLiteral(
        "; start it in a desktop session, or make tokens without a window with --out.\n");
    QTest::newRow("DISPLAY") << QStringList { "DISPLAY=" + nowhere } << QStringList { "cat.png" }
                             << "roundelry: no X display answers at " + nowhere + tail;
    // The option alone leads to the same message as the variable: the display it names is the one
    // tried and reported.
    QTest::newRow("-display") << QStringList() << QStringList { "-display", nowhere }
                              << "roundelry: no X display answers at " + nowhere + tail;
    QTest::newRow("the X platform asked for, without DISPLAY")
        << QStringList { "QT_QPA_PLATFORM=xcb" } << QStringList()
        << "roundelry: no X display to open the window on (DISPLAY is not set)" + tail;
    // Naming Wayland is enough to get past the check for having no display at all, so this row
    // expects the later message, which speaks of X alone.
    QTest::newRow("Wayland named, the X platform started")
        << QStringList { "WAYLAND_DISPLAY=wayland-nowhere" } << QStringList()
        << "roundelry: no X display to open the window on (DISPLAY is not set)" + tail;
}

void TestApp::programSaysWhenNoXServerAnswers()
{
    QFETCH(QStringList, variables);
    QFETCH(QStringList, arguments);
    QFETCH(QString, err);

    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The three variables are cleared first and a row's own added afterwards; in the other order a
    // row's setting would be removed again.
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
        environment.remove(QLatin1String(name));
    // Gives the toolkit a proper runtime folder, so that no remark about a missing one joins the
    // standard error compared below.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    for (const QString &variable : variables)
        environment.insert(
            variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(ROUNDELRY_PROGRAM), arguments);
    QVERIFY(program.waitForFinished(20000));
    // An abort inside the toolkit would show up here as a crash, which is the outcome this test
    // rules out.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()), err);
    QCOMPARE(program.exitCode(), 2);
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
}

void TestApp::display_data()
{
    QTest::addColumn<QStringList>("variables"); // NAME=value
    QTest::addColumn<QStringList>("arguments"); // after the program's name
    QTest::addColumn<bool>("display");

    const QStringList none;
    QTest::newRow("nothing") << none << none << false;
    QTest::newRow("X") << QStringList { "DISPLAY=:0" } << none << true;
    QTest::newRow("Wayland") << QStringList { "WAYLAND_DISPLAY=wayland-0" } << none << true;
    QTest::newRow("a platform of the user's")
        << QStringList { "QT_QPA_PLATFORM=offscreen" } << none << true;
    // A variable that is set but empty counts like one that is not set, for all three names.
    QTest::newRow("set but empty")
        << QStringList { "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=" } << none << false;
    QTest::newRow("unrelated variables")
        << QStringList { "XDG_SESSION_TYPE=x11", "TERM=xterm" } << QStringList { "a.png" } << false;
    QTest::newRow("-platform") << none << QStringList { "-platform", "offscreen" } << true;
    QTest::newRow("--platform=") << none << QStringList { "a.png", "--platform=vnc" } << true;
    QTest::newRow("-display") << none << QStringList { "-display", ":1", "a.png" } << true;
    // Only options that name a platform or display count; a style or layout direction says nothing
    // about where a window could open.
    QTest::newRow("other toolkit options")
        << none << QStringList { "-style", "fusion", "-reverse" } << false;
    QTest::newRow("a picture named so, after --")
        << none << QStringList { "--", "-platform", "offscreen" } << false;
    // The option has to match as a whole word: -platforms merely begins with -platform.
    QTest::newRow("a longer word") << none << QStringList { "-platforms" } << false;
}

void TestApp::display()
{
    QFETCH(QStringList, variables);
    QFETCH(QStringList, arguments);
    QFETCH(bool, display);

    // Starts empty, unlike the environments of the tests that run the program, so the variables of
    // the session running the tests have no influence.
    QProcessEnvironment environment;
    for (const QString &variable : variables)
        environment.insert(
            variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    QCOMPARE(app::hasDisplay(environment, QStringList { QStringLiteral("roundelry") } + arguments),
        display);
}

namespace {

// Lives outside the test because a Qt message handler is a plain function and has no object to
// store its messages in.
QStringList heard;

// Drops type and context, so the test can tell only by the text which messages came through.
void hear(QtMsgType, const QMessageLogContext &, const QString &message)
{
    heard.append(message);
}

} // namespace

// Only the runtime folder's warning is kept back; every other message, warnings about that
// folder among them, reaches the handler that was there before.
void TestApp::sessionNoiseIsQuiet()
{
    heard.clear();
    // Must be installed before quietSessionNoise is called, since that passes messages on to the
    // handler it finds in place. The returned handler is kept so it can be put back.
    const QtMessageHandler testHandler = qInstallMessageHandler(hear);
    app::quietSessionNoise();
    // The one message that must not arrive. The two others about the runtime folder each differ in
    // one respect, the wording or the type, so the filter has to look at both.
    qWarning("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'");
    qWarning("QStandardPaths: wrong permissions on runtime directory /run/user/0, 0755 instead "
             "of 0700");
    qWarning("a warning of the program's own");
    qDebug("QStandardPaths: XDG_RUNTIME_DIR not set, but only in a debug line");
    // Put back before the comparison, because a failed QCOMPARE returns at once and would leave
    // the rest of the run without QtTest's own handler.
    qInstallMessageHandler(testHandler);

    QCOMPARE(heard,
        QStringList({ "QStandardPaths: wrong permissions on runtime directory /run/user/0, 0755 "
                      "instead of 0700",
            "a warning of the program's own",
            "QStandardPaths: XDG_RUNTIME_DIR not set, but only in a debug line" }));
}

// A press acts by the first row that matches it; two rows that could both match one press would
// make the order of the table decide silently.
void TestApp::keyTableRowsNeverOverlap()
{
    const auto &table = WindowProbe::keyBindings();
    // An empty table would pass the loops below without a single comparison.
    QVERIFY(!table.empty());
    for (size_t i = 0; i < table.size(); ++i) {
        // Starting at i + 1 compares each pair once and never a row with itself, which would
        // always overlap.
        for (size_t j = i + 1; j < table.size(); ++j) {
            // Rows for different keys cannot answer the same press, so their modifiers do not
            // matter.
            if (table[i].key != table[j].key)
                continue;
            QVERIFY2(!app::overlap(table[i].rule, table[j].rule),
                qPrintable(QStringLiteral("rows %1 and %2 (%3, %4) match the same press")
                               .arg(i)
                               .arg(j)
                               .arg(QLatin1String(table[i].input), QLatin1String(table[j].input))));
        }
    }
    // The overlap test itself: Ctrl+Shift+Z satisfies "Ctrl" and "Ctrl and Shift".
    const app::ModifierRule ctrl { Qt::ControlModifier, Qt::NoModifier };
    const app::ModifierRule ctrlShift { Qt::ControlModifier | Qt::ShiftModifier, Qt::NoModifier };
    // The first value holds the modifiers a press must have, the second those it must not have.
    // This rule forbids Shift and ctrlShift demands it, so no press fits both.
    const app::ModifierRule ctrlNoShift { Qt::ControlModifier, Qt::ShiftModifier };
    QVERIFY(app::overlap(ctrl, ctrlShift));
    QVERIFY(!app::overlap(ctrlNoShift, ctrlShift));
}

// Every row's input is a row of the README's table of keys and mouse (whose every row the
// package test finds in the manual page).
void TestApp::keyTableRowsAreInTheReadme()
{
    QFile readme(QStringLiteral(ROUNDELRY_README));
    QVERIFY(readme.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList inputs;
    bool inTable = false;
    for (const QString &line : QString::fromUtf8(readme.readAll()).split(QLatin1Char('\n'))) {
        // Every heading of this level sets the flag anew, so the table's section ends at the next
        // one and tables elsewhere in the README are not read.
        if (line.startsWith(QLatin1String("## ")))
            inTable = line == QLatin1String("## Keys and mouse");
        else if (inTable && line.startsWith(QLatin1String("| ")))
            inputs << line.section(QLatin1Char('|'), 1, 1).trimmed();
    }
    // Fails plainly if the heading was renamed or the table's layout changed, in which case few or
    // no inputs would be found.
    QVERIFY(inputs.size() > 10);
    // Works in one direction only: a README row without a key binding, such as one for the mouse,
    // is no failure. The cell must equal the binding's input text exactly.
    for (const auto &binding : WindowProbe::keyBindings())
        QVERIFY2(inputs.contains(QLatin1String(binding.input)), binding.input);
}

// Creates the application object before the tests run. The moc file is included below because the
// class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestApp)
#include "tst_app.moc"
