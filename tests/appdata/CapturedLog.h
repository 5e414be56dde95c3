/*
 * Routes Qt's messages into a list from constructor to destructor. The handler is a plain function
 * without a context argument, so it finds its object through a static pointer. That pointer is
 * shared, so one instance at a time may live; a second one would take the messages over and leave
 * the pointer null when it ends.
 */
#pragma once

#include "app/Http_singleton.h"

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

// Collects what the program logs while it lives (debug level raised so that
// log() writes), for tests that pin exact log lines or their absence.
class CapturedLog
{
public:
    CapturedLog()
    {
        s_current = this;
        m_previousLevel = Http_singleton::instance()->get_debug_level();
        Http_singleton::instance()->set_debug_level(1);
        m_previous = qInstallMessageHandler(&CapturedLog::handler);
    }
    ~CapturedLog()
    {
        // The handler goes back before the pointer is cleared, so messages during teardown still
        // reach either this list or the earlier handler.
        qInstallMessageHandler(m_previous);
        Http_singleton::instance()->set_debug_level(m_previousLevel);
        s_current = nullptr;
    }

    QStringList lines() const
    {
        QMutexLocker locker(&m_lock);
        return m_lines;
    }
    int count(const QString &part) const
    {
        int n = 0;
        // Works on a copy, so the lock is not held while searching.
        for (const QString &line : lines())
            n += line.contains(part) ? 1 : 0;
        return n;
    }
    bool has(const QString &part) const { return count(part) > 0; }
    QString joined() const { return lines().join(QLatin1Char('\n')); }
    void clear()
    {
        QMutexLocker locker(&m_lock);
        m_lines.clear();
    }

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        if (CapturedLog *self = s_current) {
            QMutexLocker locker(&self->m_lock);
            self->m_lines.append(message);
        }
    }

    static inline CapturedLog *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    int m_previousLevel = 0;
    mutable QMutex m_lock;
    QStringList m_lines;
};
