#pragma once

#include <QStringList>

#include <memory>

// The links of the "Liens externes" menu (`external/ext.conf`, one link per
// line, each enciphered with the deployment-file stream key). A line that
// does not decipher gives an entry with empty text.
class ExternalUrls
{
public:
    ExternalUrls();

    std::unique_ptr<QStringList> get_list_from_file() const;
    void decrypt_list(const QStringList *lines);

    // Null when the file cannot be opened; null or empty means no menu.
    const QStringList *links() const { return m_links.get(); }

    // Tool side: the lines to write into ext.conf for those links.
    static QStringList encrypt_data(const QStringList &links);

private:
    std::unique_ptr<QStringList> m_lines;
    std::unique_ptr<QStringList> m_links;
};
