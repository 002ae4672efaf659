#include "app/mainwindow.h"

#include "app/failurebox.h"
#include "compose/constants.h"
#include "display/graphicsview.h"

#include <QBrush>
#include <QCoreApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>
#include <QToolTip>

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

    // For screen readers, which see neither the white disc nor the tooltip. The window's name
    // stays the program's while its title follows the picture.
    const QString description = tr("A round game token. Drop a picture here or paste one with "
                                   "Ctrl+V, then frame it with the wheel and the right mouse "
                                   "button. F1 shows help.");
    setAccessibleName(tr("Roundelry"));
    setAccessibleDescription(description);
    view->viewport()->setAccessibleName(tr("Token"));
    view->viewport()->setAccessibleDescription(description);
    updateStartHint();

    // Found by content, so a 420 x 420 JPEG named border.png serves as well.
    const QImage userBorder(QStringLiteral("border.png"));
    if (userBorder.isNull())
        return;
    if (userBorder.width() == compose::kTokenSize && userBorder.height() == compose::kTokenSize) {
        borderImage = userBorder;
        customBorder = true;
    } else {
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

void MainWindow::updateStartHint()
{
    // Set on the view: the viewport under the pointer hands its tooltip event to the scene, which
    // has no tooltip of its own and leaves the event to travel on to the view.
    if (sourceImage.isNull()) {
        view->setToolTip(tr("Drop a picture here or paste one with Ctrl+V. F1 shows help."));
    } else if (!view->toolTip().isEmpty()) {
        view->setToolTip(QString());
        // One that shows now would otherwise stay up over the picture until the pointer moves.
        QToolTip::hideText();
    }
}

// Every row is its own test, in a fixed order. Where two rows look at the same key (Z with and
// without Shift, C with and without Ctrl) their modifier rules exclude each other, so a press
// acts once. Only the modifiers a row names are looked at: Ctrl+Shift+S still saves, Ctrl+Q
// still quick-saves.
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
