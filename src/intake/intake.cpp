#include "app/mainwindow.h"

#include <QDragEnterEvent>
#include <QDropEvent>

// Placeholder bodies: the intake is built on top of these.
void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    Q_UNUSED(event);
}

void MainWindow::dropEvent(QDropEvent *event)
{
    Q_UNUSED(event);
}

void MainWindow::pasteFromClipboard()
{
}
