#pragma once

#include <QString>
#include <QTemporaryDir>

namespace ostrel::test {

// A small file system of its own, as a user's home or USB stick that fills
// up: a tmpfs mounted in a private mount namespace of the calling thread
// (`unshare -m`), so nothing of it is seen outside the test. Needs root (CI
// runs as root); `why()` says what failed for the skip. Use it from the GUI
// thread only: the other threads stay in the machine's namespace.
//
//   PrivateTmpfs home(1 << 20);
//   if (!home.isMounted()) QSKIP(qPrintable(home.why()));
//   QVERIFY(home.fill());      // every write now meets ENOSPC
//   ...
//   home.release();            // the room comes back
class PrivateTmpfs
{
public:
    explicit PrivateTmpfs(qint64 bytes);
    ~PrivateTmpfs();
    PrivateTmpfs(const PrivateTmpfs &) = delete;
    PrivateTmpfs &operator=(const PrivateTmpfs &) = delete;

    bool isMounted() const { return m_mounted; }
    QString why() const { return m_why; }
    QString path() const { return m_dir.path(); }

    // Takes every free byte with one hidden file; true once a write of one
    // more byte fails with ENOSPC.
    bool fill();
    // Gives the room back.
    void release();

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    QString m_why;
};

} // namespace ostrel::test
