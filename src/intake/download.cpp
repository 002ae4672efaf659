#include "app/mainwindow.h"

QImage MainWindow::downloadImage(QUrl url)
{
    Q_UNUSED(url);
    return QImage();
}
