#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

// What a server answers to the two listings of the raw download: the day list
// of one recording system (its state, identifier and recorded days with their
// sizes) and the file list of one day. A passive record: the reply readers of
// JSONparser fill it; it never clears itself, so a second reply merges in.
class Raw_video_files : public QObject
{
    Q_OBJECT
public:
    Raw_video_files() = default;

    void set_system_id(const QString &system_id) { m_system_id = system_id; }
    void set_status(const QString &status) { m_status = status; }
    void set_server(const QString &server) { m_server = server; }
    // A day already listed takes the new size.
    void add_day(const QString &day, const QString &size) { m_days.insert(day, size); }
    void add_file(const QString &name) { m_files.append(name); }
    void add_extra_item(const QString &item) { m_extra_items.append(item); }

    QString get_system_id() const { return m_system_id; }
    QString get_status() const { return m_status; }
    QString get_server() const { return m_server; }
    QHash<QString, QString> get_days() const { return m_days; }
    QStringList get_files() const { return m_files; }
    QStringList get_extra_items() const { return m_extra_items; }

private:
    QString m_system_id;
    QString m_status;
    QString m_server;
    QHash<QString, QString> m_days;
    QStringList m_files;
    QStringList m_extra_items;
};
