#pragma once

#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>

class ff_audio_decoder_sdl_player;

// A camera's live audio for the web page of one tab: a thread whose event
// loop owns one live decoder at a time and serves its bandwidth timer. The
// decoder's status texts become "audio_playing" page messages.
class AudioStream : public QThread
{
    Q_OBJECT
public:
    AudioStream();
    AudioStream(const QString &scheme, const QString &host, const QString &path, const QString &port,
                const QString &codec, bool autoplay);
    ~AudioStream() override;

    // Used at the next start of the thread.
    void set_stream_parameters(const QString &scheme, const QString &host, const QString &path, const QString &port,
                               const QString &codec);
    QString url() const;
    bool is_stopping() const { return stopping.load(); }

signals:
    void send_mesg(QJsonObject message);

public slots:
    void set_message(QString colour, QString text);
    // Starts a run; every start goes through here so a stop asked for
    // before the run begins is not lost.
    void begin_stream();
    void stop_stream();
    void hide_stopped_message();
    void set_buffer_level(int channel_count, int level_id, double level_value);
    void decoder_is_finished();

protected:
    void run() override;

private:
    std::atomic<bool> stopping{false};
    mutable QMutex lock;
    ff_audio_decoder_sdl_player *decoder = nullptr; // lives in this thread's run
    QString scheme, host, path, port, codec;
};
