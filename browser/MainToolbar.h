#pragma once

#include <QToolBar>

// The icon bar in the corner of the tab widget. Presses are handed to the
// main window (a right click on the strip icon opens its settings).
class MainToolbar : public QToolBar
{
    Q_OBJECT
public:
    // What the tabs keep beside the bar: the connection tab and two more.
    static constexpr int kTabsRoom = 360;

    explicit MainToolbar(QWidget *parent = nullptr)
        : QToolBar(parent)
    {
    }

    // Never wider than the tab widget leaves beside the tabs: asked for all
    // its icons, the corner would reach past the window's left edge with a
    // site's many shortcuts; bounded, the icons that do not fit go to the
    // bar's overflow menu (its extension button).
    QSize sizeHint() const override
    {
        QSize hint = QToolBar::sizeHint();
        if (const QWidget *host = parentWidget())
            hint.setWidth(qMax(minimumSizeHint().width(), qMin(hint.width(), host->width() - kTabsRoom)));
        return hint;
    }

signals:
    void signalMousePressEvent(QMouseEvent *event);

protected:
    void mousePressEvent(QMouseEvent *event) override { emit signalMousePressEvent(event); }
};
