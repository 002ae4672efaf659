#include "testutils.h"

#include "compose/composer.h"
#include "compose/history.h"

#include <QClipboard>
#include <QMimeData>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using namespace testutils;
using Change = compose::History::Change;

// Plays a script against a history, one word at a time:
//   f<ms>        a framing change (zoom or pan) at that time
//   d<n>@<ms>    a pan move of drag n at that time
//   p<n>@<ms>    a picture loaded by intake n (0: a drop, a queued picture) at that time
//   c@<ms>       a command (fit, centre) at that time
//   u, r         undo, redo
// Every change moves offsetX on by one, so the framing on hand tells how many changes it holds.
struct Player
{
    compose::History history;
    compose::Framing now;

    explicit Player(int maxSteps = compose::History::kMaxSteps)
        : history(maxSteps)
    {
    }

    void play(const QString &script)
    {
        for (const QString &word : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QChar kind = word.at(0);
            if (kind == QLatin1Char('u')) {
                if (history.canUndo())
                    now = history.undo(now);
                continue;
            }
            if (kind == QLatin1Char('r')) {
                if (history.canRedo())
                    now = history.redo(now);
                continue;
            }
            const QStringList parts = word.mid(1).split(QLatin1Char('@'));
            const qint64 at = parts.last().toLongLong();
            const quint64 gesture = parts.size() > 1 ? parts.first().toULongLong() : 0;
            Change change = Change::Framing;
            if (kind == QLatin1Char('p'))
                change = Change::Picture;
            else if (kind == QLatin1Char('c'))
                change = Change::Command;
            history.record(now, change, at, gesture);
            ++now.offsetX;
        }
    }
};

// A picture that takes `megabytes` of memory, each made anew so that no two share pixels.
QImage pictureOf(int megabytes)
{
    QImage image(512, 512 * megabytes, QImage::Format_ARGB32);
    image.fill(Qt::red);
    return image;
}

} // namespace

class TestHistory : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void steps_data();
    void steps();
    void boundedInSteps();
    void boundedInPictures();
    void aPictureSharedByManyStepsCountsOnce();
    void centredOffsets_data();
    void centredOffsets();

    void wheelBurstIsOneStepAndAPauseSplits();
    void dragIsOneStepPausesAndAll();
    void undoAcrossAPictureBringsBackNameTitleAndFraming();
    void pasteThroughTwoSourcesIsOneStep();
    void homeAndC_data();
    void homeAndC();
    void nothingToUndoOrRedo();
    void historySharesThePicturesPixels();

private:
    // A shown and active window, so that keys go through the view as a user's do.
    void open(MainWindow &window);

    std::unique_ptr<QTemporaryDir> work;
};

void TestHistory::init()
{
    work.reset(new QTemporaryDir);
    QVERIFY(work->isValid());
    QVERIFY(QDir::setCurrent(work->path()));
}

void TestHistory::open(MainWindow &window)
{
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

void TestHistory::steps_data()
{
    QTest::addColumn<QString>("script");
    // Changes the framing on hand holds after the script, and steps left to undo and redo.
    QTest::addColumn<int>("changes");
    QTest::addColumn<int>("undos");
    QTest::addColumn<int>("redos");

    QTest::newRow("a burst is one step") << "f0 f100 f200 f300 u" << 0 << 0 << 1;
    QTest::newRow("a pause of half a second splits") << "f0 f100 f600 f700 u" << 2 << 1 << 1;
    QTest::newRow("just under half a second joins") << "f0 f499 u" << 0 << 0 << 1;
    QTest::newRow("a burst joins gap by gap") << "f0 f400 f800 f1200 u" << 0 << 0 << 1;
    QTest::newRow("undo twice over two steps") << "f0 f600 u u" << 0 << 0 << 2;
    QTest::newRow("redo goes forward") << "f0 f600 u u r" << 1 << 1 << 1;
    QTest::newRow("redo to the end") << "f0 f600 u u r r r" << 2 << 2 << 0;
    QTest::newRow("a new change drops the steps ahead")
        << "f0 f600 f1200 u u f5000 r" << 2 << 2 << 0;
    QTest::newRow("a change after an undo starts a new step") << "f0 u f100 u" << 0 << 0 << 1;
    QTest::newRow("one drag with a long pause") << "d1@0 d1@2000 d1@4000 u" << 0 << 0 << 1;
    QTest::newRow("two drags far apart") << "d1@0 d1@100 d2@2000 d2@2100 u" << 2 << 1 << 1;
    QTest::newRow("a drag right after a wheel turn joins") << "f0 d1@200 u" << 0 << 0 << 1;
    QTest::newRow("a picture is a step of its own") << "f0 p0@100 f200 u" << 2 << 2 << 1;
    QTest::newRow("undo the picture too") << "f0 p0@100 f200 u u" << 1 << 1 << 2;
    QTest::newRow("two drops in a row are two steps") << "p0@0 p0@10 u" << 1 << 1 << 1;
    QTest::newRow("one paste through two sources is one step") << "p7@0 p7@10 u" << 0 << 0 << 1;
    QTest::newRow("a pause inside one paste still joins") << "p7@0 p7@9000 u" << 0 << 0 << 1;
    QTest::newRow("framing between a paste's two loads splits it")
        << "p7@0 f5 p7@10 u" << 2 << 2 << 1;
    QTest::newRow("a command is one step") << "f0 c@100 f200 u" << 2 << 2 << 1;
    QTest::newRow("two commands are two steps") << "c@0 c@10 u" << 1 << 1 << 1;
    QTest::newRow("nothing to undo") << "u u" << 0 << 0 << 0;
    QTest::newRow("nothing to redo") << "f0 r" << 1 << 1 << 0;
}

void TestHistory::steps()
{
    QFETCH(QString, script);
    QFETCH(int, changes);
    QFETCH(int, undos);
    QFETCH(int, redos);

    Player player;
    player.play(script);
    QCOMPARE(player.now.offsetX, changes);
    QCOMPARE(player.history.undoCount(), undos);
    QCOMPARE(player.history.redoCount(), redos);
}

void TestHistory::boundedInSteps()
{
    Player player(100);
    QString script;
    for (int i = 0; i < 150; ++i)
        script += QStringLiteral("f%1 ").arg(i * 1000);
    player.play(script);
    QCOMPARE(player.history.undoCount(), 100);
    for (int i = 0; i < 150; ++i)
        player.play(QStringLiteral("u"));
    // The 50 oldest steps are gone: undo stops at the state after them.
    QCOMPARE(player.now.offsetX, 50);
    QCOMPARE(player.history.redoCount(), 100);
}

void TestHistory::boundedInPictures()
{
    // Room for 4 MB of pictures besides the one on screen.
    compose::History history(100, qint64(4) << 20);
    compose::Framing now;
    qint64 at = 0;
    const auto load = [&](const QImage &picture) {
        history.record(now, Change::Picture, at += 1000);
        now.picture = picture;
    };
    for (int i = 0; i < 4; ++i)
        load(pictureOf(2));
    // On screen the fourth; held besides it the second and third (the empty start, the first
    // picture's step, is gone with the oldest).
    QCOMPARE(history.undoCount(), 2);

    // However large, the previous picture always stays, so one undo brings it back.
    const QImage large = pictureOf(8);
    load(large);
    load(pictureOf(1));
    QCOMPARE(history.undoCount(), 1);
    QCOMPARE(history.undo(now).picture, large);
}

void TestHistory::aPictureSharedByManyStepsCountsOnce()
{
    // Room for the two 1 MB pictures held besides the one on screen, each of them shared by
    // the eleven steps framed on it: counted a step at a time they would take 22 MB.
    compose::History history(100, qint64(2) << 20);
    compose::Framing now;
    qint64 at = 0;
    for (int picture = 0; picture < 3; ++picture) {
        history.record(now, Change::Picture, at += 1000);
        now.picture = pictureOf(1);
        for (int step = 0; step < 10; ++step) {
            history.record(now, Change::Framing, at += 1000);
            now.offsetX += 1;
        }
    }
    QCOMPARE(history.undoCount(), 33);
    while (history.canUndo())
        now = history.undo(now);
    // Back at the empty start, before the first picture.
    QVERIFY(now.picture.isNull());
    QCOMPARE(now.offsetX, 0);
}

void TestHistory::centredOffsets_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPoint>("offsets");
    QTest::newRow("landscape at the fit") << QSize(800, 600) << 0.7 << QPoint(70, 0);
    QTest::newRow("portrait at the fit") << QSize(600, 800) << 0.7 << QPoint(0, 70);
    QTest::newRow("odd excess halves toward zero") << QSize(421, 423) << 1.0 << QPoint(0, 1);
    QTest::newRow("smaller than the token") << QSize(100, 61) << 1.0 << QPoint(-160, -179);
    QTest::newRow("odd shortfall halves toward zero") << QSize(419, 417) << 1.0 << QPoint(0, -1);
    QTest::newRow("zoomed in") << QSize(800, 600) << 2.0 << QPoint(590, 390);
    QTest::newRow("the truncated size counts") << QSize(91, 91) << 420.0 / 91 << QPoint(0, 0);
}

void TestHistory::centredOffsets()
{
    QFETCH(QSize, picture);
    QFETCH(double, zoom);
    QFETCH(QPoint, offsets);
    QCOMPARE(compose::centredOffsets(picture, zoom), offsets);
}

void TestHistory::wheelBurstIsOneStepAndAPauseSplits()
{
    MainWindow window;
    WindowProbe probe(window);
    open(window);
    probe.load(coordinateImage(800, 600), QStringLiteral("Dragon"));
    const double fit = probe.zoom();
    QWidget *viewport = probe.view()->viewport();

    for (int i = 0; i < 5; ++i)
        wheel(viewport, QPoint(0, 120));
    const double afterBurst = probe.zoom();
    QTest::qWait(compose::History::kGesturePauseMs + 100);
    for (int i = 0; i < 3; ++i)
        keyClick(Qt::Key_Equal);
    QVERIFY(probe.zoom() > afterBurst);

    keyClick(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(probe.zoom(), afterBurst);
    // Recomposed like any framing change: at once, smoothed later.
    QVERIFY(!probe.smoothReady());
    QVERIFY(probe.rescaleNeeded());
    keyClick(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(probe.zoom(), fit);
    keyClick(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(probe.zoom(), afterBurst);
    keyClick(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(probe.zoom() > afterBurst);
}

void TestHistory::dragIsOneStepPausesAndAll()
{
    MainWindow window;
    WindowProbe probe(window);
    open(window);
    probe.load(coordinateImage(800, 600), QStringLiteral("Dragon"));
    QWidget *viewport = probe.view()->viewport();

    QTest::mousePress(viewport, Qt::RightButton, Qt::NoModifier, QPoint(200, 200));
    mouseMove(viewport, QPoint(190, 195), Qt::RightButton);
    QTest::qWait(compose::History::kGesturePauseMs + 100);
    mouseMove(viewport, QPoint(150, 180), Qt::RightButton);
    QTest::mouseRelease(viewport, Qt::RightButton, Qt::NoModifier, QPoint(150, 180));
    QCOMPARE(QPoint(probe.offsetX(), probe.offsetY()), QPoint(50, 20));

    QTest::qWait(compose::History::kGesturePauseMs + 100);
    keyClick(Qt::Key_Left);
    keyClick(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(QPoint(probe.offsetX(), probe.offsetY()), QPoint(50, 20));
    keyClick(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(QPoint(probe.offsetX(), probe.offsetY()), QPoint(0, 0));
}

void TestHistory::undoAcrossAPictureBringsBackNameTitleAndFraming()
{
    QTemporaryDir pictures;
    QVERIFY(pictures.isValid());
    const QString catPath = pictures.filePath(QStringLiteral("cat.png"));
    const QString dogPath = pictures.filePath(QStringLiteral("dog.png"));
    const QImage cat = colourImage(600, 400, Qt::red);
    const QImage dog = colourImage(300, 500, Qt::blue);
    QVERIFY(cat.save(catPath));
    QVERIFY(dog.save(dogPath));

    MainWindow window;
    WindowProbe probe(window);
    open(window);
    QMimeData catDrop;
    catDrop.setUrls({ QUrl::fromLocalFile(catPath) });
    dragAndDrop(probe, &catDrop);
    QCOMPARE(window.windowTitle(), QStringLiteral("cat"));
    keyClick(Qt::Key_Left);
    keyClick(Qt::Key_Equal);
    const double catZoom = probe.zoom();
    QTest::qWait(compose::History::kGesturePauseMs + 100);

    QMimeData dogDrop;
    dogDrop.setUrls({ QUrl::fromLocalFile(dogPath) });
    dragAndDrop(probe, &dogDrop);
    QCOMPARE(window.windowTitle(), QStringLiteral("dog"));
    QCOMPARE(probe.imageName(), QStringLiteral("dog"));
    const QImage dogToken = probe.tokenImage();

    keyClick(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(probe.imageName(), QStringLiteral("cat"));
    QCOMPARE(window.windowTitle(), QStringLiteral("cat"));
    QCOMPARE(probe.sourceImage().size(), cat.size());
    QCOMPARE(probe.zoom(), catZoom);
    QCOMPARE(probe.offsetX(), 3);
    // The token shows the cat again, composed from the restored picture.
    QVERIFY(probe.waitForSmooth());
    QCOMPARE(probe.tokenImage().pixel(210, 210), qRgb(255, 0, 0));

    keyClick(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(probe.zoom(), 420.0 / 400);
    QCOMPARE(probe.offsetX(), 0);
    keyClick(Qt::Key_Z, Qt::ControlModifier);
    // Back to the start: no picture, no name, the program's own title.
    QVERIFY(probe.sourceImage().isNull());
    QVERIFY(probe.imageName().isNull());
    QCOMPARE(window.windowTitle(), QStringLiteral("Roundelry"));

    for (int i = 0; i < 3; ++i)
        keyClick(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(probe.imageName(), QStringLiteral("dog"));
    QCOMPARE(window.windowTitle(), QStringLiteral("dog"));
    QVERIFY(probe.waitForSmooth());
    QCOMPARE(probe.tokenImage(), dogToken);
}

void TestHistory::pasteThroughTwoSourcesIsOneStep()
{
    QTemporaryDir pictures;
    QVERIFY(pictures.isValid());
    const QString firstPath = pictures.filePath(QStringLiteral("first.png"));
    const QString secondPath = pictures.filePath(QStringLiteral("second.png"));
    QVERIFY(colourImage(300, 300, Qt::red).save(firstPath));
    QVERIFY(colourImage(300, 300, Qt::blue).save(secondPath));

    MainWindow window;
    WindowProbe probe(window);
    open(window);
    probe.load(colourImage(200, 200, Qt::green), QStringLiteral("before"));
    QTest::qWait(compose::History::kGesturePauseMs + 100);

    // A copied file, and text that is a link to another: both load, the second stays.
    auto *data = new QMimeData;
    data->setUrls({ QUrl::fromLocalFile(firstPath) });
    data->setText(QUrl::fromLocalFile(secondPath).toString());
    QGuiApplication::clipboard()->setMimeData(data);
    keyClick(Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(probe.imageName(), QStringLiteral("second"));

    keyClick(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(probe.imageName(), QStringLiteral("before"));
    keyClick(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(probe.imageName(), QStringLiteral("second"));
    QGuiApplication::clipboard()->clear();
}

void TestHistory::homeAndC_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("landscape") << QSize(800, 600);
    QTest::newRow("portrait") << QSize(500, 900);
    QTest::newRow("small") << QSize(90, 60);
}

void TestHistory::homeAndC()
{
    QFETCH(QSize, size);
    MainWindow window;
    WindowProbe probe(window);
    open(window);
    probe.load(coordinateImage(size.width(), size.height()), QStringLiteral("Dragon"));
    const double fit = probe.zoom();

    // C at the fit: the middle of the picture on the middle of the token.
    keyClick(Qt::Key_C);
    const QPoint centred = compose::centredOffsets(size, fit);
    QCOMPARE(QPoint(probe.offsetX(), probe.offsetY()), centred);
    QCOMPARE(probe.zoom(), fit);
    QVERIFY(!probe.smoothReady());

    // Away from the fit, C centres at the zoom of the moment.
    QTest::qWait(compose::History::kGesturePauseMs + 100);
    for (int i = 0; i < 30; ++i)
        keyClick(Qt::Key_Minus);
    keyClick(Qt::Key_Right);
    keyClick(Qt::Key_C, Qt::ShiftModifier);
    QCOMPARE(QPoint(probe.offsetX(), probe.offsetY()), compose::centredOffsets(size, probe.zoom()));

    // Home: the framing of a fresh load.
    keyClick(Qt::Key_Home);
    QCOMPARE(probe.zoom(), fit);
    QCOMPARE(QPoint(probe.offsetX(), probe.offsetY()), QPoint(0, 0));
    QVERIFY(probe.rescaleNeeded());

    // Each was one step: Home, then C, then the run of - and the arrow, then the first C.
    keyClick(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(QPoint(probe.offsetX(), probe.offsetY()), compose::centredOffsets(size, probe.zoom()));
    keyClick(Qt::Key_Z, Qt::ControlModifier);
    keyClick(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(QPoint(probe.offsetX(), probe.offsetY()), centred);
    QCOMPARE(probe.zoom(), fit);
    keyClick(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(QPoint(probe.offsetX(), probe.offsetY()), QPoint(0, 0));

    // Ctrl+C is no centring.
    keyClick(Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QPoint(probe.offsetX(), probe.offsetY()), QPoint(0, 0));
}

void TestHistory::nothingToUndoOrRedo()
{
    MainWindow window;
    WindowProbe probe(window);
    open(window);
    QVERIFY(probe.waitForSmooth());
    const QImage token = probe.tokenImage();
    keyClick(Qt::Key_Z, Qt::ControlModifier);
    keyClick(Qt::Key_Y, Qt::ControlModifier);
    // Home and C with no picture have nothing to frame.
    keyClick(Qt::Key_Home);
    keyClick(Qt::Key_C);
    QVERIFY(probe.smoothReady());
    QCOMPARE(probe.tokenImage(), token);
    QCOMPARE(window.windowTitle(), QStringLiteral("Roundelry"));
}

void TestHistory::historySharesThePicturesPixels()
{
    MainWindow window;
    WindowProbe probe(window);
    open(window);
    const QImage picture = coordinateImage(2000, 1500);
    probe.load(picture, QStringLiteral("Dragon"));
    const qint64 before = residentKiB();
    for (int i = 0; i < 40; ++i) {
        keyClick(Qt::Key_Equal);
        keyClick(Qt::Key_C);
    }
    const QPoint centred(probe.offsetX(), probe.offsetY());
    keyClick(Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(QPoint(probe.offsetX(), probe.offsetY()) != centred);
    // Every step holds the picture by reference: the one on screen is still the loaded one.
    QCOMPARE(probe.sourceImage().constBits(), picture.constBits());
    if (!kFreedMemoryIsKept)
        QVERIFY2(residentKiB() - before < 4 * 12000, "the history copied the picture's pixels");
}

QTEST_MAIN(TestHistory)
#include "tst_history.moc"
