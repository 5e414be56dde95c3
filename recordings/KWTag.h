#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringView>

// One tag (a bookmark a user placed on a recording). The receiver of a
// record owns it.
class KWTag : public QObject
{
    Q_OBJECT
public:
    explicit KWTag(QObject *parent = nullptr) : QObject(parent) {}

    QString tag_id() const { return m_tagId; }
    void set_tag_id(const QString &v) { m_tagId = v; m_empty = false; }
    QString datetime() const { return m_datetime; }
    void set_datetime(const QString &v) { m_datetime = v; m_empty = false; }
    QString cam_id() const { return m_camId; }
    void set_cam_id(const QString &v) { m_camId = v; m_empty = false; }
    QString user_id() const { return m_userId; }
    void set_user_id(const QString &v) { m_userId = v; m_empty = false; }
    QString name() const { return m_name; }
    void set_name(const QString &v) { m_name = v; m_empty = false; }
    QString created_at() const { return m_createdAt; }
    void set_created_at(const QString &v) { m_createdAt = v; m_empty = false; }
    QString description() const { return m_description; }
    void set_description(const QString &v) { m_description = v; m_empty = false; }
    QString file_encoded_at() const { return m_fileEncodedAt; }
    void set_file_encoded_at(const QString &v) { m_fileEncodedAt = v; m_empty = false; }

    // Timeline drawing state of the widget player.
    int x_position() const { return m_x; }
    void set_x_position(int v) { m_x = v; }
    int width() const { return m_width; }
    void set_width(int v) { m_width = v; }

    bool is_empty() const { return m_empty; }

    // A tag's time as tag files give it, "yyyy-MM-dd HH:mm:ss" or
    // "yyyyMMddHHmmss", on the recorder's local clock like the recordings it
    // marks. Invalid for any other text.
    static QDateTime read_time(QStringView text);
    // The same time as "yyyyMMddHHmmss", the form the players seek and draw
    // with; empty when the text is no tag time.
    static QString time_text(QStringView text);

private:
    QString m_tagId;
    QString m_datetime;
    QString m_camId;
    QString m_userId;
    QString m_name;
    QString m_createdAt;
    QString m_description;
    QString m_fileEncodedAt;
    int m_x = 0;
    int m_width = 0;
    bool m_empty = true;
};
