#include "testserver.h"
#include "testutils.h"

#include "app/batch.h"
#include "app/commandline.h"
#include "app/processors.h"
#include "compose/constants.h"
#include "intake/fetch.h"
#include "intake/imageload.h"
#include "qtcompat.h"

#include <QDirIterator>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <csignal>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace testutils;

// The EXIF segment of the oriented fixture (orientation 6: a quarter turn clockwise), put into
// another JPEG right after its start.
QByteArray withExifOrientation(QByteArray jpeg)
{
    // If the fixture cannot be opened the result is an empty array, so the caller writes an empty
    // file and its size checks fail.
    QFile fixture(QStringLiteral(ROUNDELRY_FIXTURES "/oriented.jpg"));
    if (!fixture.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray bytes = fixture.readAll();
    const int at = bytes.indexOf(QByteArray("\xff\xe1", 2));
    // The two bytes after the marker hold the segment's length, high byte first. That length
    // counts itself but not the marker, hence the length + 2 bytes copied below.
    const int length = (quint8(bytes[at + 2]) << 8) | quint8(bytes[at + 3]);
    // Offset 2 is just past the two-byte start marker that a JPEG has to begin with.
    jpeg.insert(2, bytes.mid(at, length + 2));
    return jpeg;
}

// How sharp a token is: the mean step between neighbours along the rows of its middle.
double sharpness(const QImage &token)
{
    // Only green is read, over rows 100 to 319. Starting x at 101 keeps the left neighbour inside
    // the same square, which gives 220 x 219 = 48180 steps. The token must be at least 320 pixels
    // on each side.
    double sum = 0;
    int count = 0;
    for (int y = 100; y < 320; ++y) {
        for (int x = 101; x < 320; ++x) {
            sum += qAbs(qGreen(token.pixel(x, y)) - qGreen(token.pixel(x - 1, y)));
            ++count;
        }
    }
    return sum / count;
}

// The program in a process group of its own, as a shell starts a command: a terminal's Ctrl+C
// reaches the whole group, the decoding processes the program started included.
using GroupLeader = compat::GroupLeaderProcess;

// Sixty names, each of its own, for one picture that takes a moment to decode.
QStringList slowPictures()
{
    if (!photoLike(3000, 2000).save(QStringLiteral("big.png")))
        return {};
    QStringList pictures;
    for (int i = 0; i < 60; ++i) {
        const QString name = QStringLiteral("monster%1.png").arg(i);
        if (!QFile::link(QStringLiteral("big.png"), name))
            return {};
        pictures.append(name);
    }
    return pictures;
}

void startWithoutDisplay(QProcess &program, const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(ROUNDELRY_PROGRAM), arguments);
}

// Whether the process has a handler of its own for SIGINT, as /proc tells it.
bool catchesSigint(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGINT - 1)) & 1;
    }
    return false;
}

// The decoding processes alive now that the program started, itself or through the forking
// process it started.
int decodersOf(pid_t program)
{
    QMap<qint64, qint64> parents; // of each decoding process alive
    QDirIterator entries(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        const QString folder = entries.next();
        QFile stat(folder + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": the name may hold spaces, so read from its last ")".
        const QByteArray line = stat.readAll();
        const int close = line.lastIndexOf(')');
        const int open = line.indexOf('(');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (rest.size() > 1 && rest.at(0) != "Z"
            && line.mid(open + 1, close - open - 1).startsWith("roundelry-dec"))
            parents.insert(line.left(open).trimmed().toLongLong(), rest.at(1).toLongLong());
    }
    int count = 0;
    for (auto process = parents.cbegin(); process != parents.cend(); ++process) {
        if (process.value() == program || parents.value(process.value()) == program)
            ++count;
    }
    return count;
}

} // namespace

// QTest::addColumn and QFETCH carry values through QVariant, so both types must be declared as
// metatypes, at global scope and ahead of the first column that uses them.
Q_DECLARE_METATYPE(app::CommandLine::Action)
Q_DECLARE_METATYPE(compose::Placement)

class TestBatch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void commandLine_data();
    void commandLine();
    void decodeReduction_data();
    void decodeReduction();
    void reducedDecodeKeepsOrientation();
    void linksWithinLimits_data();
    void linksWithinLimits();

    void sameTokenAsTheWindowsQuickSave_data();
    void sameTokenAsTheWindowsQuickSave();
    void reducedDecodeWithinTolerance();
    void customBorder();
    void unreadableBorder_data();
    void unreadableBorder();
    void plantedLinkReplaced();
    void namesAreShownEscaped();

    void mixedPicturesWithoutDisplay();
    void failedPictureClaimsNoName();
    void progressLine_data();
    void progressLine();
    void usageErrors_data();
    void usageErrors();
    void refusalsSayWhy_data();
    void refusalsSayWhy();
    void interruptLeavesOnlyWholeFiles_data();
    void interruptLeavesOnlyWholeFiles();
    void secondInterruptEndsAtOnce();
    void processorsAllowed_data();
    void processorsAllowed();
    void pinnedBatchKeepsToItsProcessors();

private:
    std::unique_ptr<WorkFolder> work;
};

void TestBatch::init()
{
    work.reset(new WorkFolder);
    QVERIFY(work->entered());
}

void TestBatch::cleanup()
{
    work.reset();
}

// ---- the command line ----

void TestBatch::commandLine_data()
{
    using Action = app::CommandLine::Action;
    using compose::Placement;
    QTest::addColumn<QStringList>("arguments"); // after the program's name
    QTest::addColumn<Action>("action");
    QTest::addColumn<int>("status"); // of a failure
    QTest::addColumn<QString>("folder");
    QTest::addColumn<Placement>("placement");
    QTest::addColumn<int>("ring");

    QTest::newRow("defaults") << QStringList { "--out", "tokens", "a.jpg" } << Action::Batch << 0
                              << "tokens" << Placement::Fit << 0;
    QTest::newRow("every option, a trailing slash")
        << QStringList { "--out=tokens/", "--frame", "top", "--ring", "none", "--quiet", "a.jpg" }
        << Action::Batch << 0 << "tokens" << Placement::Top << compose::kNoRing;
    QTest::newRow("centre, gold") << QStringList { "a.jpg", "--frame=centre", "--ring=gold",
        "--out", "/tmp/t" } << Action::Batch
                                  << 0 << "/tmp/t" << Placement::Centre << 4;
    QTest::newRow("the root folder") << QStringList { "--out", "/", "a.jpg" } << Action::Batch << 0
                                     << "/" << Placement::Fit << 0;
    QTest::newRow("centre spelt center") << QStringList { "--out", "t", "--frame=center", "a.jpg" }
                                         << Action::Batch << 0 << "t" << Placement::Centre << 0;
    QTest::newRow("--out= and no folder") << QStringList { "--out=", "a.jpg" } << Action::Fail << 2
                                          << QString() << Placement::Fit << 0;
    QTest::newRow("--border= and no file") << QStringList { "--out", "t", "--border=", "a.jpg" }
                                           << Action::Fail << 2 << QString() << Placement::Fit << 0;
    QTest::newRow("no pictures") << QStringList { "--out", "tokens" } << Action::Fail << 2
                                 << QString() << Placement::Fit << 0;
    QTest::newRow("unknown option") << QStringList { "--out", "t", "--bogus", "a.jpg" }
                                    << Action::Fail << 2 << QString() << Placement::Fit << 0;
    QTest::newRow("unknown option before --out")
        << QStringList { "--bogus", "--out", "t", "a" } << Action::Fail << 2 << QString()
        << Placement::Fit << 0;
    QTest::newRow("unknown option before --out=")
        << QStringList { "--bogus", "--out=t", "a" } << Action::Fail << 2 << QString()
        << Placement::Fit << 0;
    QTest::newRow("the toolkit's option") << QStringList { "-platform", "xcb", "--out", "t", "a" }
                                          << Action::Fail << 2 << QString() << Placement::Fit << 0;
    QTest::newRow("unknown framing") << QStringList { "--out", "t", "--frame", "left", "a.jpg" }
                                     << Action::Fail << 2 << QString() << Placement::Fit << 0;
    QTest::newRow("unknown ring") << QStringList { "--out", "t", "--ring", "pink", "a.jpg" }
                                  << Action::Fail << 2 << QString() << Placement::Fit << 0;
    QTest::newRow("--ring without --out") << QStringList { "--ring", "red", "a.jpg" }
                                          << Action::Fail << 2 << QString() << Placement::Fit << 0;
    QTest::newRow("--quiet without --out") << QStringList { "--quiet", "a.jpg" } << Action::Fail
                                           << 2 << QString() << Placement::Fit << 0;
    QTest::newRow("--out after --- is a picture")
        << QStringList { "--", "--out", "t" } << Action::Run << 0 << QString() << Placement::Fit
        << 0;
    QTest::newRow("the window's unknown option stays 1")
        << QStringList { "--bogus" } << Action::Fail << 1 << QString() << Placement::Fit << 0;
}

void TestBatch::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(app::CommandLine::Action, action);
    QFETCH(int, status);
    QFETCH(QString, folder);
    QFETCH(compose::Placement, placement);
    QFETCH(int, ring);

    QCoreApplication::setApplicationName(QStringLiteral("roundelry"));
    // The program's name goes in front because the parser takes the whole argument list, as main()
    // receives it.
    const app::CommandLine result
        = app::parseCommandLine(QStringList { QStringLiteral("roundelry") } + arguments);
    QCOMPARE(result.action, action);
    if (action == app::CommandLine::Action::Fail) {
        QCOMPARE(result.failureStatus, status);
        QVERIFY(result.message.startsWith(QStringLiteral("roundelry: ")));
        return;
    }
    if (action == app::CommandLine::Action::Batch) {
        QCOMPARE(result.batch.folder, folder);
        QCOMPARE(result.batch.placement, placement);
        QCOMPARE(result.batch.ring, ring);
        // Each Batch row names exactly one picture, so a value of --frame or --ring mistaken for a
        // picture would show up here.
        QCOMPARE(result.pictures.size(), 1);
    }
}

// ---- decoding smaller ----

void TestBatch::decodeReduction_data()
{
    // The rows pin the rule: the largest factor of 1, 2, 4 and 8 that divides both sides evenly
    // and leaves the short side at no less than keep.
    QTest::addColumn<QSize>("stored");
    QTest::addColumn<int>("keep");
    QTest::addColumn<int>("factor");

    // 3000 / 2 = 1500 is enough, but 3000 / 4 = 750 falls under 840.
    QTest::newRow("12 MP photo: a half") << QSize(4000, 3000) << 840 << 2;
    QTest::newRow("48 MP photo: a quarter") << QSize(8000, 6000) << 840 << 4;
    // 6720 / 8 = 840 just meets the limit. In the next row 6712 / 8 = 839 misses it, and the
    // factor drops to 4.
    QTest::newRow("an eighth, exactly at the side kept") << QSize(8960, 6720) << 840 << 8;
    QTest::newRow("a side short by one") << QSize(8960, 6712) << 840 << 4;
    QTest::newRow("portrait as landscape") << QSize(3000, 4000) << 840 << 2;
    // 4001 is odd, so the factor stays at 1 although 3000 / 2 would be large enough.
    QTest::newRow("a side that does not divide by two") << QSize(4001, 3000) << 840 << 1;
    // 6002 / 4 would be well over 840, but neither side divides by four.
    QTest::newRow("divides by two only") << QSize(8002, 6002) << 840 << 2;
    QTest::newRow("too small to reduce") << QSize(1600, 1200) << 840 << 1;
    QTest::newRow("nothing to keep: full size") << QSize(8000, 6000) << 0 << 1;
    // A default QSize is -1 by -1; it has to give 1 and not a factor that would be applied to an
    // invalid size.
    QTest::newRow("empty") << QSize() << 840 << 1;
}

void TestBatch::decodeReduction()
{
    QFETCH(QSize, stored);
    QFETCH(int, keep);
    QFETCH(int, factor);
    QCOMPARE(intake::decodeReduction(stored, keep), factor);
}

// The decoder's size is the stored one; the turn the file asks for comes after it.
void TestBatch::reducedDecodeKeepsOrientation()
{
    // The sides differ so that a missing turn shows in the size, and both are even with 1680 / 2 =
    // 840, so that the decoder can halve them.
    QImage picture(1760, 1680, QImage::Format_RGB32);
    picture.fill(Qt::white);
    // The painter is a temporary and ends with this statement, so the picture is complete before
    // it is encoded on the next line.
    QPainter(&picture).fillRect(0, 0, 400, 300, Qt::red);
    QVERIFY(writeFile(QStringLiteral("turned.jpg"), withExifOrientation(encoded(picture, "JPEG"))));

    const QImage full = intake::loadImage(QStringLiteral("turned.jpg"));
    const intake::Loaded reduced
        = intake::readImage(QStringLiteral("turned.jpg"), app::keptShortSide());
    // The quarter turn swaps the sides: 1760 by 1680 as stored becomes 1680 by 1760, and at half
    // size 840 by 880.
    QCOMPARE(full.size(), QSize(1680, 1760));
    QCOMPARE(reduced.failure, intake::LoadFailure::None);
    QCOMPARE(reduced.image.size(), QSize(840, 880));
    // The red corner turned to the top right in both.
    QVERIFY(qRed(full.pixel(1670, 10)) > 200 && qGreen(full.pixel(1670, 10)) < 60);
    // The 400 by 300 corner lies at x 690 to 839 and y 0 to 199 after the turn and the halving, so
    // (835, 5) is inside it. Bounds are used instead of exact colours because JPEG is lossy.
    QVERIFY(qRed(reduced.image.pixel(835, 5)) > 200 && qGreen(reduced.image.pixel(835, 5)) < 60);
    // White has a high green value and red a low one, so this fails if the corner stayed at the
    // top left.
    QVERIFY(qGreen(reduced.image.pixel(5, 5)) > 200);
}

// ---- links ----

void TestBatch::linksWithinLimits_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("limit"); // stall, total, bytes or stop
    QTest::addColumn<bool>("loads");
    QTest::addColumn<bool>("onWorker"); // fetched from a thread of its own, as the batch does

    QTest::newRow("a picture") << "/cat.png"
                               << "stall" << true << false;
    QTest::newRow("an error page") << "/missing.png"
                                   << "stall" << false << false;
    QTest::newRow("headers, then silence") << "/silent.png"
                                           << "stall" << false << false;
    QTest::newRow("no answer at all") << "/held.png"
                                      << "stall" << false << false;
    QTest::newRow("a stream without end, in time") << "/endless.png"
                                                   << "total" << false << false;
    QTest::newRow("a stream without end, in bytes") << "/endless.png"
                                                    << "bytes" << false << false;
    QTest::newRow("stopped") << "/silent.png"
                             << "stop" << false << false;
    QTest::newRow("a picture, on a worker") << "/cat.png"
                                            << "stall" << true << true;
    QTest::newRow("headers, then silence, on a worker") << "/silent.png"
                                                        << "stall" << false << true;
    QTest::newRow("a stream without end, in time, on a worker") << "/endless.png"
                                                                << "total" << false << true;
    QTest::newRow("stopped, on a worker") << "/silent.png"
                                          << "stop" << false << true;
}

// A link that fails, stalls or never ends gives up within the limits the batch sets, and says
// the fetch failed; the window's fetch, without them, is tested with the intake.
void TestBatch::linksWithinLimits()
{
    QFETCH(QString, path);
    QFETCH(QString, limit);
    QFETCH(bool, loads);
    QFETCH(bool, onWorker);

    TestServer server;
    QVERIFY(server.isListening());
    TestServer::Answer picture;
    picture.body = encoded(colourImage(64, 48, Qt::blue));
    server.answer(QStringLiteral("/cat.png"), picture);
    TestServer::Answer silent;
    silent.keepOpen = true;
    server.answer(QStringLiteral("/silent.png"), silent);
    TestServer::Answer held;
    held.deferred = true;
    server.answer(QStringLiteral("/held.png"), held);
    TestServer::Answer endless;
    endless.endless = true;
    server.answer(QStringLiteral("/endless.png"), endless);

    // Only the limit of the row: the server's own hold of a connection must not be what ends
    // the fetch.
    intake::FetchLimits limits;
    limits.stallMs = limit == QLatin1String("stall") ? 300 : 0;
    limits.totalMs = limit == QLatin1String("total") ? 500 : 0;
    if (limit == QLatin1String("bytes"))
        limits.maxBytes = 1024 * 1024;
    QElapsedTimer clock;
    clock.start();
    if (limit == QLatin1String("stop"))
        limits.stop = [&clock] { return clock.elapsed() > 300; };

    const QUrl url = server.url(path);
    intake::Loaded loaded;
    if (onWorker) {
        // The worker blocks in the fetch while this thread's loop serves it.
        std::atomic<bool> done { false };
        std::unique_ptr<QThread> worker(QThread::create([&] {
            loaded = intake::loadPicture(url, 0, limits);
            done = true;
        }));
        worker->start();
        QTRY_VERIFY_WITH_TIMEOUT(done, TestServer::kHoldMs / 2);
        worker->wait();
    } else {
        loaded = intake::loadPicture(url, 0, limits);
    }
    QCOMPARE(loaded.failure, loads ? intake::LoadFailure::None : intake::LoadFailure::FetchFailed);
    QCOMPARE(loaded.image.size(), loads ? QSize(64, 48) : QSize(0, 0));
    QCOMPARE(server.requests, QStringList { path });
    QVERIFY(clock.elapsed() < TestServer::kHoldMs / 2);
}

// ---- the token ----

void TestBatch::sameTokenAsTheWindowsQuickSave_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("frame");
    // Pressed in the window: c = C, r = R, s = Shift+R; w waits for the smooth token first.
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("ring");

    const QSize landscape(900, 600);
    const QSize portrait(500, 800);
    QTest::newRow("fit") << landscape << "fit"
                         << ""
                         << "black";
    // Each R steps the ring on by one, here from black to red.
    QTest::newRow("fit, portrait, red") << portrait << "fit"
                                        << "r"
                                        << "red";
    QTest::newRow("centre") << landscape << "centre"
                            << "c"
                            << "black";
    // Shift+R steps backwards and wraps: from black the first s gives no ring and the second gives
    // purple.
    QTest::newRow("centre, portrait, purple") << portrait << "centre"
                                              << "css"
                                              << "purple";
    QTest::newRow("centre, no ring") << landscape << "centre"
                                     << "cs"
                                     << "none";
    // Top keeps the fit's top edge and centres across: a landscape picture lies as centred, a
    // portrait one as fitted.
    QTest::newRow("top, landscape") << landscape << "top"
                                    << "c"
                                    << "black";
    QTest::newRow("top, portrait") << portrait << "top"
                                   << ""
                                   << "black";
    // Larger than the part the window keeps around its window: rendered in parts.
    // Centred once the smooth token is in: the window copies from the part it kept around the
    // fit, the batch renders afresh.
    QTest::newRow("centre, after the smooth token") << landscape << "centre"
                                                    << "wc"
                                                    << "black";
    QTest::newRow("centre, large, after the smooth token") << QSize(2600, 1300) << "centre"
                                                           << "wc"
                                                           << "black";
    QTest::newRow("centre, large") << QSize(2600, 1300) << "centre"
                                   << "c"
                                   << "black";
}

// Byte for byte the file that Q writes in the window, for a PNG (decoded at its full size).
void TestBatch::sameTokenAsTheWindowsQuickSave()
{
    QFETCH(QSize, size);
    QFETCH(QString, frame);
    QFETCH(QString, keys);
    QFETCH(QString, ring);

    // PNG keeps the pixels exactly, so both ways start from the same picture.
    QVERIFY(photoLike(size.width(), size.height()).save(QStringLiteral("monster.png")));
    {
        // The window lives in a block of its own and is gone before the batch runs on the same
        // file.
        MainWindow window;
        WindowProbe probe(window);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.openPictures({ QStringLiteral("monster.png") });
        // The picture may arrive after openPictures() returns; keys pressed earlier would act on
        // an empty window.
        QTRY_VERIFY(!probe.sourceImage().isNull());
        for (const QChar key : keys) {
            if (key == QLatin1Char('w'))
                QVERIFY(probe.waitForSmooth());
            else if (key == QLatin1Char('c'))
                keyClick(Qt::Key_C);
            else
                keyClick(Qt::Key_R, key == QLatin1Char('s') ? Qt::ShiftModifier : Qt::NoModifier);
        }
        // Q must come after the smooth token, since a quicker preview would not match the batch's
        // bytes.
        QVERIFY(probe.waitForSmooth());
        keyClick(Qt::Key_Q);
    }
    const QByteArray quickSaved = contents(QStringLiteral("quicksave/monster.png"));
    QVERIFY(!quickSaved.isEmpty());

    app::BatchOptions options;
    const app::CommandLine line = app::parseCommandLine({ QStringLiteral("roundelry"),
        QStringLiteral("--out"), QStringLiteral("tokens"), QStringLiteral("--frame"), frame,
        QStringLiteral("--ring"), ring, QStringLiteral("--quiet"), QStringLiteral("monster.png") });
    QCOMPARE(line.action, app::CommandLine::Action::Batch);
    // The batch runs inside this process here; the tests below start the program itself.
    QCOMPARE(app::runBatch(line.batch, line.pictures), 0);
    QVERIFY(contents(QStringLiteral("tokens/monster.png")) == quickSaved);
}

// A JPEG large enough to be decoded at half its size: the token differs from the window's by
// no more than the smooth pass differs from Qt's own smooth scaling, and is as sharp.
void TestBatch::reducedDecodeWithinTolerance()
{
    QVERIFY(photoLike(2520, 1680).save(QStringLiteral("photo.jpg"), "JPEG", 90));
    // Checked first because the test would prove nothing if the batch decoded at full size: 2520
    // by 1680 halves to 1260 by 840.
    QCOMPARE(intake::readImage(QStringLiteral("photo.jpg"), app::keptShortSide()).image.size(),
        QSize(1260, 840));
    QImage windowToken;
    {
        MainWindow window;
        WindowProbe probe(window);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.openPictures({ QStringLiteral("photo.jpg") });
        QTRY_VERIFY(!probe.sourceImage().isNull());
        // The window's side of the comparison has to come from the full-size picture.
        QCOMPARE(probe.sourceImage().size(), QSize(2520, 1680));
        keyClick(Qt::Key_C);
        QVERIFY(probe.waitForSmooth());
        // Taken while the window still exists, and kept in a variable outside the block.
        windowToken = probe.tokenImage();
    }
    const app::CommandLine line = app::parseCommandLine({ QStringLiteral("roundelry"),
        QStringLiteral("--out=tokens"), QStringLiteral("--frame=centre"), QStringLiteral("--quiet"),
        QStringLiteral("photo.jpg") });
    QCOMPARE(app::runBatch(line.batch, line.pictures), 0);
    const QImage batchToken(QStringLiteral("tokens/photo.png"));
    QCOMPARE(batchToken.size(), QSize(420, 420));
    const double difference = meanDifference(batchToken, windowToken);
    QVERIFY2(difference <= 1.0, qPrintable(QString::number(difference)));
    // A slightly blurred token can still have a small mean difference, so sharpness is checked on
    // its own: against 10.0 in the window, the batch must reach 9.5.
    QVERIFY2(sharpness(batchToken) >= 0.95 * sharpness(windowToken),
        qPrintable(QStringLiteral("%1 against %2")
                       .arg(sharpness(batchToken))
                       .arg(sharpness(windowToken))));
}

// border.png in the working folder is the window's rule; --border names another; a wrong size
// is refused as in the window, and a named one that cannot serve ends the run.
void TestBatch::customBorder()
{
    QImage ring(420, 420, QImage::Format_ARGB32);
    ring.fill(Qt::transparent);
    QPainter(&ring).fillRect(0, 0, 420, 30, QColor(10, 200, 120));
    QVERIFY(ring.save(QStringLiteral("border.png")));
    QVERIFY(ring.mirrored(false, true).save(QStringLiteral("bottom.png")));
    QVERIFY(QImage(400, 400, QImage::Format_RGB32).save(QStringLiteral("small.png")));
    QVERIFY(colourImage(600, 500, Qt::darkCyan).save(QStringLiteral("pic.png")));

    Outcome run = runProgram({ "--out", "a", "--ring", "red", "pic.png" });
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("--ring is not used")), qPrintable(run.err));
    QImage token(QStringLiteral("a/pic.png"));
    QCOMPARE(token.pixel(210, 10), qRgb(10, 200, 120));
    QCOMPARE(token.pixel(210, 410), QColor(Qt::darkCyan).rgb());

    run = runProgram({ "--out", "b", "--border", "bottom.png", "pic.png" });
    QVERIFY2(run.status == 0, qPrintable(run.err));
    token = QImage(QStringLiteral("b/pic.png"));
    QCOMPARE(token.pixel(210, 410), qRgb(10, 200, 120));
    QCOMPARE(token.pixel(210, 10), QColor(Qt::darkCyan).rgb());

    run = runProgram({ "--out", "c", "--border", "small.png", "pic.png" });
    QCOMPARE(run.status, 2);
    QCOMPARE(
        run.err, QStringLiteral("roundelry: small.png: Custom border must be exactly 420x420.\n"));
    QVERIFY(!QFileInfo::exists(QStringLiteral("c/pic.png")));

    QVERIFY(QFile::remove(QStringLiteral("border.png")));
    QVERIFY(QFile::rename(QStringLiteral("small.png"), QStringLiteral("border.png")));
    run = runProgram({ "--out", "d", "pic.png" });
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QVERIFY(run.err.contains(QStringLiteral("Custom border must be exactly 420x420.")));
    QCOMPARE(QImage(QStringLiteral("d/pic.png")).pixel(210, 7), qRgb(0, 0, 0));
}

void TestBatch::unreadableBorder_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("reason");
    // A named pipe would hold the run for good if it were opened waiting for a writer; a
    // PostScript ring would run an interpreter if any plugin may read it; a header that
    // promises more pixels than the limit is refused before a byte of it is decoded.
    QTest::newRow("named pipe") << QString() << QStringLiteral("not a plain file");
    QTest::newRow("postscript") << QStringLiteral("picture.eps") << QStringLiteral("not a picture");
    QTest::newRow("bomb") << QStringLiteral("bomb.png") << QStringLiteral("over the pixel limit");
}

// A ring named with --border is read as every other picture is, and one that cannot be is a
// usage error that says why.
void TestBatch::unreadableBorder()
{
    QFETCH(QString, fixture);
    QFETCH(QString, reason);
    if (fixture.isEmpty())
        QCOMPARE(::mkfifo("ring.png", 0600), 0);
    else
        QVERIFY(QFile::copy(
            QStringLiteral(ROUNDELRY_FIXTURES "/") + fixture, QStringLiteral("ring.png")));
    QVERIFY(colourImage(50, 50, Qt::red).save(QStringLiteral("a.png")));
    const Outcome run = runProgram({ "--out", "tokens", "--border", "ring.png", "a.png" });
    QCOMPARE(run.status, 2);
    QCOMPARE(run.err, QStringLiteral("roundelry: ring.png: %1\n").arg(reason));
    QVERIFY(!QFileInfo::exists(QStringLiteral("tokens")));
}

// A link planted in the folder the tokens go to (one unpacked from someone's archive) is
// replaced, never written through.
void TestBatch::plantedLinkReplaced()
{
    QVERIFY(writeFile(QStringLiteral("victim"), "precious"));
    QVERIFY(QDir().mkdir(QStringLiteral("tokens")));
    QVERIFY(QFile::link(QStringLiteral("../victim"), QStringLiteral("tokens/pic.png")));
    QVERIFY(colourImage(60, 50, Qt::darkCyan).save(QStringLiteral("pic.png")));
    const Outcome run = runProgram({ "--out", "tokens", "pic.png" });
    QCOMPARE(run.status, 0);
    QCOMPARE(contents(QStringLiteral("victim")), QByteArray("precious"));
    QVERIFY(!QFileInfo(QStringLiteral("tokens/pic.png")).isSymLink());
    QCOMPARE(QImage(QStringLiteral("tokens/pic.png")).size(), QSize(420, 420));
}

// A file name is printed as the terminal should show it: an escape sequence in it would
// retitle the terminal, a right-to-left override turn the line around. The token's own name is
// made safe as well, and no hidden file is made of a name that begins with a dot.
void TestBatch::namesAreShownEscaped()
{
    const QString retitle = QStringLiteral("\x1b]0;pwned\x07.png");
    const QString reversed = QStringLiteral("cat") + QChar(0x202e) + QStringLiteral("gnp.png");
    for (const QString &name : { retitle, reversed, QStringLiteral(".bashrc.png") })
        QVERIFY(colourImage(40, 30, Qt::red).save(name, "PNG"));
    const Outcome run = runProgram({ "--out", "tokens", retitle, reversed, ".bashrc.png" });
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out,
        QStringLiteral("\\x1b]0;pwned\\x07.png -> tokens/_]0;pwned_.png\n"
                       "cat\\u202egnp.png -> tokens/cat_gnp.png\n"
                       ".bashrc.png -> tokens/_bashrc.png\n"));
    QCOMPARE(QDir(QStringLiteral("tokens")).entryList(QDir::Files | QDir::Hidden),
        QStringList({ "_]0;pwned_.png", "_bashrc.png", "cat_gnp.png" }));
}

// ---- the program ----

// Good pictures among every kind of bad one: a line each, in the order given, the good tokens
// all written, and status 1.
void TestBatch::mixedPicturesWithoutDisplay()
{
    const QString fixtures = QStringLiteral(ROUNDELRY_FIXTURES);
    QVERIFY(photoLike(800, 600).save(QStringLiteral("goblin.png")));
    QVERIFY(photoLike(600, 800).save(QStringLiteral("orc.jpg"), "JPEG"));
    QVERIFY(QFile::copy(fixtures + QStringLiteral("/picture.eps"), QStringLiteral("eps.png")));
    QVERIFY(QFile::copy(fixtures + QStringLiteral("/bomb.png"), QStringLiteral("bomb.png")));
    QVERIFY(writeFile(QStringLiteral("notes.txt"), "not a picture"));
    QVERIFY(QDir().mkdir(QStringLiteral("folder.png")));
    QCOMPARE(::mkfifo("pipe.png", 0600), 0);
    QVERIFY(QDir().mkpath(QStringLiteral("tokens/blocked.png")));
    QVERIFY(QFile::copy(QStringLiteral("goblin.png"), QStringLiteral("blocked.png")));
    QVERIFY(QDir().mkdir(QStringLiteral("other")));
    QVERIFY(QFile::copy(QStringLiteral("goblin.png"), QStringLiteral("other/goblin.png")));
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QString refused = QStringLiteral("http://127.0.0.1:%1/gone.png").arg(closed.serverPort());
    closed.close();

    const QStringList pictures { "goblin.png", "missing.png", "folder.png", "pipe.png", "notes.txt",
        "bomb.png", "eps.png", "noname", "orc.jpg", refused, "blocked.png", "other/goblin.png",
        "file://" + work->path() + "/goblin.png" };
    const Outcome run = runProgram(QStringList { "--out", "tokens" } + pictures);
    QCOMPARE(run.status, 1);
    QCOMPARE(
        run.out, QStringLiteral("goblin.png -> tokens/goblin.png\norc.jpg -> tokens/orc.png\n"));
    const QString expectedErrors = QStringLiteral("roundelry: missing.png: no such file\n"
                                                  "roundelry: folder.png: not a plain file\n"
                                                  "roundelry: pipe.png: not a plain file\n"
                                                  "roundelry: notes.txt: not a picture\n"
                                                  "roundelry: bomb.png: over the pixel limit\n"
                                                  "roundelry: eps.png: not a picture\n"
                                                  "roundelry: noname: no name\n"
                                                  "roundelry: %1: fetch failed\n"
                                                  "roundelry: blocked.png: cannot write "
                                                  "tokens/blocked.png\n"
                                                  "roundelry: other/goblin.png: tokens/goblin.png "
                                                  "is the token of goblin.png\n"
                                                  "roundelry: file://%2/goblin.png: "
                                                  "tokens/goblin.png is the token of goblin.png\n")
                                       .arg(refused, work->path());
    QCOMPARE(run.err, expectedErrors);

    // Only whole tokens, and nothing else, in the folder.
    const QStringList made = QDir(QStringLiteral("tokens"))
                                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    QCOMPARE(made, QStringList({ "blocked.png", "goblin.png", "orc.png" }));
    QCOMPARE(QImage(QStringLiteral("tokens/goblin.png")).size(), QSize(420, 420));
    QCOMPARE(QImage(QStringLiteral("tokens/orc.png")).size(), QSize(420, 420));

    // Every picture good: status 0; --quiet prints nothing then.
    const Outcome good = runProgram({ "--out", "more", "--quiet", "goblin.png", "orc.jpg" });
    QVERIFY2(good.status == 0, qPrintable(good.err));
    QCOMPARE(good.out, QString());
    QCOMPARE(good.err, QString());
    QCOMPARE(QDir(QStringLiteral("more")).entryList(QDir::Files).size(), 2);
}

// A name goes to the first picture of the command line that makes its token: one that fails
// to load, or is cut short, leaves it to the next.
void TestBatch::failedPictureClaimsNoName()
{
    QVERIFY(writeFile(QStringLiteral("x.png"), "not a picture"));
    QVERIFY(photoLike(800, 600).save(QStringLiteral("x.jpg"), "JPEG"));
    QVERIFY(QDir().mkdir(QStringLiteral("again")));
    QVERIFY(colourImage(300, 300, Qt::blue).save(QStringLiteral("again/x.png")));
    // Its headers whole and its pixels cut off after the first few rows: the decoder would
    // paint the rest grey.
    QFile whole(QStringLiteral("x.jpg"));
    QVERIFY(whole.open(QIODevice::ReadOnly));
    QVERIFY(writeFile(QStringLiteral("cut.jpg"), whole.read(3000)));
    QVERIFY(photoLike(600, 600).save(QStringLiteral("cut.png")));

    const Outcome run
        = runProgram({ "--out", "t", "x.png", "x.jpg", "again/x.png", "cut.jpg", "cut.png" });
    QCOMPARE(run.status, 1);
    QCOMPARE(run.out, QStringLiteral("x.jpg -> t/x.png\ncut.png -> t/cut.png\n"));
    QCOMPARE(run.err,
        QStringLiteral("roundelry: x.png: not a picture\n"
                       "roundelry: again/x.png: t/x.png is the token of x.jpg\n"
                       "roundelry: cut.jpg: incomplete: the file ends before the picture does\n"));
    QCOMPARE(QDir(QStringLiteral("t")).entryList(QDir::Files), QStringList({ "cut.png", "x.png" }));
    // The token of x.jpg, not of the blue picture refused after it.
    const QImage token(QStringLiteral("t/x.png"));
    QCOMPARE(token.size(), QSize(420, 420));
    QVERIFY(token.pixel(210, 210) != QColor(Qt::blue).rgb());
}

void TestBatch::progressLine_data()
{
    QTest::addColumn<int>("done");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QString>("line");
    QTest::newRow("none done yet") << 0 << qint64(1500) << "0/7 pictures";
    QTest::newRow("none done at the start") << 0 << qint64(0) << "0/7 pictures";
    QTest::newRow("some done") << 3 << qint64(2000) << "3/7 pictures, 1.5 a second";
    QTest::newRow("all done at once") << 7 << qint64(0) << "7/7 pictures, 7000.0 a second";
}

void TestBatch::progressLine()
{
    QFETCH(int, done);
    QFETCH(qint64, elapsedMs);
    QFETCH(QString, line);
    QCOMPARE(app::progressLine(done, 7, elapsedMs), line);
}

void TestBatch::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("err");

    QTest::newRow("no pictures") << QStringList { "--out", "tokens" }
                                 << "roundelry: No pictures to make tokens of.\n";
    QTest::newRow("unknown option") << QStringList { "--out", "tokens", "--fast", "a.png" }
                                    << "roundelry: Unknown option 'fast'.\n";
    QTest::newRow("unknown option before --out=") << QStringList { "--bogus", "--out=tokens",
        "a.png" } << "roundelry: Unknown option 'bogus'.\n";
    QTest::newRow("--quiet without --out")
        << QStringList { "--quiet", "a.png" } << "roundelry: --quiet goes with --out.\n";
    QTest::newRow("the folder is a file") << QStringList { "--out", "file.png", "a.png" }
                                          << "roundelry: cannot make the folder file.png\n";
    QTest::newRow("under a file") << QStringList { "--out", "file.png/tokens", "a.png" }
                                  << "roundelry: cannot make the folder file.png/tokens\n";
    QTest::newRow("a border that is no picture") << QStringList { "--out", "tokens", "--border",
        "nothing.png", "a.png" } << "roundelry: nothing.png: no such file\n";
}

// Status 2, one line, and nothing made.
void TestBatch::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, err);
    // The picture is a good one, so the failure can come only from the arguments.
    QVERIFY(colourImage(50, 50, Qt::red).save(QStringLiteral("a.png")));
    QVERIFY(writeFile(QStringLiteral("file.png"), "x"));
    const Outcome run = runProgram(arguments);
    QCOMPARE(run.status, 2);
    // The whole text is compared, so a second line, such as one about a picture, would fail the
    // test.
    QCOMPARE(run.err, err);
    QCOMPARE(run.out, QString());
    QVERIFY(!QFileInfo::exists(QStringLiteral("tokens")));
}

// One picture refused, and the line that tells the user why. The bombs are stopped by the
// decoding process's memory limit as well, so only the line shows that the check before
// decoding saw them.
void TestBatch::refusalsSayWhy_data()
{
    QTest::addColumn<QString>("picture"); // a fixture's name, or a file the test makes
    QTest::addColumn<QString>("reason");

    const QString over = QStringLiteral("over the pixel limit");
    QTest::newRow("gif screen around a small frame") << "bomb-screen.gif" << over;
    QTest::newRow("heic: the frames decoded, an alpha plane's tiles")
        << "bomb-alpha-tiles.heic" << over;
    QTest::newRow("tiff: tiles far larger than the picture") << "bomb-tiles.tiff" << over;
    QTest::newRow("svg: embedded pictures over the limit together") << "embedded.svg" << over;
    QTest::newRow("svgz inflating past any svg") << "bomb.svgz" << over;
    // A path through a file is a file that is not there, not a picture that failed.
    QTest::newRow("a path through a picture") << "goblin.png/x.png"
                                              << "no such file";
}

void TestBatch::refusalsSayWhy()
{
    QFETCH(QString, picture);
    QFETCH(QString, reason);
    QVERIFY(colourImage(40, 30, Qt::red).save(QStringLiteral("goblin.png")));
    // Ten pictures, each a header and a row just under the limit, in one document.
    const QByteArray near = pngOfSize(16383, 16383, 1).toBase64();
    QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" "
                     "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"12\" height=\"8\">";
    for (int i = 0; i < 10; ++i)
        svg += "<image width=\"6\" height=\"4\" xlink:href=\"data:image/png;base64," + near
            + "\"/>";
    QVERIFY(writeFile(QStringLiteral("embedded.svg"), svg + "</svg>"));
    const QString fixture = QStringLiteral(ROUNDELRY_FIXTURES "/") + picture;
    if (QFileInfo::exists(fixture))
        QVERIFY(QFile::copy(fixture, picture));

    const Outcome run = runProgram({ "--out", "tokens", picture });
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err, QStringLiteral("roundelry: %1: %2\n").arg(picture, reason));
    QCOMPARE(run.out, QString());
    QCOMPARE(QDir(QStringLiteral("tokens")).entryList(QDir::Files), QStringList());
}

// Ctrl+C in the middle of a long run: the tokens under way are finished, no more are begun,
// and the folder holds whole tokens only, one for each line printed. A terminal sends it to the
// whole group, where the decoding processes at work must outlast it.
void TestBatch::interruptLeavesOnlyWholeFiles_data()
{
    QTest::addColumn<bool>("toTheGroup");
    QTest::newRow("to the program") << false;
    QTest::newRow("to its process group, as a terminal sends it") << true;
}

void TestBatch::interruptLeavesOnlyWholeFiles()
{
    QFETCH(bool, toTheGroup);
    const QStringList pictures = slowPictures();
    QCOMPARE(pictures.size(), 60);
    GroupLeader program;
    startWithoutDisplay(program, QStringList { "--out", "tokens" } + pictures);
    QVERIFY(program.waitForStarted());
    const pid_t pid = pid_t(program.processId());
    QTRY_VERIFY_WITH_TIMEOUT(program.canReadLine(), 30000);
    ::kill(toTheGroup ? -pid : pid, SIGINT);
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 130);

    const QStringList lines
        = QString::fromLocal8Bit(program.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY2(
        err.startsWith(
            QStringLiteral("roundelry: interrupted; %1 of 60 tokens written").arg(lines.size())),
        qPrintable(err));
    QVERIFY(lines.size() < 60);
    const QStringList made = QDir(QStringLiteral("tokens"))
                                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    QCOMPARE(made.size(), lines.size());
    for (const QString &file : made) {
        QVERIFY(lines.contains(QStringLiteral("%1 -> tokens/%1").arg(file)));
        QCOMPARE(QImage(QStringLiteral("tokens/") + file).size(), QSize(420, 420));
    }
}

// A second Ctrl+C to the group, while the tokens under way are still being finished, ends the
// program at once, by the signal, as it would any other command.
void TestBatch::secondInterruptEndsAtOnce()
{
    const QStringList pictures = slowPictures();
    QCOMPARE(pictures.size(), 60);
    GroupLeader program;
    startWithoutDisplay(program, QStringList { "--out", "tokens" } + pictures);
    QVERIFY(program.waitForStarted());
    const pid_t pid = pid_t(program.processId());
    QTRY_VERIFY_WITH_TIMEOUT(program.canReadLine(), 30000);
    QVERIFY(catchesSigint(pid));
    ::kill(-pid, SIGINT);
    // Two signals sent together may arrive as one: the second goes once the first has been
    // taken, which puts SIGINT back to its default. A program that keeps its handler is sent
    // the second all the same, after a while.
    QElapsedTimer clock;
    clock.start();
    while (catchesSigint(pid) && clock.elapsed() < 3000)
        QThread::usleep(200);
    ::kill(-pid, SIGINT);
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::CrashExit);
    QVERIFY(!program.readAllStandardError().contains("interrupted"));
}

void TestBatch::processorsAllowed_data()
{
    QTest::addColumn<QList<int>>("cpus");
    QTest::addColumn<QStringList>("cpuMax");
    QTest::addColumn<int>("allowed");

    QList<int> machine;
    for (int cpu = 0; cpu < 15; ++cpu)
        machine.append(cpu);
    QTest::newRow("whole machine, no group") << machine << QStringList() << 15;
    QTest::newRow("pinned to two, no quota")
        << QList<int> { 0, 1 } << QStringList { "max 100000\n" } << 2;
    QTest::newRow("pinned far apart") << QList<int> { 3, 14 } << QStringList() << 2;
    QTest::newRow("quota of four") << machine << QStringList { "400000 100000\n" } << 4;
    QTest::newRow("quota of one and a half rounds up")
        << machine << QStringList { "150000 100000" } << 2;
    QTest::newRow("quota below one processor") << machine << QStringList { "20000 100000" } << 1;
    QTest::newRow("parent's quota binds the group")
        << machine << QStringList { "max 100000", "300000 50000", "800000 100000" } << 6;
    QTest::newRow("pin tighter than quota")
        << QList<int> { 5 } << QStringList { "800000 100000" } << 1;
    QTest::newRow("unreadable quotas are no limit")
        << QList<int> { 0, 1, 2, 3, 4, 5 }
        << QStringList { "", "garbage", "100000", "0 100000", "-1 100000", "100000 0", "1 2 3" }
        << 6;
    QTest::newRow("empty mask") << QList<int>() << QStringList() << 1;
}

void TestBatch::processorsAllowed()
{
    QFETCH(QList<int>, cpus);
    QFETCH(QStringList, cpuMax);
    QFETCH(int, allowed);
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (int cpu : cpus)
        CPU_SET(cpu, &mask);
    QCOMPARE(app::processorsAllowed(mask, cpuMax), allowed);
}

// Pinned to two processors, the batch runs two workers, each with the one decoding process at
// work and the one waiting forked for it, besides the forking process: never the machine's
// count of either.
void TestBatch::pinnedBatchKeepsToItsProcessors()
{
    const QString taskset = QStandardPaths::findExecutable(QStringLiteral("taskset"));
    if (taskset.isEmpty())
        QSKIP("taskset is not installed");
    if (app::processorsForThisProcess() < 4)
        QSKIP("the test runs on fewer than four processors, so a pin to two shows nothing");
    // Two of the processors this test may use itself, which need not be 0 and 1.
    cpu_set_t own;
    CPU_ZERO(&own);
    QVERIFY(sched_getaffinity(0, sizeof own, &own) == 0);
    QStringList two;
    for (int cpu = 0; cpu < CPU_SETSIZE && two.size() < 2; ++cpu) {
        if (CPU_ISSET(cpu, &own))
            two.append(QString::number(cpu));
    }
    const QStringList pictures = slowPictures();
    QCOMPARE(pictures.size(), 60);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    program.setProcessEnvironment(environment);
    // taskset runs the program in its own process, so the pid is the program's.
    program.start(taskset,
        QStringList {
            "-c", two.join(QLatin1Char(',')), QStringLiteral(ROUNDELRY_PROGRAM), "--out", "tokens" }
            + pictures);
    QVERIFY(program.waitForStarted());
    const pid_t pid = pid_t(program.processId());
    int most = 0;
    while (!program.waitForFinished(2))
        most = std::max(most, decodersOf(pid));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(QDir(QStringLiteral("tokens")).entryList(QDir::Files).size(), 60);
    QVERIFY2(most > 0, "no decoding process was seen");
    QVERIFY2(most <= 5, qPrintable(QStringLiteral("%1 decoding processes at once").arg(most)));
}

QTEST_MAIN(TestBatch)
#include "tst_batch.moc"
