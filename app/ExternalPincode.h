#pragma once

#include <QString>
#include <QStringList>

#include <memory>

// The administrator PIN of the deployment (`external/pin.conf`, its first
// line enciphered with the deployment-file stream key). Read again for each
// guarded action, so an edited file counts at once.
class ExternalPincode
{
public:
    ExternalPincode();

    // The lines of the file, or null when it cannot be opened.
    std::unique_ptr<QStringList> get_list_from_file() const;
    void decrypt_entries(const QString &line);

    // The PIN, empty when none is set.
    QString pincode;

    // Tool side: the line to write into pin.conf for that PIN.
    static QString encrypt_data(const QString &pin);

private:
    std::unique_ptr<QStringList> m_lines;
};
