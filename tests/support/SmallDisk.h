#pragma once

// A small file system of its own (a tmpfs), as a USB stick or a small share
// is to the program: really full at its size, really read-only once turned
// so, really gone once unmounted. It is mounted in a mount namespace private
// to the test process (entered as the process starts, before any thread, so
// that every thread and child program sees it and nothing else does): no
// mount is left on the machine, even when the test dies. Mounting needs
// root (CI runs as root); why not is kept for the skip.
//
//   ostrel::test::SmallDisk stick(4 * 1024 * 1024);
//   if (!stick.mounted())
//       QSKIP(qPrintable(stick.why()));
//   download_into(stick.path());
//   QVERIFY(stick.set_read_only(true));   // EROFS from now on
//
//   ostrel::test::SmallDisk home(1 << 20);
//   QVERIFY(home.fill());                  // every write now meets ENOSPC
//   ...
//   home.release();                        // the room comes back
//
// Given a folder, the file system is mounted over it (what it held is
// hidden until the disk goes).

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace ostrel::test {

class SmallDisk
{
public:
    explicit SmallDisk(qint64 bytes, const QString &over = QString());
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return m_mounted; }
    QString why() const { return m_why; }
    QString path() const { return m_path; }
    QString file_path(const QString &name) const { return m_path + QLatin1Char('/') + name; }
    // Remounted read-only (writes fail with EROFS) or writable again.
    bool set_read_only(bool read_only);
    // Unmounted at once, as a stick pulled: what is open stays readable to
    // its holder, the path no longer leads to it.
    bool pull();

    // Takes the free room with one file, filler_name(), as earlier files on
    // the medium would: with `room` 0, every free byte (true once a write of
    // one more byte fails with ENOSPC); otherwise until at most `room` bytes
    // and one page are free (true once so).
    bool fill(qint64 room = 0);
    // Gives the room back: the filler goes.
    void release();
    static QString filler_name();
    // Every name at the top of the disk, hidden ones included.
    QStringList names() const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    QString m_options;
    QString m_why;
    bool m_mounted = false;
};

} // namespace ostrel::test
