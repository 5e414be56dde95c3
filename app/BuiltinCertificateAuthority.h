#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

// The certificate authority built into the program (":/files/pelbrinca.crt").
// Tests put their own authority in its place with replace(); nothing turns
// verification off.
namespace BuiltinCertificateAuthority {

inline constexpr char kResourcePath[] = ":/files/pelbrinca.crt";

// The PEM certificates of the authority; empty when the resource cannot be
// read. `opened` tells whether the resource (or replacement) was available.
QList<QSslCertificate> certificates(bool *opened = nullptr);

void replace(const QList<QSslCertificate> &certificates);
void restore();

} // namespace BuiltinCertificateAuthority
