#pragma once

#include <QGraphicsView>

// Displays the scene. It never scrolls: moves, wheel turns and key presses are left
// unaccepted and travel on to the main window, which handles all interaction.
class GraphicsView : public QGraphicsView
{
    Q_OBJECT

public:
    GraphicsView(QGraphicsScene *scene, QWidget *parent = nullptr);
    ~GraphicsView() override;

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};
