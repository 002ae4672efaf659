#include "display/graphicsscene.h"

#include <QGraphicsSceneDragDropEvent>
#include <QGraphicsSceneMouseEvent>
#include <QKeyEvent>

GraphicsScene::GraphicsScene(QObject *parent)
    : QGraphicsScene(parent)
{
}

GraphicsScene::~GraphicsScene() = default;

// A scene event left unaccepted makes the view leave the widget event unaccepted as well;
// the widget event then reaches the main window.

void GraphicsScene::dragEnterEvent(QGraphicsSceneDragDropEvent *event)
{
    event->ignore();
}

void GraphicsScene::dragMoveEvent(QGraphicsSceneDragDropEvent *event)
{
    event->ignore();
}

void GraphicsScene::keyPressEvent(QKeyEvent *event)
{
    event->ignore();
}

void GraphicsScene::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    event->ignore();
}

void GraphicsScene::mouseMoveEvent(QGraphicsSceneMouseEvent *event)
{
    event->ignore();
}
