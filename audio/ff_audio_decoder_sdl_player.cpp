/*
 * Decodes one audio source on a worker thread and pushes the samples into an SDL device queue.
 * run() picks the mode from the fields the constructors filled and calls open_and_play(), which
 * opens decoder and device and then loops over decode_and_play_data(); that reads packets, takes
 * out their frames and passes them to queue_pcm(). close() lets the queue play out at the end. The
 * owner's thread and the play thread share atomic flags, and wake with wake_lock cuts the play
 * thread's sleeps short.
 */
#include "audio/ff_audio_decoder_sdl_player.h"

#include "app/Log.h"
#include "app/LogRedaction.h"
#include "audio/AudioSourceDecoder.h"
#include "audio/Http_header_parser.h"
#include "audio/RecordedPayload.h"
#include "audio/SdlAudio.h"
#include "recordings/KWAudioVideoFileReader.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTimer>

#include <SDL2/SDL.h>

extern "C" {
#include <libavutil/error.h>
}

#include <cstring>

namespace {

constexpr int kBandwidthTickMs = 3000;
constexpr qint64 kReadTimeoutMs = 10000;
constexpr int kLoopIdleMs = 100;
// Two channels of 16 bits: at 48000 Hz one second is 192000 bytes. It must match the format and
// channel count asked of SDL in open_and_play().
constexpr int kBytesPerSample = 4; // s16 stereo

} // namespace

ff_audio_decoder_sdl_player::ff_audio_decoder_sdl_player(const QString &scheme, const QString &host,
                                                         const QString &path, const QString &port,
                                                         const QString &codec)
    : QThread(nullptr), scheme(scheme), host(host), port(port), path(path), codec(codec)
{
    log(QStringLiteral("[INFO] Audio Streamdecoder :: url ") + LogRedaction::redact_url(path));
    // The output driver is chosen once at start-up (SdlAudio), not here:
    // setting it from a worker thread raced SDL and overrode the user's.
    for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i)
        log(QStringLiteral("[INFO] Audio Streamdecoder :: Audio Driver ") + QString::fromUtf8(SDL_GetAudioDriver(i)));
    bandwidth_timer = new QTimer;
    connect(bandwidth_timer, &QTimer::timeout, this, &ff_audio_decoder_sdl_player::calculate_bandwidth);
    // stop_timer is also emitted from the play thread, and a QTimer may be stopped only in its own
    // thread; the queued connection carries the call there.
    connect(this, &ff_audio_decoder_sdl_player::stop_timer, this, &ff_audio_decoder_sdl_player::stop_and_delete_timer,
            Qt::QueuedConnection);
    bandwidth_clock.start();
    bandwidth_timer->start(kBandwidthTickMs);
}

ff_audio_decoder_sdl_player::ff_audio_decoder_sdl_player(const QUrl &source)
    : QThread(nullptr), url(source.toString())
{
}

ff_audio_decoder_sdl_player::ff_audio_decoder_sdl_player(const QString &file)
    : QThread(nullptr), file_path(file)
{
}

ff_audio_decoder_sdl_player::~ff_audio_decoder_sdl_player()
{
    log("[INFO] Audio decoder :: destroy");
    log(QStringLiteral("[INFO] Audio decoder :: Destroy :: is running ") + QString::number(isRunning() ? 1 : 0));
    stop_requested = true;
    wake.wakeAll();
    for (int attempt = 0; attempt < 20 && isRunning(); ++attempt) {
        log(QStringLiteral("[INFO] Audio decoder :: Destroy :: wait ") + QString::number(attempt));
        wait(500);
        stop_requested = true;
    }
    // The thread reads everything below: it is never freed under it.
    if (isRunning()) {
        log("[ERROR] Audio decoder :: Destroy :: thread still running, waiting for its end");
        wait();
    }
    // The decoder was opened with a bare pointer to the payload, so it goes first.
    decoder.reset();
    reader.reset();
    payload.reset();
    if (audio_framerate) {
        audio_framerate->stop();
        delete audio_framerate;
        audio_framerate = nullptr;
    }
    delete bandwidth_timer;
    bandwidth_timer = nullptr;
}

void ff_audio_decoder_sdl_player::begin_stream()
{
    start(QThread::InheritPriority);
}

void ff_audio_decoder_sdl_player::stop_stream()
{
    stop(false);
}

void ff_audio_decoder_sdl_player::stop(bool silent)
{
    emit stop_timer();
    if (!silent)
        emit send_message(QStringLiteral("WHITE"), QStringLiteral("Audio stream closing."));
    // The flag is set before the lock is taken, and the waiters test it under that lock: either
    // they see it or they are already asleep and get the wake.
    stop_requested = true;
    {
        QMutexLocker locker(&wake_lock);
        wake.wakeAll();
    }
    if (audio_framerate)
        QMetaObject::invokeMethod(audio_framerate, "stop", Qt::AutoConnection);
}

void ff_audio_decoder_sdl_player::stop_and_delete_timer()
{
    log("[INFO] Audio Streamdecoder :: stop_and_delete_timer");
    // The clip and recorded constructors make no timer, and a second queued call finds it gone, so
    // null is normal here.
    if (bandwidth_timer) {
        bandwidth_timer->stop();
        delete bandwidth_timer;
        bandwidth_timer = nullptr;
    }
}

// The shifts round down: 1536 gives "1 kB/s", while 1023 is still "1023 bytes/s".
QString ff_audio_decoder_sdl_player::bandwidth_text(qint64 rate)
{
    if (rate < 1024)
        return QStringLiteral("%1 %2/s").arg(rate).arg(tr("bytes"));
    if (rate < 1048576)
        return QStringLiteral("%1 %2/s").arg(rate >> 10).arg(tr("kB"));
    return QStringLiteral("%1 %2/s").arg(rate >> 20).arg(tr("MB"));
}

void ff_audio_decoder_sdl_player::calculate_bandwidth()
{
    // A true rate: the bytes read over the time since the last tick.
    // Until the device is open nothing plays: the page keeps "Audio
    // starting..." (a sound server may hold the open for long).
    if (!device_open.load())
        return;
    // At least 1 ms, so the division below cannot meet zero. The early return above leaves clock
    // and counter alone, so the first rate shown is averaged over the whole time since
    // construction.
    const qint64 elapsed = qMax<qint64>(1, bandwidth_clock.restart());
    // Taking and zeroing in one step loses no bytes the play thread adds meanwhile. For example,
    // 48000 bytes over 3000 ms give 16000 bytes/s, shown as "15 kB/s".
    const qint64 bytes = byte_counter.exchange(0);
    const qint64 rate = bytes * 1000 / elapsed;
    emit send_message(QStringLiteral("GREEN"), QStringLiteral("Audio playing : ") + bandwidth_text(rate));
}

void ff_audio_decoder_sdl_player::run()
{
    run_clock.start();
    clock.start();
    if (!file_path.isEmpty()) {
        open_and_play(false);
    } else {
        emit send_message(QStringLiteral("ORANGE"), QStringLiteral("Audio starting..."));
        if (url.isEmpty()) {
            url = scheme + QStringLiteral("://") + host + QLatin1Char(':') + port + path;
            open_and_play(false);
        } else {
            open_and_play(true);
        }
    }
    log("[INFO] Audio decoder :: thread quit");
    close();
    quit();
}

void ff_audio_decoder_sdl_player::fail(const QString &text)
{
    // A stop cuts FFmpeg's wait short: that is no error to show.
    if (!stop_requested)
        emit send_message(QStringLiteral("RED"), text);
    emit stop_timer();
}

bool ff_audio_decoder_sdl_player::read_timeout_check()
{
    // FFmpeg asks while it blocks on input: a stop request ends the wait at
    // once, a source silent for 10 s is abandoned.
    if (stop_requested)
        return true;
    // At 9999 ms the read goes on, at 10000 it is abandoned. read_timeout then lets
    // decode_and_play_data() tell a silent source from a stop.
    const qint64 silent = clock.elapsed() - last_packet_ms.load();
    if (silent > kReadTimeoutMs - 1) {
        log(QStringLiteral("[INFO] Audio Streamdecoder :: timeout read frame ") + QString::number(silent));
        read_timeout = true;
        return true;
    }
    return false;
}

bool ff_audio_decoder_sdl_player::open_recorded_input()
{
    log("[INFO] Audio Streamdecoder :: check for audio :: create filereader");
    QMutexLocker locker(&payload_lock);
    const QFileInfoList files{QFileInfo(file_path)};
    reader = std::make_unique<KWAudioVideoFileReader>(files, QStringLiteral("1"));
    payload = std::make_unique<RecordedPayload>(&payload_lock);
    reader->set_raw_mode(true);
    QString stream = QStringLiteral("1");
    reader->read_seek_file(files, stream, QString(), QString(), false);
    const int count = int(reader->frame_count());
    // Frames that cannot be read are passed over; the first good one becomes the decoder's
    // starting input and names the codec.
    for (int i = 0; i < count; ++i) {
        if (reader->read_frame(true, i, QStringLiteral("1"))) {
            payload->replace(reader->raw_payload);
            recorded_codec = reader->frame_at(i).codec();
            return true;
        }
    }
    return count > 0;
}

// Blocks the calling thread until playback ends. clip chooses how queue_pcm() meets a full queue:
// a clip waits for room, live and recorded audio is dropped.
bool ff_audio_decoder_sdl_player::open_and_play(bool clip)
{
    decoder_started = true;
    clip_mode = clip;
    // Set in advance so that the loop's first pass decodes at once instead of waiting for data.
    set_data_ready(true);
    QString input = url;
    if (!file_path.isEmpty()) {
        input = QStringLiteral("STREAM");
        recorded_mode = true;
    }
    log(QStringLiteral("[INFO] Audio Streamdecoder :: DO DIRECT STREAMING ::  ") + LogRedaction::redact_url(input));
    // Opening the input can block too, so the silence limit is counted from here.
    last_packet_ms = clock.elapsed();

    if (recorded_mode)
        open_recorded_input();

    decoder = std::make_unique<AudioSourceDecoder>();
    AudioSourceDecoder::Options options;
    options.clip = clip;
    // One recorded frame is too little to probe: the index names the codec.
    if (recorded_mode && recorded_codec.contains(QLatin1String("aac"), Qt::CaseInsensitive))
        options.input_format = QStringLiteral("aac");
    const AudioSourceDecoder::Failure failure = decoder->open(
        input, options, [this] { return read_timeout_check(); }, recorded_mode ? payload.get() : nullptr);
    if (failure == AudioSourceDecoder::Failure::InputContext)
        return false;
    if (failure != AudioSourceDecoder::Failure::None) {
        fail(AudioSourceDecoder::failure_text(failure));
        return true;
    }
    out_rate = decoder->out_rate();

    SDL_AudioSpec want{};
    want.freq = decoder->out_rate();
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.silence = 0;
    want.samples = 1024;
    // Without a callback SDL runs the device in queue mode, which SDL_QueueAudio() in queue_pcm()
    // requires.
    want.callback = nullptr;
    SDL_AudioSpec have{};
    if (!SdlAudio::ensure_initialised()) {
        log(QStringLiteral("[ERROR] Audio Streamdecoder :: Open device :: ") + QString::fromUtf8(SDL_GetError()));
        fail(QStringLiteral("Audio stream error :  Open device"));
        return true;
    }
    log("[INFO] Audio Streamdecoder :: List audio devices");
    const QStringList devices = SdlAudio::playback_device_names();
    for (int i = 0; i < devices.size(); ++i)
        log(QStringLiteral("[INFO] Audio Streamdecoder :: Audio device ") + QString::number(i) + QStringLiteral(" : ")
            + devices.at(i));
    QString error;
    device = SdlAudio::open_playback(&want, &have, &error);
    if (device == 0) {
        log(QStringLiteral("[ERROR] Audio Streamdecoder :: Open device :: ") + error);
        fail(QStringLiteral("Audio stream error :  Open device"));
        return true;
    }
    log(QStringLiteral("[INFO] Audio Streamdecoder :: Device open :: ") + QString::number(device));
    device_open = true;
    SDL_PauseAudioDevice(device, 0);
    // Opening the device may have taken seconds, which must not count as silence of the source.
    last_packet_ms = clock.elapsed();
    if (recorded_mode) {
        log("[INFO] Audio Streamdecoder :: Init done. Flush audio data");
        skip_first_frame = true;
    }

    bool result = false;
    for (;;) {
        if (data_ready) {
            // A true result ends playback for good. False without a stop comes only from recorded
            // mode: this read is over and the loop goes on to the next payload.
            result = decode_and_play_data();
            if (stop_requested || result)
                break;
        } else if (stop_requested) {
            result = false;
            break;
        }
        // New recorded data or a stop ends the pause early.
        QMutexLocker locker(&wake_lock);
        // The flags are tested again under wake_lock, so a wake sent since the check above is not
        // lost.
        if (!stop_requested && !(recorded_mode && data_ready))
            wake.wait(&wake_lock, kLoopIdleMs);
    }
    return result;
}

bool ff_audio_decoder_sdl_player::decode_and_play_data()
{
    read_timeout = false;
    quint64 generation = 0;
    if (recorded_mode) {
        // The decoder may have met the end of the last payload; it must forget that before it
        // reads on.
        decoder->clear_end_of_input();
        QMutexLocker locker(&payload_lock);
        // Remembered to notice a swap: if it is 7 here and 8 at the end of input, data_ready stays
        // set and the new payload is played without a pause.
        generation = payload->generation();
    }
    for (;;) {
        int size = 0;
        const int ret = decoder->read_packet(&size);
        if (ret < 0) {
            if (recorded_mode) {
                // A frame handed over while this read met the end of the
                // last one is still to be played: the loop comes back for it.
                QMutexLocker locker(&payload_lock);
                if (payload->generation() == generation)
                    data_ready = false;
                return false;
            }
            // For live and clip sources any read error, a clip's plain end included, finishes
            // playback; run() then calls close(), which plays out what is queued.
            set_data_ready(false);
            char reason[AV_ERROR_MAX_STRING_SIZE] = {0};
            av_strerror(ret, reason, sizeof reason);
            log(QStringLiteral("[INFO] Audio Streamdecoder :: read :: ") + QString::fromUtf8(reason));
            log("[INFO] Audio Streamdecoder :: audio interrupted return true");
            return true;
        }
        if (stop_requested || read_timeout) {
            set_data_ready(false);
            if (recorded_mode || !read_timeout)
                return false;
            log("[INFO] Audio Streamdecoder :: audio interrupted return true");
            return true;
        }
        last_packet_ms = clock.elapsed();
        // Counts what was read from the source, not the decoded samples, so the rate shown is that
        // of the stream.
        byte_counter += size;

        if (decoder->send_packet() < 0) {
            log("[ERROR] Audio Streamdecoder :: decode and play data :: Error submitting the packet to the decoder");
            // fail() comes before the flag: once stop_requested is set it sends no message.
            fail(QStringLiteral("Audio stream error :  Error decode frame."));
            stop_requested = true;
            return true;
        }
        // One packet can yield no frame, one or several. All must be taken out here, as a decoder
        // still holding frames can refuse the next packet with EAGAIN, which the test above treats
        // as an error.
        for (;;) {
            const int got = decoder->receive_frame();
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                break;
            if (got < 0) {
                log("[ERROR] Audio Streamdecoder :: decode and play data :: Error during decoding");
                fail(QStringLiteral("Audio stream error :  Error decode frame."));
                stop_requested = true;
                return true;
            }
            if (skip_first_frame) {
                skip_first_frame = false;
                continue;
            }
            const QByteArray pcm = decoder->convert_frame();
            if (!pcm.isEmpty())
                queue_pcm(pcm);
        }
    }
}

bool ff_audio_decoder_sdl_player::wait_for_room(qint64 bytes)
{
    const qint64 cap = qint64(out_rate.load()) * kBytesPerSample * kMaxQueuedMs / 1000;
    for (;;) {
        if (stop_requested)
            return false;
        const qint64 queued = SDL_GetQueuedAudioSize(device);
        // An empty queue takes a buffer of any size; one larger than the cap would otherwise wait
        // for ever.
        if (queued + bytes <= cap || queued == 0)
            return true;
        // Sleep about as long as the excess takes to play.
        const qint64 excess_ms = (queued + bytes - cap) * 1000 / (qint64(out_rate.load()) * kBytesPerSample);
        // With a cap of 192000 bytes, 190000 queued and 4096 to come, the excess of 2096 bytes is
        // 10 ms of play. The sleep is held between 5 and 200 ms so that it neither spins nor
        // oversleeps.
        QMutexLocker locker(&wake_lock);
        if (!stop_requested)
            wake.wait(&wake_lock, ulong(qBound(qint64(5), excess_ms, qint64(200))));
        // A clip waiting for room is not a stalled source.
        last_packet_ms = clock.elapsed();
    }
}

void ff_audio_decoder_sdl_player::queue_pcm(const QByteArray &pcm)
{
    if (!device_open)
        return;
    // With 190000 bytes queued at 48000 Hz, a live buffer of 4096 makes 194096, over the cap of
    // 192000: it is dropped whole and counted in dropped_total. Recorded audio takes this path
    // too.
    const qint64 cap = qint64(out_rate.load()) * kBytesPerSample * kMaxQueuedMs / 1000;
    if (clip_mode) {
        // A clip is played whole: wait until the device has room for it.
        if (!wait_for_room(pcm.size()))
            return;
    } else if (qint64(SDL_GetQueuedAudioSize(device)) + pcm.size() > cap) {
        // Live audio stays live: what a burst brings beyond a second of
        // queued play is dropped rather than heard late.
        dropped_total += pcm.size();
        return;
    }
    // SDL copies the samples, so pcm may go as soon as this returns; 0 means success.
    if (SDL_QueueAudio(device, pcm.constData(), Uint32(pcm.size())) != 0) {
        const QString error = QString::fromUtf8(SDL_GetError());
        log(QStringLiteral("[ERROR] Audio Streamdecoder :: decode and play data :: SDL_QueueAudio ") + error);
        fprintf(stdout, " %s\n", SDL_GetError());
        return;
    }
    queued_total += pcm.size();
    if (first_buffer_after_ms.load() < 0)
        first_buffer_after_ms = run_clock.elapsed();
    const qint64 queued = SDL_GetQueuedAudioSize(device);
    // Raises the high mark without a lock. A failed exchange reloads seen, so the loop ends as
    // soon as the mark is at least queued.
    qint64 seen = max_queued.load();
    while (queued > seen && !max_queued.compare_exchange_weak(seen, queued)) {
    }
}

void ff_audio_decoder_sdl_player::close()
{
    log("[INFO] Audio Streamdecoder :: close");
    if (decoder)
        decoder->close();
    if (device != 0) {
        // What is queued plays out unless a stop was asked for; a device
        // that stopped consuming is not waited for past its queue's length.
        QElapsedTimer drain;
        drain.start();
        // 96000 bytes at 48000 Hz play for 500 ms, so the limit is 2500 ms. The rate is tested
        // first because it is 0 until a decoder has opened.
        const qint64 limit = 2000 + (out_rate.load() > 0 ? qint64(SDL_GetQueuedAudioSize(device)) * 1000 / (qint64(out_rate.load()) * kBytesPerSample) : 0);
        while (!stop_requested && SDL_GetQueuedAudioSize(device) > 0 && drain.elapsed() < limit) {
            // Nothing signals an empty queue, so it is looked at about every 20 ms; a stop ends
            // the sleep early.
            QMutexLocker locker(&wake_lock);
            if (!stop_requested)
                wake.wait(&wake_lock, 20);
        }
        SdlAudio::close_playback(device);
    }
    device = 0;
    device_open = false;
}

void ff_audio_decoder_sdl_player::set_data_ready(bool ready)
{
    // Stored before the lock is taken and read again under it by the play loop, so new data is not
    // slept through.
    data_ready = ready;
    if (ready) {
        QMutexLocker locker(&wake_lock);
        wake.wakeAll();
    }
}
