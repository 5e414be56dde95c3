#pragma once

// Helpers of the favourites tests: a settings file of its own per test, and
// an INI reader and writer that share no code with the store.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace favtest {

// The INI file as text: sections of "key=value" lines, read the way the
// file format is defined rather than through the settings library. Keys of
// nested groups are joined with "/" (the file writes "\"), percent escapes
// are decoded and quoted values unquoted.
class IniText
{
public:
    static IniText parse(const QByteArray &bytes);

    QStringList sections() const { return m_sections.keys(); }
    bool has(const QString &section, const QString &key) const;
    QString value(const QString &section, const QString &key) const;
    // Keys of the section that start with prefix + "/", without the prefix.
    QStringList names_under(const QString &section, const QString &prefix) const;
    // First path elements of the section's keys: the favourites' subgroups.
    QStringList subgroups(const QString &section) const;

private:
    QMap<QString, QMap<QString, QString>> m_sections;
};

// Text of one value in the file's quoting.
QByteArray ini_quoted(const QString &value);

// The favourites cipher, used only to build and check fixtures.
QString encipher(const QString &plain);
// A process id that was in use a moment ago and is free now (-1 if none
// could be started): what a process killed midway leaves is named so.
qint64 ended_pid();
QString decipher(const QString &stored);

// A folder used as the external-files base: the store's file lives in
// external/config.conf under it for as long as the object lives.
class StoreDir
{
public:
    StoreDir();
    explicit StoreDir(const QString &basePath); // a base that may not be writable
    ~StoreDir();

    QString base() const { return m_base; }
    QString file() const;
    // Makes this folder the store's base (the constructor already does).
    void use() const;
    void write(const QByteArray &ini) const;
    // Pushes the pending writes of every handle on the file to disk.
    void flush() const;
    QByteArray bytes() const;
    IniText read() const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_base;
};

} // namespace favtest
