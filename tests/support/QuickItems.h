#pragma once

// A Qt Quick item by object name, searched through the visual tree: a
// Repeater's items have no QObject parent, so findChild() misses them.
//
//   QQuickItem *play = ostrel::test::findQuickItem(view->rootObject(), "playPause");

#include <QQuickItem>
#include <QString>

namespace ostrel::test {

inline QQuickItem *findQuickItem(QQuickItem *from, const QString &name)
{
    if (!from)
        return nullptr;
    if (from->objectName() == name)
        return from;
    for (QQuickItem *child : from->childItems())
        if (QQuickItem *found = findQuickItem(child, name))
            return found;
    return nullptr;
}

} // namespace ostrel::test
