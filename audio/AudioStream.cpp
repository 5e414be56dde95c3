/*
 * Runs a live decoder inside this thread's event loop and turns its status texts and buffer levels
 * into JSON messages. begin_stream() starts the thread; run() copies the parameters, creates the
 * decoder and waits in exec() until the decoder's finished signal leads to decoder_is_finished(),
 * which deletes it and ends the loop. stop_stream() only asks for the end, which comes later. The
 * mutex guards the parameters and the decoder pointer.
 */
#include "audio/AudioStream.h"

#include "app/Log.h"
#include "app/LogRedaction.h"
#include "audio/ff_audio_decoder_sdl_player.h"

#include <QMutexLocker>

namespace {

// A stopped decoder ends at its next packet or at FFmpeg's next interrupt
// check; this bounds the wait of a destructor that finds it still running.
constexpr int kStopWaitMs = 15000;

} // namespace

AudioStream::AudioStream() : QThread(nullptr) {}

AudioStream::AudioStream(const QString &scheme, const QString &host, const QString &path, const QString &port,
                         const QString &codec, bool autoplay)
    : QThread(nullptr), scheme(scheme), host(host), path(path), port(port), codec(codec)
{
    log(QStringLiteral("[INFO] AudioStream :: ip         : ") + host);
    log(QStringLiteral("[INFO] AudioStream :: url        : ") + LogRedaction::redact_url(path));
    log(QStringLiteral("[INFO] AudioStream :: autoplay   : ") + QString::number(autoplay ? 1 : 0));
    // The initializers have already stored the parameters, so the new thread can copy them at
    // once.
    if (autoplay)
        begin_stream();
}

AudioStream::~AudioStream()
{
    log("[INFO] AudioStream Plugin :: destroy stream ");
    stop_stream();
    // The thread's run owns the decoder: it must end before this object goes.
    if (isRunning() && !wait(kStopWaitMs)) {
        log("[ERROR] AudioStream Plugin :: destroy stream :: thread still running, waiting for its end");
        // Destroying a running QThread is fatal, so this wait has no limit; the timed one before
        // it only decides whether the delay is logged.
        wait();
    }
}

void AudioStream::set_stream_parameters(const QString &s, const QString &h, const QString &p, const QString &po,
                                        const QString &c)
{
    // All five change under one lock, so run() cannot copy a mix of old and new values.
    QMutexLocker locker(&lock);
    scheme = s;
    host = h;
    path = p;
    port = po;
    codec = c;
}

// Returns the stored path alone; scheme, host and port are not added.
QString AudioStream::url() const
{
    QMutexLocker locker(&lock);
    return path;
}

void AudioStream::begin_stream()
{
    // A call during a run, even one that is already stopping, is dropped and not queued.
    if (isRunning())
        return;
    // Cleared before start(): clearing it later could wipe out a stop requested in between.
    stopping = false;
    start(QThread::InheritPriority);
}

void AudioStream::run()
{
    log("[INFO] AudioStream Plugin :: begin_stream ");
    QString s, h, p, po, c;
    {
        QMutexLocker locker(&lock);
        s = scheme;
        h = host;
        p = path;
        po = port;
        c = codec;
    }
    // Created here, so the decoder's bandwidth timer is served by this
    // thread's event loop, and deleted here by decoder_is_finished.
    auto *d = new ff_audio_decoder_sdl_player(s, h, p, po, c);
    // This object belongs to the thread that created it, not to the one it runs, so signals
    // emitted from the decoder's thread are queued to the creator's.
    connect(d, &ff_audio_decoder_sdl_player::send_message, this, &AudioStream::set_message);
    connect(d, &ff_audio_decoder_sdl_player::send_buffer_level, this, &AudioStream::set_buffer_level);
    connect(d, &ff_audio_decoder_sdl_player::stopped, this, &AudioStream::stop_stream);
    // The context object is d, created in this thread, so the lambda runs in this event loop. With
    // this object as context it would run in the creator's thread.
    connect(d, &QThread::finished, d, [this] { decoder_is_finished(); }, Qt::QueuedConnection);
    {
        QMutexLocker locker(&lock);
        // Until this assignment stop_stream() finds no decoder and can only set the flag, so the
        // flag is checked after it.
        decoder = d;
    }
    // A stop asked for while this run was starting still counts.
    if (stopping)
        d->stop(true);
    // Started even if already told to stop: the finished signal is what gets the decoder deleted
    // and the loop ended.
    d->start(QThread::InheritPriority);
    // If the decoder finished before this point, its queued call is waiting and is handled as soon
    // as the loop starts.
    exec();
}

void AudioStream::decoder_is_finished()
{
    log("[INFO] AudioStream Plugin :: decoder is finished");
    ff_audio_decoder_sdl_player *d = nullptr;
    {
        // The pointer is cleared under the lock before the delete. stop_stream() holds the same
        // lock while it uses the decoder, so it sees either a live one or null.
        QMutexLocker locker(&lock);
        d = decoder;
        decoder = nullptr;
    }
    delete d;
    // Through the owner's thread, after the decoder's own last texts.
    QMetaObject::invokeMethod(this, "set_message", Qt::QueuedConnection, Q_ARG(QString, QStringLiteral("WHITE")),
                              Q_ARG(QString, QStringLiteral("no audio.")));
    // Ends exec() in run(), and with it the thread.
    exit(0);
}

void AudioStream::stop_stream()
{
    QMutexLocker locker(&lock);
    log(QStringLiteral("[INFO] AudioStream Plugin :: stop stream ") + QString::number(decoder ? 1 : 0));
    // Repeated requests do nothing, including the one the decoder's own stopped signal brings. The
    // flag stays set until the next begin_stream().
    if (stopping)
        return;
    stopping = true;
    if (decoder)
        decoder->stop(false);
    log("[INFO] AudioStream Plugin :: stop stream :: no audio message");
}

void AudioStream::set_message(QString colour, QString text)
{
    Q_UNUSED(colour);
    emit send_mesg(QJsonObject{{QStringLiteral("mesg_type"), QStringLiteral("audio_playing")},
                               {QStringLiteral("state"), text}});
}

// Still sends an "audio_playing" message, with an empty state.
void AudioStream::hide_stopped_message()
{
    set_message(QString(), QString());
}

void AudioStream::set_buffer_level(int channel_count, int level_id, double level_value)
{
    emit send_mesg(QJsonObject{{QStringLiteral("mesg_type"), QStringLiteral("audio_buffer_level")},
                               {QStringLiteral("channel_count"), channel_count},
                               {QStringLiteral("level_id"), level_id},
                               {QStringLiteral("level_value"), level_value}});
}
