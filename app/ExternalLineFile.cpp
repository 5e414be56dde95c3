/*
 * Reads a file line by line as bytes and decodes each line as UTF-8 once its line end is off.
 */
#include "app/ExternalLineFile.h"

#include <QFile>

std::unique_ptr<QStringList> ExternalLineFile::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    auto lines = std::make_unique<QStringList>();
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        // Tested after the LF is gone, so "a\r\n" gives "a".
        if (line.endsWith('\r'))
            line.chop(1);
        lines->append(QString::fromUtf8(line));
    }
    return lines;
}
