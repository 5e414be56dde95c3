/*
 * Gives the favourites tests a settings file in a folder of their own and reads it back without
 * the settings library. StoreDir points the process-wide external path at its folder, so code
 * under test that uses Settings works on that file. To check a result, read() flushes pending
 * writes, loads the bytes and hands them to IniText, which decodes keys and values into maps. The
 * base path is shared state: the last StoreDir built or put to use() decides it.
 */
#include "FavoritesFixture.h"

#include <QProcess>

#include "app/Http_singleton.h"
#include "app/DiskWriter.h"
#include "app/StreamCipher.h"
#include "settings/Settings.h"
#include "BuildSecrets.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSettings>

namespace favtest {

namespace {

// Separators are replaced before the escapes are decoded, so a backslash written as %5C stays part
// of the name instead of becoming a "/".
QString decode_key(const QByteArray &raw)
{
    QByteArray text = raw.trimmed();
    text.replace('\\', '/');
    // %XX escapes (and %UXXXX for characters above Latin-1).
    QString out;
    // Each branch skips the digits it has read: "a%20b" gives "a b", and %U20AC gives the euro
    // sign. A % too near the end for two digits is kept as it stands.
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == '%' && i + 1 < text.size() && text.at(i + 1) == 'U' && i + 5 < text.size()) {
            out.append(QChar(text.mid(i + 2, 4).toUShort(nullptr, 16)));
            i += 5;
        } else if (text.at(i) == '%' && i + 2 < text.size()) {
            out.append(QChar(uchar(text.mid(i + 1, 2).toUShort(nullptr, 16))));
            i += 2;
        } else {
            out.append(QChar(uchar(text.at(i))));
        }
    }
    return out;
}

// Unquoted text is taken whole. Quoted text ends at the first quote without a backslash before it,
// and the bytes are decoded as UTF-8 only at the end, because one character may span several.
QString decode_value(const QByteArray &raw)
{
    const QByteArray text = raw.trimmed();
    if (!text.startsWith('"'))
        return QString::fromUtf8(text);
    QByteArray out;
    for (int i = 1; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '"')
            break;
        if (c == '\\' && i + 1 < text.size()) {
            ++i;
            out.append(text.at(i));
            continue;
        }
        out.append(c);
    }
    return QString::fromUtf8(out);
}

} // namespace

IniText IniText::parse(const QByteArray &bytes)
{
    IniText ini;
    QString section;
    for (const QByteArray &rawLine : bytes.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(';'))
            continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            section = decode_key(line.mid(1, line.size() - 2));
            // Creates the section even when no key follows, so sections() lists empty ones too.
            ini.m_sections[section];
            continue;
        }
        // Splits at the first "=", so "a=b=c" gives key a with value b=c. A line with no "=" or no
        // key is skipped, and a repeated key keeps its last value.
        const int eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        ini.m_sections[section].insert(decode_key(line.left(eq)), decode_value(line.mid(eq + 1)));
    }
    return ini;
}

bool IniText::has(const QString &section, const QString &key) const
{
    return m_sections.value(section).contains(key);
}

QString IniText::value(const QString &section, const QString &key) const
{
    return m_sections.value(section).value(key);
}

QStringList IniText::names_under(const QString &section, const QString &prefix) const
{
    QStringList names;
    // The slash is part of the match, so prefix "cam" does not pick up keys under "cam2/".
    const QString start = prefix + QLatin1Char('/');
    for (const QString &key : m_sections.value(section).keys()) {
        if (key.startsWith(start))
            names.append(key.mid(start.size()));
    }
    return names;
}

QStringList IniText::subgroups(const QString &section) const
{
    QStringList groups;
    for (const QString &key : m_sections.value(section).keys()) {
        const int slash = key.indexOf(QLatin1Char('/'));
        // A key without a slash belongs to the section itself and names no subgroup.
        if (slash > 0 && !groups.contains(key.left(slash)))
            groups.append(key.left(slash));
    }
    return groups;
}

QByteArray ini_quoted(const QString &value)
{
    QByteArray out = "\"";
    for (const QChar ch : value) {
        if (ch == QLatin1Char('"') || ch == QLatin1Char('\\'))
            out.append('\\');
        out.append(QString(ch).toUtf8());
    }
    return out + "\"";
}

qint64 ended_pid()
{
    QProcess gone;
    gone.start(QStringLiteral("true"), {});
    if (!gone.waitForStarted(5000))
        return -1;
    // Read while the process is still held as running, since QProcess reports 0 once it has
    // finished. The wait below then reaps it, which frees the id.
    const qint64 pid = gone.processId();
    gone.waitForFinished(5000);
    return pid;
}

QString encipher(const QString &plain)
{
    return StreamCipher(BuildSecrets::streamKeyFavorites).encrypt_to_string(plain);
}

QString decipher(const QString &stored)
{
    return StreamCipher(BuildSecrets::streamKeyFavorites).decrypt_to_string(stored);
}

StoreDir::StoreDir() : m_dir(std::make_unique<QTemporaryDir>())
{
    m_base = m_dir->path() + QLatin1Char('/');
    use();
}

// The base is joined to file names without a separator, so it must end with "/". This folder is
// not owned and stays on disk afterwards.
StoreDir::StoreDir(const QString &basePath) : m_base(basePath)
{
    use();
}

// Runs before m_dir deletes the folder, so the path is reset while the folder still exists. It
// resets the path for any other StoreDir alive too, which then needs use() again.
StoreDir::~StoreDir()
{
    Http_singleton::instance()->set_external_path(QString());
}

QString StoreDir::file() const
{
    return m_base + QStringLiteral("external/config.conf");
}

void StoreDir::use() const
{
    Http_singleton::instance()->set_external_path(m_base);
}

void StoreDir::write(const QByteArray &ini) const
{
    QDir().mkpath(m_base + QStringLiteral("external"));
    QFile out(file());
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(ini);
}

void StoreDir::flush() const
{
    // The held store's writes first: handed once the GUI thread's turn
    // ends, they run on the store's writer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    Settings::store_writer().wait_idle(QDeadlineTimer(30000));
    // QSettings objects on one file share their data within a process, so syncing this one writes
    // what the others have pending.
    QSettings(file(), QSettings::IniFormat).sync();
}

// A file that cannot be opened gives empty bytes, the same as an empty file.
QByteArray StoreDir::bytes() const
{
    flush();
    QFile in(file());
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

IniText StoreDir::read() const
{
    return IniText::parse(bytes());
}

} // namespace favtest
