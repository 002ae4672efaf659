#include "app/mainwindow.h"

// Placeholder bodies: the outputs are built on top of these.
void MainWindow::saveTokenAs()
{
}

void MainWindow::quickSaveToken()
{
}

void MainWindow::dragTokenOut()
{
}
