#pragma once

#include <QString>

// The write lock of one hash journal: an advisory flock on a hidden file
// beside the journal, so every writer of a recording tree (other threads,
// other processes, other users sharing the tree) meets the same lock. The
// kernel drops the lock of a writer that dies, so a dead writer never
// blocks the next one. Released when the object goes.
//
// The lock file exists only while a writer holds it: the holder removes it
// before letting go, so no empty file stays in the user's day folders. A
// writer that got the lock on a file no longer under the name (removed by
// the holder before it) tries again on the file that is: only the holder of
// the file under the name holds the lock. A writer that dies leaves its file,
// which the next one takes and removes.
class HashJournalLock
{
public:
    explicit HashJournalLock(const QString &journal_path);
    ~HashJournalLock();
    HashJournalLock(const HashJournalLock &) = delete;
    HashJournalLock &operator=(const HashJournalLock &) = delete;

    // The lock file of a journal: ".hash.json.lock" in the journal's folder.
    static QString lock_file_path(const QString &journal_path);

    // Tries every `retry_ms` until the lock is held or `timeout_ms` passed;
    // false on time-out or when the lock file cannot be opened (logged).
    bool acquire(int timeout_ms, int retry_ms = 100);
    bool is_held() const { return m_held; }
    // Milliseconds spent in the last acquire().
    qint64 waited_ms() const { return m_waited; }

private:
    QString m_path;
    int m_fd = -1;
    bool m_held = false;
    qint64 m_waited = 0;
};
