#include "settings/FavorisInfo.h"

QString FavorisInfo::normalized_fingerprint(const QString &text)
{
    QString hex;
    hex.reserve(64);
    for (const QChar ch : text) {
        if (ch == QLatin1Char(':') || ch.isSpace())
            continue;
        const char c = ch.toLower().toLatin1();
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return QString();
        hex.append(QLatin1Char(c));
    }
    return hex.size() == 64 ? hex : QString();
}

bool FavorisInfo::accepts_certificate(const QString &expiry, const QString &sha256Hex) const
{
    if (ssl_expiration_date.isEmpty() || ssl_expiration_date != expiry)
        return false;
    const QString registered = normalized_fingerprint(ssl_fingerprint);
    return !registered.isEmpty() && registered == normalized_fingerprint(sha256Hex);
}
