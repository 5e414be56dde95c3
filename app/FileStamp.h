#pragma once

#include <QByteArray>
#include <QString>

// What tells one state of a file on disk from another (device, inode, size,
// change and write times), for what holds a file in memory and reads it
// again only when another hand changed it; empty when there is no file.
QByteArray file_stamp(const QString &path);
