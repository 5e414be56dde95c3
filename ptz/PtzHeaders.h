#pragma once

#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>

// Extra request headers of a camera request, as (name, value) pairs in the
// order they are sent. Registered by name so queued calls can carry it.
using PtzHeaders = QList<QPair<QString, QString>>;
