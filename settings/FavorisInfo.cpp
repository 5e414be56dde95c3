/*
 * Compares a certificate's expiry text and SHA-256 fingerprint with the registered ones, after
 * bringing both fingerprints to one form.
 */
#include "settings/FavorisInfo.h"

QString FavorisInfo::normalized_fingerprint(const QString &text)
{
    QString hex;
    hex.reserve(64);
    for (const QChar ch : text) {
        if (ch == QLatin1Char(':') || ch.isSpace())
            continue;
        // Characters outside Latin-1 become 0 here and fail the hex test.
        const char c = ch.toLower().toLatin1();
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return QString();
        hex.append(QLatin1Char(c));
    }
    return hex.size() == 64 ? hex : QString();
}

bool FavorisInfo::certificate_matches(const QString &registeredExpiry, const QString &registeredSha256,
                                      const QString &expiry, const QString &sha256Hex)
{
    if (registeredExpiry.isEmpty() || registeredExpiry != expiry)
        return false;
    const QString registered = normalized_fingerprint(registeredSha256);
    // Unreadable fingerprints normalize to empty, so without the emptiness test two of them would
    // match.
    return !registered.isEmpty() && registered == normalized_fingerprint(sha256Hex);
}
