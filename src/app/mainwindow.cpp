#include "app/mainwindow.h"

#include "app/failurebox.h"
#include "compose/constants.h"
#include "compose/token.h"
#include "display/graphicsview.h"

#include <QBrush>
#include <QCoreApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , scene(nullptr)
    , view(new GraphicsView(&scene, this))
    , sourceImage()
    , imageName()
    , borderImage(QStringLiteral(":/images/tokentop.png"))
    , tokenImage()
    , scaledImage()
    , smoothReady(false)
    , zoom(1.0)
    , rescaleNeeded(true)
    , offsetX(0)
    , offsetY(0)
    , tokenPixmap()
    , lastMousePos(0, 0)
    , smoothTimer(new QTimer(this))
    , ringColour(0)
    , customBorder(false)
    , history()
    , changeClock()
    , lastGesture(0)
    , panGesture(0)
    , queue()
    , idleTimer(new QTimer(this))
    , smoothWaiting(false)
    , screenRatio(1.0)
    , screenScaledImage()
    , screenScaledOrigin()
    , screenBorder()
    , smoothPart()
    , screenSmoothPart()
{
    // The custom border, and any message box about it, comes before the timer exists in
    // its working form, so no composition can run behind that box.
    setupWindow();
    connect(smoothTimer, &QTimer::timeout, this, &MainWindow::regenerateSmooth);
    smoothTimer->setSingleShot(true);
    smoothTimer->setInterval(compose::kSmoothDelayMs);
    connect(idleTimer, &QTimer::timeout, this, &MainWindow::prepareWhileIdle);
    changeClock.start();
    regenerate(false);
}

MainWindow::~MainWindow() = default;

void MainWindow::setupWindow()
{
    setAcceptDrops(true);
    setMinimumSize(compose::kTokenSize, compose::kTokenSize);
    setMaximumSize(compose::kTokenSize, compose::kTokenSize);
    // Moves without a button reach the window too; the pan handler ignores them.
    setAttribute(Qt::WA_MouseTracking);
    setWindowTitle(tr("Roundelry"));
    setWindowIcon(QIcon(QStringLiteral(":/images/icon.png")));

    view->setBackgroundBrush(QBrush(Qt::gray));
    view->show();
    view->setDragMode(QGraphicsView::NoDrag);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setCentralWidget(view);

    const compose::CustomBorder userBorder
        = compose::readCustomBorder(QStringLiteral("border.png"));
    if (userBorder.state == compose::CustomBorder::State::Used) {
        borderImage = userBorder.image;
        customBorder = true;
    } else if (userBorder.state == compose::CustomBorder::State::WrongSize) {
        showFailureBox(tr("Custom border must be exactly 420x420."));
    }
}

void MainWindow::showHelp()
{
    QMessageBox box;
    box.setWindowTitle(tr("Help"));
    box.setText(tr("Usage:"));
    box.setInformativeText(
        tr("1. Drag in or paste (ctrl+V) in an image.\n"
           "2. Right click and drag to move and scroll to zoom (hold shift to zoom faster.)\n"
           "3. Ctrl+S to save or simply drag out of the application."));
    box.setIcon(QMessageBox::Information);
    box.exec();
}

// Every row is its own test, in a fixed order; each looks at a different key, so a press acts
// once. Only the modifiers a row names are looked at: Ctrl+Shift+S still saves, Ctrl+Q still
// quick-saves.
void MainWindow::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);

    if (key == Qt::Key_Left)
        panBy(compose::kArrowStep, 0);
    if (key == Qt::Key_Right)
        panBy(-compose::kArrowStep, 0);
    if (key == Qt::Key_Up)
        panBy(0, compose::kArrowStep);
    if (key == Qt::Key_Down)
        panBy(0, -compose::kArrowStep);
    if (key == Qt::Key_Equal)
        zoomBy(compose::kKeyZoomStep);
    if (key == Qt::Key_Minus)
        zoomBy(-compose::kKeyZoomStep);
    if (key == Qt::Key_V && ctrl)
        pasteFromClipboard();
    if (key == Qt::Key_F1)
        showHelp();
    if (key == Qt::Key_S && ctrl)
        saveTokenAs();
    if (key == Qt::Key_Q)
        quickSaveToken();
    if (key == Qt::Key_Escape)
        QCoreApplication::quit();

    // Rows added beside the ones above, on keys none of them uses. R and the page keys act only
    // without Ctrl, Alt and Meta, which stay free for bindings of their own.
    const bool plain
        = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
    if (key == Qt::Key_R && plain)
        cycleRingColour(shift ? -1 : 1);
    if (key == Qt::Key_Z && ctrl && !shift)
        undoStep();
    if ((key == Qt::Key_Z && ctrl && shift) || (key == Qt::Key_Y && ctrl))
        redoStep();
    if (key == Qt::Key_Home)
        fitToToken();
    if (key == Qt::Key_C && !ctrl)
        centrePicture();
    if (key == Qt::Key_PageDown && plain)
        stepQueue(1);
    if (key == Qt::Key_PageUp && plain)
        stepQueue(-1);
    if (key == Qt::Key_C && ctrl)
        copyToken();
}
