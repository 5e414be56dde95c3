#pragma once

#include <QByteArray>
#include <QMutex>
#include <QWaitCondition>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

class AudioSourceDecoder;

// Plays audio held in memory (or an audio file) through SDL in callback
// mode. The decoder thread fills a single-producer ring of PCM; SDL's
// callback only copies from it, so it never waits on anything.
class Ffmpeg_audio : public QThread
{
    Q_OBJECT
public:
    Ffmpeg_audio(const QByteArray &data, const QString &name);
    explicit Ffmpeg_audio(const QByteArray &data);
    ~Ffmpeg_audio() override;

    // Plays a file instead of the bytes; call before start().
    void set_audio_file(const QString &path) { file_path = path; }
    void set_end();
    bool is_end() const { return end.load(); }
    qint64 played_bytes() const { return consumed.load(); }
    qint64 decoded_bytes() const { return produced_total.load(); }

    static constexpr int kRate = 44100;

protected:
    void run() override;

private:
    static void sdl_callback(void *userdata, unsigned char *stream, int len);
    bool play(AudioSourceDecoder &decoder);
    bool push(const QByteArray &pcm);
    void close();

    QByteArray data;
    QString name;
    QString file_path;
    unsigned device = 0;
    bool device_open = false;

    // The end flag belongs to this player alone.
    std::atomic<bool> end{false};

    // Ring of PCM: the decoder thread writes, SDL's callback reads.
    QByteArray ring;
    std::atomic<qint64> written{0};
    std::atomic<qint64> consumed{0};
    std::atomic<qint64> produced_total{0};
    QMutex room_lock;
    QWaitCondition room_freed;
};
