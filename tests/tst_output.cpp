#include "compose/constants.h"
#include "faultinjection.h"
#include "output/constants.h"
#include "output/outputfiles.h"
#include "output/pngwriter.h"
#include "output/quicksavenames.h"
#include "testutils.h"

#include <QClipboard>
#include <QDrag>
#include <QFileDialog>
#include <QImageReader>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QRandomGenerator>
#include <QScopedPointer>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

Q_DECLARE_METATYPE(output::PngEffort)

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

Q_DECLARE_METATYPE(Qt::MouseButton)

namespace {

using namespace testutils;

const QString kName = QStringLiteral("Dragon");

// What the save dialog showed, and what happened to the answer typed into it.
struct DialogRecord
{
    QString title;
    QString suggestion;
    QStringList filters;
    bool refused = false;
};

// Answers the save dialog through its own line edit; an empty answer cancels.
std::function<void(QFileDialog *)> answerDialog(DialogRecord &record, const QString &answer)
{
    return [&record, answer](QFileDialog *dialog) {
        record.title = dialog->windowTitle();
        record.filters = dialog->nameFilters();
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        record.suggestion = edit ? edit->text() : QString();
        if (answer.isEmpty() || !edit) {
            dialog->reject();
            return;
        }
        edit->setText(answer);
        QTest::keyClick(edit, Qt::Key_Return);
        // A dialog that stayed open would hold the test until its time-out.
        if (dialog->isVisible()) {
            record.refused = true;
            dialog->reject();
        }
    };
}

// What a press started, read at once: on offscreen the drag has ended by the time the press
// returns and is deleted later.
struct DragRecord
{
    bool started = false;
    QStringList formats;
    QList<QUrl> urls;
    QPixmap pixmap;
    Qt::DropActions actions;
    QPoint hotSpot;
};

DragRecord press(MainWindow &window, WindowProbe &probe, Qt::MouseButton button,
    Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const QList<QDrag *> before = window.findChildren<QDrag *>();
    QWidget *viewport = probe.view()->viewport();
    QTest::mousePress(viewport, button, modifiers, QPoint(200, 200));
    DragRecord record;
    for (QDrag *drag : window.findChildren<QDrag *>()) {
        if (before.contains(drag))
            continue;
        record.started = true;
        record.formats = drag->mimeData()->formats();
        record.urls = drag->mimeData()->urls();
        record.pixmap = drag->pixmap();
        record.actions = drag->supportedActions();
        record.hotSpot = drag->hotSpot();
    }
    QTest::mouseRelease(viewport, button, modifiers, QPoint(200, 200));
    return record;
}

// A file holding the token as it stands: PNG by content, 420 x 420, alpha kept, every pixel
// equal.
bool holdsToken(const QString &path, const QImage &token)
{
    QImageReader reader(path);
    if (reader.format() != "png")
        return false;
    const QImage image = reader.read();
    // The resolution is fixed, not the screen's (this one reports 100 dpi), so that the same
    // token writes the same bytes everywhere.
    return image.size() == QSize(420, 420) && image.hasAlphaChannel()
        && image.dotsPerMeterX() == compose::kTokenDotsPerMeter
        && image.dotsPerMeterY() == compose::kTokenDotsPerMeter
        && image.convertToFormat(QImage::Format_ARGB32) == token;
}

// Lets no file grow past a few bytes while it lives, as a full disk would; unlike file
// permissions this stops root too.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }

    bool active = false;

private:
    rlimit saved {};
    void (*previousHandler)(int) = nullptr;
};

} // namespace

class TestOutput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void readiness_data();
    void readiness();
    void saveKeys_data();
    void saveKeys();
    void saveThroughDialog_data();
    void saveThroughDialog();
    void failedSaveIsReported();
    void saveOntoSuffixedNameAsks_data();
    void saveOntoSuffixedNameAsks();
    void quickSaveKeys_data();
    void quickSaveKeys();
    void quickSaveMakesFolderAndReplacesFile();
    void quickSaveBlockedByPlainFile();
    void quickSaveReplacesPlantedLink_data();
    void quickSaveReplacesPlantedLink();
    void quickSaveOnFullDiskKeepsEarlierFile();
    void quickSaveNumbersABrowsersWords();
    void quickSaveNumberKeptWhole();
    void dragTriggers_data();
    void dragTriggers();
    void dragOutOffersOneFile();
    void dragOutReplacesPlantedLink_data();
    void dragOutReplacesPlantedLink();
    void dragOutWithoutFileStartsNoDrag();
    void dragOutFolderMadeAgain_data();
    void dragOutFolderMadeAgain();
    void copyOffersThePictureAndTheFile();
    void copyWithoutFileCopiesNothing();
    void writtenNamesAreSafe();
    void longNameWrittenTwice_data();
    void longNameWrittenTwice();
    void safeFileName_data();
    void safeFileName();
    void existingFileOfAnyAllowedLengthIsReplaced_data();
    void existingFileOfAnyAllowedLengthIsReplaced();
    void failedWriteKeepsEarlierFile_data();
    void failedWriteKeepsEarlierFile();
    void encodedPngKeepsPixels_data();
    void encodedPngKeepsPixels();
    void encodedPngFiltersEachRowByItsSmallestSum_data();
    void encodedPngFiltersEachRowByItsSmallestSum();

private:
    // Shows a window, loads the picture under name and waits for its smooth pass.
    bool makeReady(MainWindow &window, WindowProbe &probe, const QString &name = kName);

    QTemporaryDir root;
    QString startFolder;
    QScopedPointer<QTemporaryDir> work;
    const QImage picture = testutils::coordinateImage(600, 500);
};

void TestOutput::initTestCase()
{
    QVERIFY(root.isValid());
    // Drag-out folders are made inside the temporary directory and kept; pointing it into
    // this test's own folder removes them with it.
    QVERIFY(QDir(root.path()).mkdir(QStringLiteral("tmp")));
    qputenv("TMPDIR", QFile::encodeName(root.filePath(QStringLiteral("tmp"))));
    startFolder = QDir::currentPath();
}

void TestOutput::init()
{
    // Quick-saves land in the working directory: every test gets a fresh one.
    work.reset(new QTemporaryDir(root.filePath(QStringLiteral("work-XXXXXX"))));
    QVERIFY(work->isValid());
    QVERIFY(QDir::setCurrent(work->path()));
}

void TestOutput::cleanup()
{
    QDir::setCurrent(startFolder);
    work.reset();
}

void TestOutput::cleanupTestCase()
{
    QDir::setCurrent(startFolder);
}

bool TestOutput::makeReady(MainWindow &window, WindowProbe &probe, const QString &name)
{
    window.show();
    if (!QTest::qWaitForWindowActive(&window))
        return false;
    probe.load(picture, name);
    return probe.waitForSmooth();
}

void TestOutput::readiness_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("acts");

    for (const char *output : { "save", "quicksave", "drag", "copy" }) {
        QTest::addRow("%s, no picture", output) << output << "none" << false;
        QTest::addRow("%s, nameless picture", output) << output << "nameless" << false;
        QTest::addRow("%s, right after a zoom", output) << output << "changed" << false;
        QTest::addRow("%s, after the smooth pass", output) << output << "smooth" << true;
    }
}

void TestOutput::readiness()
{
    QFETCH(QString, output);
    QFETCH(QString, state);
    QFETCH(bool, acts);

    MainWindow window;
    WindowProbe probe(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    if (state != QLatin1String("none"))
        probe.load(picture, state == QLatin1String("nameless") ? QString() : kName);
    QVERIFY(probe.waitForSmooth());
    const QImage smoothToken = probe.tokenImage();
    if (state == QLatin1String("changed")) {
        keyClick(Qt::Key_Equal);
        QVERIFY(!probe.smoothReady());
    }

    QString written;
    bool acted = false;
    if (output == QLatin1String("save")) {
        written = QDir(work->path()).filePath(QStringLiteral("saved.png"));
        DialogRecord record;
        ModalWatcher<QFileDialog> dialog(answerDialog(record, written));
        keyClick(Qt::Key_S, Qt::ControlModifier);
        acted = dialog.seen;
        QVERIFY(!record.refused);
    } else if (output == QLatin1String("quicksave")) {
        keyClick(Qt::Key_Q);
        written = QStringLiteral("quicksave/Dragon.png");
        acted = QFileInfo::exists(written);
        // Nothing at all happens when refused, not even the folder.
        QCOMPARE(QFileInfo::exists(QStringLiteral("quicksave")), acted);
    } else if (output == QLatin1String("drag")) {
        const DragRecord drag = press(window, probe, Qt::LeftButton);
        acted = drag.started;
        if (acted)
            written = drag.urls.value(0).toLocalFile();
    } else {
        QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
        keyClick(Qt::Key_C, Qt::ControlModifier);
        const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
        acted = copied && copied->hasFormat(QStringLiteral("image/png"));
        if (acted)
            written = copied->urls().value(0).toLocalFile();
    }

    QCOMPARE(acted, acts);
    if (output == QLatin1String("copy") && !acts) {
        QVERIFY(probe.waitForSmooth());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
    }
    if (acts) {
        QVERIFY(holdsToken(written, smoothToken));
    } else if (state == QLatin1String("changed")) {
        // A refused input is not replayed once the token turns smooth.
        QVERIFY(probe.waitForSmooth());
        QVERIFY(QDir(work->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }
}

void TestOutput::saveKeys_data()
{
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("opens");

    QTest::newRow("Ctrl+S") << Qt::KeyboardModifiers(Qt::ControlModifier) << true;
    QTest::newRow("Ctrl+Shift+S") << (Qt::ControlModifier | Qt::ShiftModifier) << true;
    QTest::newRow("Ctrl+Alt+S") << (Qt::ControlModifier | Qt::AltModifier) << true;
    QTest::newRow("S") << Qt::KeyboardModifiers() << false;
    QTest::newRow("Shift+S") << Qt::KeyboardModifiers(Qt::ShiftModifier) << false;
}

// Each opened dialog is cancelled, which must write nothing.
void TestOutput::saveKeys()
{
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, opens);

    MainWindow window;
    WindowProbe probe(window);
    QVERIFY(makeReady(window, probe));

    DialogRecord record;
    ModalWatcher<QFileDialog> dialog(answerDialog(record, QString()));
    keyClick(Qt::Key_S, modifiers);

    QCOMPARE(dialog.seen, opens);
    if (opens) {
        QCOMPARE(record.title, QStringLiteral("Save Image"));
        QCOMPARE(record.suggestion, QStringLiteral("Dragon - token.png"));
        QCOMPARE(record.filters, QStringList { QStringLiteral("PNG Files (*.png)") });
    }
    QVERIFY(QDir(work->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

void TestOutput::saveThroughDialog_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");

    QTest::newRow("lower-case suffix kept") << "name.png"
                                            << "name.png";
    QTest::newRow("upper-case suffix kept") << "name.PNG"
                                            << "name.PNG";
    QTest::newRow("another suffix gets .png") << "name.jpg"
                                              << "name.jpg.png";
    QTest::newRow("no suffix gets .png") << "name"
                                         << "name.png";
}

void TestOutput::saveThroughDialog()
{
    QFETCH(QString, typed);
    QFETCH(QString, written);

    MainWindow window;
    WindowProbe probe(window);
    QVERIFY(makeReady(window, probe));

    const QDir folder(work->path());
    DialogRecord record;
    ModalWatcher<QFileDialog> dialog(answerDialog(record, folder.filePath(typed)));
    keyClick(Qt::Key_S, Qt::ControlModifier);

    QVERIFY(dialog.seen);
    QVERIFY(!record.refused);
    // The one file, under its final name: nothing under the typed one, no temporary left.
    QCOMPARE(folder.entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList { written });
    QVERIFY(holdsToken(folder.filePath(written), probe.tokenImage()));
}

void TestOutput::failedSaveIsReported()
{
    MainWindow window;
    WindowProbe probe(window);
    QVERIFY(makeReady(window, probe));

    // A path below a plain file cannot be written, whoever runs the test.
    const QString plain = QDir(work->path()).filePath(QStringLiteral("plain"));
    QVERIFY(writeFile(plain, "keep"));
    const QString path = plain + QStringLiteral("/token.png");

    DialogRecord dialogRecord;
    ModalWatcher<QFileDialog> dialog(answerDialog(dialogRecord, path));
    BoxRecorder boxes;
    keyClick(Qt::Key_S, Qt::ControlModifier);

    QVERIFY(dialog.seen);
    QVERIFY(!dialogRecord.refused);
    QCOMPARE(boxes.seen.size(), 1);
    const SeenBox &box = boxes.seen.first();
    QCOMPARE(box.text, QStringLiteral("Saving image failed."));
    QCOMPARE(box.informativeText, path + QStringLiteral(" could not be written."));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.title, QString());
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!box.hasParent);
    QCOMPARE(contents(plain), QByteArray("keep"));
}

void TestOutput::saveOntoSuffixedNameAsks_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("existing"); // a file there before the save
    QTest::addColumn<int>("answer"); // what the user answers the question, if one comes
    QTest::addColumn<bool>("asked"); // by this program, after the dialog
    QTest::addColumn<bool>("replaced");

    const int yes = QMessageBox::Yes;
    const int no = QMessageBox::No;
    QTest::newRow("suffixed name exists, No (Enter)") << "mytoken"
                                                      << "mytoken.png" << no << true << false;
    QTest::newRow("suffixed name exists, Yes") << "mytoken"
                                               << "mytoken.png" << yes << true << true;
    // The toolkit's dialog skips its own suffix for a path with a dot anywhere; this question
    // does not depend on that.
    QTest::newRow("in a folder with a dot, No") << "my.tokens/mytoken"
                                                << "my.tokens/mytoken.png" << no << true << false;
    QTest::newRow("another suffix, .png added, Yes") << "mytoken.jpg"
                                                     << "mytoken.jpg.png" << yes << true << true;
    QTest::newRow("the name typed exists: only the dialog asks")
        << "mytoken.png"
        << "mytoken.png" << yes << false << true;
    QTest::newRow("only the name typed exists: nothing to ask")
        << "mytoken"
        << "mytoken" << yes << false << true;
}

// The dialog confirms the name it returns; the program confirms the name it writes when the
// ".png" rule made it. "No" leaves everything as it was and writes nothing.
void TestOutput::saveOntoSuffixedNameAsks()
{
    QFETCH(QString, typed);
    QFETCH(QString, existing);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(bool, replaced);

    MainWindow window;
    WindowProbe probe(window);
    QVERIFY(makeReady(window, probe));

    const QDir folder(work->path());
    QVERIFY(folder.mkpath(QFileInfo(folder.filePath(existing)).path()));
    QVERIFY(writeFile(folder.filePath(existing), "earlier"));
    const QStringList before = folder.entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    const QString written = output::withPngSuffix(folder.filePath(typed));

    DialogRecord record;
    ModalWatcher<QFileDialog> dialog(answerDialog(record, folder.filePath(typed)));
    // "No" is given with Enter, which proves it the default.
    BoxRecorder boxes(answer == QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::NoButton);
    keyClick(Qt::Key_S, Qt::ControlModifier);

    QVERIFY(dialog.seen);
    QVERIFY(!record.refused);
    const bool dialogAsked = QFileInfo(folder.filePath(typed)).fileName()
        == QFileInfo(folder.filePath(existing)).fileName();
    QCOMPARE(boxes.seen.size(), int(asked) + int(dialogAsked));
    if (asked) {
        const SeenBox &box = boxes.seen.last();
        QCOMPARE(box.title, QStringLiteral("Save Image"));
        QCOMPARE(box.text,
            QFileInfo(written).fileName()
                + QStringLiteral(" already exists.\nDo you want to replace it?"));
        QCOMPARE(box.informativeText, QString());
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(box.defaultButton, QMessageBox::No);
        QVERIFY(box.hasParent);
    }
    if (dialogAsked) {
        // The dialog's own question, worded as the program's.
        QCOMPARE(boxes.seen.first().text,
            QFileInfo(typed).fileName()
                + QStringLiteral(" already exists.\nDo you want to replace it?"));
    }

    if (replaced) {
        QVERIFY(holdsToken(written, probe.tokenImage()));
    } else {
        QCOMPARE(contents(folder.filePath(existing)), QByteArray("earlier"));
        QCOMPARE(folder.entryList(QDir::NoDotAndDotDot | QDir::AllEntries), before);
    }
}

void TestOutput::quickSaveKeys_data()
{
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");

    QTest::newRow("Q") << Qt::KeyboardModifiers();
    QTest::newRow("Shift+Q") << Qt::KeyboardModifiers(Qt::ShiftModifier);
    QTest::newRow("Ctrl+Q") << Qt::KeyboardModifiers(Qt::ControlModifier);
    QTest::newRow("Alt+Q") << Qt::KeyboardModifiers(Qt::AltModifier);
}

void TestOutput::quickSaveKeys()
{
    QFETCH(Qt::KeyboardModifiers, modifiers);

    MainWindow window;
    WindowProbe probe(window);
    QVERIFY(makeReady(window, probe));

    keyClick(Qt::Key_Q, modifiers);
    QVERIFY(holdsToken(QStringLiteral("quicksave/Dragon.png"), probe.tokenImage()));
    QVERIFY(window.isVisible());
}

void TestOutput::quickSaveMakesFolderAndReplacesFile()
{
    MainWindow window;
    WindowProbe probe(window);
    QVERIFY(makeReady(window, probe));
    const QImage first = probe.tokenImage();

    keyClick(Qt::Key_Q);
    QVERIFY(QFileInfo(QStringLiteral("quicksave")).isDir());
    QVERIFY(holdsToken(QStringLiteral("quicksave/Dragon.png"), first));

    // A later token under the same name replaces the file in the folder already there.
    keyClick(Qt::Key_Equal);
    QVERIFY(probe.waitForSmooth());
    QVERIFY(probe.tokenImage() != first);
    keyClick(Qt::Key_Q);
    QVERIFY(holdsToken(QStringLiteral("quicksave/Dragon.png"), probe.tokenImage()));
    QCOMPARE(QDir(QStringLiteral("quicksave")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
        QStringList { QStringLiteral("Dragon.png") });
}

void TestOutput::quickSaveBlockedByPlainFile()
{
    MainWindow window;
    WindowProbe probe(window);
    QVERIFY(makeReady(window, probe));
    QVERIFY(writeFile(QStringLiteral("quicksave"), "keep"));

    ModalWatcher<QWidget> anyBox([](QWidget *widget) { widget->close(); });
    keyClick(Qt::Key_Q);

    QVERIFY(!anyBox.seen);
    QCOMPARE(contents(QStringLiteral("quicksave")), QByteArray("keep"));
    QCOMPARE(QDir(work->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
        QStringList { QStringLiteral("quicksave") });
}

void TestOutput::quickSaveReplacesPlantedLink_data()
{
    QTest::addColumn<bool>("victimExists");
    QTest::newRow("to a file of the user's") << true;
    QTest::newRow("to a file not there yet") << false;
}

// A folder unpacked from someone else's archive may hold a link where the token goes: the link
// itself is replaced, and what it points at is left alone. A quicksave folder that is itself a
// link is the user's own, and followed.
void TestOutput::quickSaveReplacesPlantedLink()
{
    QFETCH(bool, victimExists);

    MainWindow window;
    WindowProbe probe(window);
    QVERIFY(makeReady(window, probe));
    const QString victim = QDir(work->path()).filePath(QStringLiteral("victim"));
    if (victimExists)
        QVERIFY(writeFile(victim, "precious"));
    QVERIFY(QDir().mkdir(QStringLiteral("elsewhere")));
    QVERIFY(QFile::link(QStringLiteral("elsewhere"), QStringLiteral("quicksave")));
    QVERIFY(QFile::link(victim, QStringLiteral("elsewhere/Dragon.png")));

    keyClick(Qt::Key_Q);
    QVERIFY(!QFileInfo(QStringLiteral("elsewhere/Dragon.png")).isSymLink());
    QVERIFY(holdsToken(QStringLiteral("elsewhere/Dragon.png"), probe.tokenImage()));
    QCOMPARE(QFileInfo::exists(victim), victimExists);
    if (victimExists)
        QCOMPARE(contents(victim), QByteArray("precious"));
}

// The PNG writer reports success even when the disk fills up under it; the earlier file must
// survive, and nothing is shown.
void TestOutput::quickSaveOnFullDiskKeepsEarlierFile()
{
    MainWindow window;
    WindowProbe probe(window);
    QVERIFY(makeReady(window, probe));
    keyClick(Qt::Key_Q);
    const QByteArray earlier = contents(QStringLiteral("quicksave/Dragon.png"));
    QVERIFY(earlier.size() > 1024);

    keyClick(Qt::Key_Equal);
    QVERIFY(probe.waitForSmooth());
    ModalWatcher<QWidget> anyBox([](QWidget *widget) { widget->close(); });
    {
        FileSizeLimit full(1024);
        QVERIFY(full.active);
        keyClick(Qt::Key_Q);
    }

    QVERIFY(!anyBox.seen);
    QCOMPARE(contents(QStringLiteral("quicksave/Dragon.png")), earlier);
    QCOMPARE(QDir(QStringLiteral("quicksave")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
        QStringList { QStringLiteral("Dragon.png") });
}

// Pictures that a browser names alike ("Untitled", for every thumbnail it has no words for)
// each keep their own quick-save file: the name is numbered where another picture's token has
// it, a file there before the session included, and a picture's second Q replaces its own. A
// name of the picture's own, such as a pasted image's "Clipboard", is replaced as ever.
void TestOutput::quickSaveNumbersABrowsersWords()
{
    MainWindow window;
    WindowProbe probe(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QVERIFY(QDir().mkdir(QStringLiteral("quicksave")));
    const QByteArray earlier("an earlier session's token");
    QVERIFY(writeFile(QStringLiteral("quicksave/Untitled.png"), earlier));

    const auto dropThumbnail = [&probe](const QImage &image) {
        QMimeData data;
        data.setUrls({ QUrl(QStringLiteral("data:image/png;base64,")
            + QString::fromLatin1(encoded(image).toBase64())) });
        data.setData(QStringLiteral("application/x-moz-file-promise-dest-filename"),
            QByteArray("Untitled.png"));
        dragAndDrop(probe, &data);
        return probe.waitForSmooth();
    };
    const auto quickSaved = [] { return QDir(QStringLiteral("quicksave")).entryList(QDir::Files); };

    QVERIFY(dropThumbnail(colourImage(300, 200, Qt::red)));
    QCOMPARE(probe.imageName(), QStringLiteral("Untitled"));
    keyClick(Qt::Key_Q);
    QVERIFY(holdsToken(QStringLiteral("quicksave/Untitled 2.png"), probe.tokenImage()));
    QCOMPARE(contents(QStringLiteral("quicksave/Untitled.png")), earlier);

    // Reframed, its second Q replaces its own file.
    keyClick(Qt::Key_Equal);
    QVERIFY(probe.waitForSmooth());
    keyClick(Qt::Key_Q);
    QVERIFY(holdsToken(QStringLiteral("quicksave/Untitled 2.png"), probe.tokenImage()));

    QVERIFY(dropThumbnail(colourImage(300, 200, Qt::blue)));
    keyClick(Qt::Key_Q);
    QVERIFY(holdsToken(QStringLiteral("quicksave/Untitled 3.png"), probe.tokenImage()));

    // Undo brings the first picture back, the same picture with its own file.
    keyClick(Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(probe.waitForSmooth());
    QCOMPARE(probe.sourceImage().pixel(0, 0), QColor(Qt::red).rgb());
    keyClick(Qt::Key_Q);
    QVERIFY(holdsToken(QStringLiteral("quicksave/Untitled 2.png"), probe.tokenImage()));
    QCOMPARE(quickSaved(), QStringList({ "Untitled 2.png", "Untitled 3.png", "Untitled.png" }));

    // Two pasted images share the one name that is their own.
    for (const QColor &colour : { QColor(Qt::green), QColor(Qt::yellow) }) {
        QGuiApplication::clipboard()->setImage(colourImage(300, 200, colour));
        keyClick(Qt::Key_V, Qt::ControlModifier);
        QVERIFY(probe.waitForSmooth());
        keyClick(Qt::Key_Q);
    }
    QVERIFY(holdsToken(QStringLiteral("quicksave/Clipboard.png"), probe.tokenImage()));
    QCOMPARE(quickSaved().size(), 4);
}

// A name as long as a file name may be is shortened before its number, never the number cut
// off, which would give the very file it must not replace.
void TestOutput::quickSaveNumberKeptWhole()
{
    const QString name(240, QLatin1Char('x'));
    output::QuickSaveNames names;
    names.nameFromOffer(1);
    const QString plain = output::quickSavePath(name);
    const auto onlyPlain = [&plain](const QString &path) { return path == plain; };
    const QString numbered = names.pathFor(name, 1, onlyPlain);
    QVERIFY(numbered != plain);
    QVERIFY2(numbered.endsWith(QStringLiteral("x 2.png")), qPrintable(numbered));
    QVERIFY(QFileInfo(numbered).fileName().toUtf8().size() <= output::kMaxWrittenNameBytes);
    // A picture whose name is its own is never numbered.
    QCOMPARE(names.pathFor(name, 2, onlyPlain), plain);
}

void TestOutput::dragTriggers_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("drags");
    QTest::addColumn<bool>("anchors");

    QTest::newRow("left") << Qt::LeftButton << Qt::KeyboardModifiers() << true << false;
    QTest::newRow("Ctrl+left") << Qt::LeftButton << Qt::KeyboardModifiers(Qt::ControlModifier)
                               << true << false;
    QTest::newRow("Alt+left") << Qt::LeftButton << Qt::KeyboardModifiers(Qt::AltModifier) << true
                              << false;
    QTest::newRow("Shift+left") << Qt::LeftButton << Qt::KeyboardModifiers(Qt::ShiftModifier)
                                << false << true;
    QTest::newRow("right") << Qt::RightButton << Qt::KeyboardModifiers() << false << true;
    QTest::newRow("middle") << Qt::MiddleButton << Qt::KeyboardModifiers() << false << false;
}

void TestOutput::dragTriggers()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, drags);
    QFETCH(bool, anchors);

    MainWindow window;
    WindowProbe probe(window);
    QVERIFY(makeReady(window, probe));
    const QPoint before = probe.lastMousePos();
    const QPoint at = probe.view()->viewport()->mapTo(&window, QPoint(200, 200));
    QVERIFY(at != before);

    QCOMPARE(press(window, probe, button, modifiers).started, drags);
    QCOMPARE(probe.lastMousePos(), anchors ? at : before);
}

void TestOutput::dragOutOffersOneFile()
{
    MainWindow window;
    WindowProbe probe(window);
    QVERIFY(makeReady(window, probe));

    const DragRecord drag = press(window, probe, Qt::LeftButton);
    QVERIFY(drag.started);
    QCOMPARE(drag.formats, QStringList { QStringLiteral("text/uri-list") });
    QCOMPARE(drag.urls.size(), 1);
    QVERIFY(drag.urls.first().isLocalFile());
    QCOMPARE(drag.actions, Qt::DropActions(Qt::CopyAction));
    QCOMPARE(drag.pixmap.size(), QSize(70, 70));
    QCOMPARE(drag.pixmap.toImage(),
        probe.tokenPixmap()
            .scaled(70, 70, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .toImage());
    QCOMPARE(drag.hotSpot, QDrag(nullptr).hotSpot());

    // The file, still there after the drag, in a folder of its own inside the temporary
    // directory that no one else may enter.
    const QFileInfo file(drag.urls.first().toLocalFile());
    QCOMPARE(file.fileName(), QStringLiteral("Dragon - token.png"));
    QVERIFY(holdsToken(file.filePath(), probe.tokenImage()));
    const QFileInfo folder(file.path());
    QCOMPARE(QFileInfo(folder.path()).canonicalFilePath(), QDir(QDir::tempPath()).canonicalPath());
    const QFileDevice::Permissions owner
        = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
        | QFileDevice::ExeOther;
    QCOMPARE(folder.permissions() & (owner | others), owner);
    QCOMPARE(QDir(folder.filePath()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
        QStringList { file.fileName() });

    // A later token of the same name rewrites the same file.
    keyClick(Qt::Key_Equal);
    QVERIFY(probe.waitForSmooth());
    const DragRecord again = press(window, probe, Qt::LeftButton);
    QCOMPARE(again.urls, drag.urls);
    QVERIFY(holdsToken(file.filePath(), probe.tokenImage()));
}

void TestOutput::dragOutReplacesPlantedLink_data()
{
    QTest::addColumn<bool>("victimExists");

    QTest::newRow("link to a file") << true;
    QTest::newRow("dangling link") << false;
}

void TestOutput::dragOutReplacesPlantedLink()
{
    QFETCH(bool, victimExists);

    MainWindow window;
    WindowProbe probe(window);
    QVERIFY(makeReady(window, probe));

    const QString victim = QDir(work->path()).filePath(QStringLiteral("victim"));
    if (victimExists)
        QVERIFY(writeFile(victim, "precious"));
    const QString path = output::dragOutPath(output::dragOutFolder(), kName);
    QFile::remove(path);
    QVERIFY(QFile::link(victim, path));

    const DragRecord drag = press(window, probe, Qt::LeftButton);
    QVERIFY(drag.started);
    QCOMPARE(drag.urls.value(0).toLocalFile(), path);
    QVERIFY(!QFileInfo(path).isSymLink());
    QVERIFY(holdsToken(path, probe.tokenImage()));
    QCOMPARE(QFileInfo::exists(victim), victimExists);
    if (victimExists)
        QCOMPARE(contents(victim), QByteArray("precious"));
}

void TestOutput::dragOutWithoutFileStartsNoDrag()
{
    MainWindow window;
    WindowProbe probe(window);
    QVERIFY(makeReady(window, probe));

    // A folder in the file's place: the write fails for root too, and a drag would offer
    // something that is not the token.
    const QString path = output::dragOutPath(output::dragOutFolder(), kName);
    QFile::remove(path);
    QVERIFY(QDir().mkpath(path));

    ModalWatcher<QWidget> anyBox([](QWidget *widget) { widget->close(); });
    QVERIFY(!press(window, probe, Qt::LeftButton).started);
    QVERIFY(!anyBox.seen);
    QVERIFY(QFileInfo(path).isDir());
    QVERIFY(QDir(path).removeRecursively());
}

void TestOutput::dragOutFolderMadeAgain_data()
{
    QTest::addColumn<QString>("change");

    QTest::newRow("removed") << "removed";
    QTest::newRow("opened to everyone (0777)") << "shared";
    QTest::newRow("swapped for a link") << "link";
}

// The private folder is checked before every drag-out, and made anew, owner-only, once it is
// gone or no longer private; the old place is left alone.
void TestOutput::dragOutFolderMadeAgain()
{
    QFETCH(QString, change);

    MainWindow window;
    WindowProbe probe(window);
    QVERIFY(makeReady(window, probe));

    const QString first
        = QFileInfo(press(window, probe, Qt::LeftButton).urls.value(0).toLocalFile()).path();
    QVERIFY(QFileInfo(first).isDir());
    // Where a link planted in the folder's place would lead, owner-only like the real folder.
    const QString elsewhere = QDir(work->path()).filePath(QStringLiteral("elsewhere"));
    if (change == QLatin1String("removed")) {
        QVERIFY(QDir(first).removeRecursively());
    } else if (change == QLatin1String("shared")) {
        QVERIFY(QFile::setPermissions(first, QFileDevice::Permissions(0x7777)));
    } else {
        QVERIFY(QDir(first).removeRecursively());
        QVERIFY(QDir().mkdir(elsewhere));
        QVERIFY(QFile::setPermissions(
            elsewhere, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QVERIFY(QFile::link(elsewhere, first));
    }

    const DragRecord drag = press(window, probe, Qt::LeftButton);
    QVERIFY(drag.started);
    const QString path = drag.urls.value(0).toLocalFile();
    const QFileInfo folder(QFileInfo(path).path());
    QVERIFY(folder.filePath() != first);
    QVERIFY(!folder.isSymLink());
    QCOMPARE(folder.ownerId(), uint(::geteuid()));
    const QFileDevice::Permissions owner
        = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
        | QFileDevice::ExeOther;
    QCOMPARE(folder.permissions() & (owner | others), owner);
    QCOMPARE(QFileInfo(folder.path()).canonicalFilePath(), QDir(QDir::tempPath()).canonicalPath());
    QVERIFY(holdsToken(path, probe.tokenImage()));
    if (change == QLatin1String("link"))
        QVERIFY(QDir(elsewhere).isEmpty());
    if (change == QLatin1String("shared"))
        QVERIFY(QDir(first).removeRecursively());
}

// Ctrl+C puts the token on the clipboard as a picture, for a chat or a browser, and as the file
// a drag-out writes, for a file manager; the window itself is left exactly as it was.
void TestOutput::copyOffersThePictureAndTheFile()
{
    MainWindow window;
    WindowProbe probe(window);
    QVERIFY(makeReady(window, probe));
    const QImage token = probe.tokenImage();
    const compose::Framing was = probe.framing();
    QClipboard *clipboard = QGuiApplication::clipboard();

    keyClick(Qt::Key_C, Qt::ControlModifier);
    const QMimeData *copied = clipboard->mimeData();
    QVERIFY(copied);
    // The picture as PNG bytes and the file, nothing else: image data would offer every
    // format the toolkit writes, PostScript among them, for any program to ask for.
    QStringList formats = copied->formats();
    formats.sort();
    QCOMPARE(
        formats, QStringList({ "image/png", "text/uri-list", "x-special/gnome-copied-files" }));

    const QByteArray png = copied->data(QStringLiteral("image/png"));
    QImage picture;
    QVERIFY(picture.loadFromData(png, "PNG"));
    QCOMPARE(picture.size(), QSize(420, 420));
    QVERIFY(picture.hasAlphaChannel());
    QCOMPARE(picture.convertToFormat(QImage::Format_ARGB32), token);
    QCOMPARE(qAlpha(picture.pixel(0, 0)), 0);

    QCOMPARE(copied->urls().size(), 1);
    const QUrl url = copied->urls().first();
    QVERIFY(url.isLocalFile());
    QCOMPARE(url.toLocalFile(), output::dragOutPath(output::dragOutFolder(), kName));
    QCOMPARE(contents(url.toLocalFile()), png);
    QVERIFY(holdsToken(url.toLocalFile(), token));
    QCOMPARE(
        copied->data(QStringLiteral("x-special/gnome-copied-files")), "copy\n" + url.toEncoded());

    QVERIFY(probe.framing() == was);
    QCOMPARE(probe.tokenImage(), token);
    QVERIFY(probe.smoothReady());

    // Ctrl+Shift+C copies as well; C alone centres the picture and copies nothing.
    clipboard->setText(QStringLiteral("kept"));
    keyClick(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(clipboard->mimeData()->hasFormat(QStringLiteral("image/png")));
    clipboard->setText(QStringLiteral("kept"));
    keyClick(Qt::Key_C);
    QVERIFY(probe.offsetX() != was.offsetX || probe.offsetY() != was.offsetY);
    QCOMPARE(clipboard->text(), QStringLiteral("kept"));
    QVERIFY(!clipboard->mimeData()->hasFormat(QStringLiteral("image/png")));
}

void TestOutput::copyWithoutFileCopiesNothing()
{
    MainWindow window;
    WindowProbe probe(window);
    QVERIFY(makeReady(window, probe));

    // A folder in the file's place: the picture alone would go, but a file manager would then
    // paste something that is not the token.
    const QString path = output::dragOutPath(output::dragOutFolder(), kName);
    QFile::remove(path);
    QVERIFY(QDir().mkpath(path));
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));

    keyClick(Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
    QVERIFY(!QGuiApplication::clipboard()->mimeData()->hasFormat(QStringLiteral("image/png")));
    QVERIFY(QDir(path).removeRecursively());
}

// The picture's name may hold anything a link or a path holds; the written files get names
// the file system takes, while the name itself stays as it came.
void TestOutput::writtenNamesAreSafe()
{
    MainWindow window;
    WindowProbe probe(window);
    const QString name = QStringLiteral("evil") + QChar(0) + QStringLiteral("name\t")
        + QString(300, QLatin1Char('x'));
    QVERIFY(makeReady(window, probe, name));
    const QString stem = QStringLiteral("evil_name_") + QString(300, QLatin1Char('x'));

    keyClick(Qt::Key_Q);
    const QString quick
        = QStringLiteral("quicksave/") + stem.left(248 - 4) + QStringLiteral(".png");
    QVERIFY(holdsToken(quick, probe.tokenImage()));

    const DragRecord drag = press(window, probe, Qt::LeftButton);
    QVERIFY(drag.started);
    const QString dragged = drag.urls.value(0).toLocalFile();
    QCOMPARE(QFileInfo(dragged).fileName(), stem.left(248 - 12) + QStringLiteral(" - token.png"));
    QVERIFY(holdsToken(dragged, probe.tokenImage()));

    // Last, since on offscreen the window is not made active again once the dialog closes.
    DialogRecord record;
    ModalWatcher<QFileDialog> dialog(answerDialog(record, QString()));
    keyClick(Qt::Key_S, Qt::ControlModifier);
    QVERIFY(dialog.seen);
    QCOMPARE(record.suggestion, stem.left(248 - 12) + QStringLiteral(" - token.png"));

    QCOMPARE(probe.imageName(), name);
}

void TestOutput::longNameWrittenTwice_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("quickSaveBytes"); // of the quick-save file's name

    const QString accent = QString::fromUtf8("\xc3\xa9"); // 2 bytes
    // Before the cut, the quick-save names come to 243, 248, 249 and 255 bytes.
    QTest::newRow("243 bytes") << QString(239, QLatin1Char('a')) << 243;
    QTest::newRow("248 bytes, the longest kept") << QString(244, QLatin1Char('a')) << 248;
    QTest::newRow("249 bytes, cut") << QString(245, QLatin1Char('a')) << 248;
    QTest::newRow("255 bytes, cut") << QString(251, QLatin1Char('a')) << 248;
    QTest::newRow("two-byte characters, cut") << accent.repeated(130) << 248;
}

// The second file replaces the first through a temporary file named after it, so the name
// must leave room for that one as well.
void TestOutput::longNameWrittenTwice()
{
    QFETCH(QString, name);
    QFETCH(int, quickSaveBytes);

    MainWindow window;
    WindowProbe probe(window);
    QVERIFY(makeReady(window, probe, name));
    const QString quick = output::quickSavePath(name);
    QCOMPARE(QFileInfo(quick).fileName().toUtf8().size(), quickSaveBytes);

    QList<QImage> tokens;
    QList<QUrl> dragged;
    QStringList dragFolder;
    for (int round = 0; round < 2; ++round) {
        if (round > 0) {
            keyClick(Qt::Key_Equal);
            QVERIFY(probe.waitForSmooth());
        }
        tokens.append(probe.tokenImage());
        keyClick(Qt::Key_Q);
        QVERIFY2(holdsToken(quick, tokens.last()), qPrintable(QString::number(round)));
        const DragRecord drag = press(window, probe, Qt::LeftButton);
        QVERIFY2(drag.started, qPrintable(QString::number(round)));
        QVERIFY(holdsToken(drag.urls.value(0).toLocalFile(), tokens.last()));
        if (round == 0) {
            dragged = drag.urls;
            dragFolder = QFileInfo(dragged.value(0).toLocalFile())
                             .dir()
                             .entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        }
        QCOMPARE(drag.urls, dragged);
    }
    QVERIFY(tokens.first() != tokens.last());
    // The same one file each time, and no temporary file left beside it.
    QCOMPARE(QDir(QStringLiteral("quicksave")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
        QStringList { QFileInfo(quick).fileName() });
    QCOMPARE(QFileInfo(dragged.value(0).toLocalFile())
                 .dir()
                 .entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
        dragFolder);
}

void TestOutput::safeFileName_data()
{
    QTest::addColumn<QString>("stem");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("expected");

    const QString png = QStringLiteral(".png");
    const QString token = QStringLiteral(" - token.png");
    const QString accent = QString::fromUtf8("\xc3\xa9"); // 2 bytes
    const QString combined = QStringLiteral("e") + QChar(0x0301); // 3 bytes, one character
    const QString emoji = QString::fromUtf8("\xf0\x9f\x90\x89"); // 4 bytes, a surrogate pair

    QTest::newRow("plain") << "Dragon" << png << "Dragon.png";
    QTest::newRow("spaces and dots kept") << "a b.c" << token << "a b.c - token.png";
    QTest::newRow("control characters") << "a\tb\nc\rd" << png << "a_b_c_d.png";
    QTest::newRow("NUL from %00") << QUrl::fromPercentEncoding("evil%00.jpg") << png
                                  << "evil_.jpg.png";
    QTest::newRow("DEL and a C1 control")
        << QStringLiteral("a\x7f") + QChar(0x85) << png << "a__.png";
    QTest::newRow("separator") << "a/b" << png << "a_b.png";
    QTest::newRow("leading dot, a hidden file") << ".bashrc" << png << "_bashrc.png";
    QTest::newRow("dots within kept") << "a..b." << png << "a..b..png";
    QTest::newRow("right-to-left override") << QStringLiteral("invoice") + QChar(0x202e)
            + QStringLiteral("gpj") << png << "invoice_gpj.png";
    QTest::newRow("embedding and isolate") << QChar(0x202b) + QStringLiteral("a") + QChar(0x2067)
            + QStringLiteral("b") << token << "_a_b - token.png";
    QTest::newRow("exactly fits") << QString(244, QLatin1Char('a')) << png
                                  << QString(244, QLatin1Char('a')) + png;
    QTest::newRow("one byte too many")
        << QString(245, QLatin1Char('a')) << png << QString(244, QLatin1Char('a')) + png;
    QTest::newRow("300 bytes, longer suffix")
        << QString(300, QLatin1Char('a')) << token << QString(236, QLatin1Char('a')) + token;
    // 244 bytes are left for the stem: 122 two-byte characters, 61 pairs, 81 combined ones.
    QTest::newRow("two-byte characters")
        << accent.repeated(150) << png << accent.repeated(122) + png;
    QTest::newRow("surrogate pairs") << emoji.repeated(80) << png << emoji.repeated(61) + png;
    QTest::newRow("accent stays with its letter")
        << combined.repeated(100) << png << combined.repeated(81) + png;
    QTest::newRow("cut after a one-byte start") << QStringLiteral("a") + emoji.repeated(70) << png
                                                << QStringLiteral("a") + emoji.repeated(60) + png;
    // The toolkit's grapheme finder splits the pair after the vowel sign: counted half by half,
    // each 7-byte unit came to 5 and the name ran past the room left for the temporary file.
    const QString vowelAndEmoji = QChar(0x0909) + emoji;
    QTest::newRow("pair after a vowel sign")
        << vowelAndEmoji.repeated(40) << png << vowelAndEmoji.repeated(34) + QChar(0x0909) + png;
}

void TestOutput::safeFileName()
{
    QFETCH(QString, stem);
    QFETCH(QString, suffix);
    QFETCH(QString, expected);

    const QString name = output::safeFileName(stem, suffix);
    QCOMPARE(name, expected);
    // The file system takes it, and a later write replaces it.
    const QString path = QDir(work->path()).filePath(name);
    QVERIFY(writeFile(path, "x"));
    QCOMPARE(QDir(work->path()).entryList(QDir::Files), QStringList { name });
    QVERIFY(output::writePng(testutils::colourImage(2, 2, Qt::red), path));
    QCOMPARE(QImage(path, "PNG").size(), QSize(2, 2));
}

void TestOutput::existingFileOfAnyAllowedLengthIsReplaced_data()
{
    QTest::addColumn<bool>("unnamedFiles");

    QTest::newRow("unnamed temporary files (O_TMPFILE)") << true;
    QTest::newRow("named temporary files only") << false;
}

// With unnamed temporary files only a replacement needs a temporary name; without them every
// write does. Either way, no name the program makes may be too long for one.
void TestOutput::existingFileOfAnyAllowedLengthIsReplaced()
{
    QFETCH(bool, unnamedFiles);

    const int unnamedBefore = faults::unnamedFilesMade();
    const faults::Injected injected(unnamedFiles ? 0 : faults::NoUnnamedFiles);
    const QDir folder(work->path());
    const QImage picture = testutils::colourImage(2, 2, Qt::red);
    for (int bytes = 1; bytes <= output::kMaxWrittenNameBytes; ++bytes) {
        const QString path = folder.filePath(QString(bytes, QLatin1Char('n')));
        const QString row = QString::number(bytes);
        QVERIFY2(writeFile(path, "earlier"), qPrintable(row));
        QVERIFY2(output::writePng(picture, path), qPrintable(row));
        QVERIFY2(QImage(path, "PNG").size() == QSize(2, 2), qPrintable(row));
        QVERIFY2(
            folder.entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size() == 1, qPrintable(row));
        QVERIFY(QFile::remove(path));
    }
    if (unnamedFiles) {
        if (faults::unnamedFilesMade() == unnamedBefore)
            QSKIP("The file system under the tests has no unnamed temporary files.");
    } else {
        QVERIFY(injected.refused() >= output::kMaxWrittenNameBytes);
    }
}

void TestOutput::failedWriteKeepsEarlierFile_data()
{
    QTest::addColumn<QString>("fault");

    QTest::newRow("disk full") << "full";
    QTest::newRow("picture the writer refuses") << "null";
    QTest::newRow("folder in the file's place") << "folder";
    QTest::newRow("final rename refused") << "rename";
    QTest::newRow("final rename refused, named temporary file") << "rename, named";
}

void TestOutput::failedWriteKeepsEarlierFile()
{
    QFETCH(QString, fault);

    const QDir folder(work->path());
    const QString path = folder.filePath(QStringLiteral("token.png"));
    QImage token = testutils::coordinateImage(420, 420).convertToFormat(QImage::Format_ARGB32);
    token.setPixel(0, 0, qRgba(1, 2, 3, 4));
    bool written = true;
    if (fault == QLatin1String("folder")) {
        QVERIFY(folder.mkdir(QStringLiteral("token.png")));
        written = output::writePng(token, path);
        QVERIFY(QFileInfo(path).isDir());
    } else {
        QVERIFY(writeFile(path, "earlier"));
        if (fault == QLatin1String("full")) {
            FileSizeLimit full(1024);
            QVERIFY(full.active);
            written = output::writePng(token, path);
        } else if (fault.startsWith(QLatin1String("rename"))) {
            // Everything succeeds but the move onto the target, the step that replaces it.
            const faults::Injected injected(faults::FailingRename
                | (fault.endsWith(QLatin1String("named")) ? faults::NoUnnamedFiles : 0));
            written = output::writePng(token, path);
            QVERIFY(injected.refused() > 0);
        } else {
            written = output::writePng(QImage(), path);
        }
        QCOMPARE(contents(path), QByteArray("earlier"));
    }
    QVERIFY(!written);
    // No temporary file left beside it either.
    QCOMPARE(folder.entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
        QStringList { QStringLiteral("token.png") });

    // With the fault gone the same call writes the whole picture, alpha and all.
    if (fault == QLatin1String("folder"))
        QVERIFY(folder.rmdir(QStringLiteral("token.png")));
    QVERIFY(output::writePng(token, path));
    QVERIFY(holdsToken(path, token));
}

void TestOutput::encodedPngKeepsPixels_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<output::PngEffort>("effort");

    QImage token = testutils::fastToken(picture, 0.9, QPoint(17, 5));
    token.setDotsPerMeterX(compose::kTokenDotsPerMeter);
    token.setDotsPerMeterY(compose::kTokenDotsPerMeter);
    // Every filter's neighbours at random, an odd width and alpha of every value: a wrong left,
    // upper or upper-left byte in any filter shows in some pixel.
    QImage noise(97, 61, QImage::Format_ARGB32);
    QRandomGenerator random(37);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, random.generate());
    QImage premultiplied
        = testutils::cutOutFigure().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage opaque = testutils::coordinateImage(300, 7).convertToFormat(QImage::Format_RGB32);
    opaque.setDotsPerMeterX(5000);
    opaque.setDotsPerMeterY(1000);

    QTest::newRow("token") << token << output::PngEffort::Thorough;
    QTest::newRow("token, fast") << token << output::PngEffort::Fast;
    QTest::newRow("noise") << noise << output::PngEffort::Thorough;
    QTest::newRow("cut-out, premultiplied") << premultiplied << output::PngEffort::Thorough;
    QTest::newRow("opaque, uneven resolution") << opaque << output::PngEffort::Thorough;
    QTest::newRow("one pixel") << noise.copy(3, 3, 1, 1) << output::PngEffort::Fast;
    QTest::newRow("large sized token")
        << testutils::coordinateImage(2100, 2100) << output::PngEffort::Fast;
}

// Every output goes through this writer, so what a reader decodes from it must be the image to
// the pixel, in its alpha channel and its resolution too; the reader's CRC and zlib checks
// refuse a file whose chunks or stream are wrong.
void TestOutput::encodedPngKeepsPixels()
{
    QFETCH(QImage, image);
    QFETCH(output::PngEffort, effort);
    const QByteArray bytes = output::encodePng(image, effort);
    QImage decoded;
    QVERIFY(decoded.loadFromData(bytes, "PNG"));
    QCOMPARE(decoded.hasAlphaChannel(), image.hasAlphaChannel());
    const QImage::Format format
        = image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    QCOMPARE(decoded.convertToFormat(format), image.convertToFormat(format));
    QCOMPARE(decoded.dotsPerMeterX(), image.dotsPerMeterX());
    QCOMPARE(decoded.dotsPerMeterY(), image.dotsPerMeterY());
    QVERIFY(output::encodePng(QImage()).isEmpty());
}

void TestOutput::encodedPngFiltersEachRowByItsSmallestSum_data()
{
    QTest::addColumn<QImage>("image");

    QRandomGenerator random(41);
    // Rows whose bytes run past whole vectors of 16 at their ends, for four bytes a pixel and
    // for three.
    QImage noise(98, 23, QImage::Format_ARGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, random.generate());
    QImage opaqueNoise(57, 19, QImage::Format_RGB32);
    for (int y = 0; y < opaqueNoise.height(); ++y)
        for (int x = 0; x < opaqueNoise.width(); ++x)
            opaqueNoise.setPixel(x, y, random.generate());
    // Few levels, so that neighbours are often as near to the Paeth estimate as each other,
    // sums of two are odd and even, and rows of one colour tie filters at equal sums.
    QImage levels(75, 40, QImage::Format_ARGB32);
    static const int steps[] = { 0, 1, 64, 127, 128, 129, 254, 255 };
    for (int y = 0; y < levels.height(); ++y)
        for (int x = 0; x < levels.width(); ++x) {
            const auto step = [&] { return steps[random.bounded(8)]; };
            levels.setPixel(
                x, y, y % 9 == 4 ? qRgba(7, 7, 7, 255) : qRgba(step(), step(), step(), step()));
        }

    QTest::newRow("token") << testutils::fastToken(picture, 0.9, QPoint(17, 5));
    QTest::newRow("noise, alpha") << noise;
    QTest::newRow("noise, opaque") << opaqueNoise;
    QTest::newRow("few levels") << levels;
    QTest::newRow("one pixel") << noise.copy(3, 3, 1, 1);
}

// The writer's choice of filter sets the file's bytes, which the outputs hold to each other
// and to earlier files: every row must carry the filter whose bytes, read as signed, have the
// smallest sum of magnitudes (the first of equal ones), filtered as the format defines it.
void TestOutput::encodedPngFiltersEachRowByItsSmallestSum()
{
    QFETCH(QImage, image);
    const bool alpha = image.hasAlphaChannel();
    const QImage rows
        = image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    const int pixelBytes = alpha ? 4 : 3;
    const int length = rows.width() * pixelBytes;

    const QByteArray png = output::encodePng(image);
    QByteArray deflated;
    for (int at = 8; at + 12 <= png.size();) {
        const int size = qFromBigEndian<qint32>(png.constData() + at);
        if (png.mid(at + 4, 4) == "IDAT")
            deflated += png.mid(at + 8, size);
        at += size + 12;
    }
    const int inflatedSize = rows.height() * (length + 1);
    QByteArray sized(4, '\0');
    qToBigEndian<qint32>(inflatedSize, sized.data());
    const QByteArray inflated = qUncompress(sized + deflated);
    QCOMPARE(inflated.size(), inflatedSize);

    const QByteArray zeros(length, '\0');
    for (int y = 0; y < rows.height(); ++y) {
        const auto *row = rows.constScanLine(y);
        const auto *prior = y > 0 ? rows.constScanLine(y - 1)
                                  : reinterpret_cast<const uchar *>(zeros.constData());
        QByteArray best;
        qint64 bestSum = -1;
        for (int filter = 0; filter < 5; ++filter) {
            QByteArray filtered(length + 1, char(filter));
            qint64 sum = 0;
            for (int i = 0; i < length; ++i) {
                const int left = i >= pixelBytes ? row[i - pixelBytes] : 0;
                const int up = prior[i];
                const int upLeft = i >= pixelBytes ? prior[i - pixelBytes] : 0;
                int predicted = 0;
                if (filter == 1)
                    predicted = left;
                else if (filter == 2)
                    predicted = up;
                else if (filter == 3)
                    predicted = (left + up) / 2;
                else if (filter == 4) {
                    const int estimate = left + up - upLeft;
                    const int toLeft = qAbs(estimate - left);
                    const int toUp = qAbs(estimate - up);
                    const int toUpLeft = qAbs(estimate - upLeft);
                    predicted = toLeft <= toUp && toLeft <= toUpLeft ? left
                        : toUp <= toUpLeft                           ? up
                                                                     : upLeft;
                }
                filtered[i + 1] = char(row[i] - predicted);
                sum += qAbs(int(qint8(filtered[i + 1])));
            }
            if (bestSum < 0 || sum < bestSum) {
                bestSum = sum;
                best = filtered;
            }
        }
        QVERIFY2(inflated.mid(y * (length + 1), length + 1) == best,
            qPrintable(QStringLiteral("row %1: filter %2 written, %3 expected")
                           .arg(y)
                           .arg(int(inflated.at(y * (length + 1))))
                           .arg(int(best.at(0)))));
    }
}

QTEST_MAIN(TestOutput)
#include "tst_output.moc"
