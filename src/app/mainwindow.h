#pragma once

#include "compose/preparedpicture.h"
#include "display/graphicsscene.h"

#include <QImage>
#include <QMainWindow>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QUrl>

class GraphicsView;
class QTimer;

// The one window of the program. It owns every piece of state; each subsystem defines its
// member functions in its own folder (app, compose, intake, output).
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private slots:
    void regenerateSmooth();

private:
    // app
    void setupWindow();
    void showHelp();

    // compose
    void regenerate(bool smooth);
    void resetView();
    void panBy(int dx, int dy);
    void zoomBy(double step);

    // intake
    void pasteFromClipboard();
    QImage downloadImage(QUrl url);

    // output
    void saveTokenAs();
    void quickSaveToken();
    void dragTokenOut();

    // Declaration order is construction order: the scene must exist before the view that
    // shows it, and is destroyed (detaching itself) while the view, a child, still exists.
    GraphicsScene scene;
    GraphicsView *view;
    QImage sourceImage;
    QString imageName;
    QImage borderImage;
    QImage tokenImage;
    // The part of the scaled picture around the window (all of it only when it is small), its
    // top-left pixel at scaledOrigin: fast-scaled while rescaleNeeded is set, smooth-scaled
    // (premultiplied) once it is clear, so that pans within it are a copy.
    QImage scaledImage;
    bool smoothReady;
    double zoom;
    bool rescaleNeeded;
    int offsetX;
    int offsetY;
    QPixmap tokenPixmap;
    QPoint lastMousePos;
    QTimer *smoothTimer;
    // The loaded picture made ready for framing, and where scaledImage lies in the scaled picture.
    compose::PreparedPicture preparedPicture;
    QPoint scaledOrigin;

    // Lets the tests read and drive the state directly.
    friend class WindowProbe;
};
