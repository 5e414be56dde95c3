#pragma once

// The process's resident memory now, and its peak since the last reset, for
// the upload tests' memory checks.

#include <QByteArray>
#include <QFile>

#include <cstddef>

inline qint64 status_bytes(const QByteArray &field)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

inline qint64 resident_bytes()
{
    return status_bytes("VmRSS");
}

// Present only where the address sanitizer's runtime is linked in, whatever
// the compiler says of itself; null elsewhere.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

// The memory of what is still allocated. Under the address sanitizer the
// resident size says little of it: freed blocks stay resident in its
// quarantine (up to 256 MB) and every block is padded, so there the bytes
// still allocated are counted instead, as the plain build's resident size
// counts them.
inline qint64 settled_resident_bytes()
{
    if (__sanitizer_get_current_allocated_bytes)
        return qint64(__sanitizer_get_current_allocated_bytes());
    return resident_bytes();
}

inline qint64 peak_bytes()
{
    return status_bytes("VmHWM");
}

inline bool reset_peak()
{
    QFile refs("/proc/self/clear_refs");
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}
