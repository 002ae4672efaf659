#include "app/mainwindow.h"

#include "app/failurebox.h"
#include "app/processors.h"
#include "compose/constants.h"
#include "compose/token.h"
#include "decode/decodechild.h"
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
    , borderImage(QString::fromLatin1(compose::kEmbeddedRing))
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
    , popOut(false)
    , history()
    , changeClock()
    , lastGesture(0)
    , panGesture(0)
    , lastOpen(0)
    , previewOf(0)
    , queue()
    , smoothPass()
    , exportSettings()
{
    // The custom border, and any message box about it, comes before the timer exists in
    // its working form, so no composition can run behind that box.
    setupWindow();
    connect(smoothTimer, &QTimer::timeout, this, &MainWindow::regenerateSmooth);
    smoothTimer->setSingleShot(true);
    smoothTimer->setInterval(compose::kSmoothDelayMs);
    connect(&smoothPass, &compose::SmoothPass::due, this, &MainWindow::regenerateSmooth);
    changeClock.start();
    regenerate(false);
    // Started now, so that the first picture dropped does not wait for it to start; two where a
    // large JPEG is decoded twice at once, reduced and whole (loadWithPreview).
    intake::prepareDecoder(app::processorsForThisProcess() > 1 ? 2 : 1);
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

    const compose::CustomBorder userBorder
        = compose::readCustomBorder(QStringLiteral("border.png"));
    if (userBorder.state == compose::CustomBorder::State::Used) {
        borderImage = userBorder.image;
        customBorder = true;
    } else if (userBorder.state == compose::CustomBorder::State::WrongSize) {
        showFailureBox(wrongSizeBorderText());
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

// Every binding of a key, in the order they were made: the first rows are the original keys,
// the rest were added beside them. No two rows match the same press (the tests check it), so a
// press acts once and the order is only the order of reading.
const std::vector<MainWindow::KeyBinding> &MainWindow::keyBindings()
{
    constexpr Qt::KeyboardModifiers none = Qt::NoModifier;
    constexpr Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    constexpr Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    // R and the page keys act only without Ctrl, Alt and Meta, which stay free for bindings of
    // their own.
    constexpr Qt::KeyboardModifiers notPlain
        = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    using W = MainWindow;
    static const std::vector<KeyBinding> table = {
        { Qt::Key_Left, { none, none }, "Arrow keys",
            [](W &w) { w.panBy(compose::kArrowStep, 0); } },
        { Qt::Key_Right, { none, none }, "Arrow keys",
            [](W &w) { w.panBy(-compose::kArrowStep, 0); } },
        { Qt::Key_Up, { none, none }, "Arrow keys", [](W &w) { w.panBy(0, compose::kArrowStep); } },
        { Qt::Key_Down, { none, none }, "Arrow keys",
            [](W &w) { w.panBy(0, -compose::kArrowStep); } },
        { Qt::Key_Equal, { none, none }, "= and -", [](W &w) { w.zoomBy(compose::kKeyZoomStep); } },
        { Qt::Key_Minus, { none, none }, "= and -",
            [](W &w) { w.zoomBy(-compose::kKeyZoomStep); } },
        { Qt::Key_V, { ctrl, none }, "Ctrl+V", [](W &w) { w.pasteFromClipboard(); } },
        { Qt::Key_F1, { none, none }, "F1", [](W &w) { w.showHelp(); } },
        { Qt::Key_S, { ctrl, none }, "Ctrl+S", [](W &w) { w.saveTokenAs(); } },
        { Qt::Key_Q, { none, none }, "Q", [](W &w) { w.quickSaveToken(); } },
        { Qt::Key_Escape, { none, none }, "Esc", [](W &) { QCoreApplication::quit(); } },

        { Qt::Key_R, { none, notPlain | shift }, "R / Shift+R",
            [](W &w) { w.cycleRingColour(1); } },
        { Qt::Key_R, { shift, notPlain }, "R / Shift+R", [](W &w) { w.cycleRingColour(-1); } },
        { Qt::Key_Z, { ctrl, shift }, "Ctrl+Z", [](W &w) { w.undoStep(); } },
        { Qt::Key_Z, { ctrl | shift, none }, "Ctrl+Shift+Z or Ctrl+Y", [](W &w) { w.redoStep(); } },
        { Qt::Key_Y, { ctrl, none }, "Ctrl+Shift+Z or Ctrl+Y", [](W &w) { w.redoStep(); } },
        { Qt::Key_Home, { none, none }, "Home", [](W &w) { w.fitToToken(); } },
        { Qt::Key_C, { none, ctrl }, "C", [](W &w) { w.centrePicture(); } },
        { Qt::Key_PageDown, { none, notPlain }, "Page Down / Page Up",
            [](W &w) { w.stepQueue(1); } },
        { Qt::Key_PageUp, { none, notPlain }, "Page Down / Page Up",
            [](W &w) { w.stepQueue(-1); } },
        { Qt::Key_C, { ctrl, none }, "Ctrl+C", [](W &w) { w.copyToken(); } },
        { Qt::Key_E, { none, notPlain | shift }, "E / Shift+E", [](W &w) { w.exportToken(0); } },
        { Qt::Key_E, { shift, notPlain }, "E / Shift+E",
            [](W &w) { w.exportToken(w.exportSettings.copies); } },
        { Qt::Key_P, { none, notPlain }, "P", [](W &w) { w.togglePopOut(); } },
    };
    return table;
}

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    for (const KeyBinding &binding : keyBindings()) {
        if (binding.key == event->key() && binding.rule.matches(event->modifiers())) {
            binding.action(*this);
            return;
        }
    }
}
