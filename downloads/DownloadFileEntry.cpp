#include "downloads/DownloadFileEntry.h"

#include <QFileInfo>
#include <QRegularExpression>

DownloadFileEntry::DownloadFileEntry(const QString &path)
{
    const QFileInfo info(path);
    m_absolutePath = info.absoluteFilePath();
    m_fileName = info.fileName();

    // Day and hour folders of a recording tree, read from the path as given.
    static const QRegularExpression day_hour(
        QStringLiteral("ostrel_[a-zA-Z0-9\\-]+[\\\\/](\\d{4}-\\d{2}-\\d{2})[\\\\/](\\d{6})"));
    const QRegularExpressionMatch when = day_hour.match(path);
    if (when.hasMatch()) {
        m_date = when.captured(1);
        m_time = when.captured(2);
    }
    // The tree's root: up to the last folder named ostrel_<id>.
    static const QRegularExpression root(QStringLiteral("(.*[\\\\/])?(ostrel_[a-zA-Z0-9\\-]+)"));
    const QRegularExpressionMatch tree = root.match(m_absolutePath);
    if (tree.hasMatch())
        m_archivePath = tree.captured(1) + tree.captured(2);
}
