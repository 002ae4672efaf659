// The decoding process taken as compromised: a fake of it (fakedecoder.cpp) answers with each
// lie the program's reading of an answer guards against, and tries from inside the real
// shutting in each thing that the shutting in forbids. Every one must end as a picture that did
// not load, for the reason the way in gives, with nothing of it left mapped here.
#include "testutils.h"

#include "app/batch.h"
#include "app/commandline.h"
#include "decode/decodechild.h"
#include "decode/decodeprotocol.h"
#include "intake/constants.h"
#include "intake/imageload.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// Points the program at the fake decoder, behaving as `how` says, until it goes; then back at
// the real one.
class Fake
{
public:
    explicit Fake(const QByteArray &how)
    {
        qputenv("ROUNDELRY_FAKE_DECODER", how);
        intake::setDecoderProgram(QStringLiteral(ROUNDELRY_FAKE_DECODER));
    }
    ~Fake()
    {
        qunsetenv("ROUNDELRY_FAKE_DECODER");
        intake::setDecoderProgram(QStringLiteral(ROUNDELRY_DECODER));
        intake::setDecodeDeadline(intake::kDecodeDeadlineMs);
        intake::setDecodeStartedHook({});
    }
    Fake(const Fake &) = delete;
    Fake &operator=(const Fake &) = delete;
};

// A memory file as the program hands one to the decoder, holding `bytes` bytes.
int pixelFile(qint64 bytes)
{
    const int fd = memfd_create("roundelry-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd >= 0 && ftruncate(fd, off_t(bytes)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

intake::DecodeReply reply(int width, int height, QImage::Format format, qint64 bytesPerLine)
{
    intake::DecodeReply answer;
    answer.width = width;
    answer.height = height;
    answer.format = int(format);
    answer.bytesPerLine = bytesPerLine;
    return answer;
}

} // namespace

Q_DECLARE_METATYPE(intake::LoadFailure)
Q_DECLARE_METATYPE(intake::DecodeReply)

class TestSandbox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void answerIsRead_data();
    void answerIsRead();
    void hostileAnswerIsAFailedLoad_data();
    void hostileAnswerIsAFailedLoad();
    void answerShrunkAfterItCameIsRefused();
    void nullPictureFailsEachWayIn();
    void shuttingInStopsTheDecoder_data();
    void shuttingInStopsTheDecoder();
    void decoderOutlivesAnInterrupt();
    void decoderCannotWriteToTheTerminal();
    void decoderThatCannotForkIsStartedAfresh_data();
    void decoderThatCannotForkIsStartedAfresh();

private:
    QTemporaryDir temp;
    QString picture;
};

void TestSandbox::initTestCase()
{
    QVERIFY(temp.isValid());
    picture = temp.filePath(QStringLiteral("pic.png"));
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(picture));
}

// The reading of an answer, on its own: each field against its bound and against the file.
void TestSandbox::answerIsRead_data()
{
    QTest::addColumn<intake::DecodeReply>("answer");
    QTest::addColumn<qint64>("fileBytes");
    QTest::addColumn<intake::LoadFailure>("failure");

    using F = QImage::Format;
    const auto none = intake::LoadFailure::None;
    const auto refused = intake::LoadFailure::NotAPicture;
    const intake::DecodeReply rgb = reply(4, 3, F::Format_RGB32, 16);
    QTest::newRow("a picture") << rgb << qint64(48) << none;
    // Memory the program would hold for the picture's life beyond what it shows.
    QTest::newRow("a file larger than the picture") << rgb << qint64(49) << refused;
    QTest::newRow("one bit, rows padded") << reply(9, 2, F::Format_Mono, 4) << qint64(8) << none;
    QTest::newRow("64 bits") << reply(2, 2, F::Format_RGBA64, 16) << qint64(32) << none;

    intake::DecodeReply answer = rgb;
    answer.magic = intake::kDecodeRequestMagic;
    QTest::newRow("the request's magic") << answer << qint64(48) << refused;
    for (const auto told : { intake::LoadFailure::NotAPicture, intake::LoadFailure::OverPixelLimit,
             intake::LoadFailure::Incomplete }) {
        answer = rgb;
        answer.failure = int(told);
        QTest::addRow("told: failure %d", answer.failure) << answer << qint64(48) << told;
    }
    for (const auto kind : { intake::LoadFailure::NoSuchFile, intake::LoadFailure::FetchFailed }) {
        // Only the program knows of files and fetches.
        answer = rgb;
        answer.failure = int(kind);
        QTest::addRow("a failure of the program's, %d", answer.failure)
            << answer << qint64(48) << refused;
    }
    answer = rgb;
    answer.failure = 1000;
    QTest::newRow("an unknown failure") << answer << qint64(48) << refused;
    QTest::newRow("no format") << reply(4, 3, F::Format_Invalid, 16) << qint64(48) << refused;
    QTest::newRow("past the last format")
        << reply(4, 3, F(QImage::NImageFormats), 16) << qint64(48) << refused;
    QTest::newRow("no width") << reply(0, 3, F::Format_RGB32, 16) << qint64(48) << refused;
    QTest::newRow("negative height") << reply(4, -3, F::Format_RGB32, 16) << qint64(48) << refused;
    QTest::newRow("no line") << reply(4, 3, F::Format_RGB32, 0) << qint64(48) << refused;
    QTest::newRow("negative line") << reply(4, 3, F::Format_RGB32, -16) << qint64(48) << refused;
    QTest::newRow("a line short of the width")
        << reply(4, 3, F::Format_RGB32, 12) << qint64(48) << refused;
    QTest::newRow("a line not in whole words")
        << reply(3, 3, F::Format_RGB888, 9) << qint64(48) << refused;
    QTest::newRow("one bit, a line short of the width")
        << reply(33, 2, F::Format_Mono, 4) << qint64(16) << refused;
    QTest::newRow("a file a byte short") << rgb << qint64(47) << refused;
    QTest::newRow("an empty file") << rgb << qint64(0) << refused;
    const int side = 1 << 14;
    QTest::newRow("a pixel over the limit") << reply(side, side + 1, F::Format_Grayscale8, side)
                                            << qint64(side) * (side + 1) << refused;
    QTest::newRow("at the limit, a line past the bytes a picture may take")
        << reply(1, int(intake::kMaxPixels), F::Format_Grayscale8, 16) << 16 * intake::kMaxPixels
        << refused;
    QTest::newRow("a line larger than a picture may take")
        << reply(1, 1, F::Format_RGB32, intake::kMaxDecodedBytes + 4)
        << intake::kMaxDecodedBytes + 4 << refused;
    // Within every bound, but wider than a QImage's line may be: the toolkit gives a null image.
    QTest::newRow("a line the toolkit refuses")
        << reply(int(intake::kMaxPixels), 1, F::Format_RGB32, intake::kMaxPixels * 4)
        << intake::kMaxPixels * 4 << refused;
    answer = reply(4, 4, F::Format_Indexed8, 4);
    answer.colorCount = 256;
    QTest::newRow("256 colours") << answer << qint64(16) << none;
    answer.colorCount = 257;
    QTest::newRow("257 colours") << answer << qint64(16) << refused;
    answer.colorCount = -1;
    QTest::newRow("-1 colours") << answer << qint64(16) << refused;
}

void TestSandbox::answerIsRead()
{
    QFETCH(intake::DecodeReply, answer);
    QFETCH(qint64, fileBytes);
    QFETCH(intake::LoadFailure, failure);

    const int pixels = pixelFile(fileBytes);
    QVERIFY(pixels >= 0);
    {
        const intake::Loaded loaded = intake::answered(answer, pixels);
        QCOMPARE(loaded.failure, failure);
        QCOMPARE(loaded.image.isNull(), failure != intake::LoadFailure::None);
        if (!loaded.image.isNull()) {
            QCOMPARE(loaded.image.size(), QSize(answer.width, answer.height));
            QCOMPARE(qint64(loaded.image.bytesPerLine()), answer.bytesPerLine);
            QCOMPARE(loaded.image.colorCount(), answer.colorCount);
            QCOMPARE(testutils::pixelMappings(), 1);
        }
        // Once read, the file can no longer be made shorter under a mapping.
        QVERIFY(ftruncate(pixels, 0) != 0 || failure != intake::LoadFailure::None);
    }
    close(pixels);
    QCOMPARE(testutils::pixelMappings(), 0);
}

// The same lies told by a process, through each way a picture is read.
void TestSandbox::hostileAnswerIsAFailedLoad_data()
{
    QTest::addColumn<QByteArray>("how");
    QTest::addColumn<intake::LoadFailure>("failure");

    QTest::newRow("a good answer") << QByteArray("good") << intake::LoadFailure::None;
    for (const char *how : { "colours-257", "short-rows", "short-file", "too-wide-for-the-toolkit",
             "garbage", "half-an-answer", "no-answer", "late-answer" })
        QTest::newRow(how) << QByteArray(how) << intake::LoadFailure::NotAPicture;
}

void TestSandbox::hostileAnswerIsAFailedLoad()
{
    QFETCH(QByteArray, how);
    QFETCH(intake::LoadFailure, failure);

    const Fake fake(how);
    // An answer that comes after the deadline is not waited for; the deadline leaves a busy
    // machine the time to start the fake.
    intake::setDecodeDeadline(3000);
    qputenv("ROUNDELRY_FAKE_DELAY_MS", "8000");
    QFile file(picture);
    QVERIFY(file.open(QIODevice::ReadOnly));
    for (int way = 0; way < 2; ++way) {
        QElapsedTimer clock;
        clock.start();
        {
            const intake::Loaded loaded
                = way == 0 ? intake::readImage(picture) : intake::readImage(&file);
            QCOMPARE(loaded.failure, failure);
            if (failure == intake::LoadFailure::None) {
                QCOMPARE(loaded.image.size(), QSize(64, 64));
                QCOMPARE(loaded.image.pixel(63, 63), qRgb(0x80, 0x80, 0x80));
                // What is counted below is there while the picture is.
                QCOMPARE(testutils::pixelMappings(), 1);
            }
        }
        QVERIFY2(clock.elapsed() < 7000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(testutils::pixelMappings(), 0);
    }
    qunsetenv("ROUNDELRY_FAKE_DELAY_MS");
}

// A process that outlives the decoder takes the memory file down to nothing once the picture is
// mapped here: the seal refuses it, and the picture is read whole.
void TestSandbox::answerShrunkAfterItCameIsRefused()
{
    const Fake fake("shrunk-after-the-answer");
    const QString report = temp.filePath(QStringLiteral("shrink-report"));
    QFile::remove(report);
    qputenv("ROUNDELRY_FAKE_REPORT", QFile::encodeName(report));
    const intake::Loaded loaded = intake::readImage(picture);
    qunsetenv("ROUNDELRY_FAKE_REPORT");
    QCOMPARE(loaded.failure, intake::LoadFailure::None);
    QTRY_COMPARE(testutils::contents(report), QByteArray("refused"));
    // Were the pages gone, this would end the test with SIGBUS.
    qint64 sum = 0;
    for (int y = 0; y < loaded.image.height(); ++y)
        sum += qGray(loaded.image.pixel(y, y));
    QCOMPARE(sum, qint64(0x80) * loaded.image.height());
}

// An answer that gives a null image fails as every other failed picture does: the drop's box,
// the batch's failed picture and exit status, no token written.
void TestSandbox::nullPictureFailsEachWayIn()
{
    const Fake fake("too-wide-for-the-toolkit");
    {
        MainWindow window;
        WindowProbe probe(window);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        testutils::BoxRecorder boxes;
        QMimeData dropped;
        dropped.setUrls({ QUrl::fromLocalFile(picture) });
        testutils::dragAndDrop(probe, &dropped, &boxes);
        QTRY_COMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.first().text, QStringLiteral("Loading image failed."));
        QVERIFY(probe.sourceImage().isNull());
        QVERIFY(probe.imageName().isNull());
    }
    const testutils::InFolder inTemp(temp.path());
    QVERIFY(inTemp.entered);
    const app::CommandLine line = app::parseCommandLine({ QStringLiteral("roundelry"),
        QStringLiteral("--out=tokens"), QStringLiteral("--quiet"), QStringLiteral("pic.png") });
    QCOMPARE(line.action, app::CommandLine::Action::Batch);
    QCOMPARE(app::runBatch(line.batch, line.pictures), 1);
    QVERIFY(!QFile::exists(QStringLiteral("tokens/pic.png")));
    QCOMPARE(testutils::pixelMappings(), 0);
}

// From inside the real shutting in, each forbidden thing: it ends the process (or, for a read,
// fails), so no picture comes back. A try let through is answered with a good picture.
void TestSandbox::shuttingInStopsTheDecoder_data()
{
    QTest::addColumn<QByteArray>("how");
    QTest::addColumn<intake::LoadFailure>("failure");

    // The fake shut in and answering at all: without it every row below would pass.
    QTest::newRow("nothing forbidden") << QByteArray("try:nothing") << intake::LoadFailure::None;
    QTest::newRow("nothing forbidden, no Landlock")
        << QByteArray("try-without-landlock:nothing") << intake::LoadFailure::None;
    // What the decoders need stays allowed.
    for (const char *needed : { "threads", "fcntl-flags", "isatty" })
        QTest::newRow(needed) << "try:" + QByteArray(needed) << intake::LoadFailure::None;
    for (const char *attempt : { "write", "create", "read", "fork", "clone-thread-in-a-namespace",
             "fcntl-setown", "fcntl-setsig", "fcntl-async", "fcntl-lease", "ioctl-async", "kill",
             "tgkill", "ptrace", "process-vm-readv", "setsid", "prctl-dumpable" }) {
        QTest::newRow(attempt) << "try:" + QByteArray(attempt) << intake::LoadFailure::NotAPicture;
        // Where Landlock would refuse it first, the filter alone must too.
        QTest::addRow("%s, no Landlock", attempt)
            << "try-without-landlock:" + QByteArray(attempt) << intake::LoadFailure::NotAPicture;
    }
}

void TestSandbox::shuttingInStopsTheDecoder()
{
    if (testutils::kAddressSanitizer)
        QSKIP("The sanitizer build's decoding process runs without the descriptor limit and the "
              "system-call filter.");
    QFETCH(QByteArray, how);
    QFETCH(intake::LoadFailure, failure);

    const QString secret = temp.filePath(QStringLiteral("secret"));
    QVERIFY(testutils::writeFile(secret, "secret"));
    const QString made = temp.filePath(QStringLiteral("made"));
    QFile::remove(made);
    qputenv("ROUNDELRY_FAKE_PATH", QFile::encodeName(how.endsWith(":create") ? made : secret));
    const Fake fake(how);
    const intake::LoadFailure failed = intake::readImage(picture).failure;
    qunsetenv("ROUNDELRY_FAKE_PATH");
    QCOMPARE(failed, failure);
    QCOMPARE(testutils::contents(secret), QByteArray("secret"));
    QVERIFY(!QFile::exists(made));
    QCOMPARE(testutils::pixelMappings(), 0);
}

// Ctrl+C in a terminal reaches the whole group, the decoding processes among it: they carry on,
// so that the pictures under way are finished; the program ends them when it is done.
void TestSandbox::decoderOutlivesAnInterrupt()
{
    struct Restore
    {
        ~Restore() { intake::setDecodeStartedHook({}); }
    } restore;
    QImage large(2000, 2000, QImage::Format_RGB32);
    large.fill(Qt::blue);
    const QString file = temp.filePath(QStringLiteral("large.png"));
    QVERIFY(large.save(file));
    bool ignored = false;
    bool interrupted = false;
    intake::setDecodeStartedHook([&](qint64 pid) {
        // It ignores SIGINT from its first steps, long before it has decoded anything; a
        // process just started may not have got so far, so the signal waits until it has. One
        // that never ignores it has answered by the end of the wait: that it never did is
        // asserted below.
        QElapsedTimer clock;
        clock.start();
        const QString status = QStringLiteral("/proc/%1/status").arg(pid);
        while (!ignored && clock.elapsed() < 5000) {
            const QByteArray text = testutils::contents(status);
            const int at = text.indexOf("SigIgn:");
            ignored = at >= 0 && (text.mid(at + 7, 17).trimmed().toULongLong(nullptr, 16) & 2);
            if (!ignored)
                QThread::msleep(1);
        }
        interrupted = kill(pid_t(pid), SIGINT) == 0;
    });
    const intake::Loaded loaded = intake::readImage(file);
    QVERIFY(ignored);
    QVERIFY(interrupted);
    QCOMPARE(loaded.failure, intake::LoadFailure::None);
    QCOMPARE(loaded.image.size(), QSize(2000, 2000));
}

// What a decoder writes to its standard output and error never reaches the program's (the user's
// terminal). The sanitizer build keeps its standard error, where the sanitizers report.
void TestSandbox::decoderCannotWriteToTheTerminal()
{
    const QString said = temp.filePath(QStringLiteral("said"));
    QFile saidFile(said);
    QVERIFY(saidFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    fflush(stdout);
    fflush(stderr);
    const int output = dup(1);
    const int error = dup(2);
    QVERIFY(output >= 0 && error >= 0);
    dup2(saidFile.handle(), 1);
    dup2(saidFile.handle(), 2);
    intake::LoadFailure failure;
    {
        const Fake fake("talk");
        failure = intake::readImage(picture).failure;
    }
    dup2(output, 1);
    dup2(error, 2);
    close(output);
    close(error);
    saidFile.close();
    // The fake said its words and answered: the words went somewhere else.
    QCOMPARE(failure, intake::LoadFailure::None);
    const QByteArray words = testutils::contents(said);
    QVERIFY2(!words.contains("to standard output"), words.constData());
    if (!testutils::kAddressSanitizer)
        QVERIFY2(!words.contains("to standard error"), words.constData());
}

// A decoding program that cannot fork its processes, or a forking process that runs more than
// one thread (where a fork would copy one thread and the locks the others hold), has each
// picture's process started afresh by the program itself, as ever, and says why.
void TestSandbox::decoderThatCannotForkIsStartedAfresh_data()
{
    QTest::addColumn<QByteArray>("how");
    QTest::addColumn<QString>("because");

    QTest::newRow("a program that does not fork")
        << QByteArray("good") << QStringLiteral("the decoding program does not fork");
    QTest::newRow("a forking process of two threads")
        << QByteArray("threaded-fork") << QStringLiteral("the forking process runs 2 threads");
}

void TestSandbox::decoderThatCannotForkIsStartedAfresh()
{
    QFETCH(QByteArray, how);
    QFETCH(QString, because);

    const Fake fake(how);
    QVector<qint64> parents;
    intake::setDecodeStartedHook(
        [&parents](qint64 pid) { parents.append(testutils::parentOf(pid)); });
    for (int i = 0; i < 2; ++i)
        QCOMPARE(intake::readImage(picture).failure, intake::LoadFailure::None);
    // Known once the forking process has answered (or ended), which no picture waits for.
    QTRY_COMPARE(intake::decodersStartedAfreshBecause(), because);
    const QVector<qint64> here(2, QCoreApplication::applicationPid());
    QCOMPARE(parents, here);
}

QTEST_MAIN(TestSandbox)
#include "tst_sandbox.moc"
