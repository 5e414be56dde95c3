#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// The raw recordings a server offers: its recorded days with their sizes,
// and the files of one day.
class Raw_video_files
{
public:
    void set_status(const QString &status) { m_status = status; }
    void set_system_id(const QString &system_id) { m_systemId = system_id; }
    // A day already listed takes the new size.
    void add_day(const QString &day, const QString &size) { m_days.insert(day, size); }
    void add_file(const QString &name) { m_files.append(name); }

    QString get_status() const { return m_status; }
    QString get_system_id() const { return m_systemId; }
    QMap<QString, QString> get_days() const { return m_days; }
    QStringList get_files() const { return m_files; }

private:
    QString m_status;
    QString m_systemId;
    QMap<QString, QString> m_days;
    QStringList m_files;
};
