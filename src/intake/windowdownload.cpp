#include "app/mainwindow.h"

#include "intake/busycursor.h"
#include "intake/fetch.h"

QImage MainWindow::downloadImage(QUrl url)
{
    // The same road as a link on the command line, under the busy cursor all along: every
    // handler of the window runs while a fetch waits, and Esc, which quits, ends it. Whatever a
    // reply that failed brought goes to the loader, which finds no picture in it or one the
    // server sent with its error.
    return intake::whileBusy([&url] {
        return intake::loadPicture(
            url, 0, intake::defaultFetchLimits(), intake::ErrorBody::MayBePicture)
            .image;
    });
}
