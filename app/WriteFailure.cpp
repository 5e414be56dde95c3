/*
 * Maps the errno of a failed write to a French phrase for the user, through a plain switch.
 */
#include "app/WriteFailure.h"

#include <cerrno>
#include <cstring>

namespace WriteFailure {

QString reason(int error)
{
    switch (error) {
    case 0:
        return QStringLiteral("écriture incomplète");
    case ENOSPC:
        return QStringLiteral("disque plein");
    case EDQUOT:
        return QStringLiteral("quota disque dépassé");
    case EFBIG:
        return QStringLiteral("fichier trop grand pour ce disque");
    case EROFS:
        return QStringLiteral("disque en lecture seule");
    case EIO:
        return QStringLiteral("erreur d’écriture du disque");
    default:
        // Any other code, such as EACCES, keeps the system's own wording between the parentheses,
        // decoded from the locale's encoding.
        return QStringLiteral("erreur d’écriture (%1)").arg(QString::fromLocal8Bit(std::strerror(error)));
    }
}

} // namespace WriteFailure
