#pragma once

#include "app/mainwindow.h"
#include "display/graphicsview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

// Reads and drives MainWindow's private state, so tests can check what a handler did.
class WindowProbe
{
public:
    explicit WindowProbe(MainWindow &window)
        : w(window)
    {
    }

    GraphicsScene &scene() { return w.scene; }
    GraphicsView *view() { return w.view; }
    QImage &sourceImage() { return w.sourceImage; }
    QString &imageName() { return w.imageName; }
    QImage &borderImage() { return w.borderImage; }
    QImage &tokenImage() { return w.tokenImage; }
    QImage &scaledImage() { return w.scaledImage; }
    bool &smoothReady() { return w.smoothReady; }
    double &zoom() { return w.zoom; }
    bool &rescaleNeeded() { return w.rescaleNeeded; }
    int &offsetX() { return w.offsetX; }
    int &offsetY() { return w.offsetY; }
    QPixmap &tokenPixmap() { return w.tokenPixmap; }
    QPoint &lastMousePos() { return w.lastMousePos; }
    QTimer *smoothTimer() { return w.smoothTimer; }
    compose::PreparedPicture &preparedPicture() { return w.preparedPicture; }
    QPoint &scaledOrigin() { return w.scaledOrigin; }

    void regenerate(bool smooth) { w.regenerate(smooth); }
    void resetView() { w.resetView(); }
    QImage downloadImage(const QUrl &url) { return w.downloadImage(url); }
    void saveTokenAs() { w.saveTokenAs(); }
    void quickSaveToken() { w.quickSaveToken(); }
    void dragTokenOut() { w.dragTokenOut(); }

    // Loads a picture the way an intake does: store, name, fit, compose.
    void load(const QImage &picture, const QString &name)
    {
        w.sourceImage = picture;
        w.imageName = name;
        w.resetView();
        w.regenerate(false);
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

private:
    MainWindow &w;
};

namespace testutils {

// Hand-made wheel events only propagate to the parent when marked spontaneous, as a real
// wheel's are; sent plainly they would stop at the view and hide a broken path.
inline void wheel(QWidget *target, QPoint angleDelta, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
    QPoint pos = QPoint(100, 100))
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
    QMouseEvent event(QEvent::MouseMove, QPointF(pos), QPointF(target->mapToGlobal(pos)), Qt::NoButton,
        buttons, modifiers);
    QApplication::sendEvent(target, &event);
}

// Keys go where a user's would: to the focus widget (the view once the window is active), not
// straight to the window, which would hide a view that keeps them.
inline void keyClick(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
}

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

} // namespace testutils
