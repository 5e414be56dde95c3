#pragma once

#include <QString>
#include <QStringList>

#include <memory>

// A deployment file of one entry per line: every line, empty ones included,
// without its line end (LF or CR LF). Null when the file cannot be opened.
class ExternalLineFile
{
public:
    static std::unique_ptr<QStringList> read(const QString &path);
};
