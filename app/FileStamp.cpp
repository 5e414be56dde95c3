/*
 * Joins seven numbers of one stat call into a byte string meant to be compared for equality.
 */
#include "app/FileStamp.h"

#include <QFile>

#include <sys/stat.h>

QByteArray file_stamp(const QString &path)
{
    struct stat st = {};
    // stat follows symbolic links, so the stamp is that of the target.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QByteArray();
    QByteArray stamp;
    // The colon keeps neighbours apart: 1 and 23 give "1:23:", 12 and 3 give "12:3:".
    for (const long long part : {static_cast<long long>(st.st_dev), static_cast<long long>(st.st_ino),
                                 static_cast<long long>(st.st_size), static_cast<long long>(st.st_ctim.tv_sec),
                                 static_cast<long long>(st.st_ctim.tv_nsec), static_cast<long long>(st.st_mtim.tv_sec),
                                 static_cast<long long>(st.st_mtim.tv_nsec)})
        stamp += QByteArray::number(part) + ':';
    return stamp;
}
