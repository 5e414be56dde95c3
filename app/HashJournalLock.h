#pragma once

#include <QString>

// The write lock of one hash journal: an advisory flock on a hidden file
// beside the journal, so every writer of a recording tree (other threads,
// other processes, other users sharing the tree) meets the same lock. The
// kernel drops the lock of a writer that dies, so a dead writer never
// blocks the next one. Released when the object goes.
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
