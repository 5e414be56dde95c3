#pragma once

#include <QToolBar>

// The icon bar in the corner of the tab widget. Presses are handed to the
// main window (a right click on the strip icon opens its settings).
class MainToolbar : public QToolBar
{
    Q_OBJECT
public:
    explicit MainToolbar(QWidget *parent = nullptr)
        : QToolBar(parent)
    {
    }

signals:
    void signalMousePressEvent(QMouseEvent *event);

protected:
    void mousePressEvent(QMouseEvent *event) override { emit signalMousePressEvent(event); }
};
