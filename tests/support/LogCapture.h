#pragma once

// Collects the program's log lines (and every other Qt message) while alive,
// still passing them on to the handler installed before it.
//
//   ostrel::test::LogCapture logs;                  // also turns the program's log on
//   doSomethingThatFails();
//   QVERIFY(logs.contains("[ERROR] Player :: open ::"));
//   QVERIFY(logs.waitFor("reconnected", 5000));
//   QVERIFY(!logs.contains("secret-password"));
//   logs.onFirst("remux url", [&] { worker->set_stop(); }); // in the logging thread
//
// The program's log() writes through qDebug's stream, which quotes the text:
// lines() holds the text unquoted, rawMessages() exactly as Qt delivered it.
// Captures may nest and may receive messages from any thread.

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

namespace ostrel::test {

class LogCapture
{
public:
    struct Entry
    {
        QtMsgType type;
        QString raw;  // as Qt delivered it
        QString text; // unquoted
    };

    // enableProgramLog: raise the state object's debug level so log() writes
    // (restored afterwards). forward: still pass messages to the previous handler.
    explicit LogCapture(bool enableProgramLog = true, bool forward = true);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const;
    QStringList rawMessages() const;
    QList<Entry> entries() const;
    bool contains(const QString &substring) const; // in the unquoted or the raw form
    int count(const QString &substring) const;
    QStringList matching(const QString &substring) const;
    // Position of the first line holding `substring` among lines(), -1 when none does.
    int line_of(const QString &substring) const;
    bool waitFor(const QString &substring, int timeoutMs = 5000) const;
    void clear();
    // Runs `action` once, in the thread that logs it, right after the first
    // line holding `substring` (a test's way to act at one exact point of
    // another thread's work). The action may log.
    void onFirst(const QString &substring, std::function<void()> action);

    // The unquoted form of one message as qDebug() << QString writes it.
    static QString unquote(const QString &message);

private:
    friend struct LogCaptureHub;
    void add(const Entry &e);
    std::function<void()> take_action(const Entry &e);

    mutable QMutex m_lock;
    QList<Entry> m_entries;
    QString m_trigger;
    std::function<void()> m_action;
    int m_previousLevel = 0;
    bool m_enabledLog = false;
    bool m_forward = true;
};

} // namespace ostrel::test
