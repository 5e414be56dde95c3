#pragma once

// The controller's log lines, one prefix for both of its source files.

#include <QString>

namespace controller_log {

inline QString info(const QString &details)
{
    return QStringLiteral("[INFO] KWPlayer Interface Controller :: ") + details;
}

inline QString warn(const QString &details)
{
    return QStringLiteral("[WARN] KWPlayer Interface Controller :: ") + details;
}

} // namespace controller_log
