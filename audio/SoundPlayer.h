#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class ff_audio_decoder_sdl_player;
class Ffmpeg_audio;
class QNetworkAccessManager;
class QNetworkReply;

// Plays one sound clip of the server for the web page: FFmpeg reads the
// clip's URL itself. A download path beside it fetches a clip into memory
// and plays it from there.
class SoundPlayer : public QObject
{
    Q_OBJECT
public:
    SoundPlayer();
    SoundPlayer(const QString &url, bool autoplay);
    ~SoundPlayer() override;

    void soundplay();
    void play();
    void get_stream(const QString &url);
    QString get_url() const { return url; }
    ff_audio_decoder_sdl_player *current_decoder() const { return decoder; }
    qint64 downloaded_size() const { return downloaded_bytes; }
    bool is_downloaded() const { return downloaded; }

public slots:
    void read_slot();
    void downloadFinished();
    void stop_play();

private:
    QString url;
    ff_audio_decoder_sdl_player *decoder = nullptr;
    Ffmpeg_audio *memory_player = nullptr;
    QNetworkAccessManager *manager = nullptr;
    QNetworkReply *reply = nullptr;
    QByteArray buffer;
    qint64 downloaded_bytes = 0;
    bool downloaded = false;
    bool autoplay = false;
};
