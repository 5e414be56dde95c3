#pragma once

#include <QString>

// One favourite server as the store reads it (Settings::get_favoris). A plain
// value: copied freely, owns its texts. The password is deciphered in memory
// only; nothing that prints a record may print it.
struct FavorisInfo
{
    int id = -1;
    QString ip;
    QString port;
    QString login;
    QString password;
    QString hostname;           // the name shown for the favourite
    QString url;                // the page that opens the server
    QString auto_connect;       // "true" when marked, else empty
    QString key;                // the key the record was read under
    QString ssl_expiration_date; // "yyyyMMddhhmmss" of an accepted certificate
    int group_position = -1;
    bool https = false;
    // SHA-256 of the accepted certificate, 64 lower-case hex digits. The
    // expiry date alone is shared by every certificate renewed on the same
    // day, so a saved acceptance only holds for this exact certificate.
    QString ssl_fingerprint;

    // Whether a saved certificate acceptance covers a certificate with this
    // expiry text and SHA-256 fingerprint: both must be registered and match.
    bool accepts_certificate(const QString &expiry, const QString &sha256Hex) const
    {
        return certificate_matches(ssl_expiration_date, ssl_fingerprint, expiry, sha256Hex);
    }
    static bool certificate_matches(const QString &registeredExpiry, const QString &registeredSha256,
                                    const QString &expiry, const QString &sha256Hex);

    // A fingerprint in the stored form (64 lower-case hex digits, separators
    // such as ":" or spaces dropped), or an empty text when it is not one.
    static QString normalized_fingerprint(const QString &text);
};
