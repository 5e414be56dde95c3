/*
 * Ties a child process to the life of one object: the constructor starts it, the destructor kills
 * it, and in between a test follows it by polling the log file under its home folder.
 */
#pragma once

#include "support/TestEnv.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

// The real program under a fresh HOME, started in that HOME so its
// external/ folder is empty too.
class RunningProgram
{
public:
    explicit RunningProgram(const QString &home, const QStringList &args = {QStringLiteral("--disable_autoupdate")},
                            const QList<QPair<QString, QString>> &extraEnvironment = {})
        : m_home(home)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
        // Inserted last, so a caller's value replaces the inherited one and even those set just
        // above.
        for (const auto &variable : extraEnvironment)
            env.insert(variable.first, variable.second);
        m_process.setProcessEnvironment(env);
        m_process.setWorkingDirectory(home);
        m_process.setProgram(ostrel::test::programPath());
        m_process.setArguments(args);
        // Does not wait for the launch: a program that fails to start shows through process() or
        // as a waitForLog() that times out.
        m_process.start();
    }
    ~RunningProgram()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            // Lets the killed child end before QProcess is destroyed, for 5 s at most.
            m_process.waitForFinished(5000);
        }
    }
    QString logPath() const { return m_home + QStringLiteral("/.DUZivera/kwlogfile.log"); }
    QString logText() const
    {
        QFile f(logPath());
        // A log not created yet reads as empty, so waitForLog() keeps polling.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // The program's start (the web engine's first) is what a sanitized
    // build slows most.
    bool waitForLog(const QString &text, int timeoutMs = ostrel::test::scaled(20000))
    {
        return ostrel::test::waitUntil([&] { return logText().contains(text); }, timeoutMs);
    }
    QProcess &process() { return m_process; }

private:
    QString m_home;
    QProcess m_process;
};
