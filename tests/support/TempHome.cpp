/*
 * Moves the process into a throw-away home: the constructor records the environment and the
 * working directory, makes the folders and points both at them, and the destructor puts everything
 * back. Both belong to the whole process, so two of these must be nested, the last made going
 * first. The path methods derive from m_dir alone, so the constructor can use them before anything
 * is redirected.
 */
#include "support/TempHome.h"

#include "app/Http_singleton.h"
#include "app/DiskWriter.h"

#include <QDir>
#include <QFile>

namespace ostrel::test {

namespace {
// Drives both the saving and the restoring: a variable the constructor sets but that is missing
// here would stay changed after the test.
const char *const kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};
}

TempHome::TempHome()
    : m_dir(QDir::tempPath() + QStringLiteral("/ostrel-home-XXXXXX"))
{
    if (!m_dir.isValid())
        return;
    // Set and unset are kept apart because a variable set to nothing is not the same as an absent
    // one: the first gets its empty value back, the second is removed.
    for (const char *name : kVariables) {
        if (qEnvironmentVariableIsSet(name))
            m_saved.append({name, qgetenv(name)});
        else
            m_unset.append(name);
    }
    const QString h = home();
    QDir().mkpath(h + QStringLiteral("/.config"));
    QDir().mkpath(h + QStringLiteral("/.local/share"));
    QDir().mkpath(h + QStringLiteral("/.cache"));
    QDir().mkpath(runtimeDir());
    // Owner-only access, which the XDG rules ask of a runtime folder.
    QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkpath(workDir());
    qputenv("HOME", QFile::encodeName(h));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome()));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir()));
    m_previousWorkDir = QDir::currentPath();
    QDir::setCurrent(workDir());
}

TempHome::~TempHome()
{
    // The constructor changed nothing in this case, so there is nothing to put back.
    if (!m_dir.isValid())
        return;
    // What the program wrote in this home (a window's place, the downloads
    // journal) is written by threads of their own: the home goes after
    // those writes, not under them.
    if (!DiskWriter::wait_all_idle(QDeadlineTimer(30000)))
        qWarning("TempHome: a write still running as its home goes");
    // Left before m_dir, destroyed after this body, deletes the folder the process stands in.
    QDir::setCurrent(m_previousWorkDir);
    for (const auto &saved : std::as_const(m_saved))
        qputenv(saved.first.constData(), saved.second);
    for (const QByteArray &name : std::as_const(m_unset))
        qunsetenv(name.constData());
}

QString TempHome::home() const
{
    return m_dir.filePath(QStringLiteral("home"));
}

QString TempHome::workDir() const
{
    return m_dir.filePath(QStringLiteral("work"));
}

QString TempHome::path(const QString &relativeToHome) const
{
    return QDir(home()).filePath(relativeToHome);
}

QString TempHome::external(const QString &fileName) const
{
    const QString dir = QDir(workDir()).filePath(QStringLiteral("external"));
    QDir().mkpath(dir);
    return fileName.isEmpty() ? dir : QDir(dir).filePath(fileName);
}

QString TempHome::dataFolder() const
{
    const QString dir = path(QStringLiteral(".") + Http_singleton::instance()->get_data_folder_name());
    QDir().mkpath(dir);
    return dir;
}

QString TempHome::configHome() const
{
    return path(QStringLiteral(".config"));
}

QString TempHome::dataHome() const
{
    return path(QStringLiteral(".local/share"));
}

QString TempHome::cacheHome() const
{
    return path(QStringLiteral(".cache"));
}

QString TempHome::runtimeDir() const
{
    return m_dir.filePath(QStringLiteral("runtime"));
}

} // namespace ostrel::test
