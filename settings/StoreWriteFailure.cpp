#include "settings/StoreWriteFailure.h"

#include "app/Log.h"

#include <QSettings>

StoreWriteFailure *StoreWriteFailure::instance()
{
    // Never destroyed: a handle released late in the process's end may
    // still report.
    static StoreWriteFailure *notice = new StoreWriteFailure;
    return notice;
}

bool StoreWriteFailure::check(const QSettings &handle, const char *where)
{
    if (handle.status() == QSettings::NoError)
        return false;
    instance()->report(handle.fileName(), where);
    return true;
}

void StoreWriteFailure::report(const QString &path, const char *where)
{
    log(QStringLiteral("[ERROR] Settings :: ") + QString::fromLatin1(where) + QStringLiteral(" :: store not written :: ")
        + path);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_reported.contains(path))
            return;
        m_reported.insert(path);
        if (!m_failed.load())
            m_path = path;
        m_failed.store(true);
    }
    emit store_not_written(path);
}

QString StoreWriteFailure::failed_path() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_path;
}
