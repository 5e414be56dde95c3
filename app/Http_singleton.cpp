#include "app/Http_singleton.h"

#include <QMutex>

Http_singleton *Http_singleton::instance()
{
    static QMutex creationLock;
    static Http_singleton *self = nullptr;
    QMutexLocker locker(&creationLock);
    if (!self)
        self = new Http_singleton;
    return self;
}
