#include "app/mainwindow.h"

#include <QDir>
#include <QTimer>

void MainWindow::openPictures(const QStringList &pictures)
{
    // Relative paths mean the folder the program was started in.
    queue = intake::PictureQueue(pictures, QDir::currentPath());
    if (queue.isEmpty())
        return;
    // Once the event loop runs: a fetch or a failure box before it would run a loop of its own,
    // and an Esc pressed in there would quit a loop that has not started yet.
    QTimer::singleShot(0, this, [this] { openPicture(queue.current()); });
}

// Each step is a drop of the picture there. One that fails shows the drop's box, and the
// position stays where it moved, so the next step goes on from it.
void MainWindow::stepQueue(int step)
{
    if (queue.step(step))
        openPicture(queue.current());
}
