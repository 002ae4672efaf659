#include "display/graphicsview.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

GraphicsView::GraphicsView(QGraphicsScene *scene, QWidget *parent)
    : QGraphicsView(scene, parent)
{
}

GraphicsView::~GraphicsView() = default;

// The base handlers would scroll the view (arrow keys, wheel) or hand moves to the scene;
// leaving the event unaccepted passes it to the main window instead.

void GraphicsView::mouseMoveEvent(QMouseEvent *event)
{
    event->ignore();
}

void GraphicsView::wheelEvent(QWheelEvent *event)
{
    event->ignore();
}

void GraphicsView::keyPressEvent(QKeyEvent *event)
{
    event->ignore();
}
