// Audio benchmarks: decode and resample cost against the ffmpeg command
// line (its process start-up, measured on an empty run, left out: ours runs
// in a process already started), and the time from "play" to the first
// buffer queued over loopback.
// Prints "BENCH <name> <ours> <baseline> <ratio>" lines.
#include "audio/AudioSourceDecoder.h"
#include "audio/ff_audio_decoder_sdl_player.h"
#include "support/MediaFixtures.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace ostrel::test;

namespace {

double seconds(const timeval &tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; }

// User plus system time of the calling thread alone; work done on other threads is not counted.
double thread_cpu()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds of one ffmpeg run, measured on the child alone.
double ffmpeg_cpu(const QStringList &args)
{
    // Owns the bytes argv points into, so it is filled before the pointers are taken and lives
    // until execvp has used them.
    std::vector<QByteArray> storage;
    storage.push_back("ffmpeg");
    for (const QString &a : args)
        storage.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &s : storage)
        argv.push_back(s.data());
    // execvp finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execvp("ffmpeg", argv.data());
        // Reached only if execvp fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent; the 127 becomes -1 in the status check below.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // Gives the usage of this one child, where RUSAGE_CHILDREN would add up all the children
    // waited for so far.
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Takes a copy to sort; an even count gives the upper of the two middle values. Failed runs are
// stored as -1 and sort first, so with 5 runs two failures still leave a real figure and three
// give -1.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// A file that cannot be opened gives no bytes, hence no frames, and start_ms then reports -1.
QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Splits an ADTS stream into whole frames, headers included. It stops at the first bad header or
// cut-off frame and keeps what came before.
QList<QByteArray> adts_frames(const QByteArray &bytes)
{
    QList<QByteArray> frames;
    int at = 0;
    while (at + 7 <= bytes.size()) {
        const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData() + at);
        // The 13-bit frame length lies across three bytes: 2 bits, 8 bits, 3 bits. Bytes 0x80,
        // 0x17, 0x5F give 0 + 184 + 2 = 186.
        const int length = ((p[3] & 0x03) << 11) | (p[4] << 3) | (p[5] >> 5);
        // The header alone is 7 bytes; refusing less also keeps a zero length from looping
        // forever.
        if (p[0] != 0xFF || length < 7 || at + length > bytes.size())
            break;
        frames.append(bytes.mid(at, length));
        at += length;
    }
    return frames;
}

// Runs both sides five times in turn and compares the medians. Our figure covers opening,
// decoding, resampling and closing on this thread.
void decode_resample(const QString &file)
{
    QTemporaryDir dir;
    std::vector<double> ours, theirs, start_up;
    qint64 bytes = 0;
    for (int run = 0; run < 5; ++run) {
        const double start = thread_cpu();
        AudioSourceDecoder decoder;
        AudioSourceDecoder::Options options;
        options.low_latency = false;
        options.out_rate = 48000;
        options.protocols = QStringLiteral("file");
        if (decoder.open(file, options, [] { return false; }) != AudioSourceDecoder::Failure::None) {
            std::printf("BENCH audio_decode_resample -1 -1 -1\n");
            return;
        }
        // Reset for each run, so the count printed at the end is that of one run.
        bytes = 0;
        int size = 0;
        while (decoder.read_packet(&size) == 0) {
            if (decoder.send_packet() < 0)
                continue;
            // Takes out every frame that is ready before the next packet goes in, since one packet
            // need not give exactly one frame.
            while (decoder.receive_frame() == 0)
                bytes += decoder.convert_frame().size(); // the null sink
        }
        decoder.close();
        ours.push_back(thread_cpu() - start);
        theirs.push_back(ffmpeg_cpu({"-v", "error", "-threads", "1", "-i", file, "-ar", "48000", "-ac", "2", "-f",
                                     "s16le", "-y", "/dev/null"}));
        // Ours runs in a process already started: the baseline's own start
        // (exec, loading the libraries, its set-up) is measured on an empty
        // run and taken off, so both sides count opening, decoding and
        // resampling the file only.
        start_up.push_back(ffmpeg_cpu({"-v", "error", "-version"}));
    }
    const double o = median(ours), whole = median(theirs), empty = median(start_up);
    // With a whole run of 0.30 s and an empty one of 0.05 s the baseline is 0.25 s; ours at 0.20 s
    // then gives a ratio of 0.8. A failed ffmpeg median makes it -1, and so the ratio.
    const double t = whole > 0 && empty >= 0 ? whole - empty : -1;
    std::fprintf(stderr,
                 "audio_decode_resample: %lld bytes of PCM, cpu s ours %.3f ffmpeg %.3f (whole run %.3f, of which "
                 "process start-up %.3f)\n",
                 static_cast<long long>(bytes), o, t, whole, empty);
    std::printf("BENCH audio_decode_resample %.4f %.4f %.3f\n", o, t, t > 0 ? o / t : -1);
}

// Plays a looped 2 s clip from a local server seven times and takes the median wall time from
// begin_stream to the first buffer, set against 300 ms.
void start_ms()
{
    AudioRecipe recipe;
    recipe.seconds = 2.0;
    recipe.sampleRate = 16000;
    const QList<QByteArray> frames = adts_frames(read_file(MediaFixtures::instance().audio(recipe)));
    TestHttpServer server;
    if (!server.listen() || frames.isEmpty()) {
        std::printf("BENCH audio_start_ms -1 300 -1\n");
        return;
    }
    std::vector<double> times;
    for (int run = 0; run < 7; ++run) {
        auto stream = std::make_shared<TestHttpStream>();
        // A path for each run ties its decoder to that run's own stream.
        const QString path = QStringLiteral("/audio/cam%1").arg(run);
        server.on("GET", path, HttpReply::streamed(stream, "audio/aac"));
        // A camera sends its frames at real rate from the moment asked.
        int next = 0;
        QTimer feed;
        QObject::connect(&feed, &QTimer::timeout, [&] {
            // Nothing is sent and next stays put until a client is attached, so the first frame is
            // not lost.
            if (stream->attachedCount() == 0)
                return;
            stream->push(frames.at(next));
            next = (next + 1) % frames.size();
        });
        // An AAC frame holds 1024 samples, which at 16000 Hz last 64 ms.
        feed.start(64);
        ff_audio_decoder_sdl_player decoder("http", "127.0.0.1", path, QString::number(server.port()), "aac");
        QElapsedTimer clock;
        clock.start();
        decoder.begin_stream();
        waitUntil([&] { return decoder.first_buffer_ms() >= 0; }, 5000);
        // The stored time is this clock's; first_buffer_ms only tells whether a buffer came within
        // the 5 s.
        times.push_back(decoder.first_buffer_ms() >= 0 ? double(clock.elapsed()) : -1);
        decoder.stop(true);
        stream->close();
        // The decoder is a local object, so its work is given time to end before the scope
        // destroys it.
        waitUntil([&] { return decoder.isFinished(); }, 5000);
        feed.stop();
    }
    const double ms = median(times);
    std::printf("BENCH audio_start_ms %.1f 300 %.3f\n", ms, ms / 300.0);
}

} // namespace

int main(int argc, char **argv)
{
    // Selects SDL's dummy driver, so no sound card is needed; it has to be set before SDL opens
    // its audio.
    qputenv("SDL_AUDIODRIVER", "dummy");
    QCoreApplication app(argc, argv);
    AudioRecipe recipe;
    recipe.seconds = 60.0;
    // Differs from the 48000 Hz output, so the resampler has real work to do.
    recipe.sampleRate = 44100;
    recipe.channels = 2;
    const QString file = MediaFixtures::instance().audio(recipe);
    decode_resample(file);
    start_ms();
    return 0;
}
