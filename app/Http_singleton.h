#pragma once

#include <QObject>
#include <QString>

// The application-wide state object: created on first use, never freed.
class Http_singleton : public QObject
{
    Q_OBJECT
public:
    static Http_singleton *instance();

    int get_debug_level() const { return m_debugLevel; }
    void set_debug_level(int level) { m_debugLevel = level; }

    bool is_kiosk() const { return m_kiosk; }
    void set_kiosk(bool kiosk) { m_kiosk = kiosk; }

    QString get_user_path() const { return m_userPath; }
    void set_user_path(const QString &path) { m_userPath = path; }

    QString get_data_folder_name() const { return QStringLiteral("DUZivera"); }
    QString get_log_file_name() const { return QStringLiteral("kwlogfile.log"); }
    QString get_version() const { return QStringLiteral("3.4.6_22DID"); }

private:
    Http_singleton() = default;

    int m_debugLevel = 0;
    bool m_kiosk = false;
    QString m_userPath;
};
