/*
 * Waits that keep the caller's events flowing, paths into the build and source trees, a scoped
 * time zone and a core count. spin() and releasedThreadsEnded() both come down to waitUntil().
 * Paths start from binaryDir(): sourceDir() climbs from there for its fallback, and the other path
 * helpers append to one of the two.
 */
#include "support/TestEnv.h"

#include "app/ThreadRelease.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <ctime>
#include <sched.h>

namespace ostrel::test {

bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    // QDeadlineTimer takes a negative time as never expiring, so one is clamped to 0: `done` is
    // tried, then tried once more.
    QDeadlineTimer deadline(qMax(0, timeoutMs));
    for (;;) {
        if (done())
            return true;
        if (deadline.hasExpired())
            return done();
        // Without an event dispatcher (a plain std::thread) there is nothing to spin.
        if (QThread::currentThread()->eventDispatcher()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // processEvents() leaves deferred deletes alone, so objects given to deleteLater()
            // would outlive the wait without this.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        QThread::msleep(qMin<qint64>(2, qMax<qint64>(0, deadline.remainingTime())));
    }
}

void spin(int ms)
{
    waitUntil([] { return false; }, ms);
}

bool releasedThreadsEnded(int timeoutMs)
{
    return waitUntil([] { return ReleasedThreads::running().isEmpty(); }, timeoutMs);
}

static QString fromEnvOr(const char *name, const QString &fallback)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : QDir(value).absolutePath();
}

QString binaryDir()
{
    // Test executables live in <build>/bin.
    return fromEnvOr("OSTREL_BINARY_DIR", QDir(QCoreApplication::applicationDirPath() + "/..").absolutePath());
}

QString sourceDir()
{
    QString fallback;
    QDir dir(binaryDir());
    // The usual layout is <source>/build: walk up until a tree with tests/support appears.
    for (int i = 0; i < 4 && fallback.isEmpty(); ++i) {
        // With /src/build as the binary tree, the first step up already tests /src.
        if (!dir.cdUp())
            break;
        if (QFileInfo::exists(dir.filePath("tests/support/TestMain.cpp")))
            fallback = dir.absolutePath();
    }
    return fromEnvOr("OSTREL_SOURCE_DIR", fallback);
}

QString sourcePath(const QString &relative)
{
    return QDir(sourceDir()).filePath(relative);
}

QString binaryPath(const QString &relative)
{
    return QDir(binaryDir()).filePath(relative);
}

QString programPath()
{
    return binaryPath(QStringLiteral("bin/ostrel-dediza"));
}

ScopedTimeZone::ScopedTimeZone(const char *zone)
    : m_previous(qgetenv("TZ")), m_hadPrevious(qEnvironmentVariableIsSet("TZ"))
{
    qputenv("TZ", zone);
    ::tzset();
}

ScopedTimeZone::~ScopedTimeZone()
{
    // An unset TZ and an empty one mean different zones to the C library, hence the separate flag.
    if (m_hadPrevious)
        qputenv("TZ", m_previous);
    else
        qunsetenv("TZ");
    ::tzset();
}

int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : QThread::idealThreadCount();
}

} // namespace ostrel::test
