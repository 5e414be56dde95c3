/*
 * Reads a line file at construction and deciphers its first line into the public pincode; further
 * lines are kept but not deciphered. encrypt_data goes the other way under the same key.
 */
#include "app/ExternalPincode.h"

#include "app/ExternalLineFile.h"
#include "app/Log.h"
#include "app/StreamCipher.h"

#include "BuildSecrets.h"

ExternalPincode::ExternalPincode()
{
    m_lines = get_list_from_file();
    // Null means the file did not open, an empty list that it held no line; first() may not be
    // called on either.
    if (m_lines && !m_lines->isEmpty())
        decrypt_entries(m_lines->first());
}

std::unique_ptr<QStringList> ExternalPincode::get_list_from_file() const
{
    std::unique_ptr<QStringList> lines = ExternalLineFile::read(QStringLiteral("external/pin.conf"));
    // The lines are the enciphered PIN under a key every build holds: they
    // never reach the log, only their number.
    if (lines)
        log(QStringLiteral("ExternalPincode:: get_list_from_file :: %1 line(s)").arg(lines->size()));
    return lines;
}

void ExternalPincode::decrypt_entries(const QString &line)
{
    // A blank line leaves pincode as it was, which is empty during construction.
    if (line.isEmpty())
        return;
    pincode = StreamCipher(BuildSecrets::streamKeyDeployment).decrypt_to_string(line);
}

QString ExternalPincode::encrypt_data(const QString &pin)
{
    const QString line = StreamCipher(BuildSecrets::streamKeyDeployment).encrypt_to_string(pin);
    log("ExternalPincode:: Encrypted data    :: line ready for pin.conf");
    return line;
}
