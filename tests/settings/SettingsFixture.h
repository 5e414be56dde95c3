#pragma once

#include "app/DiskWriter.h"
#include "app/Http_singleton.h"
#include "settings/Settings.h"

#include <QDir>
#include <QTemporaryDir>

// Points the settings store at external/config.conf of a fresh folder for
// the life of the fixture.
class SettingsFixture
{
public:
    SettingsFixture()
        : m_saved(Http_singleton::instance()->get_external_path())
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("external"));
        Http_singleton::instance()->set_external_path(m_dir.path() + QLatin1Char('/'));
    }
    ~SettingsFixture() { Http_singleton::instance()->set_external_path(m_saved); }

    // What the accessors handed to the store's writer, written.
    static bool written() { return Settings::store_writer().wait_idle(QDeadlineTimer(30000)); }

    QString file() const { return m_dir.path() + QStringLiteral("/external/config.conf"); }

private:
    QTemporaryDir m_dir;
    QString m_saved;
};
