/*
 * Loads a line file at construction and deciphers every line in order, so a link has the same
 * position as the line it came from. encrypt_data goes the other way under the same key and needs
 * no object.
 */
#include "app/ExternalUrls.h"

#include "app/ExternalLineFile.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "app/StreamCipher.h"

#include "BuildSecrets.h"

ExternalUrls::ExternalUrls()
{
    m_lines = get_list_from_file();
    decrypt_list(m_lines.get());
}

std::unique_ptr<QStringList> ExternalUrls::get_list_from_file() const
{
    std::unique_ptr<QStringList> lines = ExternalLineFile::read(QStringLiteral("external/ext.conf"));
    if (lines) {
        for (const QString &line : *lines)
            log(QStringLiteral("ExternalUrls:: get_list_from_file :: ") + line);
    }
    return lines;
}

void ExternalUrls::decrypt_list(const QStringList *lines)
{
    // During construction m_links is still null here, which lets links() tell a file that did not
    // open from one without lines.
    if (!lines)
        return;
    const StreamCipher cipher(BuildSecrets::streamKeyDeployment);
    // A new list replaces the former one, so a second call does not add to the first.
    m_links = std::make_unique<QStringList>();
    for (const QString &line : *lines)
        m_links->append(cipher.decrypt_to_string(line));
    for (const QString &link : *m_links)
        log(QStringLiteral("ExternalUrls:: decrypted :: ") + LogRedaction::redact_url(link));
}

QStringList ExternalUrls::encrypt_data(const QStringList &links)
{
    const StreamCipher cipher(BuildSecrets::streamKeyDeployment);
    QStringList lines;
    for (const QString &link : links) {
        log(QStringLiteral("ExternalUrls:: Encrypt data      :: ") + LogRedaction::redact_url(link));
        const QString line = cipher.encrypt_to_string(link);
        log(QStringLiteral("ExternalUrls:: Encrypted data    :: ") + line);
        lines.append(line);
    }
    return lines;
}
