#include "testserver.h"
#include "testutils.h"

#include "decode/decodechild.h"
#include "intake/constants.h"
#include "intake/dropdecision.h"
#include "intake/fetch.h"
#include "intake/imageload.h"
#include "intake/namerule.h"
#include "intake/picturequeue.h"
#include "intake/webimage.h"
#include "qtcompat.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QMimeData>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace testutils;

// The tests append this to a path or link to get the informative text of a failure box, which is
// why it starts with a space: "/x/notes.txt" gives "/x/notes.txt is not an image or not possible
// to open."
const QString kFailSuffix = QStringLiteral(" is not an image or not possible to open.");

// Stands in a test row for a URL list that holds no URL at all: its format is there, so the
// data "has URLs", but it lists none.
const QString kEmptyUrlList = QStringLiteral("(an empty URL list)");

// Tells whether anything opened one of the named pipes for reading while it watched. Each look
// opens a pipe for writing without waiting, which succeeds only while a reader holds it open; a
// reader that was waiting for a writer is then let go with nothing to read, so a test that
// opens a pipe goes on and fails instead of hanging.
class PipeWatch
{
public:
    // The paths must name pipes that already exist: a plain file opens for writing without any
    // reader and would be counted as one.
    explicit PipeWatch(const QStringList &pipes)
    {
        // The list is complete before the thread starts and does not change afterwards, so watch()
        // reads it without a lock. What both threads touch while it runs, done and seen, is
        // atomic.
        for (const QString &pipe : pipes)
            paths.push_back(QFile::encodeName(pipe));
        thread = std::thread([this] { watch(); });
    }
    // Destroying a std::thread that is still joinable ends the whole process, so the watch is also
    // stopped here. That covers a test that leaves early through a failed check before it calls
    // stop().
    ~PipeWatch() { stop(); }
    // The thread holds this object's address, so the object has to stay where it was built.
    PipeWatch(const PipeWatch &) = delete;
    PipeWatch &operator=(const PipeWatch &) = delete;

    // Ends the watch; true when some reader was seen.
    bool stop()
    {
        // The loop sees this after at most one more round of looks and one pause. Joining before
        // seen is read makes that last round count. A second call, as the destructor makes after
        // the test has stopped the watch, finds nothing to join and returns the same result.
        done = true;
        if (thread.joinable())
            thread.join();
        return seen;
    }

private:
    void watch()
    {
        while (!done) {
            for (const QByteArray &path : paths) {
                // On a pipe that no one has open for reading, O_NONBLOCK makes this fail at once
                // with -1. Without it the open would itself wait for a reader, the loop would not
                // come round to done, and stop() would hang in join().
                const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    seen = true;
                    ::close(fd);
                }
            }
            // A reader blocked in its open stays there until a writer comes, so looks 2 ms apart
            // are enough to meet it. The pause keeps the thread from spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::vector<QByteArray> paths;
    std::atomic<bool> done { false };
    std::atomic<bool> seen { false };
    std::thread thread;
};

} // namespace

Q_DECLARE_METATYPE(intake::DropKind)
Q_DECLARE_METATYPE(intake::Fetched)

class TestIntake : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs init() and cleanup() round every row of a table, not just once per test
    // function, so a row may add files or register answers without the next one seeing them.
    void init();
    void cleanup();

    void nameRule_data();
    void nameRule();
    void dropDecision_data();
    void dropDecision();
    void pixelLimit_data();
    void pixelLimit();
    void loadImage_data();
    void loadImage();
    void loadImageRefusesTooManyPixels();
    void fileSystemPath_data();
    void fileSystemPath();

    void fetch_data();
    void fetch();
    void fetchAbandonsEndlessBody();
    void fetchAbandonsDeclaredOversize();
    void windowFetchEndsWithinItsTimes_data();
    void windowFetchEndsWithinItsTimes();
    void fetchBoundsEveryLine_data();
    void fetchBoundsEveryLine();
    void fetchReadsAChunkedBody();
    void fetchTakesACompressedBodyAsSent();

    void dragEnter_data();
    void dragEnter();
    void drop_data();
    void drop();
    void paste_data();
    void paste();
    void pipeBehindUrlIsNeverOpened_data();
    void pipeBehindUrlIsNeverOpened();

    void pictureUrl_data();
    void pictureUrl();
    void pictureQueue();
    void queueOpensFirstAndWalks();
    void queueStartsWithAFailure();
    void queueOfAHundredThousandNames();
    void queueStaysWhereDropsAndPastesLeaveIt();

    void pageImageUrl_data();
    void pageImageUrl();
    void dataUrl_data();
    void dataUrl();
    void dropFromAWebPage_data();
    void dropFromAWebPage();
    void nameOfADroppedWebPicture_data();
    void nameOfADroppedWebPicture();

    void busyWhileAPictureIsTakenIn();

    void firstLookShowsUntilThePictureIsIn();
    void firstLookGoesWhenThePictureFails();
    void firstLookOnlyForALargeJpeg_data();
    void firstLookOnlyForALargeJpeg();

    void slowFetchKeepsWindowWorkingAndFirstIntakeWins();
    // Last: a quit leaves its mark on the application object.
    void quitEndsTheWait();

private:
    // Fixture names resolve to files in the test's folder, "/..." paths to the test server.
    QUrl resolve(const QString &spec) const;
    void writeFixtures();
    // A window that shows a picture named "before", with framing moved off the fit.
    void prepare(MainWindow &window, WindowProbe &probe, bool active);

    // Held by pointer because init() replaces both for each row: a new server has a new address
    // and an empty list of requests.
    std::unique_ptr<QTemporaryDir> fixtures;
    std::unique_ptr<TestServer> server;
    // The temporary entries as they were when the test began, for cleanup() to compare with.
    QStringList tempBefore;
    // The fixture pictures differ in size, so a size alone tells which one the window holds: 60 x
    // 40 is cat, 30 x 50 is dog and 20 x 20 is the picture that was there before.
    QImage cat = colourImage(60, 40, Qt::red);
    QImage dog = colourImage(30, 50, Qt::blue);
    QImage before = colourImage(20, 20, Qt::green);
};

void TestIntake::init()
{
    fixtures.reset(new QTemporaryDir);
    QVERIFY(fixtures->isValid());
    server.reset(new TestServer);
    QVERIFY(server->isListening());
    // The clipboard belongs to the application and outlives a row, so what the last paste test put
    // there has to go.
    QGuiApplication::clipboard()->clear();
    writeFixtures();
    // Taken last, with the fixtures' folder already in place. cleanup() compares before it removes
    // that folder, so both lists are made under the same conditions.
    tempBefore = tempEntries();
}

void TestIntake::cleanup()
{
    // Whatever happened, no fetch leaves its file behind nor its busy cursor up.
    QCOMPARE(tempEntries(), tempBefore);
    // Override cursors form a stack kept by the application. One left on it would make the busy
    // checks of later tests pass for the wrong reason.
    QVERIFY(!QGuiApplication::overrideCursor());
    // A failed check above returns before this point. The next init() then replaces both objects
    // itself, so the next row still starts afresh.
    server.reset();
    fixtures.reset();
}

void TestIntake::writeFixtures()
{
    // Expects bare names, which it places in the fixtures' folder. The tests refer to the same
    // files through resolve() or fixtures->filePath().
    const auto write = [this](const QString &name, const QByteArray &bytes) {
        QFile file(fixtures->filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    const QByteArray catPng = encoded(cat);
    write(QStringLiteral("cat.png"), catPng);
    // The same bytes as cat.png without a suffix: the content alone tells the format, and the name
    // rule finds no name in it.
    write(QStringLiteral("cat"), catPng);
    write(QStringLiteral("dog.png"), encoded(dog));
    write(QStringLiteral("photo.jpeg"), encoded(cat, "JPEG"));
    write(QStringLiteral("notes.txt"), "shopping: milk, eggs\n");
    write(QStringLiteral("empty.png"), QByteArray());
    // Half a PNG has the right signature but no end, so a loader that looked only at the start
    // would take it.
    write(QStringLiteral("truncated.png"), catPng.left(catPng.size() / 2));
    // The eight bytes of the PNG signature, then filler where the first chunk should be:
    // recognised as PNG, yet not decodable.
    write(QStringLiteral("corrupt.png"), catPng.left(8) + QByteArray(200, 'x'));
    // Declares 900 million pixels, well over the limit of 16384 x 16384, which is 268,435,456. The
    // refusal has to come from the declared size.
    write(QStringLiteral("huge.png"), pngOfSize(30000, 30000, 0));
    // A directory named like a picture, so that a check by suffix alone would let it through.
    QVERIFY(QDir(fixtures->path()).mkdir(QStringLiteral("folder.png")));
    // Opening a named pipe for reading waits for a writer, which never comes.
    QCOMPARE(::mkfifo(QFile::encodeName(fixtures->filePath(QStringLiteral("pipe.png"))), 0600), 0);
}

// The first character decides: "/pics/dog.png" becomes a link to the server, "cat.png" a file link
// into the fixtures' folder. Anything else, a data: link included, would be taken as a file name,
// so callers that have such links sort them out first.
QUrl TestIntake::resolve(const QString &spec) const
{
    if (spec.startsWith(QLatin1Char('/')))
        return server->url(spec);
    return QUrl::fromLocalFile(fixtures->filePath(spec));
}

// The order matters to the checks that follow: the framing is set after the picture is loaded, so
// zoom 0.77 and offset 5,7 are what the test starts from. An x offset that is still 5 later means
// nothing was taken in; a new picture is expected to bring it to 0.
void TestIntake::prepare(MainWindow &window, WindowProbe &probe, bool active)
{
    probe.load(before, QStringLiteral("before"));
    // The title is set apart from the picture's name because the two part ways later: a pasted
    // link changes the name and leaves the title, a drop changes both.
    window.setWindowTitle(QStringLiteral("before"));
    probe.frame(0.77, QPoint(5, 7));
    // Key presses need an active window, so the paste tests ask for one. The drop tests pass false
    // and work with a window that is not shown.
    if (active) {
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }
}

// ---- pure pieces ----

void TestIntake::nameRule_data()
{
    // The rows fit one rule: take what follows the last slash, then cut it at its last dot.
    // "a..jpg" gives "a.", and "get.php?file=cat.png" gives "get.php?file=cat", since a query is
    // not treated as one. If nothing is left, as with ".png" or a trailing slash, or if there is
    // no dot after the last slash, there is no name. The dot in "example.com" does not count.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");

    QTest::newRow("plain") << "/pics/cat.jpg"
                           << "cat";
    QTest::newRow("two dots") << "/pics/my.cat.jpg"
                              << "my.cat";
    QTest::newRow("trailing dot") << "/pics/cat."
                                  << "cat";
    QTest::newRow("double dot") << "/pics/a..jpg"
                                << "a.";
    QTest::newRow("no dot") << "/pics/cat" << QString();
    QTest::newRow("only a suffix") << "/pics/.png" << QString();
    QTest::newRow("trailing slash") << "/pics/" << QString();
    QTest::newRow("link with query") << "https://example.com/images/cat.png?size=2"
                                     << "cat";
    QTest::newRow("dot in query") << "https://example.com/get.php?file=cat.png"
                                  << "get.php?file=cat";
    QTest::newRow("no dot in link") << "https://example.com/show?id=5" << QString();
    QTest::newRow("no slash at all") << "cat.png"
                                     << "cat";
    QTest::newRow("empty text") << "" << QString();
}

void TestIntake::nameRule()
{
    QFETCH(QString, text);
    QFETCH(QString, name);
    const QString result = intake::imageNameFor(text);
    // QString compares null and empty as equal, so this check alone would accept an empty string
    // where no name is expected.
    QCOMPARE(result, name);
    // "No name" is the null string, never an empty one.
    QCOMPARE(result.isNull(), name.isNull());
}

void TestIntake::dropDecision_data()
{
    // The rows fix the order of the decisions. The count comes first, so an application's own drag
    // of two links is WrongCount and not OwnDrag. With exactly one URL, the origin comes next, and
    // only then whether it is a local file. Everything that is not a file link counts as Link,
    // even plain words.
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<bool>("fromThisApplication");
    QTest::addColumn<intake::DropKind>("kind");

    const QString file = QStringLiteral("file:///pics/cat.png");
    const QString link = QStringLiteral("https://example.com/cat.png");
    QTest::newRow("none") << QStringList() << false << intake::DropKind::WrongCount;
    QTest::newRow("two") << QStringList { file, link } << false << intake::DropKind::WrongCount;
    QTest::newRow("own drag of two is still counted")
        << QStringList { file, file } << true << intake::DropKind::WrongCount;
    QTest::newRow("own drag of none") << QStringList() << true << intake::DropKind::WrongCount;
    QTest::newRow("own token dragged back")
        << QStringList { file } << true << intake::DropKind::OwnDrag;
    QTest::newRow("own link") << QStringList { link } << true << intake::DropKind::OwnDrag;
    QTest::newRow("file") << QStringList { file } << false << intake::DropKind::LocalFile;
    QTest::newRow("link") << QStringList { link } << false << intake::DropKind::Link;
    QTest::newRow("words") << QStringList { QStringLiteral("some words") } << false
                           << intake::DropKind::Link;
}

void TestIntake::dropDecision()
{
    QFETCH(QStringList, urls);
    QFETCH(bool, fromThisApplication);
    QFETCH(intake::DropKind, kind);
    QList<QUrl> list;
    for (const QString &url : urls)
        list.append(QUrl(url));
    QCOMPARE(intake::classifyDrop(list, fromThisApplication), kind);
}

void TestIntake::pixelLimit_data()
{
    // The limit is inclusive: 16384 x 16384 pass, and one row more makes 268,451,840 pixels, which
    // do not. INT_MAX squared wraps to 1 in 32-bit arithmetic and would look tiny, so the product
    // has to be taken in a wider type. QSize() has sides of -1 and stands for a size not known in
    // advance, which is not a reason to refuse.
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("exceeds");

    QTest::newRow("photo") << QSize(6000, 4000) << false;
    QTest::newRow("exactly the limit") << QSize(16384, 16384) << false;
    QTest::newRow("one row over") << QSize(16384, 16385) << true;
    QTest::newRow("declared 30000 square") << QSize(30000, 30000) << true;
    QTest::newRow("sides that overflow 32 bits") << QSize(INT_MAX, INT_MAX) << true;
    QTest::newRow("unknown size") << QSize() << false;
}

void TestIntake::pixelLimit()
{
    QFETCH(QSize, size);
    QFETCH(bool, exceeds);
    QCOMPARE(intake::exceedsPixelLimit(size), exceeds);
}

void TestIntake::loadImage_data()
{
    // An invalid QSize() in a row means that no picture may come, which loadImage() tests as a
    // null image.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size");

    QTest::newRow("png") << "cat.png" << QSize(60, 40);
    QTest::newRow("no suffix, found by content") << "cat" << QSize(60, 40);
    QTest::newRow("jpeg") << "photo.jpeg" << QSize(60, 40);
    QTest::newRow("text file") << "notes.txt" << QSize();
    QTest::newRow("empty file") << "empty.png" << QSize();
    QTest::newRow("truncated") << "truncated.png" << QSize();
    QTest::newRow("corrupt") << "corrupt.png" << QSize();
    QTest::newRow("directory") << "folder.png" << QSize();
    // A loader that opened the pipe would wait for a writer, so here a mistake shows as a test
    // that hangs rather than one that fails.
    QTest::newRow("named pipe") << "pipe.png" << QSize();
    QTest::newRow("missing") << "missing.png" << QSize();
    QTest::newRow("declares 30000 x 30000") << "huge.png" << QSize();
    QTest::newRow("no file name") << "" << QSize();
}

void TestIntake::loadImage()
{
    QFETCH(QString, file);
    QFETCH(QSize, size);
    // filePath() of an empty name would give the folder itself, which another row already covers,
    // so the row without a file name passes a null string.
    const QString path = file.isEmpty() ? QString() : fixtures->filePath(file);
    const QImage image = intake::loadImage(path);
    QCOMPARE(image.isNull(), !size.isValid());
    if (size.isValid())
        QCOMPARE(image.size(), size);
}

void TestIntake::loadImageRefusesTooManyPixels()
{
    // A valid picture one row over the limit, some kilobytes on disk: the toolkit alone would
    // decode it, which is what the guard is there to prevent.
    const QString path = fixtures->filePath(QStringLiteral("over.png"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(pngOfSize(16384, 16385, 16385));
    // Closing writes out what is still buffered, so the size check and both readers below see the
    // whole file.
    file.close();
    // The file's length gives nothing away: under a mebibyte on disk stands for 268,451,840
    // pixels. The QImage line after it proves that the picture is valid, so the null image at the
    // end can come from the pixel limit alone.
    QVERIFY(file.size() < 1024 * 1024);
    QCOMPARE(QImage(path).size(), QSize(16384, 16385));
    QVERIFY(intake::loadImage(path).isNull());
}

void TestIntake::fileSystemPath_data()
{
    // The result has three kinds. A path means the URL is read from disk, null means it goes to
    // the network, and an empty string that is not null means a file URL that names no file. The
    // test therefore compares isNull() as well as the text.
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("path"); // null: fetched over the network

    QTest::newRow("file url") << "file:///pics/cat.png"
                              << "/pics/cat.png";
    // %61 is the letter "a", so the path comes out decoded, and the query and fragment are dropped
    // from it.
    QTest::newRow("upper-case scheme, query and fragment") << "FILE:///pics/c%61t.png?size=2#top"
                                                           << "/pics/cat.png";
    // The host stays in the path, as the network layer would open it.
    QTest::newRow("file url with a host") << "file://localhost/pics/cat.png"
                                          << "//localhost/pics/cat.png";
    QTest::newRow("relative file url") << "file:cat.png"
                                       << "cat.png";
    QTest::newRow("file: alone, no file") << "file:"
                                          << "";
    // A scheme nobody knows is read as a relative path when such a file exists: the folder "pics:"
    // holds cat.png but no dog.png, so the next row gives null. The http row names a file that
    // exists as well, yet stays null, because a known network scheme is not looked up on disk.
    QTest::newRow("unknown scheme naming a file") << "pics:/cat.png"
                                                  << "pics:/cat.png";
    QTest::newRow("unknown scheme naming nothing") << "pics:/dog.png" << QString();
    QTest::newRow("unknown scheme with a host") << "pics://host/cat.png" << QString();
    QTest::newRow("http") << "http://127.0.0.1/cat.png" << QString();
    QTest::newRow("http without a host") << "http:/cat.png" << QString();
    QTest::newRow("resource") << "qrc:/images/icon.png" << QString();
    QTest::newRow("words") << "some ordinary words" << QString();
}

// Read in a folder that holds "pics:/cat.png" and "http:/cat.png".
void TestIntake::fileSystemPath()
{
    QFETCH(QString, url);
    QFETCH(QString, path);

    const QDir folder(fixtures->path());
    // Both folders get a copy of the picture, so the rows for the two schemes differ in nothing
    // but the scheme.
    for (const QString &scheme : { QStringLiteral("pics:"), QStringLiteral("http:") }) {
        QVERIFY(folder.mkdir(scheme));
        QVERIFY(QFile::copy(folder.filePath(QStringLiteral("cat.png")),
            folder.filePath(scheme + QStringLiteral("/cat.png"))));
    }
    // The relative rows mean something only against a known working folder, so the test checks
    // that the change of folder worked before it goes on.
    const InFolder inFolder(folder.path());
    QVERIFY(inFolder.entered);

    const QString result = intake::fileSystemPath(QUrl(url));
    QCOMPARE(result, path);
    QCOMPARE(result.isNull(), path.isNull());
}

// ---- fetch ----

void TestIntake::fetch_data()
{
    // The size tells which picture arrived, or with QSize() that none did. The last column, if not
    // null, is a path the server must not have been asked for.
    QTest::addColumn<QString>("url");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("neverRequested");

    QTest::newRow("png") << "/pics/cat.png" << QSize(60, 40) << QString();
    QTest::newRow("jpeg, whatever its type says") << "/photo" << QSize(60, 40) << QString();
    // The status is not what decides: the body of this 404 is the dog, and its 30 x 50 pixels are
    // expected.
    QTest::newRow("404 whose body is a picture") << "/missing.png" << QSize(30, 50) << QString();
    // The target of the redirect is answered with a real picture, so following it would show both
    // as an image and as a request for /pics/cat.png.
    QTest::newRow("redirect not followed") << "/moved.png" << QSize() << "/pics/cat.png";
    QTest::newRow("web page") << "/page.html" << QSize() << QString();
    QTest::newRow("empty body") << "/empty" << QSize() << QString();
    QTest::newRow("refused connection") << "refused" << QSize() << QString();
    QTest::newRow("words that are no link") << "words" << QSize() << QString();
    QTest::newRow("local file url") << "cat.png" << QSize(60, 40) << QString();
}

void TestIntake::fetch()
{
    QFETCH(QString, url);
    QFETCH(QSize, size);
    QFETCH(QString, neverRequested);

    // One Answer is changed step by step and registered under path after path, so a head stays in
    // use until it is replaced: /empty is served with the text/html head set for /page.html.
    TestServer::Answer answer;
    answer.body = encoded(cat);
    server->answer(QStringLiteral("/pics/cat.png"), answer);
    answer.head = "HTTP/1.1 200 OK\r\nContent-Type: text/html";
    answer.body = encoded(cat, "JPEG");
    server->answer(QStringLiteral("/photo"), answer);
    answer.head = "HTTP/1.1 404 Not Found\r\nContent-Type: text/html";
    answer.body = encoded(dog);
    server->answer(QStringLiteral("/missing.png"), answer);
    answer.head = "HTTP/1.1 302 Found\r\nLocation: /pics/cat.png\r\nContent-Type: text/html";
    answer.body = "<html><body>Moved</body></html>";
    server->answer(QStringLiteral("/moved.png"), answer);
    answer.head = "HTTP/1.1 200 OK\r\nContent-Type: text/html";
    answer.body = "<html><body><img src=\"cat.png\"></body></html>";
    server->answer(QStringLiteral("/page.html"), answer);
    answer.body.clear();
    server->answer(QStringLiteral("/empty"), answer);

    QUrl target;
    if (url == QLatin1String("refused")) {
        // Listening on port 0 makes the system pick a free port. The server goes out of scope at
        // the end of this block, before the fetch, so the address is well formed and nothing
        // answers on it.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        target = QUrl(QStringLiteral("http://127.0.0.1:%1/cat.png").arg(closed.serverPort()));
    } else if (url == QLatin1String("words")) {
        target = QUrl(QStringLiteral("some ordinary words"));
    } else {
        target = resolve(url);
    }

    MainWindow window;
    WindowProbe probe(window);
    const QImage image = probe.downloadImage(target);
    QCOMPARE(image.isNull(), !size.isValid());
    if (size.isValid())
        QCOMPARE(image.size(), size);
    if (!neverRequested.isNull())
        QVERIFY(!server->requests.contains(neverRequested));
}

void TestIntake::fetchAbandonsEndlessBody()
{
    // A picture first, so that a fetch that ran to the server's end would decode one.
    TestServer::Answer answer;
    answer.body = encoded(cat);
    answer.endless = true;
    server->answer(QStringLiteral("/endless.png"), answer);

    MainWindow window;
    WindowProbe probe(window);
    testutils::ResidentGrowth growth;
    QVERIFY(growth.measured());

    const QImage image = probe.downloadImage(server->url(QStringLiteral("/endless.png")));
    const qint64 grew = growth.stop();

    QVERIFY(image.isNull());
    // The client went away after the limit, long before the server's own cap.
    QTRY_VERIFY(server->endlessSent > intake::kMaxDownloadBytes);
    QVERIFY(server->endlessSent < TestServer::kEndlessCap);
    // Hundreds of megabytes went through; only a few were ever held.
    if (!kFreedMemoryIsKept)
        QVERIFY2(grew < 64 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(grew)));
}

void TestIntake::windowFetchEndsWithinItsTimes_data()
{
    QTest::addColumn<bool>("endlessHead");
    QTest::newRow("a server that never answers") << false;
    QTest::newRow("headers without end") << true;
}

// The window's fetch has the batch's limits: a server that sends nothing, or headers that
// never end (which no cap of the body counts), holds it only so long.
void TestIntake::windowFetchEndsWithinItsTimes()
{
    QFETCH(bool, endlessHead);
    TestServer::Answer answer;
    answer.deferred = !endlessHead;
    answer.endlessHead = endlessHead;
    answer.head += "\r\nX-Padding: ";
    server->answer(QStringLiteral("/slow.png"), answer);
    intake::setDefaultFetchTimes(300, 1000);
    const auto restore = qScopeGuard(
        [] { intake::setDefaultFetchTimes(intake::kFetchStallMs, intake::kFetchTotalMs); });

    MainWindow window;
    WindowProbe probe(window);
    const DebugLines warnings(QtWarningMsg);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(probe.downloadImage(server->url(QStringLiteral("/slow.png"))).isNull());
    // Nothing said that would mean anything to a user (a read of the closed reply).
    QCOMPARE(warnings.lines, QStringList());
    // The server itself gives up on a connection only after kHoldMs, or its cap of bytes.
    QVERIFY2(
        clock.elapsed() < TestServer::kHoldMs / 2, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(server->endlessSent < TestServer::kEndlessCap);
    QCOMPARE(server->requests, QStringList { QStringLiteral("/slow.png") });
}

void TestIntake::fetchBoundsEveryLine_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("endless"); // 'a' without end after the head, else a picture
    QTest::addColumn<intake::Fetched>("outcome");

    const auto failed = intake::Fetched::Failed;
    QTest::newRow("status line") << QByteArray("HTTP/1.1 200 ") << true << failed;
    QTest::newRow("header line") << QByteArray("HTTP/1.1 200 OK\r\nX-Padding: ") << true << failed;
    QTest::newRow("many header lines")
        << "HTTP/1.1 200 OK\r\n" + QByteArray("X-Padding: a\r\n").repeated(6000) << true << failed;
    // Short lines that end, 70 000 bytes of them, then a whole picture: only the count of the
    // head as a whole refuses this one.
    QTest::newRow("a head past 64 KiB, then a picture")
        << "HTTP/1.1 200 OK\r\n" + QByteArray("X-Padding: a\r\n").repeated(5000) << false << failed;
    QTest::newRow("chunk size line")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") << true << failed;
    // curl skips a chunk's extension as it comes, holding none of it, so only the time in all
    // ends this one.
    QTest::newRow("chunk extension")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;") << true
        << intake::Fetched::Abandoned;
}

// The cap of a body does not count the head or a chunked body's size lines: a head past its
// bound, or a line too long to hold, ends the fetch long before its time is up (which would
// abandon it instead), with nothing of it kept and no memory grown meanwhile.
void TestIntake::fetchBoundsEveryLine()
{
    QFETCH(QByteArray, head);
    QFETCH(bool, endless);
    QFETCH(intake::Fetched, outcome);
    TestServer::Answer answer;
    answer.head = head;
    answer.endlessHead = endless;
    if (!endless)
        answer.body = encoded(cat);
    server->answer(QStringLiteral("/lines.png"), answer);

    // Short enough that the server, at a gigabyte a second here, is far from its own cap.
    intake::FetchLimits limits;
    limits.totalMs = 250;
    testutils::ResidentGrowth growth;
    QVERIFY(growth.measured());
    QTemporaryFile file;
    QVERIFY(file.open());
    QCOMPARE(intake::fetchBody(server->url(QStringLiteral("/lines.png")), file, limits), outcome);
    const qint64 grew = growth.stop();
    QCOMPARE(file.size(), qint64(0));
    QVERIFY(server->endlessSent < TestServer::kEndlessCap);
    if (!kFreedMemoryIsKept)
        QVERIFY2(grew < 16 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(grew)));
}

// A body sent in chunks, with an extension and a trailer, is the picture whole, and the answer
// is over once its last chunk and trailer are in, though the server keeps the connection.
void TestIntake::fetchReadsAChunkedBody()
{
    const QByteArray png = encoded(cat);
    const int half = png.size() / 2;
    TestServer::Answer answer;
    answer.head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked";
    answer.body = QByteArray::number(half, 16) + ";name=value\r\n" + png.left(half) + "\r\n"
        + QByteArray::number(png.size() - half, 16) + "\r\n" + png.mid(half)
        + "\r\n0\r\nX-Trailer: t\r\n\r\n";
    answer.keepOpen = true;
    server->answer(QStringLiteral("/chunked.png"), answer);

    QTemporaryFile file;
    QVERIFY(file.open());
    QCOMPARE(intake::fetchBody(server->url(QStringLiteral("/chunked.png")), file),
        intake::Fetched::Whole);
    QCOMPARE(contents(file.fileName()), png);
}

void TestIntake::fetchAbandonsDeclaredOversize()
{
    // The body is a whole picture and the connection stays open: only the declared length,
    // one byte over the limit, can end this fetch before the server gives up.
    TestServer::Answer answer;
    answer.head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: "
        + QByteArray::number(intake::kMaxDownloadBytes + 1);
    // The declared length is a promise the server does not keep: the body sent is a small valid
    // picture, which would be shown if the fetch decoded what it had.
    answer.body = encoded(cat);
    answer.keepOpen = true;
    server->answer(QStringLiteral("/big.png"), answer);

    MainWindow window;
    WindowProbe probe(window);
    QVERIFY(probe.downloadImage(server->url(QStringLiteral("/big.png"))).isNull());
    // Exactly one request: giving up on the declared length does not lead to another try.
    QCOMPARE(server->requests, QStringList { QStringLiteral("/big.png") });
}

void TestIntake::fetchTakesACompressedBodyAsSent()
{
    // Megabytes of zeros compressed to kilobytes: inflated by the network layer on the way in,
    // they would pass the download limit only once they were in memory. Asked for as sent,
    // the body comes as the kilobytes it is, and is no picture.
    const QByteArray compressed = qCompress(QByteArray(64 * 1024 * 1024, '\0'), 9).mid(4);
    TestServer::Answer answer;
    answer.head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Encoding: deflate";
    answer.body = compressed;
    server->answer(QStringLiteral("/deflated.png"), answer);

    QTemporaryFile file;
    QVERIFY(file.open());
    QCOMPARE(intake::fetchBody(server->url(QStringLiteral("/deflated.png")), file),
        intake::Fetched::Whole);
    QCOMPARE(file.size(), qint64(compressed.size()));
    // Header names are sent as written on Qt 5 and in lower case on Qt 6.7 and later.
    QVERIFY(server->requestHeads.last().toLower().contains("\r\naccept-encoding: identity"));

    MainWindow window;
    WindowProbe probe(window);
    QVERIFY(probe.downloadImage(server->url(QStringLiteral("/deflated.png"))).isNull());
}

// ---- drop ----

void TestIntake::dragEnter_data()
{
    // Entering is decided by whether the data offers URLs, not by how many or what they lead to.
    // That is why two files are accepted here and refused later, on the drop.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("one file") << "file" << true;
    QTest::newRow("two files: counted on the drop") << "files" << true;
    QTest::newRow("image without url") << "image" << false;
    QTest::newRow("text without url") << "text" << false;
}

void TestIntake::dragEnter()
{
    QFETCH(QString, kind);
    QFETCH(bool, accepted);

    QMimeData data;
    const QUrl file = resolve(QStringLiteral("cat.png"));
    if (kind == QLatin1String("file"))
        data.setUrls({ file });
    else if (kind == QLatin1String("files"))
        data.setUrls({ file, file });
    else if (kind == QLatin1String("image"))
        data.setImageData(cat);
    else
        data.setText(file.toString());

    MainWindow window;
    WindowProbe probe(window);
    prepare(window, probe, false);
    const compose::Framing was = probe.framing();
    BoxRecorder boxes;
    const DropOutcome outcome = dragAndDrop(probe, &data);
    QCOMPARE(outcome.enterAccepted, accepted);
    QVERIFY(!outcome.dropAccepted);
    if (!accepted) {
        // A refused drag gets no drop: nothing loads and nothing is said.
        QVERIFY(probe.framing() == was);
        QVERIFY(boxes.seen.isEmpty());
    }
}

void TestIntake::drop_data()
{
    // A row describes either a success, with a null message and the picture's name and size, or a
    // failure, with a message and, where informs is set, the path or link below it. The name and
    // size of a failure row are not looked at.
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QString>("message"); // null: no box
    QTest::addColumn<bool>("informs"); // the path or link in the informative text
    QTest::addColumn<QString>("name"); // after a picture came
    QTest::addColumn<QSize>("size");

    const QString onlyOne = QStringLiteral("Please drag in only one file.");
    const QString failed = QStringLiteral("Loading image failed.");

    QTest::newRow("png file") << QStringList { "cat.png" } << QString() << false << "cat"
                              << QSize(60, 40);
    QTest::newRow("file without extension: no name")
        << QStringList { "cat" } << QString() << false << QString() << QSize(60, 40);
    QTest::newRow("link") << QStringList { "/pics/dog.png" } << QString() << false << "dog"
                          << QSize(30, 50);
    QTest::newRow("two files") << QStringList { "cat.png", "dog.png" } << onlyOne << false
                               << QString() << QSize();
    QTest::newRow("url list without urls")
        << QStringList() << onlyOne << false << QString() << QSize();
    QTest::newRow("text file") << QStringList { "notes.txt" } << failed << true << QString()
                               << QSize();
    QTest::newRow("directory") << QStringList { "folder.png" } << failed << true << QString()
                               << QSize();
    QTest::newRow("named pipe") << QStringList { "pipe.png" } << failed << true << QString()
                                << QSize();
    QTest::newRow("empty file") << QStringList { "empty.png" } << failed << true << QString()
                                << QSize();
    QTest::newRow("truncated") << QStringList { "truncated.png" } << failed << true << QString()
                               << QSize();
    QTest::newRow("corrupt") << QStringList { "corrupt.png" } << failed << true << QString()
                             << QSize();
    QTest::newRow("declared too large to hold")
        << QStringList { "huge.png" } << failed << true << QString() << QSize();
    QTest::newRow("web page link")
        << QStringList { "/page.html?x=1 y" } << failed << true << QString() << QSize();
}

void TestIntake::drop()
{
    QFETCH(QStringList, urls);
    QFETCH(QString, message);
    QFETCH(bool, informs);
    QFETCH(QString, name);
    QFETCH(QSize, size);

    TestServer::Answer answer;
    answer.body = encoded(dog);
    server->answer(QStringLiteral("/pics/dog.png"), answer);

    QMimeData data;
    QList<QUrl> list;
    for (const QString &url : urls)
        list.append(resolve(url));
    if (list.isEmpty())
        data.setData(QStringLiteral("text/uri-list"), QByteArray());
    else
        data.setUrls(list);

    MainWindow window;
    WindowProbe probe(window);
    prepare(window, probe, false);
    const compose::Framing was = probe.framing();

    BoxRecorder boxes;
    const DropOutcome outcome = dragAndDrop(probe, &data, &boxes);
    QVERIFY(outcome.enterAccepted);
    // On every path the source is told that nothing was done with its data, before any box.
    QVERIFY(!outcome.dropAccepted);
    QCOMPARE(outcome.boxesBeforeAnswer, 0);

    if (message.isNull()) {
        QVERIFY(boxes.seen.isEmpty());
        QCOMPARE(probe.imageName(), name);
        QCOMPARE(probe.imageName().isNull(), name.isNull());
        QCOMPARE(window.windowTitle(), name.isNull() ? QString() : name);
        QCOMPARE(probe.sourceImage().size(), size);
        // Fitted afresh: the framing moved off before is gone.
        QCOMPARE(probe.offsetX(), 0);
        QVERIFY(probe.zoom() != was.zoom);
        return;
    }

    QCOMPARE(boxes.seen.size(), 1);
    const SeenBox box = boxes.seen.first();
    QCOMPARE(box.text, message);
    const QUrl url = list.value(0);
    const QString shown = url.isLocalFile() ? url.toLocalFile() : url.toString();
    QCOMPARE(box.informativeText, informs ? shown + kFailSuffix : QString());
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.title, QString());
    QVERIFY(!box.hasParent);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(probe.framing() == was);
}

// ---- paste ----

void TestIntake::paste_data()
{
    // Each row puts some mix of image, URLs and text on the clipboard and states the outcome. A
    // size of 20 x 20 with the name "before" means that nothing was taken in. The debug column
    // holds the exact output, in quotes because qDebug() prints a QString that way. The last
    // column is the name the window held when a request reached the server, and null when there
    // was no request.
    QTest::addColumn<bool>("image"); // a clipboard image besides whatever else
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QStringList>("debug");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QString>("nameWhileFetching");

    const int ctrl = Qt::ControlModifier;
    const QStringList none;
    const QString dogLink = QStringLiteral("/pics/dog.png");
    const QStringList dogDebug { QStringLiteral("\"dog\"") };

    // A file and a link are offered beside the image, yet the server is not asked and no name is
    // printed, so neither is tried. This is also the one row where the title changes.
    QTest::newRow("image wins and ends the paste")
        << true << QStringList { "cat.png" } << dogLink << ctrl << "Clipboard"
        << "Clipboard" << QSize(20, 30) << none << none << QString();
    // The toolkit offers a URL list as text as well, so the text step runs after the URL
    // step: a copied picture file loads twice, and a copied link is fetched, by that step only.
    QTest::newRow("copied file") << false << QStringList { "cat.png" } << QString() << ctrl << "cat"
                                 << "before" << QSize(60, 40) << QStringList { "\"cat\"" } << none
                                 << QString();
    // The first file alone is loaded. The text made from two links does not name one file, so the
    // later text step adds nothing and no name is printed.
    QTest::newRow("first of two copied files")
        << false << QStringList { "dog.png", "cat.png" } << QString() << ctrl << "dog"
        << "before" << QSize(30, 50) << none << none << QString();
    QTest::newRow("link in the url list, fetched once")
        << false << QStringList { dogLink } << QString() << ctrl << "dog"
        << "before" << QSize(30, 50) << dogDebug << QStringList { dogLink } << "before";
    QTest::newRow("copied file that is no picture")
        << false << QStringList { "notes.txt" } << QString() << ctrl << "before"
        << "before" << QSize(20, 20) << none << none << QString();
    QTest::newRow("copied file declared too large")
        << false << QStringList { "huge.png" } << QString() << ctrl << "before"
        << "before" << QSize(20, 20) << none << none << QString();
    QTest::newRow("link text") << false << QStringList() << dogLink << ctrl << "dog"
                               << "before" << QSize(30, 50) << dogDebug << QStringList { dogLink }
                               << "before";
    // Shows the order of the steps. The URL list brings in cat, then the text's link is fetched
    // while cat is already the name, and dog replaces it.
    QTest::newRow("file and link text: both load, the link stays")
        << false << QStringList { "cat.png" } << dogLink << ctrl << "dog"
        << "before" << QSize(30, 50) << dogDebug << QStringList { dogLink } << "cat";
    QTest::newRow("link text to a web page")
        << false << QStringList() << QStringLiteral("/page.html") << ctrl << "before"
        << "before" << QSize(20, 20) << none << QStringList { "/page.html" } << "before";
    // A data: link is decoded in place, so there is no request and no name while fetching. It
    // gives no file name either: the name is null, which qDebug() prints as a pair of quotes with
    // nothing between them.
    QTest::newRow("text of a data: image")
        << false << QStringList()
        << "data:image/png;base64," + QString::fromLatin1(encoded(dog).toBase64()) << ctrl
        << QString() << "before" << QSize(30, 50) << QStringList { "\"\"" } << none << QString();
    QTest::newRow("ordinary words")
        << false << QStringList() << "some ordinary words" << ctrl << "before"
        << "before" << QSize(20, 20) << none << none << QString();
    QTest::newRow("url list holding no url")
        << false << QStringList { kEmptyUrlList } << QString() << ctrl << "before"
        << "before" << QSize(20, 20) << none << none << QString();
    QTest::newRow("empty clipboard") << false << QStringList() << QString() << ctrl << "before"
                                     << "before" << QSize(20, 20) << none << none << QString();
    QTest::newRow("ctrl+shift+v") << false << QStringList() << dogLink
                                  << int(Qt::ControlModifier | Qt::ShiftModifier) << "dog"
                                  << "before" << QSize(30, 50) << dogDebug
                                  << QStringList { dogLink } << "before";
    // With ctrl+shift+v above and this row, the table pins down the key: Shift beside Ctrl makes
    // no difference, and V without Ctrl pastes nothing even though the clipboard holds a good
    // link.
    QTest::newRow("v alone") << false << QStringList() << dogLink << int(Qt::NoModifier) << "before"
                             << "before" << QSize(20, 20) << none << none << QString();
}

void TestIntake::paste()
{
    QFETCH(bool, image);
    QFETCH(QStringList, urls);
    QFETCH(QString, text);
    QFETCH(int, modifiers);
    QFETCH(QString, name);
    QFETCH(QString, title);
    QFETCH(QSize, size);
    QFETCH(QStringList, debug);
    QFETCH(QStringList, requests);
    QFETCH(QString, nameWhileFetching);

    TestServer::Answer answer;
    answer.body = encoded(dog);
    server->answer(QStringLiteral("/pics/dog.png"), answer);
    answer.head = "HTTP/1.1 200 OK\r\nContent-Type: text/html";
    answer.body = "<html><body>A page</body></html>";
    server->answer(QStringLiteral("/page.html"), answer);

    // Made with new because the clipboard takes ownership in setMimeData(). An object on the stack
    // would be deleted twice.
    auto *data = new QMimeData;
    if (image)
        data->setImageData(colourImage(20, 30, Qt::yellow));
    QList<QUrl> list;
    for (const QString &url : urls)
        list.append(resolve(url));
    // resolve() has already turned the marker text into an ordinary file link in list, so this
    // case has to be tested before the one that looks at list.
    if (urls == QStringList { kEmptyUrlList })
        data->setData(QStringLiteral("text/uri-list"), QByteArray());
    else if (!list.isEmpty())
        data->setUrls(list);
    // With null text no text is set at all. The toolkit then derives the text from the URLs, which
    // is the case the copied file rows are about.
    if (!text.isNull())
        data->setText(text.startsWith(QLatin1Char('/')) ? server->url(text).toString() : text);
    QGuiApplication::clipboard()->setMimeData(data);

    MainWindow window;
    WindowProbe probe(window);
    prepare(window, probe, true);

    // What the window holds when the fetch asks: a copied file is in before the text's fetch.
    QString seenWhileFetching;
    connect(
        server.get(), &TestServer::requested, this, [&] { seenWhileFetching = probe.imageName(); });

    // The two checks complement each other: QTest::ignoreMessage() fails the test if an announced
    // line does not come, and the comparison with lines.lines fails if an extra one does.
    DebugLines lines;
    for (const QString &line : debug)
        QTest::ignoreMessage(QtDebugMsg, qPrintable(line));
    BoxRecorder boxes;
    // The paste, with any fetch it starts, is over when this returns, because the fetch waits in a
    // loop of its own inside the key press. The results can be checked right away.
    keyClick(Qt::Key_V, Qt::KeyboardModifiers(modifiers));

    QCOMPARE(probe.imageName(), name);
    QCOMPARE(window.windowTitle(), title);
    QCOMPARE(probe.sourceImage().size(), size);
    QCOMPARE(lines.lines, debug);
    QCOMPARE(server->requests, requests);
    QCOMPARE(seenWhileFetching, nameWhileFetching);
    // A paste never says anything.
    QVERIFY(boxes.seen.isEmpty());
    // 5 is the x offset from prepare(). It survives only if no picture came in, since a new one is
    // fitted afresh at 0.
    if (name == QLatin1String("before"))
        QCOMPARE(probe.offsetX(), 5);
    else
        QCOMPARE(probe.offsetX(), 0);
}

// ---- the pictures named on the command line ----

void TestIntake::pictureUrl_data()
{
    // An argument is a link only if it starts with one of the schemes http, https, file or data.
    // Everything else is a file name and is placed in the working folder passed in, even
    // "a:b.png". File names are not parsed as URLs, or "100% #1?.png" would lose what follows its
    // "#".
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("expected"); // a local path when it starts with "/", else a link

    QTest::newRow("relative path") << "cat.png"
                                   << "/work/dir/cat.png";
    QTest::newRow("absolute path") << "/pics/cat.png"
                                   << "/pics/cat.png";
    QTest::newRow("spaces") << "my dog.png"
                            << "/work/dir/my dog.png";
    QTest::newRow("leading dash") << "-dash.png"
                                  << "/work/dir/-dash.png";
    QTest::newRow("colon, not a link") << "a:b.png"
                                       << "/work/dir/a:b.png";
    QTest::newRow("characters a link would read") << "100% #1?.png"
                                                  << "/work/dir/100% #1?.png";
    QTest::newRow("non-ASCII") << "Ünïcødé.png"
                               << "/work/dir/Ünïcødé.png";
    QTest::newRow("words") << "some words"
                           << "/work/dir/some words";
    QTest::newRow("http link") << "http://example.com/a.png"
                               << "http://example.com/a.png";
    QTest::newRow("https link, scheme in capitals") << "HTTPS://example.com/a.png"
                                                    << "https://example.com/a.png";
    QTest::newRow("link typed with a space") << "https://example.com/a b.png"
                                             << "https://example.com/a b.png";
    QTest::newRow("file link") << "file:///pics/cat.png"
                               << "/pics/cat.png";
    QTest::newRow("data link") << "data:image/png;base64,AAAA"
                               << "data:image/png;base64,AAAA";
}

void TestIntake::pictureUrl()
{
    QFETCH(QString, argument);
    QFETCH(QString, expected);
    const QUrl url = intake::pictureUrl(argument, QStringLiteral("/work/dir"));
    // The leading slash separates the kinds of expectation, so that a link that ended up as a
    // local file, or the reverse, fails before the texts are compared.
    if (expected.startsWith(QLatin1Char('/'))) {
        QVERIFY(url.isLocalFile());
        QCOMPARE(url.toLocalFile(), expected);
    } else {
        QVERIFY(!url.isLocalFile());
        QCOMPARE(url.toString(), expected);
    }
}

void TestIntake::pictureQueue()
{
    // A queue made without arguments and one made from an empty list behave alike: the current URL
    // is empty and a step in either direction is refused.
    QVERIFY(intake::PictureQueue().current().isEmpty());
    intake::PictureQueue empty(QStringList(), QStringLiteral("/work"));
    QVERIFY(!empty.step(1));
    QVERIFY(!empty.step(-1));
    QVERIFY(empty.current().isEmpty());

    // A hundred thousand names, walked to the end and back without any of them being read.
    const int count = 100000;
    QStringList names;
    for (int i = 0; i < count; ++i)
        names.append(QStringLiteral("p%1.png").arg(i));
    intake::PictureQueue queue(names, QStringLiteral("/work"));
    QCOMPARE(queue.size(), count);
    QCOMPARE(queue.current().toLocalFile(), QStringLiteral("/work/p0.png"));
    // A refused step returns false and leaves the position alone, here at 0. The same holds at the
    // far end.
    QVERIFY(!queue.step(-1));
    QCOMPARE(queue.position(), 0);
    // From position 0 the loop makes 99,999 successful steps and stops at position 99,999, whose
    // name is p99999.png. A queue that wrapped round would keep this loop running for ever.
    int steps = 0;
    while (queue.step(1))
        ++steps;
    QCOMPARE(steps, count - 1);
    QCOMPARE(queue.position(), count - 1);
    QCOMPARE(queue.current().toLocalFile(), QStringLiteral("/work/p99999.png"));
    QVERIFY(!queue.step(1));
    QVERIFY(queue.step(-1));
    QCOMPARE(queue.current().toLocalFile(), QStringLiteral("/work/p99998.png"));
}

namespace {

// A key for the window as the user's next key would reach it. A failure box has no parent, and
// once it has closed the offscreen platform activates no window of its own accord, where a
// desktop gives the focus back to the window.
bool pressOn(QWidget &window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Returns a bool so that the caller can wrap it in QVERIFY and a failure is reported at the
    // caller's line. QVERIFY itself could not be used here, as it leaves the function with a plain
    // return.
    if (!window.isActiveWindow())
        window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window))
        return false;
    keyClick(key, modifiers);
    return true;
}

} // namespace

// A relative path, a named pipe and a link, as the command line gives them: the first opens
// once the event loop runs, each step is a drop, and a failing picture still moves the position.
void TestIntake::queueOpensFirstAndWalks()
{
    TestServer::Answer answer;
    answer.body = encoded(dog);
    server->answer(QStringLiteral("/pics/dog.png"), answer);
    const InFolder inFolder(fixtures->path());
    QVERIFY(inFolder.entered);

    MainWindow window;
    WindowProbe probe(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    BoxRecorder boxes;
    // The names are relative, so the working folder set above is what makes them lead to the
    // fixtures. Nothing has been opened when this call returns, as the null name checked next
    // shows.
    window.openPictures({ QStringLiteral("cat.png"), QStringLiteral("pipe.png"),
        server->url(QStringLiteral("/pics/dog.png")).toString() });
    QVERIFY(probe.imageName().isNull());
    QTRY_COMPARE(probe.imageName(), QStringLiteral("cat"));
    QCOMPARE(window.windowTitle(), QStringLiteral("cat"));
    QCOMPARE(probe.sourceImage().size(), QSize(60, 40));

    // Compares everything a step may change. boxCount is the total since the start, so a box that
    // comes up unasked shows at the next call too.
    const auto expect = [&](int position, const QString &name, int boxCount) {
        QCOMPARE(probe.queue().position(), position);
        QCOMPARE(probe.imageName(), name);
        QCOMPARE(window.windowTitle(), name);
        QCOMPARE(boxes.seen.size(), boxCount);
    };
    // Already at the first picture: the key changes nothing, and the picture is not opened again
    // with a box or a new name.
    QVERIFY(pressOn(window, Qt::Key_PageUp));
    expect(0, QStringLiteral("cat"), 0);
    // Ctrl, Alt and Meta with the page keys are left for other bindings.
    QVERIFY(pressOn(window, Qt::Key_PageDown, Qt::ControlModifier));
    expect(0, QStringLiteral("cat"), 0);

    // The pipe gives no picture. The position goes to 1 and a box comes up, while the name, title
    // and picture remain those of cat.
    QVERIFY(pressOn(window, Qt::Key_PageDown));
    expect(1, QStringLiteral("cat"), 1);
    const SeenBox box = boxes.seen.first();
    QCOMPARE(box.text, QStringLiteral("Loading image failed."));
    // The argument was the bare "pipe.png", and the box names it with its full path.
    QCOMPARE(box.informativeText, fixtures->filePath(QStringLiteral("pipe.png")) + kFailSuffix);
    QCOMPARE(box.icon, QMessageBox::Critical);

    QVERIFY(pressOn(window, Qt::Key_PageDown));
    expect(2, QStringLiteral("dog"), 1);
    QCOMPARE(probe.sourceImage().size(), QSize(30, 50));
    QVERIFY(pressOn(window, Qt::Key_PageDown));
    expect(2, QStringLiteral("dog"), 1);
    // Page Down was pressed twice from position 1 on, but the second press was at the end of the
    // list. The single request shows that the last picture was not fetched again.
    QCOMPARE(server->requests, QStringList { QStringLiteral("/pics/dog.png") });

    // Going back over the failing name tries it again: a second box appears, and dog stays on show
    // at position 1.
    QVERIFY(pressOn(window, Qt::Key_PageUp));
    expect(1, QStringLiteral("dog"), 2);
    // Shift is not among the modifiers that turn the page keys off, so this steps back to cat just
    // as the plain key would.
    QVERIFY(pressOn(window, Qt::Key_PageUp, Qt::ShiftModifier));
    expect(0, QStringLiteral("cat"), 2);
    QCOMPARE(probe.sourceImage().size(), QSize(60, 40));
}

void TestIntake::queueStartsWithAFailure()
{
    MainWindow window;
    WindowProbe probe(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    BoxRecorder boxes;
    const QString notes = fixtures->filePath(QStringLiteral("notes.txt"));
    window.openPictures({ notes, fixtures->filePath(QStringLiteral("cat.png")) });
    QTRY_COMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen.first().text, QStringLiteral("Loading image failed."));
    QCOMPARE(boxes.seen.first().informativeText, notes + kFailSuffix);
    QVERIFY(probe.imageName().isNull());
    QVERIFY(probe.sourceImage().isNull());
    // The title the window starts with. As the first picture failed, nothing has replaced it.
    QCOMPARE(window.windowTitle(), QStringLiteral("Roundelry"));

    // The failure did not block the queue: position 0 is used up, and the next step opens cat
    // without another box.
    QVERIFY(pressOn(window, Qt::Key_PageDown));
    QCOMPARE(probe.imageName(), QStringLiteral("cat"));
    QCOMPARE(boxes.seen.size(), 1);
}

void TestIntake::queueOfAHundredThousandNames()
{
    // Of the hundred thousand names only the first leads to a file. If the queue opened or checked
    // names ahead, the missing ones would show up as boxes or as a long wait.
    QStringList names { fixtures->filePath(QStringLiteral("cat.png")) };
    for (int i = 1; i < 100000; ++i)
        names.append(fixtures->filePath(QStringLiteral("missing-%1.png").arg(i)));

    MainWindow window;
    WindowProbe probe(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    BoxRecorder boxes;
    window.openPictures(names);
    QTRY_COMPARE(probe.imageName(), QStringLiteral("cat"));
    QCOMPARE(probe.queue().size(), 100000);
    QVERIFY(pressOn(window, Qt::Key_PageDown));
    // One step gives one box, about the second name. Going back to the first adds none, so the
    // total remains one.
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen.first().informativeText, names.at(1) + kFailSuffix);
    QVERIFY(pressOn(window, Qt::Key_PageUp));
    QCOMPARE(probe.imageName(), QStringLiteral("cat"));
    QCOMPARE(boxes.seen.size(), 1);
}

void TestIntake::queueStaysWhereDropsAndPastesLeaveIt()
{
    MainWindow window;
    WindowProbe probe(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    window.openPictures({ fixtures->filePath(QStringLiteral("cat.png")),
        fixtures->filePath(QStringLiteral("dog.png")) });
    QTRY_COMPARE(probe.imageName(), QStringLiteral("cat"));

    // Neither the drop nor the paste below comes from the queue, so the position has to be 0 after
    // both, although the window shows something else each time.
    QMimeData data;
    data.setUrls({ resolve(QStringLiteral("photo.jpeg")) });
    dragAndDrop(probe, &data);
    QCOMPARE(probe.imageName(), QStringLiteral("photo"));
    QGuiApplication::clipboard()->setImage(colourImage(20, 30, Qt::yellow));
    // The drop brought up no box, so the window has stayed active and the key needs no help from
    // pressOn().
    keyClick(Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(probe.imageName(), QStringLiteral("Clipboard"));

    // Still at the first picture: there is nothing before it, and the second comes next.
    QVERIFY(pressOn(window, Qt::Key_PageUp));
    QCOMPARE(probe.imageName(), QStringLiteral("Clipboard"));
    QVERIFY(pressOn(window, Qt::Key_PageDown));
    QCOMPARE(probe.imageName(), QStringLiteral("dog"));
}

// ---- pictures dragged from web pages, data: links ----

void TestIntake::pageImageUrl_data()
{
    // The image column is the address that the first <img> leads to once it is resolved against
    // the page, or empty if it may not be used. Accepted are http, https and data:, and file: only
    // when the page is itself a local file.
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("image"); // empty: none

    const QString page = QStringLiteral("https://shop.example/items/page.html?id=4");
    const QString cat = QStringLiteral("https://cdn.example/cat.png");
    QTest::newRow("a browser's picture in a link")
        << "<html><body><!--StartFragment--><a href=\"https://shop.example/item\"><img "
           "src=\"https://cdn.example/cat.png\" alt=\"A cat\"></a><!--EndFragment--></body></html>"
        << page << cat;
    // The page lies in /items/, so "../" leads to the root and the picture to /pics/. A src that
    // starts with one slash skips the page's folder, and one that starts with two keeps nothing
    // but the page's scheme.
    QTest::newRow("relative src") << "<img src=\"../pics/cat.png\">" << page
                                  << "https://shop.example/pics/cat.png";
    QTest::newRow("root-relative src")
        << "<img src=\"/cat.png\">" << page << "https://shop.example/cat.png";
    QTest::newRow("scheme-relative src") << "<img src=\"//cdn.example/cat.png\">" << page << cat;
    QTest::newRow("http src") << "<img src=\"http://cdn.example/cat.png\">" << page
                              << "http://cdn.example/cat.png";
    QTest::newRow("capitals, single quotes, spaces")
        << "<IMG ALT='x' SRC = ' https://cdn.example/cat.png ' >" << page << cat;
    QTest::newRow("unquoted src") << "<img src=https://cdn.example/cat.png>" << page << cat;
    QTest::newRow("self-closing") << "<img src=\"https://cdn.example/cat.png\"/>" << page << cat;
    // The references are decoded before the link is used: &amp; gives "&", and &#50; and &#x33;
    // give the digits "2" and "3", so the query ends in b=23.
    QTest::newRow("character references")
        << "<img src=\"https://cdn.example/get?a=1&amp;b=&#50;&#x33;\">" << page
        << "https://cdn.example/get?a=1&b=23";
    // Reading up to the first ">" or searching for the text "src=" would both go wrong here.
    // Quoted values have to be skipped whole, and data-src is a different attribute.
    QTest::newRow("a quoted > and src= in another attribute")
        << "<img alt=\"a > b src='x.png'\" data-src=\"lazy.png\" src=\"cat.png\">" << page
        << "https://shop.example/items/cat.png";
    QTest::newRow("an <img> in a comment is not shown")
        << "<!-- <img src=\"old.png\"> --><img src=\"cat.png\">" << page
        << "https://shop.example/items/cat.png";
    QTest::newRow("data: image") << "<img src=\"data:image/png;base64,iVBORw0KGgo=\">" << page
                                 << "data:image/png;base64,iVBORw0KGgo=";
    QTest::newRow("no <img>") << "<a href=\"https://shop.example/item\">A cat</a>" << page
                              << QString();
    QTest::newRow("a word that starts with img") << "<imgur src=\"cat.png\">" << page << QString();
    // The search ends at the first <img>. A later one with a src is not tried in its place.
    QTest::newRow("first <img> without src")
        << "<img alt=\"x\"><img src=\"cat.png\">" << page << QString();
    QTest::newRow("empty src") << "<img src=\"\">" << page << QString();
    QTest::newRow("file: src") << "<img src=\"file:///etc/passwd\">" << page << QString();
    QTest::newRow("javascript: src") << "<img src=\"javascript:alert(1)\">" << page << QString();
    QTest::newRow("data: of any type, decoded by its content")
        << "<img src=\"data:application/octet-stream;base64,iVBORw0KGgo=\">" << page
        << "data:application/octet-stream;base64,iVBORw0KGgo=";
    QTest::newRow("ftp: src") << "<img src=\"ftp://cdn.example/cat.png\">" << page << QString();
    // Resolved against the page, a link without a host would keep the page's host in some
    // readers; it names nothing to fetch.
    QTest::newRow("http: without a host") << "<img src=\"http:cat.png\">" << page << QString();
    // The same relative src that a web page turns into a web link becomes a file link here,
    // because the page it is resolved against is a file.
    QTest::newRow("relative src on a local page") << "<img src=\"cat.png\">"
                                                  << "file:///home/user/page.html"
                                                  << "file:///home/user/cat.png";
    QTest::newRow("file: src on a local page") << "<img src=\"file:///home/user/pics/cat.png\">"
                                               << "file:///home/user/page.html"
                                               << "file:///home/user/pics/cat.png";
    // Without a page a relative src remains without a scheme, so there is nothing it could lead
    // to.
    QTest::newRow("no page to resolve against")
        << "<img src=\"cat.png\">" << QString() << QString();
}

void TestIntake::pageImageUrl()
{
    QFETCH(QString, html);
    QFETCH(QString, page);
    QFETCH(QString, image);
    const QUrl url = intake::pageImageUrl(html, QUrl(page));
    QCOMPARE(url.isValid(), !image.isEmpty());
    if (!image.isEmpty())
        QCOMPARE(url, QUrl(image));
}

void TestIntake::dataUrl_data()
{
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<qint64>("maxBytes"); // -1: the download cap
    QTest::addColumn<QSize>("size");

    const QByteArray png = encoded(cat);
    const QByteArray base64 = png.toBase64();
    const QSize catSize(60, 40);
    // An SVG is drawn so that its shorter side spans 2048 pixels.
    const QSize svgSize(3072, 2048);
    QTest::newRow("png") << "data:image/png;base64," + base64 << qint64(-1) << catSize;
    QTest::newRow("capitals") << "DATA:IMAGE/PNG;BASE64," + base64 << qint64(-1) << catSize;
    QTest::newRow("with parameters")
        << "data:image/png;name=cat.png;base64," + base64 << qint64(-1) << catSize;
    QTest::newRow("jpeg said to be png, the content decides")
        << "data:image/png;base64," + encoded(cat, "JPEG").toBase64() << qint64(-1) << catSize;
    QTest::newRow("percent-encoded svg")
        << QByteArray("data:image/svg+xml,%3Csvg%20xmlns=%22http://www.w3.org/2000/svg%22%20"
                      "width=%2212%22%20height=%228%22%3E%3Crect%20width=%2212%22%20height=%228%22"
                      "%20fill=%22%23e01010%22/%3E%3C/svg%3E")
        << qint64(-1) << svgSize;
    QTest::newRow("svg with a bare # and ?")
        << QByteArray("data:image/svg+xml;utf8,<svg xmlns='http://www.w3.org/2000/svg' "
                      "width='12' height='8'><!-- why? --><rect width='12' height='8' "
                      "fill='#e01010'/></svg>")
        << qint64(-1) << svgSize;
    // The stated type does not count, only the content.
    QTest::newRow("no type") << "data:;base64," + base64 << qint64(-1) << catSize;
    QTest::newRow("octet-stream") << "data:application/octet-stream;base64," + base64 << qint64(-1)
                                  << catSize;
    QTest::newRow("said to be text") << "data:text/plain;base64," + base64 << qint64(-1) << catSize;
    QTest::newRow("words, not a picture")
        << QByteArray("data:,a%20few%20words") << qint64(-1) << QSize();
    QTest::newRow("web page said to be an image")
        << QByteArray("data:image/png,%3Chtml%3E%3Cbody%3Ehi%3C/body%3E%3C/html%3E") << qint64(-1)
        << QSize();
    QTest::newRow("no comma") << QByteArray("data:image/png;base64") << qint64(-1) << QSize();
    QTest::newRow("not base64 of a picture")
        << QByteArray("data:image/png;base64,bm8gcGljdHVyZQ==") << qint64(-1) << QSize();
    QTest::newRow("declares 30000 x 30000")
        << "data:image/png;base64," + pngOfSize(30000, 30000, 0).toBase64() << qint64(-1)
        << QSize();
    QTest::newRow("exactly at the cap")
        << "data:image/png;base64," + base64 << qint64(png.size()) << catSize;
    QTest::newRow("one byte over the cap")
        << "data:image/png;base64," + base64 << qint64(png.size() - 1) << QSize();
    QTest::newRow("far over the cap") << "data:image/png;base64," + base64 << qint64(16) << QSize();
    // Its bytes would fit, but a text that long cannot be a picture within the cap: refused
    // by its length, before it is decoded.
    QTest::newRow("padded past the length the cap allows")
        << "data:image/png;base64," + base64 + QByteArray(2 * png.size(), ' ') << qint64(png.size())
        << QSize();
    QTest::newRow("not a data: URL")
        << QByteArray("https://example.com/cat.png") << qint64(-1) << QSize();
}

void TestIntake::dataUrl()
{
    QFETCH(QByteArray, url);
    QFETCH(qint64, maxBytes);
    QFETCH(QSize, size);
    const QUrl link(QString::fromLatin1(url));
    const QImage image
        = maxBytes < 0 ? intake::loadDataUrl(link) : intake::loadDataUrl(link, maxBytes);
    QCOMPARE(image.isNull(), !size.isValid());
    if (size.isValid())
        QCOMPARE(image.size(), size);
    // The same text pasted, which never becomes a URL.
    const QString text = QString::fromLatin1(url);
    const QImage pasted
        = maxBytes < 0 ? intake::loadDataText(text) : intake::loadDataText(text, maxBytes);
    QCOMPARE(pasted.isNull(), !size.isValid());
    if (size.isValid())
        QCOMPARE(pasted.size(), size);
}

void TestIntake::dropFromAWebPage_data()
{
    // A drop from a browser carries a link and the HTML around the picture. The rows show the
    // order: the link is tried first, and if it gives no picture the src in the HTML is. The
    // requests column lists what the server is asked for, in that order.
    QTest::addColumn<QString>("dropped"); // "/..." on the test server, else a fixture or a URL
    QTest::addColumn<QString>("html"); // @SERVER@ and @FIXTURES@ stand for their places
    QTest::addColumn<QString>("name"); // null: no name, or none came when box is set
    QTest::addColumn<QSize>("size"); // invalid: the drop's box
    QTest::addColumn<QStringList>("requests");

    const QString page = QStringLiteral("/shop/page.html");
    const QSize dogSize(30, 50);
    const QSize catSize(60, 40);
    const QString dogData
        = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(encoded(dog).toBase64());
    // The frame a browser puts round a linked picture. %1 takes the <img> of a row.
    const QString link = QStringLiteral("<a href=\"@SERVER@/shop/item\">%1</a>");

    QTest::newRow("relative src") << page << link.arg("<img src=\"../pics/dog.png\">") << "dog"
                                  << dogSize << QStringList { page, "/pics/dog.png" };
    QTest::newRow("absolute src") << page
                                  << link.arg("<img src=\"@SERVER@/pics/cat.png\" alt=\"A cat\">")
                                  << "cat" << catSize << QStringList { page, "/pics/cat.png" };
    // The page is still asked for first, as it is what was dropped. The picture then comes out of
    // the HTML without a second request.
    QTest::newRow("data: image src") << page << link.arg("<img src=\"" + dogData + "\">")
                                     << QString() << dogSize << QStringList { page };
    QTest::newRow("HTML without an image")
        << page << link.arg("A dog") << QString() << QSize() << QStringList { page };
    QTest::newRow("src that gives no picture")
        << page << link.arg("<img src=\"/missing.png\">") << QString() << QSize()
        << QStringList { page, "/missing.png" };
    // The file named is a real picture that could be read, so a refusal can only come from the
    // rule that a web page does not lead to local files.
    QTest::newRow("file: src, never read")
        << page << link.arg("<img src=\"file://@FIXTURES@/cat.png\">") << QString() << QSize()
        << QStringList { page };
    QTest::newRow("javascript: src, never run")
        << page << link.arg("<img src=\"javascript:alert(1)\">") << QString() << QSize()
        << QStringList { page };
    // A page on disk names the pictures beside it; they are read as any dropped file is.
    QTest::newRow("relative src beside a local page") << "notes.txt"
                                                      << "<img src=\"cat.png\" alt=\"A cat\">"
                                                      << "cat" << catSize << QStringList();
    // The text file stands in for a page on disk: it gives no picture, so the HTML beside it is
    // used. Opening the pipe it leads to would hang the test.
    QTest::newRow("file: src of a local page that is a named pipe, never opened")
        << "notes.txt"
        << "<img src=\"pipe.png\">" << QString() << QSize() << QStringList();
    // The HTML names a different picture on purpose. Neither its size nor a request for it may
    // turn up, because the dropped link was enough.
    QTest::newRow("a URL that gives a picture is taken as it is")
        << "/pics/dog.png" << link.arg("<img src=\"@SERVER@/pics/cat.png\">") << "dog" << dogSize
        << QStringList { "/pics/dog.png" };
    QTest::newRow("a data: image dropped")
        << dogData << QString() << QString() << dogSize << QStringList();
    QTest::newRow("a data: URL without a type")
        << "data:;base64," + QString::fromLatin1(encoded(dog).toBase64()) << QString() << QString()
        << dogSize << QStringList();
    QTest::newRow("a data: URL of no picture")
        << "data:image/png;base64,bm8gcGljdHVyZQ==" << QString() << QString() << QSize()
        << QStringList();
}

void TestIntake::dropFromAWebPage()
{
    QFETCH(QString, dropped);
    QFETCH(QString, html);
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QFETCH(QStringList, requests);

    TestServer::Answer answer;
    answer.body = encoded(dog);
    server->answer(QStringLiteral("/pics/dog.png"), answer);
    answer.body = encoded(cat);
    server->answer(QStringLiteral("/pics/cat.png"), answer);
    answer.head = "HTTP/1.1 200 OK\r\nContent-Type: text/html";
    answer.body = "<html><body><img src=\"/pics/cat.png\"></body></html>";
    server->answer(QStringLiteral("/shop/page.html"), answer);

    const QUrl url = dropped.startsWith(QLatin1String("data:")) ? QUrl(dropped) : resolve(dropped);
    QMimeData data;
    data.setUrls({ url });
    if (!html.isEmpty()) {
        const QString base = server->url(QString()).toString();
        data.setHtml(QString(html)
                         .replace(QLatin1String("@SERVER@"), base)
                         .replace(QLatin1String("@FIXTURES@"), fixtures->path()));
    }

    MainWindow window;
    WindowProbe probe(window);
    prepare(window, probe, false);
    const compose::Framing was = probe.framing();
    BoxRecorder boxes;
    dragAndDrop(probe, &data);

    QCOMPARE(server->requests, requests);
    if (size.isValid()) {
        QVERIFY(boxes.seen.isEmpty());
        QCOMPARE(probe.sourceImage().size(), size);
        QCOMPARE(probe.imageName(), name);
        QCOMPARE(probe.imageName().isNull(), name.isNull());
        QCOMPARE(window.windowTitle(), name.isNull() ? QString() : name);
        return;
    }
    // Only when the second chance fails too, the drop's own box, about what was dropped.
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen.first().text, QStringLiteral("Loading image failed."));
    const QString shown = url.isLocalFile() ? url.toLocalFile() : url.toString();
    QCOMPARE(boxes.seen.first().informativeText, shown + kFailSuffix);
    QVERIFY(probe.framing() == was);
}

namespace {

// The text of a browser's own formats, as both browsers write it on this platform: UTF-16 in the
// machine's order, a byte order mark only when the text starts with one.
QByteArray browserBytes(const QString &text)
{
    // Two bytes for each UTF-16 unit and no terminating null: "fox" gives six bytes. Whoever reads
    // it has to go by the length.
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

} // namespace

// What the browsers offer beside a dragged picture, as they send it. A data: picture carries no
// file name, so it is named from these words; every other link keeps the name rule.
void TestIntake::nameOfADroppedWebPicture_data()
{
    QTest::addColumn<QString>("dropped"); // "/..." on the test server, else the URL itself
    // Format: a QString, sent as UTF-16 as browsers send their own formats, or UTF-8 bytes.
    // @DOG@ and @SERVER@ stand for the dog's data: link and the test server.
    QTest::addColumn<QVariantMap>("offer");
    QTest::addColumn<QString>("name"); // null: no name
    QTest::addColumn<QStringList>("requests");

    const QString dog = QStringLiteral("@DOG@");
    const QString page = QStringLiteral("/shop/page.html");
    const QString html = QStringLiteral("text/html");
    const QString mozUrl = QStringLiteral("text/x-moz-url");
    const QString proposed = QStringLiteral("application/x-moz-file-promise-dest-filename");
    const QString plain = QStringLiteral("text/plain");

    QTest::newRow("a data: picture, by its alt text")
        << dog
        << QVariantMap { { html,
                             QByteArray(
                                 "<meta charset='utf-8'><img src=\"@DOG@\" alt=\"Red fox\">") },
               { mozUrl, QStringLiteral("@DOG@\nA fox") }, { plain, QByteArray("@DOG@") } }
        << "Red fox" << QStringList();
    QTest::newRow("a data: picture in a link to a page, by its alt text")
        << page
        << QVariantMap { { html,
                             QByteArray("<a href=\"@SERVER@/shop/page.html\"><img src=\"@DOG@\" "
                                        "alt=\"Red fox\"></a>") },
               { mozUrl, QStringLiteral("@SERVER@/shop/page.html\nFoxes for sale") },
               { proposed, QStringLiteral("fox.png") } }
        << "Red fox" << QStringList { page };
    QTest::newRow("no alt: the description, marked UTF-16")
        << dog
        << QVariantMap { { html, QByteArray("<img src=\"@DOG@\">") },
               { mozUrl, QString(QChar(QChar::ByteOrderMark)) + "@DOG@\r\nFoxes in the\tsnow" } }
        << "Foxes in the snow" << QStringList();
    QTest::newRow("empty alt, a description that is the link again: the proposed file name")
        << dog
        << QVariantMap { { html, QByteArray("<img alt=\"\" src=\"@DOG@\">") },
               { mozUrl, QStringLiteral("@DOG@\n@DOG@") },
               { proposed, QStringLiteral("snow fox.jpeg") } }
        << "snow fox" << QStringList();
    QTest::newRow("a proposed file name without a suffix, in UTF-8")
        << dog << QVariantMap { { proposed, QByteArray("fox") } } << "fox" << QStringList();
    // Only its last piece names the picture, whatever folders come before it.
    QTest::newRow("a proposed file name with folders in it")
        << dog << QVariantMap { { proposed, QStringLiteral("../pictures/fox") } } << "fox"
        << QStringList();
    QTest::newRow("an alt made safe as output names are")
        << dog
        << QVariantMap { { html,
               QByteArray("<img src=\"@DOG@\" alt=\" Fox / wolf&#10;&amp;\x01 cub \">") } }
        << "Fox _ wolf &_ cub" << QStringList();
    // Twice as many bytes as characters: cut where output names are cut, between letters.
    QTest::newRow("a long alt, shortened as output names are")
        << dog
        << QVariantMap { { html,
               QByteArray("<img src=\"@DOG@\" alt=\"") + QString(200, QChar(0xe9)).toUtf8()
                   + "\">" } }
        << QString(124, QChar(0xe9)) << QStringList();
    QTest::newRow("nothing that names it: no name")
        << dog
        << QVariantMap { { html, QByteArray("<img src=\"@DOG@\" alt=\"  \">") },
               { mozUrl, QStringLiteral("@DOG@\n") }, { proposed, QStringLiteral(".png") } }
        << QString() << QStringList();
    QTest::newRow("nothing beside it: no name")
        << dog << QVariantMap() << QString() << QStringList();
    QTest::newRow("a page's picture whose src gives no name, by its alt text")
        << page
        << QVariantMap { { html,
               QByteArray(
                   "<a href=\"/shop/page.html\"><img src=\"/show?id=5\" alt=\"Red fox\"></a>") } }
        << "Red fox" << QStringList { page, "/show?id=5" };
    QTest::newRow("a page's picture whose src gives a name, by it")
        << page
        << QVariantMap { { html, QByteArray("<img src=\"/pics/dog.png\" alt=\"Red fox\">") },
               { proposed, QStringLiteral("fox.png") } }
        << "dog" << QStringList { page, "/pics/dog.png" };
    QTest::newRow("a picture link whose name rule gives nothing stays without a name")
        << "/show?id=5"
        << QVariantMap { { html, QByteArray("<img src=\"/show?id=5\" alt=\"Red fox\">") },
               { mozUrl, QStringLiteral("@SERVER@/show?id=5\nRed fox") },
               { proposed, QStringLiteral("fox.png") } }
        << QString() << QStringList { "/show?id=5" };
}

void TestIntake::nameOfADroppedWebPicture()
{
    QFETCH(QString, dropped);
    QFETCH(QVariantMap, offer);
    QFETCH(QString, name);
    QFETCH(QStringList, requests);

    TestServer::Answer answer;
    answer.body = encoded(dog);
    server->answer(QStringLiteral("/pics/dog.png"), answer);
    server->answer(QStringLiteral("/show?id=5"), answer);
    answer.head = "HTTP/1.1 200 OK\r\nContent-Type: text/html";
    answer.body = "<html><body><img src=\"/pics/cat.png\"></body></html>";
    server->answer(QStringLiteral("/shop/page.html"), answer);

    const QString dogData
        = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(encoded(dog).toBase64());
    const QString base = server->url(QString()).toString();
    // Takes its text by value, since replace() changes it in place and the row's own string is to
    // stay as it was.
    const auto place = [&](QString text) {
        return text.replace(QLatin1String("@DOG@"), dogData)
            .replace(QLatin1String("@SERVER@"), base);
    };
    QMimeData data;
    data.setUrls(
        { dropped.startsWith(QLatin1Char('/')) ? server->url(dropped) : QUrl(place(dropped)) });
    // The type in the row picks the encoding: a QString goes out as UTF-16, bytes go out as UTF-8.
    // The places are filled in before encoding, as the markers could not be found in UTF-16 bytes.
    for (auto format = offer.cbegin(); format != offer.cend(); ++format) {
        const QVariant &value = format.value();
        data.setData(format.key(),
            value.userType() == QMetaType::QString
                ? browserBytes(place(value.toString()))
                : place(QString::fromUtf8(value.toByteArray())).toUtf8());
    }

    MainWindow window;
    WindowProbe probe(window);
    prepare(window, probe, false);
    BoxRecorder boxes;
    dragAndDrop(probe, &data);

    QCOMPARE(server->requests, requests);
    QVERIFY(boxes.seen.isEmpty());
    // Every row ends with the dog on show, whichever way it came, so what the rows tell apart is
    // the name and the requests.
    QCOMPARE(probe.sourceImage().size(), dog.size());
    QCOMPARE(probe.imageName(), name);
    QCOMPARE(probe.imageName().isNull(), name.isNull());
    QCOMPARE(window.windowTitle(), name.isNull() ? QString() : name);
}

void TestIntake::pipeBehindUrlIsNeverOpened_data()
{
    // The same two pipes are reached by each way in: as a URL list on the clipboard, as plain text
    // on the clipboard and as a drop.
    QTest::addColumn<QString>("intake"); // "copied": a URL list (also offered as its text)
    QTest::addColumn<QString>("url"); // %1 stands for the fixtures' folder

    const QString pipe = QStringLiteral("file://%1/pipe.png");
    QTest::newRow("copied pipe") << "copied" << pipe;
    QTest::newRow("pasted file: text") << "text" << pipe;
    QTest::newRow("pasted with query and fragment") << "text"
                                                    << "FILE://%1/pipe.png?size=2#top";
    // Has no folder in it, so it leads to the pipe only through the working folder that the test
    // sets.
    QTest::newRow("pasted relative file: text") << "text"
                                                << "file:pipe.png";
    QTest::newRow("pasted unknown scheme naming a pipe") << "text"
                                                         << "pipes:/pipe.png";
    QTest::newRow("copied unknown scheme naming a pipe") << "copied"
                                                         << "pipes:/pipe.png";
    QTest::newRow("dropped file url") << "dropped" << pipe;
    QTest::newRow("dropped unknown scheme naming a pipe") << "dropped"
                                                          << "pipes:/pipe.png";
}

// Opening a named pipe waits for a writer, for good if none comes: the window would freeze.
// Whatever form the URL takes and however it comes in, nothing but a plain file is opened. The
// working folder is the fixtures' folder, where the relative forms lead.
void TestIntake::pipeBehindUrlIsNeverOpened()
{
    QFETCH(QString, intake);
    QFETCH(QString, url);

    const QDir folder(fixtures->path());
    QVERIFY(folder.mkdir(QStringLiteral("pipes:")));
    const QStringList pipes { folder.filePath(QStringLiteral("pipe.png")),
        folder.filePath(QStringLiteral("pipes:/pipe.png")) };
    QCOMPARE(::mkfifo(QFile::encodeName(pipes.last()), 0600), 0);
    const InFolder inFolder(folder.path());
    QVERIFY(inFolder.entered);
    const QUrl target(url.contains(QLatin1String("%1")) ? url.arg(folder.path()) : url);

    MainWindow window;
    WindowProbe probe(window);
    prepare(window, probe, intake != QLatin1String("dropped"));
    const compose::Framing was = probe.framing();
    BoxRecorder boxes;
    PipeWatch watch(pipes);
    if (intake == QLatin1String("dropped")) {
        QMimeData data;
        data.setUrls({ target });
        dragAndDrop(probe, &data);
    } else {
        auto *data = new QMimeData;
        if (intake == QLatin1String("copied"))
            data->setUrls({ target });
        else
            data->setText(target.toString());
        QGuiApplication::clipboard()->setMimeData(data);
        keyClick(Qt::Key_V, Qt::ControlModifier);
    }

    QVERIFY(!watch.stop());
    QVERIFY(probe.framing() == was);
    // A drop that gives no picture says so; a paste says nothing.
    QCOMPARE(boxes.seen.size(), intake == QLatin1String("dropped") ? 1 : 0);
}

// ---- the busy cursor while a picture is decoded and prepared ----

namespace {

bool busyCursorShown()
{
    // Null when no override cursor is set. Otherwise it is the one set last, so a different cursor
    // on top of the busy one counts as not busy.
    const QCursor *cursor = QGuiApplication::overrideCursor();
    return cursor && cursor->shape() == Qt::BusyCursor;
}

// Clipboard data that notes whether the busy cursor was up every time its image was read, as
// bytes of a picture format or as an image, which is when a clipboard image is transferred and
// decoded.
class WatchedImageData : public QMimeData
{
public:
    // Mutable because retrieveData() is const and still has to take notes.
    mutable int reads = 0;
    // Starts as true and is combined with each read, so a single read without the cursor turns it
    // false for good. With no read at all it would stay true, which is why the test also checks
    // that reads is above 0.
    mutable bool busy = true;

protected:
    QVariant retrieveData(const QString &mimeType, compat::MimeDataType type) const override
    {
        if (compat::isImageType(type) || mimeType.startsWith(QLatin1String("image/"))) {
            ++reads;
            busy = busy && busyCursorShown();
        }
        return QMimeData::retrieveData(mimeType, type);
    }
};

// Notes whether the busy cursor was up when a dropped picture renamed the window, which it
// does as it takes the picture in.
class TitleWatcher : public QObject
{
public:
    int changes = 0;
    // Holds the state at the latest change only, so it says something about the drop as long as
    // changes is exactly 1.
    bool busy = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::WindowTitleChange) {
            ++changes;
            busy = busyCursorShown();
        }
        // Returning false passes the event on, and the window handles its change of title as
        // usual.
        return false;
    }
};

} // namespace

void TestIntake::busyWhileAPictureIsTakenIn()
{
    MainWindow window;
    WindowProbe probe(window);
    prepare(window, probe, true);

    // As another program offers it (PNG bytes), and as this one does (an image in memory).
    for (bool bytes : { true, false }) {
        // The clipboard owns the object once it is set. The pointer may be used until the next
        // setMimeData(), and the checks below come before that.
        auto *data = new WatchedImageData;
        if (bytes)
            data->setData(QStringLiteral("image/png"), encoded(colourImage(20, 30, Qt::yellow)));
        else
            data->setImageData(colourImage(20, 30, Qt::yellow));
        QGuiApplication::clipboard()->setMimeData(data);
        // Puts the old name back on each pass. Otherwise "Clipboard" from the first paste would
        // satisfy the check after the second.
        probe.load(before, QStringLiteral("before"));
        keyClick(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(probe.imageName(), QStringLiteral("Clipboard"));
        QVERIFY(data->reads > 0);
        QVERIFY(data->busy);
        // The cursor has to be gone again by the time the key press returns.
        QVERIFY(!busyCursorShown());
    }

    TitleWatcher watcher;
    // Installed after the pastes, so that changes counts nothing but the drop's new title.
    window.installEventFilter(&watcher);
    QMimeData drop;
    drop.setUrls({ resolve(QStringLiteral("cat.png")) });
    dragAndDrop(probe, &drop);
    QCOMPARE(probe.imageName(), QStringLiteral("cat"));
    QCOMPARE(watcher.changes, 1);
    QVERIFY(watcher.busy);
    QVERIFY(!busyCursorShown());
}

// ---- the first look at a large JPEG, while its picture decodes ----

namespace {

// Large enough for a decode at half its size to keep two pixels per token pixel at the fit.
const QSize kLargeJpeg(2000, 1700);
const QColor kJpegBlue(30, 80, 200);

bool blueish(QRgb pixel)
{
    return qBlue(pixel) > 150 && qRed(pixel) < 90;
}

// This thread kept to one processor while it lives, as on a machine with one.
class OneProcessor
{
public:
    OneProcessor()
    {
        sched_getaffinity(0, sizeof before, &before);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &before)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        pinned = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OneProcessor() { sched_setaffinity(0, sizeof before, &before); }
    OneProcessor(const OneProcessor &) = delete;
    OneProcessor &operator=(const OneProcessor &) = delete;

    bool pinned = false;

private:
    cpu_set_t before;
};

} // namespace

void TestIntake::firstLookShowsUntilThePictureIsIn()
{
    WorkFolder folder;
    QVERIFY(folder.entered());
    const QString path = folder.path() + QStringLiteral("/blue.jpg");
    QVERIFY(colourImage(kLargeJpeg.width(), kLargeJpeg.height(), kJpegBlue).save(path, "JPEG"));

    MainWindow window;
    WindowProbe probe(window);
    // A picture whose token changes with every zoom step.
    const QImage old = coordinateImage(600, 500);
    probe.load(old, QStringLiteral("old"));
    window.setWindowTitle(QStringLiteral("old"));
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QVERIFY(probe.waitForSmooth());
    const double oldZoom = probe.zoom();
    const int undos = probe.undoCount();

    struct
    {
        bool seen = false;
        QImage preview;
        QSize sourceSize;
        QString name;
        QString title;
        int undos = -1;
        double zoomAfterKey = 0;
        bool tokenChanged = false;
        bool smoothed = false;
        bool stayed = false;
    } during;
    // The whole picture's answer waits until the look at the window meanwhile is done.
    const testutils::FirstLookHold hold(
        [&] {
            const QImage shown = probe.shownImage();
            return !shown.isNull() && shown != probe.tokenPixmap().toImage();
        },
        [&] {
            during.seen = true;
            during.preview = probe.shownImage();
            during.sourceSize = probe.sourceImage().size();
            during.name = probe.imageName();
            during.title = window.windowTitle();
            during.undos = probe.undoCount();
            // Input acts on the picture still in, as while any decode waits ...
            const QImage tokenBefore = probe.tokenImage();
            keyClick(Qt::Key_Equal);
            during.zoomAfterKey = probe.zoom();
            during.tokenChanged = probe.tokenImage() != tokenBefore;
            // ... and neither its fast pass nor its smooth pass brings its token back on screen.
            during.smoothed = probe.waitForSmooth();
            during.stayed = probe.shownImage() == during.preview;
        });

    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(path) });
    dragAndDrop(probe, &data);

    QVERIFY(during.seen);
    QVERIFY(blueish(during.preview.pixel(210, 210)));
    QCOMPARE(during.sourceSize, old.size());
    QCOMPARE(during.name, QStringLiteral("old"));
    QCOMPARE(during.title, QStringLiteral("old"));
    QCOMPARE(during.undos, undos);
    QCOMPARE(during.zoomAfterKey, oldZoom + 0.01);
    QVERIFY(during.tokenChanged);
    QVERIFY(during.smoothed);
    QVERIFY(during.stayed);

    // The picture is in, and its own token replaces the first look.
    QCOMPARE(probe.sourceImage().size(), kLargeJpeg);
    QCOMPARE(probe.imageName(), QStringLiteral("blue"));
    QCOMPARE(window.windowTitle(), QStringLiteral("blue"));
    QVERIFY(probe.undoCount() > during.undos);
    QCOMPARE(probe.shownImage(), probe.tokenPixmap().toImage());
    QVERIFY(blueish(probe.tokenImage().pixel(210, 210)));
    // The outputs wait for the picture's own smooth token, as after any picture.
    keyClick(Qt::Key_Q);
    QVERIFY(!QFileInfo::exists(QStringLiteral("quicksave/blue.png")));
    QVERIFY(probe.waitForSmooth());
    keyClick(Qt::Key_Q);
    QCOMPARE(QImage(QStringLiteral("quicksave/blue.png")).convertToFormat(QImage::Format_ARGB32),
        probe.tokenImage());
}

void TestIntake::firstLookGoesWhenThePictureFails()
{
    const QString path = fixtures->filePath(QStringLiteral("large.jpg"));
    QVERIFY(colourImage(kLargeJpeg.width(), kLargeJpeg.height(), kJpegBlue).save(path, "JPEG"));
    // A decoding process that gives a grey first look and no picture.
    qputenv("ROUNDELRY_FAKE_DECODER", "only-reduced");
    intake::setDecoderProgram(QStringLiteral(ROUNDELRY_FAKE_DECODER));
    const auto real = qScopeGuard([] {
        intake::setDecoderProgram(QStringLiteral(ROUNDELRY_DECODER));
        qunsetenv("ROUNDELRY_FAKE_DECODER");
    });

    MainWindow window;
    WindowProbe probe(window);
    prepare(window, probe, true);
    QVERIFY(probe.waitForSmooth());
    const compose::Framing was = probe.framing();
    const QImage oldToken = probe.shownImage();

    QImage preview;
    const testutils::FirstLookHold hold(
        [&] { return probe.shownImage() != oldToken; }, [&] { preview = probe.shownImage(); });

    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(path) });
    BoxRecorder boxes;
    dragAndDrop(probe, &data, &boxes);

    QCOMPARE(qGray(preview.pixel(210, 210)), 0x80);
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen.first().text, QStringLiteral("Loading image failed."));
    QCOMPARE(boxes.seen.first().informativeText, path + kFailSuffix);
    QVERIFY(probe.framing() == was);
    QCOMPARE(probe.shownImage(), oldToken);
}

void TestIntake::firstLookOnlyForALargeJpeg_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("oneProcessor");
    QTest::addColumn<int>("decodes");

    QTest::newRow("a large JPEG") << kLargeJpeg << "JPEG" << false << 2;
    QTest::newRow("a JPEG too small to halve") << QSize(1678, 1678) << "JPEG" << false << 1;
    QTest::newRow("a JPEG of a side no reduction divides")
        << QSize(2001, 1700) << "JPEG" << false << 1;
    QTest::newRow("a large PNG") << kLargeJpeg << "PNG" << false << 1;
    QTest::newRow("a large JPEG on one processor") << kLargeJpeg << "JPEG" << true << 1;
}

void TestIntake::firstLookOnlyForALargeJpeg()
{
    QFETCH(QSize, size);
    QFETCH(QString, format);
    QFETCH(bool, oneProcessor);
    QFETCH(int, decodes);

    const QString path = fixtures->filePath(QStringLiteral("picture.") + format.toLower());
    QVERIFY(colourImage(size.width(), size.height(), kJpegBlue).save(path, qPrintable(format)));
    MainWindow window;
    WindowProbe probe(window);
    prepare(window, probe, false);
    int started = 0;
    intake::setDecodeStartedHook([&started](qint64) { ++started; });
    const auto unhook = qScopeGuard([] { intake::setDecodeStartedHook({}); });

    std::unique_ptr<OneProcessor> pinned;
    if (oneProcessor) {
        pinned = std::make_unique<OneProcessor>();
        QVERIFY(pinned->pinned);
    }
    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(path) });
    dragAndDrop(probe, &data);
    pinned.reset();

    QCOMPARE(started, decodes);
    QCOMPARE(probe.sourceImage().size(), size);
    QCOMPARE(probe.shownImage(), probe.tokenPixmap().toImage());
}

// ---- the window while a fetch waits ----

void TestIntake::slowFetchKeepsWindowWorkingAndFirstIntakeWins()
{
    TestServer::Answer answer;
    answer.body = encoded(cat);
    // The server holds this answer back until release() is called for the path. The drop stays
    // waiting for as long as the script below needs.
    answer.deferred = true;
    server->answer(QStringLiteral("/slow/first.png"), answer);
    answer.body = encoded(dog);
    answer.deferred = false;
    server->answer(QStringLiteral("/second.png"), answer);

    MainWindow window;
    WindowProbe probe(window);
    prepare(window, probe, true);
    // The smoothing of the starting picture is over before the fetch begins, so what is noted
    // during the fetch belongs to the zoom made there.
    QVERIFY(probe.waitForSmooth());
    const double zoomBefore = probe.zoom();

    // The script notes what it sees and the checks come after the drop. A check that failed inside
    // the lambda would leave it before release(), and the drop would go on waiting.
    struct
    {
        bool ran = false;
        bool busy = false;
        bool smoothed = false;
        double zoom = 0;
        QString titleBeforeSecond;
        QString nameAfterSecond;
        QString titleAfterSecond;
        QSize sizeAfterSecond;
        bool stillBusyAfterSecond = false;
    } during;

    // The server reports the second picture's request here too. Without the test on the path it
    // would start the script again from within itself.
    connect(server.get(), &TestServer::requested, this, [&](const QString &path) {
        if (path != QLatin1String("/slow/first.png"))
            return;
        // Posted to the event loop rather than run inside the server's signal, so it is the
        // waiting fetch's own loop that carries it out, as it would a user's key.
        QTimer::singleShot(0, this, [&] {
            during.ran = true;
            const QCursor *cursor = QGuiApplication::overrideCursor();
            during.busy = cursor && cursor->shape() == Qt::BusyCursor;
            during.titleBeforeSecond = window.windowTitle();
            keyClick(Qt::Key_Equal);
            during.zoom = probe.zoom();
            during.smoothed = probe.waitForSmooth();
            QGuiApplication::clipboard()->setText(
                server->url(QStringLiteral("/second.png")).toString());
            // This paste starts a fetch inside the loop of the first one and returns when it is
            // complete. The drop can go on only after that, and so it comes last.
            keyClick(Qt::Key_V, Qt::ControlModifier);
            during.nameAfterSecond = probe.imageName();
            during.titleAfterSecond = window.windowTitle();
            during.sizeAfterSecond = probe.sourceImage().size();
            const QCursor *after = QGuiApplication::overrideCursor();
            // The paste has taken away its own busy cursor and no more: the drop is still waiting,
            // so the cursor has to remain up.
            during.stillBusyAfterSecond = after && after->shape() == Qt::BusyCursor;
            // Lets the drop finish. Everything that is to be seen during the wait must be noted
            // before this line.
            server->release(QStringLiteral("/slow/first.png"));
        });
    });

    QMimeData data;
    data.setUrls({ server->url(QStringLiteral("/slow/first.png")) });
    DebugLines lines;
    // Of the two pictures only the pasted one prints its name. The comparison with lines.lines
    // below fails if the dropped one does so as well.
    QTest::ignoreMessage(QtDebugMsg, "\"second\"");
    BoxRecorder boxes;
    const DropOutcome outcome = dragAndDrop(probe, &data);

    QVERIFY(during.ran);
    QVERIFY(during.busy);
    // The drop has changed nothing while it waits; the window zooms and smooths meanwhile.
    QCOMPARE(during.titleBeforeSecond, QStringLiteral("before"));
    QVERIFY(during.zoom > zoomBefore);
    QVERIFY(during.smoothed);
    // The paste started later completes first, and leaves the title alone ...
    QCOMPARE(during.nameAfterSecond, QStringLiteral("second"));
    QCOMPARE(during.titleAfterSecond, QStringLiteral("before"));
    QCOMPARE(during.sizeAfterSecond, QSize(30, 50));
    QVERIFY(during.stillBusyAfterSecond);
    // ... and the drop, which started first, has the last word.
    QCOMPARE(probe.imageName(), QStringLiteral("first"));
    QCOMPARE(window.windowTitle(), QStringLiteral("first"));
    QCOMPARE(probe.sourceImage().size(), QSize(60, 40));
    QCOMPARE(lines.lines, QStringList { QStringLiteral("\"second\"") });
    QVERIFY(!outcome.dropAccepted);
    QVERIFY(boxes.seen.isEmpty());
}

void TestIntake::quitEndsTheWait()
{
    // The whole picture arrives but the answer never ends: only a quit can end this wait.
    TestServer::Answer answer;
    const QByteArray png = encoded(cat);
    answer.body = png;
    answer.keepOpen = true;
    server->answer(QStringLiteral("/partial.png"), answer);
    QGuiApplication::clipboard()->setText(server->url(QStringLiteral("/partial.png")).toString());

    MainWindow window;
    WindowProbe probe(window);
    prepare(window, probe, true);
    // Nothing of a fetch left by a quit is decoded.
    int decodes = 0;
    intake::setDecodeStartedHook([&decodes](qint64) { ++decodes; });
    const auto unhook = qScopeGuard([] { intake::setDecodeStartedHook({}); });

    bool escPressed = false;
    bool pasteReturned = false;
    // Esc once the fetch's file holds the whole picture, so that what arrived can be seen in use.
    QTimer watcher;
    int ticks = 0;
    connect(&watcher, &QTimer::timeout, this, [&] {
        if (++ticks > 2000) {
            QCoreApplication::exit(1);
            return;
        }
        if (openTempFileSizes().contains(png.size())) {
            watcher.stop();
            escPressed = true;
            keyClick(Qt::Key_Escape);
        }
    });
    QTimer::singleShot(0, this, [&] {
        watcher.start(10);
        keyClick(Qt::Key_V, Qt::ControlModifier);
        pasteReturned = true;
    });

    // The application's own loop, as in the program: the quit ends it and the fetch's loop.
    const int result = QCoreApplication::exec();

    QCOMPARE(result, 0);
    QVERIFY(escPressed);
    QVERIFY(pasteReturned);
    // The fetch was left with the rest of the program, though its file held a whole picture.
    QCOMPARE(probe.imageName(), QStringLiteral("before"));
    QCOMPARE(probe.sourceImage(), before);
    QCOMPARE(decodes, 0);
}

// Supplies main() with one application object for all the tests. The clipboard, the override
// cursor and the mark of a quit belong to it and so carry over from test to test. The .moc file is
// included because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestIntake)
#include "tst_intake.moc"
