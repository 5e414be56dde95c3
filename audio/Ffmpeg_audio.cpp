/*
 * Plays one clip, from memory or from a file, through SDL. run() opens the decoder on this thread
 * and play() decodes and pushes PCM into a ring buffer, which sdl_callback() empties on SDL's
 * audio thread. written and consumed are running byte totals, each advanced by one side only;
 * their difference is the fill level and their remainder by the ring size is the position.
 * set_end() makes the waiting and decoding loops give up.
 */
#include "audio/Ffmpeg_audio.h"

#include "app/Log.h"
#include "audio/AudioSourceDecoder.h"
#include "audio/SdlAudio.h"

#include <QElapsedTimer>
#include <QMutexLocker>

#include <SDL2/SDL.h>

#include <cstring>

namespace {

// One stereo frame of 16-bit samples takes 4 bytes.
constexpr int kBytesPerSecond = Ffmpeg_audio::kRate * 4;
constexpr int kRingBytes = kBytesPerSecond; // one second ahead at most

// The whole clip as a custom input.
class MemorySource : public AudioByteSource
{
public:
    // Keeps a reference, so the byte array must outlive this source.
    explicit MemorySource(const QByteArray &bytes) : bytes(bytes) {}
    int read(uint8_t *buffer, int size) override
    {
        // With 10 bytes left and 32768 asked for, this gives 10; at the end it gives 0, which the
        // decoder's read callback reports as end of input.
        const int n = int(qMin<qint64>(size, bytes.size() - position));
        if (n <= 0)
            return 0;
        std::memcpy(buffer, bytes.constData() + position, size_t(n));
        position += n;
        return n;
    }
    qint64 size() override { return bytes.size(); }
    bool seek(qint64 offset) override
    {
        log(QStringLiteral("[INFO] Stream_decoder :: audio_decoder :: SET + ")
            + QString::number(offset >= 0 && offset <= bytes.size() ? 1 : 0));
        // An offset equal to the size is valid: it stands at the end, and the next read returns 0.
        if (offset < 0 || offset > bytes.size())
            return false;
        position = offset;
        return true;
    }

private:
    const QByteArray &bytes;
    qint64 position = 0;
};

} // namespace

Ffmpeg_audio::Ffmpeg_audio(const QByteArray &bytes, const QString &clip_name)
    : QThread(nullptr), data(bytes), name(clip_name)
{
    log("[INFO] Stream_decoder :: AUDIO INIT");
    for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i)
        log(QStringLiteral("[INFO] Stream_decoder :: Audio Driver ") + QString::fromUtf8(SDL_GetAudioDriver(i)));
    // Sized once, before either thread uses it; both then index it without a lock.
    ring.resize(kRingBytes);
}

Ffmpeg_audio::Ffmpeg_audio(const QByteArray &bytes) : Ffmpeg_audio(bytes, QString()) {}

// run() uses the clip bytes and the ring, so the thread has to be over before the members go.
Ffmpeg_audio::~Ffmpeg_audio()
{
    set_end();
    wait();
}

void Ffmpeg_audio::set_end()
{
    log("[INFO] Stream_decoder :: set end");
    end = true;
    // Wakes push() and the final drain. The flag is set first, so a woken thread sees it.
    room_freed.wakeAll();
}

// Takes no lock, as a late return would be heard as a gap.
void Ffmpeg_audio::sdl_callback(void *userdata, unsigned char *stream, int len)
{
    auto *self = static_cast<Ffmpeg_audio *>(userdata);
    const qint64 read_at = self->consumed.load(std::memory_order_relaxed);
    // The acquire pairs with the release store in push(): bytes counted here are already in the
    // ring. consumed needs no ordering, since only this callback changes it.
    const qint64 available = self->written.load(std::memory_order_acquire) - read_at;
    const int n = int(qMin<qint64>(len, available));
    const int size = self->ring.size();
    for (int done = 0; done < n;) {
        // A block that crosses the end is copied in two pieces. With a 100-byte ring, read_at 90
        // and n 30: 10 bytes from position 90, then 20 from position 0.
        const int at = int((read_at + done) % size);
        const int piece = qMin(n - done, size - at);
        std::memcpy(stream + done, self->ring.constData() + at, size_t(piece));
        done += piece;
    }
    // On an underrun the rest is filled with zeros, which is silence for signed samples; SDL would
    // otherwise play whatever the buffer held.
    if (n < len)
        std::memset(stream + n, 0, size_t(len - n));
    // Stored only after the copy, because push() may overwrite these bytes as soon as it sees the
    // new total.
    self->consumed.store(read_at + n, std::memory_order_release);
    if (n > 0)
        self->room_freed.wakeAll();
}

// Blocks until all bytes are in the ring. It returns false only when the end was requested, and
// part of the data may then already be queued.
bool Ffmpeg_audio::push(const QByteArray &pcm)
{
    const int size = ring.size();
    int done = 0;
    while (done < pcm.size()) {
        if (end)
            return false;
        const qint64 write_at = written.load(std::memory_order_relaxed);
        // With a 100-byte ring, 250 written and 200 consumed, 50 bytes are queued and 50 are free.
        const qint64 room = size - (write_at - consumed.load(std::memory_order_acquire));
        if (room <= 0) {
            // SDL's callback wakes this wait each time it takes bytes.
            QMutexLocker locker(&room_lock);
            // Checked again under the lock before sleeping. The callback wakes without taking this
            // lock, so a wake can still be missed; the 50 ms limit keeps that from becoming a
            // hang.
            if (!end && size - (written.load() - consumed.load()) <= 0)
                room_freed.wait(&room_lock, 50);
            continue;
        }
        const int n = int(qMin<qint64>(room, pcm.size() - done));
        for (int copied = 0; copied < n;) {
            const int at = int((write_at + copied) % size);
            const int piece = qMin(n - copied, size - at);
            std::memcpy(ring.data() + at, pcm.constData() + done + copied, size_t(piece));
            copied += piece;
        }
        // Publishes the bytes after they are copied, never before.
        written.store(write_at + n, std::memory_order_release);
        produced_total += n;
        done += n;
    }
    return true;
}

bool Ffmpeg_audio::play(AudioSourceDecoder &decoder)
{
    SDL_AudioSpec want{};
    want.freq = kRate;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = 1024;
    want.callback = &Ffmpeg_audio::sdl_callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    QString error;
    device = SdlAudio::open_playback(&want, &have, &error);
    if (device == 0) {
        log(QStringLiteral("[ERROR] Stream_decoder :: open device :: ") + error);
        return false;
    }
    device_open = true;
    // SDL opens devices paused. From here the callback runs and plays silence until the first
    // push.
    SDL_PauseAudioDevice(device, 0);
    log(QStringLiteral("[INFO] Stream_decoder :: Read Frame + ") + QString::number(0));
    int frames = 0;
    while (!end) {
        int size = 0;
        // The end of the clip and a read error both lead to the drain below.
        if (decoder.read_packet(&size) < 0)
            break;
        if (frames == 0)
            log("[INFO] Stream_decoder :: Decode First Frame");
        // A packet the decoder refuses is skipped, so one damaged packet does not end the clip.
        if (decoder.send_packet() < 0)
            continue;
        while (decoder.receive_frame() == 0) {
            ++frames;
            const QByteArray pcm = decoder.convert_frame();
            // An empty conversion is passed over. A false push means the end was requested, so the
            // outer loop stops too.
            if (!pcm.isEmpty() && !push(pcm))
                break;
        }
    }
    // Let what is in the ring play out, unless told to end.
    QElapsedTimer drain;
    // The ring holds at most one second, so 3000 ms is ample; the limit matters when the device
    // stops asking for data.
    drain.start();
    while (!end && consumed.load() < written.load() && drain.elapsed() < 3000) {
        QMutexLocker locker(&room_lock);
        room_freed.wait(&room_lock, 50);
    }
    log("[INFO] Stream_decoder :: end");
    return true;
}

void Ffmpeg_audio::run()
{
    log("[INFO] Stream_decoder :: init_audio_stream");
    // The source outlives the decoder that reads it.
    MemorySource source(data);
    AudioSourceDecoder decoder;
    AudioSourceDecoder::Options options;
    options.log_component = QStringLiteral("Stream_decoder");
    // Keeps normal input buffering, so the bytes read while probing are not lost.
    options.low_latency = false;
    // Matches the rate the device is opened with; any other would change speed and pitch.
    options.forced_rate = kRate;
    if (!file_path.isEmpty()) {
        log(QStringLiteral("[INFO] Stream_decoder :: read_audio_file + ") + file_path);
        // The default list holds only web protocols, which would refuse a local path.
        options.protocols = QStringLiteral("file");
        // Lets set_end() break off an open or read that is blocked.
        if (decoder.open(file_path, options, [this] { return end.load(); }) != AudioSourceDecoder::Failure::None) {
            log("[ERROR] Stream_decoder :: unable to open audio file");
            return;
        }
    } else {
        if (data.isEmpty()) {
            log("[INFO] Stream_decoder ::init_audio_stream :: data empty");
            return;
        }
        log("[INFO] Stream_decoder ::init_audio_stream :: read_audio_stream");
        if (decoder.open(QString(), options, [this] { return end.load(); }, &source)
            != AudioSourceDecoder::Failure::None) {
            log("[ERROR] Stream_decoder :: unable to open audio stream");
            return;
        }
    }
    play(decoder);
    // Also runs after a failed device open, where close() finds nothing to do.
    close();
}

void Ffmpeg_audio::close()
{
    log(QStringLiteral("[INFO] Stream_decoder :: close ") + QString::number(device_open ? 1 : 0));
    // The flag makes a second call harmless.
    if (device_open) {
        SdlAudio::close_playback(device);
        device = 0;
        device_open = false;
    }
}
