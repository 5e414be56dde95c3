#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>
#include <mutex>

class QSettings;

// The settings store could not be written (a full or write-protected home).
// The file on disk keeps what it held (it is replaced whole or not at all),
// but what the user changed in this session would be gone at the next start:
// announced once per store file, and the window says so once per process.
// Every failed write is logged.
//
// Any thread may report; the signal reaches the receiver's thread.
class StoreWriteFailure : public QObject
{
    Q_OBJECT
public:
    static StoreWriteFailure *instance();

    // After a write of `handle`: a failure is logged, and the first one
    // announced. True when the handle's last write failed.
    static bool check(const QSettings &handle, const char *where);
    // Writes `handle` and checks the file it left: a write cut short by a
    // full disk can end with no error said and a shorter file in place of
    // the store. The file held before is then put back whole. True when the
    // store was not written as the handle holds it (logged and announced).
    static bool sync(QSettings &handle, const char *where);
    // The file of `handle`, just written, read apart: it holds every key
    // of the handle with its value (a write cut short may say no error).
    static bool file_holds_all(const QSettings &handle);
    // The same for a store written by other means.
    void report(const QString &path, const char *where);

    bool has_failed() const { return m_failed.load(); }
    QString failed_path() const;

signals:
    // At the first failed write of each store file.
    void store_not_written(const QString &path);

private:
    StoreWriteFailure() = default;

    std::atomic<bool> m_failed{false};
    mutable std::mutex m_lock;
    QString m_path;
    QSet<QString> m_reported;
};
