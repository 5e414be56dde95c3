#pragma once

#include <QString>
#include <QtGlobal>

// One recorded frame as listed in a seek file. A plain value, copied freely.
class KWFrame
{
public:
    QString timestamp() const { return m_timestamp; }
    void set_timestamp(const QString &v) { m_timestamp = v; }
    const QString &timestamp_ref() const { return m_timestamp; }
    QString stream_id() const { return m_streamId; }
    void set_stream_id(const QString &v) { m_streamId = v; }
    QString codec() const { return m_codec; }
    void set_codec(const QString &v) { m_codec = v; }
    QString resolution() const { return m_resolution; }
    void set_resolution(const QString &v) { m_resolution = v; }
    QString key_frame() const { return m_keyFrame; }
    void set_key_frame(const QString &v) { m_keyFrame = v; }
    QString file_path() const { return m_filePath; }
    void set_file_path(const QString &v) { m_filePath = v; }
    QString camera_name() const { return m_cameraName; }
    void set_camera_name(const QString &v) { m_cameraName = v; }
    QString media_kind() const { return m_mediaKind; }
    void set_media_kind(const QString &v) { m_mediaKind = v; }
    qint32 in_range() const { return m_inRange; }
    void set_in_range(qint32 v) { m_inRange = v; }
    qint32 size() const { return m_size; }
    void set_size(qint32 v) { m_size = v; }
    // 64-bit: payload files of long periods go past 2 GiB.
    qint64 offset() const { return m_offset; }
    void set_offset(qint64 v) { m_offset = v; }

    // Key-frame-only play and single steps test the first character...
    bool is_key_strict() const { return m_keyFrame.startsWith(QLatin1Char('1')); }
    // ...seeks and every-frame play accept the flag anywhere in the field.
    bool is_key_loose() const { return m_keyFrame.contains(QLatin1Char('1')); }

private:
    QString m_timestamp;
    QString m_streamId;
    QString m_codec;
    QString m_resolution;
    QString m_keyFrame;
    QString m_filePath;
    QString m_cameraName;
    QString m_mediaKind;
    qint32 m_inRange = 0;
    qint32 m_size = 0;
    qint64 m_offset = 0;
};
// Texts and integers only: lists may move records with memcpy.
Q_DECLARE_TYPEINFO(KWFrame, Q_RELOCATABLE_TYPE);
