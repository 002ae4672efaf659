// The decoding process: pictures come back whole from it, and whatever happens to it (a crash,
// a stop, a file that changes under the program) is a picture that did not load.
#include "faultinjection.h"
#include "testutils.h"

#include "decode/decodechild.h"
#include "decode/jpegheader.h"
#include "intake/constants.h"
#include "intake/imageload.h"

#include <QBuffer>
#include <QClipboard>
#include <QImageWriter>
#include <QMimeData>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <thread>

#include <linux/landlock.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A photo-like picture, noisy enough that decoding it takes the child a while.
QImage noise(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(26);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = random.generate() | 0xff000000u;
    }
    return image;
}

// A grey progressive JPEG of 16384 x 16384, 10 kilobytes, whose first DC scan is repeated a
// thousand times with next to no data: each scan walks all four million blocks.
QByteArray endlessScans()
{
    QByteArray jpeg = QByteArray::fromHex("ffd8ffdb004300") + QByteArray(64, '\1');
    jpeg += QByteArray::fromHex("ffc2000b0840004000010111"
                                "00");
    jpeg += QByteArray::fromHex("ffc400140001") + QByteArray(15, '\0') + QByteArray(1, '\0');
    for (int scan = 0; scan < 1000; ++scan)
        jpeg += QByteArray::fromHex("ffda000801010000000000");
    return jpeg + QByteArray::fromHex("ffd9");
}

// A line of a process's file in /proc, by the name it starts with ("Max address space" in
// limits, "Seccomp:" in status), without the name.
QByteArray procLine(qint64 pid, const char *file, const QByteArray &name, int nameWidth)
{
    QFile lines(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!lines.open(QIODevice::ReadOnly))
        return QByteArray();
    for (const QByteArray &line : lines.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(nameWidth).simplified();
    }
    return QByteArray();
}

QByteArray limitOf(qint64 pid, const QByteArray &name)
{
    return procLine(pid, "limits", name, 26);
}

QByteArray statusOf(qint64 pid, const QByteArray &name)
{
    return procLine(pid, "status", name, name.size());
}

// Whether a process is the forking process that decoding processes are forked from.
bool isForkingProcess(qint64 pid)
{
    return testutils::contents(QStringLiteral("/proc/%1/cmdline").arg(pid))
        .split('\0')
        .contains("--fork");
}

// Loads the picture until its process is forked, and gives the forking process it came from,
// or 0 when none came within 10 seconds. A forking process just started is not waited for: the
// pictures that come meanwhile get processes started afresh.
qint64 untilForked(const QString &picture)
{
    qint64 parent = 0;
    intake::setDecodeStartedHook([&parent](qint64 pid) { parent = testutils::parentOf(pid); });
    QElapsedTimer clock;
    clock.start();
    do {
        parent = 0;
        if (intake::loadImage(picture).isNull() || isForkingProcess(parent))
            break;
        QTest::qWait(20);
    } while (clock.elapsed() < 10000);
    intake::setDecodeStartedHook({});
    return isForkingProcess(parent) ? parent : 0;
}

// Leaves the deadline and the hook as the program has them after each test.
struct Restore
{
    ~Restore()
    {
        intake::setDecodeStartedHook({});
        intake::setDecodeDeadline(intake::kDecodeDeadlineMs);
    }
};

} // namespace

Q_DECLARE_METATYPE(intake::LoadFailure)

class TestDecoding : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void picturesComeBackAsDecoded_data();
    void picturesComeBackAsDecoded();
    void crashedChildIsAFailedLoad();
    void svgTextAsDrawnInTheProcess_data();
    void svgTextAsDrawnInTheProcess();
    void crashedChildFailsAsEachWayInFails();
    void stalledChildIsEndedAtTheDeadline();
    void quitEndsAStalledDecodeAtOnce();
    void endlessScansEndAtTheDeadline();
    void childRunsUnderItsLimits();
    void filterEndsAChildThatOpensAFile();
    void onlyAPlainFileIsHandedOver_data();
    void onlyAPlainFileIsHandedOver();
    void pathSwappedToAPipeNeverHangs();
    void pathSwappedBetweenTheLookAndTheOpen_data();
    void pathSwappedBetweenTheLookAndTheOpen();
    void endedChildIsReapedAtOnce();
    void jpegFrameSize_data();
    void jpegFrameSize();
    void firstLookIsTheReducedDecode();
    void eachPictureForkedAndShutInBeforeItIsSent();
    void killedForkingProcessIsStartedAgain();

private:
    QString path(const QString &name) const { return temp.filePath(name); }
    QTemporaryDir temp;
};

void TestDecoding::initTestCase()
{
    QVERIFY(temp.isValid());
    QVERIFY(noise(2400, 1600).save(path(QStringLiteral("photo.jpg")), "JPEG", 90));
}

void TestDecoding::picturesComeBackAsDecoded_data()
{
    // Every layout of pixels the decoders give travels: 32 bits, 64 bits, grey, a colour table,
    // one bit, and a JPEG decoded straight into the memory file at a reduced size.
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<int>("keepShortSide");

    const QImage colour = noise(61, 37);
    QTest::newRow("png, 32 bits") << colour << QByteArray("PNG") << 0;
    QTest::newRow("png, 16 bits a channel")
        << colour.convertToFormat(QImage::Format_RGBA64) << QByteArray("PNG") << 0;
    QTest::newRow("png, indexed") << colour.convertToFormat(QImage::Format_Indexed8)
                                  << QByteArray("PNG") << 0;
    QTest::newRow("pbm, one bit") << colour.convertToFormat(QImage::Format_Mono)
                                  << QByteArray("PBM") << 0;
    QTest::newRow("jpeg, grey") << colour.convertToFormat(QImage::Format_Grayscale8)
                                << QByteArray("JPEG") << 0;
    QTest::newRow("jpeg, reduced") << noise(640, 480) << QByteArray("JPEG") << 100;
}

void TestDecoding::picturesComeBackAsDecoded()
{
    QFETCH(QImage, picture);
    QFETCH(QByteArray, format);
    QFETCH(int, keepShortSide);

    QBuffer bytes;
    bytes.open(QIODevice::ReadWrite);
    QVERIFY(picture.save(&bytes, format.constData()));
    const QString file = path(QStringLiteral("picture"));
    QVERIFY(testutils::writeFile(file, bytes.data()));

    const intake::Loaded here = intake::decodeImage(&bytes, keepShortSide);
    QVERIFY(!here.image.isNull());
    for (const intake::Loaded &child :
        { intake::readImage(file, keepShortSide), intake::readImage(&bytes, keepShortSide) }) {
        QCOMPARE(child.failure, intake::LoadFailure::None);
        QCOMPARE(child.image.format(), here.image.format());
        QCOMPARE(child.image.size(), here.image.size());
        QVERIFY(child.image == here.image);
    }
}

void TestDecoding::svgTextAsDrawnInTheProcess_data()
{
    QTest::addColumn<QByteArray>("family");
    QTest::newRow("the default") << QByteArray("sans-serif");
    QTest::newRow("another font file") << QByteArray("serif");
    QTest::newRow("a family that is not installed") << QByteArray("No Such Family");
}

void TestDecoding::svgTextAsDrawnInTheProcess()
{
    // The renderer opens a font's file when it first draws in it, which the decoding process
    // can do only where the kernel restricts it to the font folders.
    if (syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) < 1)
        QSKIP("the kernel has no Landlock: text in another font than the default is not drawn");
    QFETCH(QByteArray, family);
    QBuffer svg;
    svg.setData("<svg xmlns='http://www.w3.org/2000/svg' width='120' height='40'>"
                "<text x='2' y='30' font-size='28' font-family='"
        + family + "'>Hag</text></svg>");
    svg.open(QIODevice::ReadOnly);
    const QImage here = intake::decodeImage(&svg).image;
    QVERIFY(!here.isNull());
    QVERIFY(intake::readImage(&svg).image == here);
}

void TestDecoding::crashedChildIsAFailedLoad()
{
    const Restore restore;
    intake::setDecodeStartedHook([](qint64 pid) { kill(pid_t(pid), SIGSEGV); });
    const intake::Loaded crashed = intake::readImage(path(QStringLiteral("photo.jpg")));
    QVERIFY(crashed.image.isNull());
    QCOMPARE(crashed.failure, intake::LoadFailure::NotAPicture);

    // The next picture loads as ever.
    intake::setDecodeStartedHook({});
    QCOMPARE(intake::loadImage(path(QStringLiteral("photo.jpg"))).size(), QSize(2400, 1600));
}

void TestDecoding::crashedChildFailsAsEachWayInFails()
{
    const Restore restore;
    MainWindow window;
    WindowProbe probe(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    testutils::BoxRecorder boxes;
    int crashed = 0;
    intake::setDecodeStartedHook([&crashed](qint64 pid) {
        ++crashed;
        kill(pid_t(pid), SIGSEGV);
    });
    const QUrl photo = QUrl::fromLocalFile(path(QStringLiteral("photo.jpg")));

    // A drop says so in its box.
    QMimeData dropped;
    dropped.setUrls({ photo });
    testutils::dragAndDrop(probe, &dropped, &boxes);
    QTRY_COMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen.first().text, QStringLiteral("Loading image failed."));
    QVERIFY(probe.sourceImage().isNull());

    // A paste of the file says nothing (copied URLs also count as text, which is read as a
    // link to the same file and fails the same way).
    QMimeData *copied = new QMimeData;
    copied->setUrls({ photo });
    QGuiApplication::clipboard()->setMimeData(copied);
    // The box has gone, and the window is given back the keys.
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    testutils::keyClick(Qt::Key_V, Qt::ControlModifier);
    QTRY_VERIFY(crashed >= 2);
    QTest::qWait(100);
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY(probe.sourceImage().isNull());

    // And the window carries on: the same drop, with a process that lives, loads.
    intake::setDecodeStartedHook({});
    testutils::dragAndDrop(probe, &dropped, &boxes);
    QCOMPARE(probe.sourceImage().size(), QSize(2400, 1600));
    QCOMPARE(boxes.seen.size(), 1);
}

void TestDecoding::stalledChildIsEndedAtTheDeadline()
{
    const Restore restore;
    intake::setDecodeDeadline(400);
    qint64 child = 0;
    intake::setDecodeStartedHook([&child](qint64 pid) {
        child = pid;
        kill(pid_t(pid), SIGSTOP);
    });
    // The event loop runs while the program waits, as it does during a fetch.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start(20);
    QElapsedTimer clock;
    clock.start();
    const intake::Loaded stalled = intake::readImage(path(QStringLiteral("photo.jpg")));
    const qint64 waited = clock.elapsed();

    QVERIFY(stalled.image.isNull());
    QCOMPARE(stalled.failure, intake::LoadFailure::NotAPicture);
    QVERIFY2(waited >= 390 && waited < 3000, qPrintable(QString::number(waited)));
    QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    // Ended, and nothing of it is left: no process, not even one in wait to be reaped (in
    // state Z), and no mapping of its memory file here.
    QVERIFY(child > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(child)), 5000);
    QCOMPARE(testutils::pixelMappings(), 0);
}

// Esc quits the application while a picture decodes: a stalled process is then ended at
// once, not waited for until its deadline.
void TestDecoding::quitEndsAStalledDecodeAtOnce()
{
    const Restore restore;
    intake::setDecodeDeadline(60000);
    intake::setDecodeStartedHook([](qint64 pid) {
        kill(pid_t(pid), SIGSTOP);
        QTimer::singleShot(200, [] { QCoreApplication::quit(); });
    });
    intake::Loaded stalled;
    bool returned = false;
    QObject context;
    QTimer::singleShot(0, &context, [&] {
        stalled = intake::readImage(path(QStringLiteral("photo.jpg")));
        returned = true;
    });
    // The application's own loop, as in the program. A decode that waited out its deadline
    // would block in its wait for a minute: half of that is far past any quit.
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(returned);
    QVERIFY(stalled.image.isNull());
    QCOMPARE(stalled.failure, intake::LoadFailure::NotAPicture);
}

void TestDecoding::endlessScansEndAtTheDeadline()
{
    const Restore restore;
    intake::setDecodeDeadline(1500);
    const QString file = path(QStringLiteral("scans.jpg"));
    QVERIFY(testutils::writeFile(file, endlessScans()));
    QElapsedTimer clock;
    clock.start();
    const intake::Loaded loaded = intake::readImage(file);
    QCOMPARE(loaded.failure, intake::LoadFailure::NotAPicture);
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
}

void TestDecoding::childRunsUnderItsLimits()
{
    const Restore restore;
    QByteArray space, cpu, files, written, core, filter;
    intake::setDecodeStartedHook([&](qint64 pid) {
        // A spare still starting has not shut itself in yet; it does before it reads the
        // request, the filter last.
        QElapsedTimer clock;
        clock.start();
        // The sanitizer build has no filter: there the file size limit, set last, tells.
        const QByteArray pixels = QByteArray::number(intake::kMaxDecodedBytes);
        const auto shutIn = [&] {
            return testutils::kAddressSanitizer
                ? limitOf(pid, "Max file size") == pixels + ' ' + pixels + " bytes"
                : statusOf(pid, "Seccomp:") == "2";
        };
        while (!shutIn() && clock.elapsed() < 5000)
            QThread::msleep(5);
        filter = statusOf(pid, "Seccomp:");
        space = limitOf(pid, "Max address space");
        cpu = limitOf(pid, "Max cpu time");
        files = limitOf(pid, "Max open files");
        written = limitOf(pid, "Max file size");
        core = limitOf(pid, "Max core file size");
    });
    QVERIFY(!intake::loadImage(path(QStringLiteral("photo.jpg"))).isNull());

    // The system-call filter is on (the sanitizer build runs without it).
    if (!testutils::kAddressSanitizer)
        QCOMPARE(filter, QByteArray("2"));
    // The address space bounds the memory any picture can make the child take.
    if (!testutils::kAddressSanitizer) {
        const QByteArray bound = QByteArray::number(intake::kDecoderAddressSpace);
        QCOMPARE(space, bound + ' ' + bound + " bytes");
    }
    const QByteArray seconds = QByteArray::number(intake::kDecodeDeadlineMs / 1000 - 1);
    QCOMPARE(cpu, seconds + ' ' + seconds + " seconds");
    if (!testutils::kAddressSanitizer)
        QVERIFY2(files.split(' ').value(0).toInt() < 64, files.constData());
    const QByteArray pixels = QByteArray::number(intake::kMaxDecodedBytes);
    QCOMPARE(written, pixels + ' ' + pixels + " bytes");
    QCOMPARE(core, QByteArray("0 0 bytes"));
}

void TestDecoding::filterEndsAChildThatOpensAFile()
{
    if (testutils::kAddressSanitizer)
        QSKIP("The sanitizer build decodes without the system-call filter.");
    // The child's own test mode shuts itself in, then opens a file to read (which must fail)
    // and to write (which must end it).
    const QString file = path(QStringLiteral("secret"));
    QVERIFY(testutils::writeFile(file, "secret"));
    QProcess child;
    child.start(intake::decoderProgram(), { QStringLiteral("--try-open"), file });
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QCOMPARE(testutils::contents(file), QByteArray("secret"));
}

void TestDecoding::onlyAPlainFileIsHandedOver_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<intake::LoadFailure>("failure");
    QTest::newRow("named pipe") << "pipe" << intake::LoadFailure::NotAFile;
    QTest::newRow("link to a named pipe") << "pipe-link" << intake::LoadFailure::NotAFile;
    QTest::newRow("folder") << "." << intake::LoadFailure::NotAFile;
    QTest::newRow("missing") << "missing.png" << intake::LoadFailure::NoSuchFile;
    // A path through a plain file names nothing: it is not there, as a missing one is.
    QTest::newRow("under a plain file") << "small.png/x.png" << intake::LoadFailure::NoSuchFile;
}

void TestDecoding::onlyAPlainFileIsHandedOver()
{
    QFETCH(QString, name);
    QFETCH(intake::LoadFailure, failure);
    QFile::remove(path(QStringLiteral("pipe")));
    QFile::remove(path(QStringLiteral("pipe-link")));
    QCOMPARE(mkfifo(QFile::encodeName(path(QStringLiteral("pipe"))).constData(), 0600), 0);
    QVERIFY(QFile::link(path(QStringLiteral("pipe")), path(QStringLiteral("pipe-link"))));
    QVERIFY(noise(16, 16).save(path(QStringLiteral("small.png"))));

    // Refused at the look, before any open: opening a device may act on it.
    const QByteArray looked = QFile::encodeName(path(name));
    const faults::OpenWatch watch(looked.constData());
    QElapsedTimer clock;
    clock.start();
    const intake::Loaded loaded = intake::readImage(path(name));
    QCOMPARE(loaded.failure, failure);
    QCOMPARE(watch.opens(), 0);
    QVERIFY(clock.elapsed() < intake::kDecodeDeadlineMs);
}

void TestDecoding::pathSwappedToAPipeNeverHangs()
{
    // A link flips between a picture and a named pipe every tenth of a millisecond, while the
    // program loads it over and over: each load gives the picture or refuses the pipe (also
    // when the link flipped between the look and the open), and none waits for a writer.
    const QString picture = path(QStringLiteral("small.png"));
    QVERIFY(noise(16, 16).save(picture));
    const QString pipe = path(QStringLiteral("swap-pipe"));
    QFile::remove(pipe);
    QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QByteArray link = QFile::encodeName(path(QStringLiteral("swapped")));
    const QByteArray next = link + ".next";
    const QByteArray targets[2] = { QFile::encodeName(picture), QFile::encodeName(pipe) };

    std::atomic<bool> done { false };
    QVERIFY(symlink(targets[0].constData(), link.constData()) == 0);
    std::thread flipper([&] {
        for (int i = 0; !done; ++i) {
            unlink(next.constData());
            if (symlink(targets[i % 2].constData(), next.constData()) == 0)
                rename(next.constData(), link.constData());
            usleep(100);
        }
    });
    int loaded = 0, refused = 0, other = 0;
    for (int i = 0; i < 150; ++i) {
        const intake::Loaded result = intake::readImage(QFile::decodeName(link));
        if (result.failure == intake::LoadFailure::None)
            ++loaded;
        else if (result.failure == intake::LoadFailure::NotAFile)
            ++refused;
        else
            ++other;
    }
    done = true;
    flipper.join();
    QCOMPARE(other, 0);
    QVERIFY(loaded > 0);
    QVERIFY(refused > 0);
}

// The same race made certain: the path is a picture when it is looked at, and something else
// by the time it is opened. Whatever was opened is looked at again, and refused without a wait.
void TestDecoding::pathSwappedBetweenTheLookAndTheOpen_data()
{
    QTest::addColumn<QString>("becomes");
    QTest::addColumn<intake::LoadFailure>("failure");
    QTest::newRow("a named pipe") << "pipe" << intake::LoadFailure::NotAFile;
    QTest::newRow("a link to a named pipe") << "link" << intake::LoadFailure::NotAFile;
    QTest::newRow("a folder") << "folder" << intake::LoadFailure::NotAFile;
    QTest::newRow("nothing") << "removed" << intake::LoadFailure::NoSuchFile;
}

void TestDecoding::pathSwappedBetweenTheLookAndTheOpen()
{
    QFETCH(QString, becomes);
    QFETCH(intake::LoadFailure, failure);
    const QString picture = path(QStringLiteral("swapped.png"));
    QDir(picture).removeRecursively();
    QFile::remove(picture);
    QVERIFY(noise(16, 16).save(picture));
    const QByteArray target = QFile::encodeName(picture);
    const QByteArray pipe = QFile::encodeName(path(QStringLiteral("swap-to-pipe")));
    QFile::remove(QFile::decodeName(pipe));
    QCOMPARE(mkfifo(pipe.constData(), 0600), 0);

    bool changed = false;
    faults::AfterLook swap(target.constData(), [&] {
        changed = unlink(target.constData()) == 0;
        if (becomes == QLatin1String("pipe"))
            changed = changed && rename(pipe.constData(), target.constData()) == 0;
        else if (becomes == QLatin1String("link"))
            changed = changed && symlink(pipe.constData(), target.constData()) == 0;
        else if (becomes == QLatin1String("folder"))
            changed = changed && mkdir(target.constData(), 0700) == 0;
    });
    QElapsedTimer clock;
    clock.start();
    const intake::Loaded loaded = intake::readImage(picture);
    QVERIFY(swap.happened());
    QVERIFY(changed);
    QCOMPARE(loaded.failure, failure);
    QVERIFY(clock.elapsed() < intake::kDecodeDeadlineMs);
}

// A window left alone after a picture keeps no ended decoding process about: the event loop
// reaps it once it has gone, not the next picture's decode.
void TestDecoding::endedChildIsReapedAtOnce()
{
    Restore restore;
    qint64 child = 0;
    intake::setDecodeStartedHook([&child](qint64 pid) { child = pid; });
    QVERIFY(!intake::loadImage(path(QStringLiteral("photo.jpg"))).isNull());
    intake::setDecodeStartedHook({});
    QVERIFY(child > 0);
    // A process ended but not reaped keeps its entry, in state Z.
    const QString entry = QStringLiteral("/proc/%1").arg(child);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(entry), 5000);
}

void TestDecoding::jpegFrameSize_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QSize>("size");

    const QImage picture = noise(37, 23);
    const QByteArray plain = testutils::encoded(picture, "JPEG");
    QByteArray progressive;
    {
        QBuffer buffer(&progressive);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setProgressiveScanWrite(true);
        QVERIFY(writer.write(picture));
    }
    QVERIFY(progressive.contains("\xff\xc2"));
    const QByteArray start = plain.left(2);
    const QByteArray rest = plain.mid(2);
    const int frame = int(plain.indexOf("\xff\xc0"));
    QVERIFY(frame > 2);
    const QSize size(37, 23);

    QTest::newRow("as the toolkit writes it") << plain << size;
    QTest::newRow("progressive") << progressive << size;
    QTest::newRow("after an Exif segment of 60000 bytes")
        << start + QByteArray("\xff\xe1\xea\x60", 4) + QByteArray(59998, 'x') + rest << size;
    QTest::newRow("fill bytes before a marker") << start + QByteArray("\xff\xff") + rest << size;
    // Huffman tables share the frames' range of markers; read as a frame they would give 32 x 16.
    QTest::newRow("tables before the frame")
        << start + QByteArray("\xff\xc4\x00\x07\x08\x00\x10\x00\x20", 9) + rest << size;
    QTest::newRow("restart marker before the frame")
        << start + QByteArray("\xff\xd0") + rest << size;

    QTest::newRow("empty") << QByteArray() << QSize();
    QTest::newRow("a PNG") << testutils::encoded(picture) << QSize();
    QTest::newRow("cut off before its frame") << plain.left(frame) << QSize();
    QTest::newRow("cut off inside its frame") << plain.left(frame + 6) << QSize();
    QTest::newRow("image data before any frame")
        << start + QByteArray("\xff\xda\x00\x02", 4) + rest << QSize();
    QTest::newRow("a segment running past the end")
        << start + QByteArray("\xff\xe1\xff\xff", 4) + QByteArray(100, 'x') << QSize();
    QTest::newRow("a segment of length 1")
        << start + QByteArray("\xff\xe1\x00\x01", 4) + rest << QSize();
    QTest::newRow("no marker where one belongs") << start + QByteArray("\x12") + rest << QSize();
    QByteArray noHeight = plain;
    noHeight[frame + 5] = 0;
    noHeight[frame + 6] = 0;
    QTest::newRow("height left to the image data") << noHeight << QSize();
}

void TestDecoding::jpegFrameSize()
{
    QFETCH(QByteArray, head);
    QFETCH(QSize, size);
    QCOMPARE(intake::jpegFrameSize(head), size);
}

void TestDecoding::firstLookIsTheReducedDecode()
{
    const QString file = path(QStringLiteral("large.jpg"));
    QVERIFY(noise(2400, 1800).save(file, "JPEG", 90));
    QList<QSize> previews;
    QImage preview;
    // The whole answer waits for the reduced one, which its smaller decode would bring first
    // all the same.
    intake::setWholeAnswerHold([&previews] { return previews.isEmpty(); });
    const auto unhold = qScopeGuard([] { intake::setWholeAnswerHold({}); });
    const intake::Loaded whole
        = intake::decodeFileWithPreview(file, 840, [&](const QImage &reduced) {
              previews.append(reduced.size());
              preview = reduced.copy();
          });

    // Each process read the file from a position of its own: both decodes are what they are
    // alone.
    QCOMPARE(previews, QList<QSize> { QSize(1200, 900) });
    QCOMPARE(preview, intake::readImage(file, 840).image);
    QCOMPARE(whole.failure, intake::LoadFailure::None);
    QCOMPARE(whole.image, intake::readImage(file).image);
}

// Each picture gets a process of its own, forked from the one forking process, and that
// process is shut in before it is sent the picture: the hook, called once it has been sent,
// looks at it once, without waiting.
void TestDecoding::eachPictureForkedAndShutInBeforeItIsSent()
{
    const Restore restore;
    struct Seen
    {
        qint64 pid, parent;
        QByteArray filter, noNewPrivileges, fileSize;
    };
    QVERIFY(untilForked(path(QStringLiteral("photo.jpg"))) > 0);
    QVector<Seen> seen;
    intake::setDecodeStartedHook([&seen](qint64 pid) {
        seen.append({ pid, testutils::parentOf(pid), statusOf(pid, "Seccomp:"),
            statusOf(pid, "NoNewPrivs:"), limitOf(pid, "Max file size") });
    });
    for (int i = 0; i < 3; ++i)
        QVERIFY(!intake::loadImage(path(QStringLiteral("photo.jpg"))).isNull());
    QCOMPARE(seen.size(), 3);
    QCOMPARE(intake::decodersStartedAfreshBecause(), QString());
    const qint64 forking = seen.first().parent;
    QVERIFY(forking != QCoreApplication::applicationPid());
    QVERIFY(isForkingProcess(forking));
    const QByteArray pixels = QByteArray::number(intake::kMaxDecodedBytes);
    for (int i = 0; i < seen.size(); ++i) {
        const Seen &process = seen.at(i);
        for (int j = 0; j < i; ++j)
            QVERIFY(seen.at(j).pid != process.pid);
        QCOMPARE(process.parent, forking);
        // The sanitizer build has no filter: there the file size limit tells.
        QCOMPARE(process.fileSize, pixels + ' ' + pixels + " bytes");
        if (!testutils::kAddressSanitizer) {
            QCOMPARE(process.filter, QByteArray("2"));
            QCOMPARE(process.noNewPrivileges, QByteArray("1"));
        }
    }
}

// The forking process killed between two pictures: the next picture still decodes, and those
// after it are forked again, from a forking process started anew.
void TestDecoding::killedForkingProcessIsStartedAgain()
{
    const Restore restore;
    const QString photo = path(QStringLiteral("photo.jpg"));
    const qint64 killed = untilForked(photo);
    QVERIFY(killed > 0);
    QCOMPARE(kill(pid_t(killed), SIGKILL), 0);
    // The spare it forked before it died may take it.
    QVERIFY(!intake::loadImage(photo).isNull());
    const qint64 again = untilForked(photo);
    QVERIFY(again > 0);
    QVERIFY(again != killed);
    QCOMPARE(intake::decodersStartedAfreshBecause(), QString());
    // The one killed has been reaped.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(killed)), 5000);
}

QTEST_MAIN(TestDecoding)
#include "tst_decoding.moc"
