#pragma once

#include "app/mainwindow.h"
#include "display/graphicsview.h"

#include "compose/composer.h"
#include "decode/decodechild.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPair>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVector>
#include <QWheelEvent>
#include <QtEndian>
#include <QtTest/qtestspontaneevent.h>

#include <algorithm>
#include <cmath>
#include <functional>

#ifdef ROUNDELRY_DECODER
// The tests are built away from the program, so the decoding process is not beside them.
inline const bool decoderNamed
    = (intake::setDecoderProgram(QStringLiteral(ROUNDELRY_DECODER)), true);
#endif

// Reads MainWindow's private state, so that tests can check what a handler did, and drives the
// window only as a user's input would: a picture loaded, a framing chosen, the smooth pass's
// delay run out. Everything it shows is read-only; a test that wants another state gets there
// through the window's own paths.
class WindowProbe
{
public:
    explicit WindowProbe(MainWindow &window)
        : w(window)
    {
    }

    // The view is where a user's input goes; tests send their events to it.
    GraphicsView *view() const { return w.view; }
    const GraphicsScene &scene() const { return w.scene; }
    const QImage &sourceImage() const { return w.sourceImage; }
    const QString &imageName() const { return w.imageName; }
    const QImage &borderImage() const { return w.borderImage; }
    const QImage &tokenImage() const { return w.tokenImage; }
    const QImage &scaledImage() const { return w.scaledImage; }
    bool smoothReady() const { return w.smoothReady; }
    double zoom() const { return w.zoom; }
    bool rescaleNeeded() const { return w.rescaleNeeded; }
    int offsetX() const { return w.offsetX; }
    int offsetY() const { return w.offsetY; }
    QPoint offset() const { return QPoint(w.offsetX, w.offsetY); }
    // The picture, its name, the title, the zoom and the offsets as one value: what an intake
    // that fails must leave as it was.
    compose::Framing framing() const { return w.currentFraming(); }
    const QPixmap &tokenPixmap() const { return w.tokenPixmap; }
    // What the screen shows: the scene's one pixmap, as an image (null when it holds none).
    QImage shownImage() const
    {
        for (QGraphicsItem *item : w.scene.items()) {
            if (auto *pixmap = qgraphicsitem_cast<QGraphicsPixmapItem *>(item))
                return pixmap->pixmap().toImage();
        }
        return QImage();
    }
    int undoCount() const { return w.history.undoCount(); }
    QPoint lastMousePos() const { return w.lastMousePos; }
    const QTimer *smoothTimer() const { return w.smoothTimer; }
    // The smooth pass's machinery, seen only: whether the idle slices are at work, whether a
    // smooth pass waits for them, and where scaledImage lies.
    bool idleSlicing() const { return w.smoothPass.slicing(); }
    bool smoothWaiting() const { return w.smoothPass.waiting(); }
    QPoint scaledOrigin() const { return w.smoothPass.scaledOrigin(); }
    const intake::PictureQueue &queue() const { return w.queue; }

    static const std::vector<MainWindow::KeyBinding> &keyBindings()
    {
        return MainWindow::keyBindings();
    }

    // Loads a picture the way a paste of a file does: store, name, fit, compose; the title stays.
    void load(const QImage &picture, const QString &name)
    {
        w.setPicture(picture, name, MainWindow::Title::Stays);
    }

    // Frames the picture at this zoom and these offsets the way an undo back to them does: a
    // zoom other than the last rescales, the fast pass shows it, and the smooth pass follows
    // after its delay. The history is left as it was.
    void frame(double zoom, QPoint offset)
    {
        compose::Framing framing = w.currentFraming();
        framing.zoom = zoom;
        framing.offsetX = offset.x();
        framing.offsetY = offset.y();
        w.restoreFraming(framing);
    }

    // The smooth pass's delay runs out now: its pass runs as the timer's would, and, like it,
    // may wait for the idle slices. Nothing happens when no pass is pending.
    void smoothNow()
    {
        if (!w.smoothTimer->isActive())
            return;
        w.smoothTimer->stop();
        w.regenerateSmooth();
    }

    // Waits for the smooth pass that follows the last fast pass.
    bool waitForSmooth(int timeoutMs = 2000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!w.smoothReady && clock.elapsed() < timeoutMs)
            QTest::qWait(5);
        return w.smoothReady;
    }

    // The fetch a dropped link starts, without the drop around it.
    QImage downloadImage(const QUrl &url) { return w.downloadImage(url); }

private:
    MainWindow &w;
};

namespace testutils {

// Mean absolute difference per channel, premultiplied: how far apart two tokens are, as the
// compositor's equivalence tests measure it.
inline double meanDifference(const QImage &actual, const QImage &expected)
{
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage e = expected.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = e.pixel(x, y);
            sum += qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) + qAbs(qBlue(p) - qBlue(q))
                + qAbs(qAlpha(p) - qAlpha(q));
        }
    }
    return sum / (4.0 * a.width() * a.height());
}

// Hand-made wheel events only propagate to the parent when marked spontaneous, as a real
// wheel's are; sent plainly they would stop at the view and hide a broken path.
inline void wheel(QWidget *target, QPoint angleDelta,
    Qt::KeyboardModifiers modifiers = Qt::NoModifier, QPoint pos = QPoint(100, 100))
{
    QWheelEvent event(QPointF(pos), QPointF(target->mapToGlobal(pos)), QPoint(), angleDelta,
        Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(target, &event);
}

// QTest::mouseMove sends no event in Qt 5; a move with buttons and modifiers is built by hand.
inline void mouseMove(QWidget *target, QPoint pos, Qt::MouseButtons buttons,
    Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(QEvent::MouseMove, QPointF(pos), QPointF(target->mapToGlobal(pos)),
        Qt::NoButton, buttons, modifiers);
    QApplication::sendEvent(target, &event);
}

// Works in `path` while it lives, then goes back to where the test was; `entered` tells
// whether it could go there.
class InFolder
{
public:
    explicit InFolder(const QString &path)
        : before(QDir::currentPath())
    {
        entered = QDir::setCurrent(path);
    }
    ~InFolder() { QDir::setCurrent(before); }
    InFolder(const InFolder &) = delete;
    InFolder &operator=(const InFolder &) = delete;

    bool entered = false;

private:
    QString before;
};

#ifdef ROUNDELRY_PROGRAM
// What the real program did: its exit status (-1 when it did not end by itself in time) and
// what it printed.
struct Outcome
{
    int status = -1;
    QString out;
    QString err;
};

// The real program, started without any display to reach.
inline Outcome runProgram(const QStringList &arguments, int timeoutMs = 60000)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(ROUNDELRY_PROGRAM), arguments);
    Outcome outcome;
    if (!program.waitForFinished(timeoutMs) || program.exitStatus() != QProcess::NormalExit)
        return outcome;
    outcome.status = program.exitCode();
    outcome.out = QString::fromLocal8Bit(program.readAllStandardOutput());
    outcome.err = QString::fromLocal8Bit(program.readAllStandardError());
    return outcome;
}
#endif

// A temporary folder that a test works in from its start to its end: made, entered, and left
// and removed again, so that nothing a test writes lands outside it.
class WorkFolder
{
public:
    WorkFolder()
        : in(dir.path())
    {
    }
    bool entered() const { return dir.isValid() && in.entered; }
    QString path() const { return dir.path(); }

private:
    QTemporaryDir dir;
    InFolder in;
};

// A picture of one-pixel detail: columns alternately black and white.
inline QImage columns(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
    }
    return image;
}

// Pans the picture by `by` token pixels (at any screen ratio) with one right-button drag on the
// view, as a user's hand does: the window moves over the picture against the pointer.
inline void dragPan(WindowProbe &probe, QPoint by)
{
    QWidget *viewport = probe.view()->viewport();
    const QPoint start(200, 200);
    QTest::mousePress(viewport, Qt::RightButton, Qt::NoModifier, start);
    mouseMove(viewport, start - by, Qt::RightButton);
    QTest::mouseRelease(viewport, Qt::RightButton, Qt::NoModifier, start - by);
}

// Keys go where a user's would: to the focus widget (the view once the window is active), not
// straight to the window, which would hide a view that keeps them.
inline void keyClick(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(static_cast<QWidget *>(nullptr), key, modifiers);
}

// An auto-repeated press, as a held key sends them; delivered to the focus widget.
inline void repeatKey(Qt::Key key, int times)
{
    for (int i = 0; i < times; ++i) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(QApplication::focusWidget(), &press);
    }
}

// ---- modal boxes and dialogs ----

// What a message box showed.
struct SeenBox
{
    QString title;
    QString text;
    QString informativeText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool hasParent = false;
    // The button that Enter presses.
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Notes every message box that opens while it exists and closes it with Enter, as a user would,
// or by clicking the given answer when there is one. Its timer runs inside the box's own modal
// loop, so it must be in place before the action that opens a box; once that action has
// returned, every box it opened is in `seen`. It polls for a bounded time, so a test that
// forgot it cannot spin for ever.
class BoxRecorder : public QObject
{
public:
    explicit BoxRecorder(QMessageBox::StandardButton answer = QMessageBox::NoButton)
        : answer(answer)
    {
        connect(&timer, &QTimer::timeout, this, &BoxRecorder::poll);
        timer.start(5);
    }

    QList<SeenBox> seen;

private:
    void poll()
    {
        if (++ticks > 12000) {
            timer.stop();
            return;
        }
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        QPushButton *defaultButton = box->defaultButton();
        seen.append({ box->windowTitle(), box->text(), box->informativeText(), box->icon(),
            box->standardButtons(), box->parentWidget() != nullptr,
            defaultButton ? box->standardButton(defaultButton) : QMessageBox::NoButton });
        if (QAbstractButton *button = box->button(answer))
            button->click();
        else
            QTest::keyClick(box, Qt::Key_Enter);
        if (box->isVisible())
            box->done(0);
    }

    QMessageBox::StandardButton answer;
    QTimer timer;
    int ticks = 0;
};

// Acts once on the next modal widget of type T, polled from a timer armed before the input
// that opens it. Scoped to the test, so a widget that never came cannot be answered later.
template <typename T> class ModalWatcher
{
public:
    explicit ModalWatcher(std::function<void(T *)> act)
        : act(std::move(act))
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this]() {
            if (auto *widget = qobject_cast<T *>(QApplication::activeModalWidget())) {
                timer.stop();
                seen = true;
                this->act(widget);
            }
        });
        timer.start();
    }

    bool seen = false;

private:
    std::function<void(T *)> act;
    QTimer timer;
};

// ---- drops ----

// Drags the data over the view and lets it go there; the events travel up to the window as
// real ones do. Tells whether the drag-enter was accepted and whether the drop was.
struct DropOutcome
{
    bool enterAccepted;
    bool dropAccepted;
    // Boxes that the recorder saw before the drop was answered: the source of a drag waits for
    // that answer, so there must be none.
    int boxesBeforeAnswer;
};

inline DropOutcome dragAndDrop(
    WindowProbe &probe, const QMimeData *data, const BoxRecorder *boxes = nullptr)
{
    QWidget *target = probe.view()->viewport();
    const QPoint pos(100, 100);
    QDragEnterEvent enter(pos, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(pos), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    const DropOutcome outcome { enter.isAccepted(), drop.isAccepted(),
        boxes ? int(boxes->seen.size()) : 0 };
    // What the window does once the drop is answered, a failure's box among it.
    QCoreApplication::sendPostedEvents();
    return outcome;
}

// Collects the messages of one type (debug lines unless told otherwise), then hands them on,
// so QTest::ignoreMessage still works.
class DebugLines
{
public:
    explicit DebugLines(QtMsgType type = QtDebugMsg)
        : type(type)
    {
        current = this;
        previous = qInstallMessageHandler(&DebugLines::handle);
    }
    ~DebugLines()
    {
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    DebugLines(const DebugLines &) = delete;
    DebugLines &operator=(const DebugLines &) = delete;

    QStringList lines;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (current && type == current->type)
            current->lines.append(message);
        if (current && current->previous)
            current->previous(type, context, message);
    }

    static inline DebugLines *current = nullptr;
    QtMsgType type;
    QtMessageHandler previous = nullptr;
};

// A picture whose every pixel tells where it lies: red = x % 256, green = y % 256,
// blue = (x / 256) * 16 + (y / 256), opaque.
inline QImage coordinateImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb(x % 256, y % 256, ((x / 256) % 16) * 16 + (y / 256) % 16);
    }
    return image;
}

inline QImage colourImage(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// A cut-out figure of known shape on a transparent 420 x 420 picture, so that at the fit it lies
// on the token pixel for pixel: an opaque red body straight up the middle from the top edge to
// the bottom, a blue horn at half alpha in the top-left corner and a green foot at a quarter
// alpha in the bottom-left one, each reaching out of the disc.
inline const QVector<QPair<QRect, QRgb>> &cutOutParts()
{
    static const QVector<QPair<QRect, QRgb>> parts = {
        { QRect(170, 0, 80, 420), qRgba(200, 20, 20, 255) },
        { QRect(30, 0, 70, 60), qRgba(0, 0, 255, 128) },
        { QRect(20, 360, 60, 60), qRgba(0, 255, 0, 64) },
    };
    return parts;
}

inline QImage cutOutFigure()
{
    QImage figure(420, 420, QImage::Format_ARGB32);
    figure.fill(Qt::transparent);
    for (const auto &part : cutOutParts()) {
        for (int y = part.first.top(); y <= part.first.bottom(); ++y)
            for (int x = part.first.left(); x <= part.first.right(); ++x)
                figure.setPixel(x, y, part.second);
    }
    return figure;
}

// The figure's pixel at a point in its own pixels (0 where it is clear or off the picture), and
// whether the point lies within `margin` of an edge of a part or of the picture, where scaling
// blends.
inline QRgb cutOutAt(QPointF p)
{
    for (const auto &part : cutOutParts()) {
        if (QRectF(part.first).contains(p))
            return part.second;
    }
    return 0;
}

inline bool nearCutOutEdge(QPointF p, double margin)
{
    const auto near = [&](const QRectF &r) {
        return r.adjusted(-margin, -margin, margin, margin).contains(p)
            && !r.adjusted(margin, margin, -margin, -margin).contains(p);
    };
    if (near(QRectF(0, 0, 420, 420)))
        return true;
    for (const auto &part : cutOutParts()) {
        if (near(QRectF(part.first)))
            return true;
    }
    return false;
}

// The token of a fast pass as the compositor defines it, built from Qt's own scaling: the
// picture converted, scaled to the truncated size by nearest sampling, cropped at the offsets,
// and laid under the default border. (A smooth pass may average as it likes; it is checked by
// where its pixels come from instead.)
inline QImage fastToken(const QImage &picture, double zoom, QPoint offset)
{
    const QImage scaled = picture.convertToFormat(QImage::Format_ARGB32)
                              .scaled(compose::scaledSize(picture.size(), zoom),
                                  Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const QImage layer = scaled.isNull() ? QImage() : scaled.copy(QRect(offset, QSize(420, 420)));
    return compose::composeToken(layer, QImage(QStringLiteral(":/images/tokentop.png")));
}

// ---- files ----

inline QByteArray encoded(const QImage &image, const char *format = "PNG")
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The parent of a process, read from its stat line ("pid (name) state ppid ..."; the name may
// hold spaces and brackets, so read from its last ")"), or 0.
inline qint64 parentOf(qint64 pid)
{
    const QByteArray line = contents(QStringLiteral("/proc/%1/stat").arg(pid));
    const int close = line.lastIndexOf(')');
    return close < 0 ? 0 : line.mid(close + 2).split(' ').value(1).toLongLong();
}

// The memory files of decoded pictures that this process has mapped.
inline int pixelMappings()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    return maps.readAll().count("/memfd:roundelry-pixels");
}

inline quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (const char c : data) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

inline QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    return bigEndian(quint32(data.size())) + type + data + bigEndian(crc32(type + data));
}

// A PNG of the given size, every row of it zero. Grey at one bit a pixel compresses so well
// that a picture of a quarter of a gigapixel takes some kilobytes. With rows == 0 only the
// header is written: a file that declares its size and holds nothing.
inline QByteArray pngOfSize(quint32 width, quint32 height, quint32 rows)
{
    const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    QByteArray header = bigEndian(width) + bigEndian(height);
    header
        += QByteArray("\x01\x00\x00\x00\x00", 5); // 1 bit, grey, deflate, no filter, no interlace
    QByteArray png = signature + pngChunk("IHDR", header);
    if (rows > 0) {
        const QByteArray raw(int(rows * (1 + (width + 7) / 8)), '\0');
        // qCompress puts the length before the zlib stream; PNG wants the stream alone.
        png += pngChunk("IDAT", qCompress(raw, 9).mid(4));
    }
    return png + pngChunk("IEND", QByteArray());
}

inline QStringList tempEntries()
{
    return QDir::temp().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// The sizes of the files this process holds open in the temporary folder. A temporary file
// may have no name there until one is asked for, so it is found through its descriptor.
inline QList<qint64> openTempFileSizes()
{
    QList<qint64> sizes;
    const QString temp = QDir::tempPath();
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString &fd :
        descriptors.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        const QFileInfo info(descriptors.filePath(fd));
        if (info.symLinkTarget().startsWith(temp))
            sizes.append(info.size());
    }
    return sizes;
}

// ---- memory ----

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The address sanitizer keeps freed blocks in quarantine, so the resident size it shows
// tells nothing about what was freed.
constexpr bool kFreedMemoryIsKept = kAddressSanitizer;
// It also reserves terabytes of address space for its shadow memory, so no limit on the
// address space can be set under it.
constexpr bool kAddressSpaceIsReserved = kAddressSanitizer;

// Opaque white, the colour of the disc under the picture.
constexpr QRgb kWhite = qRgb(255, 255, 255);

// The distance of a pixel's centre from the centre of a token (or a ring drawn `scale` times
// over, in pixels of the 420 one).
inline double distanceFromCentre(int x, int y, int scale = 1)
{
    return std::hypot((x + 0.5) / scale - 210.0, (y + 0.5) / scale - 210.0);
}

// Where a pixel of coordinateImage came from.
inline QPointF sourcePoint(QRgb pixel)
{
    return QPointF(qBlue(pixel) / 16 * 256 + qRed(pixel), qBlue(pixel) % 16 * 256 + qGreen(pixel));
}

// True when every pixel of the token inside the given radius is opaque white.
inline bool whiteWithin(const QImage &token, double radius)
{
    for (int y = 0; y < token.height(); ++y)
        for (int x = 0; x < token.width(); ++x)
            if (distanceFromCentre(x, y) <= radius && token.pixel(x, y) != kWhite)
                return false;
    return true;
}

// A deterministic stand-in for a photograph: soft gradients and shading, a few hard-edged
// shapes, and sensor-like noise, which make a JPEG of it cost what a photo's does to decode.
// With alpha, a soft vignette of transparency and a clear hole; another seed, other noise.
inline QImage photoLike(int width, int height, bool alpha = false, quint32 seed = 12345)
{
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return int(seed >> 24) % 25 - 12;
    };
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width;
            const double v = double(y) / height;
            double r = 120 + 90 * std::sin(6.0 * u + 2.0 * v);
            double g = 110 + 80 * std::cos(4.0 * v - 3.0 * u);
            double b = 100 + 70 * std::sin(9.0 * u * v + 1.0);
            if ((x / 97 + y / 61) % 5 == 0) { // hard-edged blocks
                r = 240;
                g = 30;
                b = 40;
            }
            const double dx = u - 0.6, dy = v - 0.4;
            if (dx * dx + dy * dy < 0.02) { // a dark disc
                r *= 0.2;
                g *= 0.2;
                b *= 0.3;
            }
            const int n = noise();
            int a = 255;
            if (alpha) {
                a = qBound(0, int(255 * (1.6 - 2.2 * std::hypot(u - 0.5, v - 0.5))), 255);
                if (u > 0.1 && u < 0.2 && v > 0.7 && v < 0.85)
                    a = 0;
            }
            line[x] = qRgba(qBound(0, int(r) + n, 255), qBound(0, int(g) + n, 255),
                qBound(0, int(b) + n, 255), a);
        }
    }
    return image;
}

// A field of /proc/self/status in KiB (VmRSS, the memory in use; VmHWM, its peak; VmSize,
// what is mapped), or -1 where there is none.
inline qint64 statusKiB(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

inline qint64 residentKiB()
{
    return statusKiB("VmRSS");
}

// The most the resident size grew over what it was when this was made, sampled every 10 ms
// while the event loop runs (a fetch, a decode) until stop().
class ResidentGrowth
{
public:
    ResidentGrowth()
        : baseline(residentKiB())
        , peak(baseline)
    {
        QObject::connect(
            &sampler, &QTimer::timeout, &sampler, [this] { peak = std::max(peak, residentKiB()); });
        sampler.start(10);
    }
    bool measured() const { return baseline > 0; }
    qint64 stop()
    {
        sampler.stop();
        return peak - baseline;
    }

private:
    qint64 baseline;
    qint64 peak;
    QTimer sampler;
};

// Holds back the whole picture's answer of a decode with a first look and looks at the window
// every 5 ms until shows() says the first look is on screen: then seen() runs, from within the
// wait, and the answer goes. After five seconds it goes whatever the screen shows, so that a
// first look that never comes fails the test's checks instead of holding the decode to its
// deadline.
class FirstLookHold
{
public:
    FirstLookHold(std::function<bool()> shows, std::function<void()> seen)
    {
        intake::setWholeAnswerHold([this] { return holding; });
        QObject::connect(&watch, &QTimer::timeout, &watch, [this, shows, seen] {
            const bool shown = shows();
            if (!shown && ++ticks <= 1000)
                return;
            watch.stop();
            if (shown)
                seen();
            holding = false;
        });
        watch.start(5);
    }
    ~FirstLookHold() { intake::setWholeAnswerHold({}); }
    FirstLookHold(const FirstLookHold &) = delete;
    FirstLookHold &operator=(const FirstLookHold &) = delete;

private:
    bool holding = true;
    int ticks = 0;
    QTimer watch;
};

} // namespace testutils

namespace intake {

// How a failed comparison of reasons shows them.
inline char *toString(LoadFailure failure)
{
    static const char *const names[]
        = { "None", "NoSuchFile", "NotAFile", "NotAPicture", "OverPixelLimit", "FetchFailed" };
    const int index = int(failure);
    return qstrdup(index >= 0 && index < int(sizeof names / sizeof *names) ? names[index] : "?");
}

} // namespace intake
