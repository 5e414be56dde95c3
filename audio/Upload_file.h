#pragma once

#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

// Sends one recorded microphone clip to the server as a multipart form
// ("audiofile" and "PHPSESSID"). The clip is deleted only once the server
// accepted it; any failure keeps it and says why.
class Upload_file : public QObject
{
    Q_OBJECT
public:
    // A server that takes the clip and never answers: the upload fails once
    // nothing moved for this long, and the clip is kept for another try.
    static constexpr int kIdleTimeoutMs = 30000;

    Upload_file();
    ~Upload_file() override;

    // Returns at once; false (logged) when nothing was sent.
    bool upload(const QString &clip_path, const QString &url, const QString &session_id);

signals:
    void send_message(QString state);
    // After the reply was handled, whatever it said.
    void done();

public slots:
    void finished(QNetworkReply *reply);

private:
    QString upload_url;
    QString clip_path;
    QNetworkAccessManager *manager = nullptr;
};
