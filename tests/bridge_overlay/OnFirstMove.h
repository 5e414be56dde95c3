#pragma once

// Calls `then` at the loop's next turn once a window it watches has first
// moved.

#include <QEvent>
#include <QObject>
#include <QTimer>

#include <functional>
#include <utility>

struct OnFirstMove : QObject
{
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Move && then)
            QTimer::singleShot(0, std::exchange(then, nullptr));
        return false;
    }
    std::function<void()> then;
};
