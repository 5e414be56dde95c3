// Live chain benchmarks: decode cost against the ffmpeg command line, many
// streams and tiles at once, hand-off latency of a direct stream under that
// load, reader throughput against a bare libcurl transfer, memory of a
// buffered stream. Prints "BENCH <name> <ours> <baseline> <ratio>" lines.
//
// Single runs on a shared machine vary by several per cent: each comparison
// runs ours and its baseline in turn (every other run the baseline first),
// BENCH_LIVE_RUNS times (5), and prints the medians and the median of the
// per-run ratios, their spread in the log. Durations:
// BENCH_LIVE_FRAMES (750 pictures per stream for live_streams_16),
// BENCH_LIVE_TILES_SECONDS (60 for live_tiles_32, live_latency_direct and
// strip_tiles_8), BENCH_LIVE_TILES_STREAMS (32 tiles; fewer for a smaller
// machine, the name stays). To see where a many-stream figure goes:
// BENCH_LIVE_BUFFER_MS (the streams' buffer, 1 for none),
// BENCH_LIVE_PACED_BASELINE=1 (the many-stream benches' first baseline reads
// at the clip's rate with ffmpeg's -re instead of as fast as it goes) and
// BENCH_LIVE_SCALE_AT_DECODE=1 (the many-stream benches once more with the
// tiles' pictures made at decoding). Every many-stream bench also prints its
// figure against ffmpeg fed through a pipe at the clip's rate
// (<name>_vs_pipe_paced), the fair baseline for paced streams. A case whose
// runs left pictures unshown prints its figures per picture shown, its line
// marked "per_picture_shown" with the share shown, and its drops on their
// own line (<name>_dropped).
#include "canvas/Canvas.h"
#include "live/DecoderPicturePool.h"
#include "live/Frame.h"
#include "live/FrameQueue.h"
#include "live/KWMultipartReader.h"
#include "live/KWScaler.h"
#include "live/KWStreamParser.h"
#include "live/new_display_thread.h"
#include "support/MultipartStreamBuilder.h"
#include "support/TestHttpServer.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QEventLoop>

#include <curl/curl.h>

#include <sys/resource.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <mutex>
#include <cstdio>
#include <functional>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

using namespace ostrel::test;

namespace {

constexpr int kFrames = 750;
constexpr qint64 kStart = 1767225600000;

double seconds(const timeval &tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; }

double self_cpu()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double self_sys_cpu()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_stime);
}

long self_minor_faults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// CPU seconds of each of this process's threads by id, with its name.
struct ThreadCpu
{
    QByteArray name;
    double seconds = 0;
};
QHash<int, ThreadCpu> threads_cpu()
{
    QHash<int, ThreadCpu> result;
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (const QString &tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const int open = line.indexOf('(');
        const int close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        // After the name: state is field 3; utime and stime are fields 14 and 15.
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 13)
            continue;
        result.insert(tid.toInt(), {line.mid(open + 1, close - open - 1),
                                    (fields.at(11).toDouble() + fields.at(12).toDouble()) / tick});
    }
    return result;
}

// The CPU each group of threads spent since `before` (threads named by their
// class: the parsers read and decode, the display threads pace and convert,
// "QThread" is the stand-in server and its feeder, the main thread paints).
QMap<QByteArray, double> cpu_by_thread_name(const QHash<int, ThreadCpu> &before)
{
    QMap<QByteArray, double> by_name;
    const QHash<int, ThreadCpu> now = threads_cpu();
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        by_name[it->name] += it->seconds - before.value(it.key()).seconds;
    return by_name;
}

double children_cpu()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void report(const char *name, double ours, double baseline)
{
    std::printf("BENCH %s %.3f %.3f %.3f\n", name, ours, baseline, baseline > 0 ? ours / baseline : 0.0);
    std::fflush(stdout);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

int env_int(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

int runs() { return env_int("BENCH_LIVE_RUNS", 5); }

QByteArray load_average();

// The spread of per-run ratios, for the log: a median alone hides how far
// single runs on a shared machine move.
void print_spread(const char *name, std::vector<double> ratios)
{
    if (ratios.size() < 2)
        return;
    std::sort(ratios.begin(), ratios.end());
    std::fprintf(stderr, "bench_live: %s: ratios of %zu runs from %.3f to %.3f\n", name, ratios.size(), ratios.front(),
                 ratios.back());
}

// Every other run measures the baseline first: a machine whose speed drifts
// over the minutes of a bench (a host's other guests, its clock) then
// weighs on both sides alike instead of always on the later one.
bool baseline_first(int run) { return run % 2 == 1; }

// Ours and the baseline in turn, runs() times each; the medians and the
// median of the per-run ratios (lower is better for ours).
void compare(const char *name, const std::function<double()> &ours, const std::function<double()> &baseline)
{
    std::vector<double> o;
    std::vector<double> b;
    std::vector<double> r;
    for (int i = 0; i < runs(); ++i) {
        double mine = 0;
        double base = 0;
        if (baseline_first(i)) {
            base = baseline();
            mine = ours();
        } else {
            mine = ours();
            base = baseline();
        }
        o.push_back(mine);
        b.push_back(base);
        r.push_back(base > 0 ? mine / base : 0.0);
        std::fprintf(stderr, "bench_live: %s run %d: ours %.3f baseline %.3f ratio %.3f (load %s)\n", name, i + 1,
                     mine, base, r.back(), load_average().constData());
    }
    print_spread(name, r);
    std::printf("BENCH %s %.3f %.3f %.3f\n", name, median(o), median(b), median(r));
    std::fflush(stdout);
}

// One of the ways ours or a baseline is run, and what its line adds to the
// bench's name.
struct Series
{
    QByteArray suffix;
    std::function<double()> run;
    // Ours: the share of its pictures the last run showed (none: all).
    std::function<double()> shown_share = {};
};

// A run that dropped pictures did less work than its baseline, which
// decodes and scales every one: its CPU over the baseline's flatters it (on
// two loaded cores 0.846 while 3,991 of 12,000 pictures went unshown, 12.5 ms
// a picture shown against 9.0 ms). Its ours is then what every picture would
// have cost at its cost per picture shown, and its line says so.
struct PerShown
{
    std::vector<double> shares;
    bool dropped() const
    {
        return std::any_of(shares.begin(), shares.end(), [](double s) { return s < 1.0; });
    }
    double scaled(size_t run, double ours) const
    {
        const double share = run < shares.size() ? shares[run] : 1.0;
        return share > 0 ? ours / share : 0.0;
    }
};

// Every way of ours and every baseline in turn, runs() times, in one run of
// the bench (a shared machine's load moves between runs: figures to set side
// by side are measured together); one line per pair, the first pair under
// the bench's own name.
void compare_table(const char *name, const std::vector<Series> &ours, const std::vector<Series> &baselines)
{
    std::vector<std::vector<double>> o(ours.size());
    std::vector<PerShown> shown(ours.size());
    std::vector<std::vector<double>> b(baselines.size());
    for (int i = 0; i < runs(); ++i) {
        const auto run_ours = [&] {
            for (size_t k = 0; k < ours.size(); ++k) {
                o[k].push_back(ours[k].run());
                shown[k].shares.push_back(ours[k].shown_share ? ours[k].shown_share() : 1.0);
                std::fprintf(stderr, "bench_live: %s%s run %d: %.3f (load %s)\n", name, ours[k].suffix.constData(),
                             i + 1, o[k].back(), load_average().constData());
            }
        };
        const auto run_baselines = [&] {
            for (size_t k = 0; k < baselines.size(); ++k) {
                b[k].push_back(baselines[k].run());
                std::fprintf(stderr, "bench_live: %s baseline%s run %d: %.3f (load %s)\n", name,
                             baselines[k].suffix.constData(), i + 1, b[k].back(), load_average().constData());
            }
        };
        if (baseline_first(i)) {
            run_baselines();
            run_ours();
        } else {
            run_ours();
            run_baselines();
        }
    }
    for (size_t x = 0; x < ours.size(); ++x)
        for (size_t y = 0; y < baselines.size(); ++y) {
            std::vector<double> r;
            std::vector<double> mine;
            for (int i = 0; i < runs(); ++i) {
                mine.push_back(shown[x].scaled(size_t(i), o[x][size_t(i)]));
                r.push_back(b[y][size_t(i)] > 0 ? mine.back() / b[y][size_t(i)] : 0.0);
            }
            const QByteArray line = QByteArray(name) + ours[x].suffix + baselines[y].suffix;
            print_spread(line.constData(), r);
            if (shown[x].dropped())
                std::printf("BENCH %s %.3f %.3f %.3f per_picture_shown (%.3f of them shown)\n", line.constData(),
                            median(mine), median(b[y]), median(r), median(shown[x].shares));
            else
                std::printf("BENCH %s %.3f %.3f %.3f\n", line.constData(), median(o[x]), median(b[y]), median(r));
        }
    std::fflush(stdout);
}

bool run_quiet(const QString &program, const QStringList &args, int timeout_ms = 600000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, args);
    return process.waitForFinished(timeout_ms) && process.exitCode() == 0;
}

QString data_dir()
{
    const QString dir = QCoreApplication::applicationDirPath() + "/../bench-data";
    QDir().mkpath(dir);
    return QDir(dir).absolutePath();
}

// 1080p25 H.264 without B-frames, as cameras send it; made once and kept.
QString elementary_stream()
{
    const QString path = data_dir() + "/live_1080p25.h264";
    if (!QFile::exists(path)) {
        std::fprintf(stderr, "bench_live: making %s\n", qPrintable(path));
        run_quiet("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                             "testsrc2=size=1920x1080:rate=25", "-frames:v", QString::number(kFrames), "-c:v",
                             "libx264", "-preset", "veryfast", "-bf", "0", "-g", "50", "-pix_fmt", "yuv420p", "-f",
                             "h264", path + ".tmp"});
        QFile::rename(path + ".tmp", path);
    }
    return path;
}

QList<QPair<QByteArray, bool>> packets()
{
    static const auto list = MultipartStreamBuilder::packets_from_file(elementary_stream());
    return list;
}

QString multipart_file()
{
    const QString path = data_dir() + "/live_1080p25.kwdata";
    if (!QFile::exists(path)) {
        MultipartStreamBuilder builder;
        builder.add_packets("h264", packets(), kStart, 25);
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(builder.data());
    }
    return path;
}

// Serves the data folder's files from this process; its sending costs a few
// hundredths of a second over a whole run and is counted as ours.
struct FileServer
{
    TestHttpServer server;
    quint16 port = 0;
    bool start(const QString &dir)
    {
        if (!server.listen())
            return false;
        for (const QFileInfo &info : QDir(dir).entryInfoList(QDir::Files)) {
            QFile file(info.absoluteFilePath());
            if (file.open(QIODevice::ReadOnly))
                server.on("GET", "/" + info.fileName(), HttpReply::ok(file.readAll(), "application/octet-stream"));
        }
        port = server.port();
        return true;
    }
};

// The clip played times times over, as one elementary stream: ffmpeg cannot
// seek back in a raw H.264 file, so -stream_loop stops after the first pass
// (and the baseline would decode half or less of what the streams carry).
// Each pass starts on a key picture with its parameter sets: the joined
// stream decodes as the streams' parts do. Made once and kept.
QString repeated_stream(const QString &es, int times)
{
    if (times <= 1)
        return es;
    // In a folder of its own: the file server serves the data folder's files.
    const QString dir = data_dir() + "/repeated";
    QDir().mkpath(dir);
    const QString path = QStringLiteral("%1/%2_x%3.h264").arg(dir, QFileInfo(es).completeBaseName()).arg(times);
    if (!QFile::exists(path)) {
        QFile in(es);
        QFile out(path + ".tmp");
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
            return es;
        const QByteArray clip = in.readAll();
        for (int i = 0; i < times; ++i)
            out.write(clip);
        out.close();
        QFile::rename(path + ".tmp", path);
    }
    return path;
}

// How the baseline's ffmpeg decodes get their input.
enum class Pace {
    // Read from the file as fast as they go.
    Unpaced,
    // Read at the clip's rate by ffmpeg itself (-re): it polls its clock
    // about 80 times a second, which costs it some 5 % on top of the pacing.
    ReadRate,
    // Fed through a pipe one picture each 40 ms, as the live streams come:
    // the decode sleeps in its read until the picture is there, no polling.
    // A decoder woken 25 times a second starts each picture with cold
    // caches, which costs ffmpeg's own decode too: the fair baseline for
    // paced streams.
    Pipe,
};

// BENCH_LIVE_PACED_BASELINE=1: the many-stream benches' first baseline reads
// at the clip's rate (-re) instead of as fast as it goes.
Pace first_baseline_pace() { return qEnvironmentVariableIntValue("BENCH_LIVE_PACED_BASELINE") == 1 ? Pace::ReadRate : Pace::Unpaced; }

// ffmpeg reading its elementary stream from a pipe; the caller feeds it.
struct PipedDecode
{
    pid_t pid = -1;
    int input = -1;
};

PipedDecode start_piped(const QStringList &args)
{
    // Made before the fork: the child only duplicates and executes.
    std::vector<QByteArray> bytes;
    bytes.push_back("ffmpeg");
    for (const QString &a : args)
        bytes.push_back(a.toUtf8());
    std::vector<char *> argv;
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return {};
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[0], 0);
        dup2(null, 1);
        dup2(null, 2);
        execvp("ffmpeg", argv.data());
        _exit(127);
    }
    close(fds[0]);
    close(null);
    if (pid < 0) {
        close(fds[1]);
        return {};
    }
    return {pid, fds[1]};
}

bool write_all(int fd, const QByteArray &data)
{
    qsizetype at = 0;
    while (at < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + at, size_t(data.size() - at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
    }
    return true;
}

// The same decode, scale and conversion with one decoding thread and one
// filter thread, as the live chain does them; loops > 0 plays the clip
// again that many times.
// full_size_copies more decodes convert to BGRA at the source's own size,
// as a direct stream's decoder does.
double ffmpeg_decode_cpu(const QString &es, const QString &size, const QString &flags, int copies, int loops = 0,
                         int frames = 0, int full_size_copies = 0, Pace pace = Pace::Unpaced)
{
    const QString source = repeated_stream(es, loops + 1);
    const int count = frames > 0 ? frames : kFrames * (loops + 1);
    const double before = children_cpu();
    QList<QProcess *> running;
    std::vector<PipedDecode> piped;
    for (int i = 0; i < copies + full_size_copies; ++i) {
        const QString filter = i < copies ? QStringLiteral("scale=%1:flags=%2,format=bgra").arg(size, flags)
                                          : QStringLiteral("format=bgra");
        QStringList args{"-hide_banner", "-threads", "1"};
        if (pace == Pace::ReadRate)
            args << "-re";
        if (pace == Pace::Pipe)
            args << QStringList{"-f", "h264", "-framerate", "25", "-i", "pipe:0"};
        else
            args << QStringList{"-i", source};
        args << QStringList{"-filter_threads", "1", "-vf", filter, "-frames:v", QString::number(count), "-f", "null", "-"};
        if (pace == Pace::Pipe) {
            const PipedDecode d = start_piped(args);
            if (d.pid > 0)
                piped.push_back(d);
            continue;
        }
        auto *p = new QProcess;
        p->setStandardOutputFile(QProcess::nullDevice());
        p->setStandardErrorFile(QProcess::nullDevice());
        p->start("ffmpeg", args);
        running.append(p);
    }
    if (!piped.empty()) {
        // Each picture at its time, on an absolute clock: a late write is not
        // carried into the next.
        const auto list = packets();
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (int i = 0; i < count && !list.isEmpty(); ++i) {
            const qint64 at_ns = qint64(start.tv_sec) * 1000000000 + start.tv_nsec + qint64(i) * 40000000;
            const timespec at{time_t(at_ns / 1000000000), long(at_ns % 1000000000)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
            }
            for (PipedDecode &d : piped)
                if (d.input >= 0 && !write_all(d.input, list[i % list.size()].first)) {
                    close(d.input);
                    d.input = -1;
                }
        }
        for (PipedDecode &d : piped) {
            if (d.input >= 0)
                close(d.input);
            int status = 0;
            waitpid(d.pid, &status, 0);
        }
    }
    for (QProcess *p : running) {
        p->waitForFinished(600000);
        delete p;
    }
    return children_cpu() - before;
}

// ---- live_decode_h264_1080p ------------------------------------------------

// The parser decodes every part; the display thread's own hand-off converts
// each picture for a 1280x720 display (spline at this size, as it chooses)
// and hands it to a canvas that answers at once. No pacing: only the work.
double decode_once()
{
    const QString name = QFileInfo(multipart_file()).fileName();
    FileServer server;
    if (!server.start(data_dir())) {
        std::fprintf(stderr, "bench_live: file server did not start\n");
        return 0;
    }
    auto queue = std::make_shared<FrameQueue>();
    KWStreamParser parser("http", "127.0.0.1", QString::number(server.port), QString(), "/" + name, false, "h264",
                          false, nullptr);
    parser.set_id("bench");
    parser.set_queue_output(true);
    parser.set_frame_queue(queue);
    parser.set_max_list_size(8);
    new_display_thread display;
    display.set_name("bench");
    display.set_buffer_ms(3000);
    display.set_plugin_size(1280, 720, true, 0);
    int shown = 0;
    QObject::connect(&display, &new_display_thread::set_display_frame, &display,
                     [&](uint8_t *, int, int w, int, QString, QString, bool, int, double, bool, AVBufferRef *) {
                         if (w > 0)
                             ++shown;
                         display.get_duration(0);
                     }, Qt::DirectConnection);
    QObject::connect(&display, &new_display_thread::release_display_buf, &display,
                     [](AVBufferRef *b) { av_buffer_unref(&b); }, Qt::DirectConnection);
    const double before = self_cpu();
    parser.start();
    for (;;) {
        Frame *frame = nullptr;
        {
            std::unique_lock<QMutex> locker(queue->mutex);
            if (queue->frames.empty() && !parser.isFinished())
                queue->arrived.wait_for(locker, std::chrono::milliseconds(100));
            if (!queue->frames.empty()) {
                frame = queue->frames.front();
                queue->frames.pop_front();
                queue->taken.notify_all();
            }
        }
        if (!frame) {
            if (parser.isFinished())
                break;
            continue;
        }
        if (frame->avframe())
            display.send_frame(frame);
        delete frame;
    }
    const double ours = self_cpu() - before;
    parser.wait();
    if (shown != kFrames)
        std::fprintf(stderr, "bench_live: handed %d of %d pictures\n", shown, kFrames);
    if (display.scaler()->video_quality() != SWS_SPLINE)
        std::fprintf(stderr, "bench_live: the display scaled with %d, not spline\n", display.scaler()->video_quality());
    return ours;
}

void bench_decode()
{
    // Unpaced whatever BENCH_LIVE_PACED_BASELINE says: ours is not paced either.
    compare("live_decode_h264_1080p", decode_once,
            [] { return ffmpeg_decode_cpu(elementary_stream(), "1280:720", "spline", 1, 0, 0, 0, Pace::Unpaced); });
}

// ---- live_streams_16 and memory --------------------------------------------

struct CountingSink : QObject
{
    std::atomic<int> shown{0};
    new_display_thread *thread = nullptr;
    void attach(new_display_thread *t)
    {
        thread = t;
        // As the canvas does: the picture is taken during the call, then the
        // display thread hears it was painted.
        connect(t, &new_display_thread::set_display_frame, this,
                [this](uint8_t *, int, int w, int, QString, QString, bool, int, double, bool, AVBufferRef *) {
                    if (w > 0)
                        ++shown;
                    thread->get_duration(0);
                });
        connect(t, &new_display_thread::release_display_buf, this, [](AVBufferRef *b) { av_buffer_unref(&b); });
        connect(t, &new_display_thread::delete_consumed_frame, this, [](Frame *f) { delete f; });
    }
};

qint64 now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Feeds every stream one part per 40 ms, as cameras do, and notes when each
// part went out (for the latency of the direct stream).
class Feeder : public QThread
{
public:
    QList<std::shared_ptr<TestHttpStream>> streams;
    QList<QByteArray> parts;
    std::vector<std::atomic<qint64>> sent_ns;
    void run() override
    {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < parts.size(); ++i) {
            const qint64 wait = qint64(i) * 40 - timer.elapsed();
            if (wait > 0)
                QThread::msleep(unsigned(wait));
            if (size_t(i) < sent_ns.size())
                sent_ns[size_t(i)] = now_ns();
            for (auto &s : streams)
                s->push(parts[i]);
        }
    }
};

// frames pictures at 25 fps; past the clip's end it starts again (on a key
// picture: the clip's length is a whole number of groups) with later times.
QList<QByteArray> paced_parts(int frames)
{
    QList<QByteArray> parts;
    const auto list = packets();
    for (int i = 0; i < frames && !list.isEmpty(); ++i) {
        MultipartStreamBuilder one;
        one.add_packets("h264", {list[i % list.size()]}, kStart + qint64(i) * 40, 25);
        parts.append(one.data());
    }
    return parts;
}

long rss_kb()
{
    QFile status("/proc/self/status");
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

// Runs the GUI thread's event loop (sleeping while idle, as the program's
// does) until done() holds or the time is up; tick() runs every 50 ms.
void run_events(int limit_ms, const std::function<bool()> &done, const std::function<void()> &tick = {})
{
    QEventLoop loop;
    QTimer timer;
    QElapsedTimer elapsed;
    elapsed.start();
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        if (tick)
            tick();
        if (elapsed.elapsed() >= limit_ms || (done && done()))
            loop.quit();
    });
    timer.start(50);
    loop.exec();
}

struct StreamsResult
{
    std::vector<double> latency_ms;     // direct stream: part whole at the parser to picture handed over
    std::vector<double> from_server_ms; // and from the part given to the stand-in server
    int frames = 0;       // pictures sent per stream
    int shown = 0;        // pictures handed to the sinks, all streams
    int trimmed = 0;      // deleted unshown by the display threads, by cause
    int late = 0;
    int in_flight = 0;
    int budget = 0;       // given up to the process's picture budget
    int parser_drops = 0; // parts the parsers could not queue
    int peak_queue = 0;   // most decoded frames waiting in one stream's queue
    int own_buffer = 0;   // the first stream's own buffer, in pictures
    qint64 peak_queue_bytes = 0; // their picture buffers
    double cpu = 0;
    double sys = 0;       // of which in the kernel
    long faults = 0;      // minor page faults (fresh memory touched)
    qint64 mapped_bytes = 0; // decoders' picture memory at the end
    double seconds = 0;
    long peak_rss_delta_kb = 0;
    qint64 gui_lag_max_ms = 0; // longest the GUI thread's 50 ms tick came late
    int gui_stalls = 0;        // ticks more than 100 ms late
    int slow_start = 0;        // direct pictures over 40 ms in the first 5 s, and after
    int slow_after = 0;
    QMap<QByteArray, double> cpu_by_thread; // threads still alive at the end
    int dropped() const { return frames * streams - shown; }
    double shown_share() const { return frames * streams > 0 ? double(shown) / (frames * streams) : 1.0; }
    int streams = 0;
};

// Called from run_events' 50 ms tick at `tick_at` ms: how late it came, kept
// in the result; the lag, for a trace.
qint64 note_gui_tick(StreamsResult &result, qint64 &last_tick, qint64 tick_at)
{
    const qint64 lag = last_tick >= 0 ? tick_at - last_tick - 50 : 0;
    last_tick = tick_at;
    result.gui_lag_max_ms = std::max(result.gui_lag_max_ms, lag);
    if (lag > 100)
        ++result.gui_stalls;
    return lag;
}

// Pictures a display thread and its parser let go unshown: trimmed, late,
// at the in-flight limit, or refused by a full queue.
int unshown_by(new_display_thread *t)
{
    KWStreamParser *p = t->stream_parser();
    return t->trimmed_frames() + t->late_drops() + t->in_flight_drops() + t->budget_drops()
        + (p ? p->back_pressure_drops() : 0);
}

// The same, kept in the result by kind.
void add_unshown(StreamsResult &result, new_display_thread *t)
{
    result.trimmed += t->trimmed_frames();
    result.late += t->late_drops();
    result.in_flight += t->in_flight_drops();
    result.budget += t->budget_drops();
    if (KWStreamParser *p = t->stream_parser())
        result.parser_drops += p->back_pressure_drops();
}

// with_direct adds one more stream in direct mode (not counted in the
// pictures) whose hand-off latency is measured.
StreamsResult run_streams(int count, int plugin_w, int plugin_h, int frames, bool with_direct = false,
                          int buffer_ms = 3000, bool strip_tiles = false)
{
    StreamsResult result;
    result.frames = frames;
    result.streams = count;
    TestHttpServer server;
    server.listen();
    Feeder feeder;
    feeder.parts = paced_parts(frames);
    feeder.sent_ns = std::vector<std::atomic<qint64>>(size_t(frames));
    auto handed = std::make_shared<std::vector<std::atomic<qint64>>>(size_t(frames));
    auto &handed_ns = *handed;
    // When the parser had each part whole: the issue's own start of the
    // latency; the time the stand-in server was given the part is kept too.
    auto complete = std::make_shared<std::vector<std::atomic<qint64>>>(size_t(frames));
    auto &complete_ns = *complete;
    new_display_thread *direct = nullptr;
    if (with_direct) {
        auto stream = std::make_shared<TestHttpStream>();
        server.on("GET", "/direct", HttpReply::streamed(stream, "multipart/x-mixed-replace; boundary=myboundary"));
        feeder.streams.append(stream);
        direct = new new_display_thread;
        direct->set_name("direct");
        direct->set_buffer_ms(0);
        direct->set_plugin_size(plugin_w, plugin_h, true, 0);
        // Called on the parser's thread at the hand-off itself.
        QObject::connect(direct, &new_display_thread::set_display_frame, direct,
                         [handed, complete, direct](uint8_t *, int, int w, int, QString, QString, bool, int id,
                                                        double, bool, AVBufferRef *) {
                             if (w > 0 && id >= 1 && size_t(id) <= handed->size()) {
                                 (*handed)[size_t(id - 1)] = now_ns();
                                 if (KWStreamParser *p = direct->stream_parser())
                                     (*complete)[size_t(id - 1)] = p->part_complete_ns();
                             }
                             // Painted later on the GUI thread, as the canvas does: an
                             // answer inside the hand-off would come before the lock.
                             QMetaObject::invokeMethod(direct, [direct] { direct->get_duration(0); },
                                                       Qt::QueuedConnection);
                         }, Qt::DirectConnection);
        QObject::connect(direct, &new_display_thread::release_display_buf, direct,
                         [](AVBufferRef *b) { av_buffer_unref(&b); }, Qt::DirectConnection);
        direct->init_stream_parser("http", "127.0.0.1", QString::number(server.port()), QString(), "/direct", false,
                                   "h264", false, QString(), QString(), false, QString());
    }
    QList<new_display_thread *> threads;
    QList<CountingSink *> sinks;
    for (int i = 0; i < count; ++i) {
        auto stream = std::make_shared<TestHttpStream>();
        const QString path = QStringLiteral("/live%1").arg(i);
        server.on("GET", path, HttpReply::streamed(stream, "multipart/x-mixed-replace; boundary=myboundary"));
        feeder.streams.append(stream);
        auto *t = new new_display_thread;
        t->set_name(QStringLiteral("bench%1").arg(i));
        t->set_buffer_ms(buffer_ms);
        t->set_plugin_size(plugin_w, plugin_h, true, 0);
        // As the strip's canvas sets its tiles up.
        t->set_scale_at_decode(strip_tiles);
        auto *sink = new CountingSink;
        sink->attach(t);
        t->init_stream_parser("http", "127.0.0.1", QString::number(server.port()), QString(), path, false, "h264",
                              false, QString(), QString(), false, QString());
        threads.append(t);
        sinks.append(sink);
    }
    const long rss_before = rss_kb();
    long rss_peak = rss_before;
    const QHash<int, ThreadCpu> threads_before = threads_cpu();
    const double before = self_cpu();
    const double sys_before = self_sys_cpu();
    const long faults_before = self_minor_faults();
    QElapsedTimer wall;
    wall.start();
    for (auto *t : threads)
        t->start();
    if (direct)
        direct->start_stream_parser();
    for (auto &s : feeder.streams)
        s->waitForClient(10000);
    feeder.start();
    qint64 last_trace = -1;
    qint64 last_tick = -1;
    auto shown = [&] {
        int total = 0;
        for (auto *s : sinks)
            total += s->shown;
        return total;
    };
    // Every picture gets its chance: the feed, the buffer and its filling
    // time, then a margin for a loaded machine.
    // Done once every picture is shown or known to be dropped.
    auto unshown = [&] {
        int total = 0;
        for (auto *t : threads)
            total += unshown_by(t);
        return total;
    };
    run_events(
        frames * 40 + 20000, [&] { return feeder.isFinished() && shown() + unshown() >= count * frames; },
        [&] {
            // The sinks' answers wait in the same event queue as this tick.
            note_gui_tick(result, last_tick, wall.elapsed());
            rss_peak = std::max(rss_peak, rss_kb());
            for (auto *t : threads) {
                FrameQueue &queue = t->frame_queue();
                QMutexLocker locker(&queue.mutex);
                if (int(queue.frames.size()) <= result.peak_queue)
                    continue;
                result.peak_queue = int(queue.frames.size());
                result.peak_queue_bytes = 0;
                for (const Frame *f : queue.frames)
                    result.peak_queue_bytes += f->alloc_bytes();
            }
            // BENCH_LIVE_TRACE=1: one line a second per stream (shown, late, queue).
            static const bool trace = qEnvironmentVariableIntValue("BENCH_LIVE_TRACE") == 1;
            if (trace && wall.elapsed() / 1000 != last_trace) {
                last_trace = wall.elapsed() / 1000;
                int in_flight = 0;
                for (auto *t : threads)
                    in_flight += t->in_flight_drops();
                QByteArray line = "trace " + QByteArray::number(last_trace) + "s cpu "
                    + QByteArray::number(self_cpu() - before, 'f', 1) + " pools "
                    + QByteArray::number(DecoderPicturePool::mapped_bytes() >> 20) + " MiB, faults "
                    + QByteArray::number(self_minor_faults() - faults_before) + ", gui lag max "
                    + QByteArray::number(result.gui_lag_max_ms) + " ms, in-flight drops " + QByteArray::number(in_flight)
                    + ":";
                for (int i = 0; i < threads.size(); ++i)
                    line += " " + QByteArray::number(sinks[i]->shown.load()) + "/" + QByteArray::number(threads[i]->late_drops())
                        + "/" + QByteArray::number(threads[i]->frame_queue().size());
                std::fprintf(stderr, "%s\n", line.constData());
            }
        });
    result.cpu = self_cpu() - before;
    result.cpu_by_thread = cpu_by_thread_name(threads_before);
    result.sys = self_sys_cpu() - sys_before;
    result.faults = self_minor_faults() - faults_before;
    result.mapped_bytes = DecoderPicturePool::mapped_bytes();
    result.seconds = wall.elapsed() / 1000.0;
    result.shown = shown();
    for (auto *t : threads)
        add_unshown(result, t);
    if (!threads.isEmpty())
        result.own_buffer = threads.first()->full_buffer_pictures();
    result.peak_rss_delta_kb = rss_peak - rss_before;
    feeder.wait();
    for (size_t i = 0; i < handed_ns.size(); ++i) {
        if (handed_ns[i] > 0 && complete_ns[i] > 0) {
            result.latency_ms.push_back(double(handed_ns[i] - complete_ns[i]) / 1e6);
            if (result.latency_ms.back() > 40.0)
                ++(i < 125 ? result.slow_start : result.slow_after);
        }
        if (handed_ns[i] > 0 && feeder.sent_ns[i] > 0)
            result.from_server_ms.push_back(double(handed_ns[i] - feeder.sent_ns[i]) / 1e6);
    }
    for (auto *t : threads)
        emit t->set_stop();
    if (direct)
        direct->set_stop(); // deletes itself once its parser has gone
    run_events(5000, {});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    qDeleteAll(sinks);
    for (auto &s : feeder.streams)
        s->close();
    return result;
}

QByteArray load_average()
{
    QFile file("/proc/loadavg");
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    return file.readAll().split(' ').mid(0, 3).join(' ');
}

void describe(const char *what, const StreamsResult &r)
{
    std::fprintf(stderr,
                 "bench_live: %s: %d streams, %d of %d shown in %.1f s; unshown: trimmed %d, late %d, "
                 "in-flight limit %d, budget %d, parser full %d; peak queue %d frames (%.1f MiB of pictures); CPU %.2f s (system %.2f s); "
                 "%ld page faults; picture pools %.0f MiB; GUI tick late by up to %lld ms, %d times over 100 ms; load %s\n",
                 what, r.streams, r.shown, r.streams * r.frames, r.seconds, r.trimmed, r.late, r.in_flight,
                 r.budget, r.parser_drops, r.peak_queue, double(r.peak_queue_bytes) / 1048576.0, r.cpu, r.sys, r.faults,
                 double(r.mapped_bytes) / 1048576.0, (long long)r.gui_lag_max_ms, r.gui_stalls, load_average().constData());
    QByteArray threads;
    for (auto it = r.cpu_by_thread.cbegin(); it != r.cpu_by_thread.cend(); ++it)
        threads += " " + it.key() + " " + QByteArray::number(it.value(), 'f', 2) + " s;";
    std::fprintf(stderr, "bench_live: %s: CPU by thread:%s\n", what, threads.constData());
}

int g_streams = 16;

// Many paced streams shown small: CPU against as many ffmpeg decodes with the
// same scale, pictures not shown reported beside.
void bench_streams(const QByteArray &name, int count, int frames, bool latency, int width = 640, int height = 360,
                   int buffer_ms = 3000, bool strip_tiles = false)
{
    const QString size = QStringLiteral("%1:%2").arg(width).arg(height);
    // BENCH_LIVE_BUFFER_MS: the streams' buffer instead (1 for none), to see
    // what holding seconds of pictures costs the decoder's and the scaler's
    // memory traffic.
    buffer_ms = env_int("BENCH_LIVE_BUFFER_MS", buffer_ms);
    int dropped = 0;
    int dropped_at_decode = 0;
    std::vector<double> latencies;
    std::vector<double> from_server;
    std::vector<double> system_shares;
    const int loops = (frames - 1) / kFrames;
    double last_share = 1.0;
    double last_share_at_decode = 1.0;
    const auto share_of = [&last_share] { return last_share; };
    std::vector<Series> ours{{"", [&] {
                                  const StreamsResult r = run_streams(count, width, height, frames, latency, buffer_ms,
                                                                      strip_tiles);
                                  last_share = r.shown_share();
                                  describe(name.constData(), r);
                                  if (latency)
                                      std::fprintf(stderr,
                                                   "bench_live: %s: direct pictures over 40 ms: %d in the first 5 s, %d after\n",
                                                   name.constData(), r.slow_start, r.slow_after);
                                  dropped += r.dropped();
                                  system_shares.push_back(r.cpu > 0 ? r.sys / r.cpu : 0.0);
                                  latencies.insert(latencies.end(), r.latency_ms.begin(), r.latency_ms.end());
                                  from_server.insert(from_server.end(), r.from_server_ms.begin(), r.from_server_ms.end());
                                  return r.cpu;
                              },
                              share_of}};
    // BENCH_LIVE_SCALE_AT_DECODE=1: the same streams once more in each run
    // with each tile's picture made by the parser as soon as it is decoded,
    // while the decoded picture is still in the cache (the queue then holds
    // tile-size pictures), side by side with the display thread's scaling.
    if (!strip_tiles && qEnvironmentVariableIntValue("BENCH_LIVE_SCALE_AT_DECODE") == 1)
        ours.push_back({"_scaled_at_decode",
                        [&] {
                            const StreamsResult r = run_streams(count, width, height, frames, latency, buffer_ms, true);
                            describe((name + "_scaled_at_decode").constData(), r);
                            dropped_at_decode += r.dropped();
                            last_share_at_decode = r.shown_share();
                            return r.cpu;
                        },
                        [&last_share_at_decode] { return last_share_at_decode; }});
    // The direct stream measured for its latency is one more decode.
    const std::vector<Series> baselines{
        {"", [&] {
             return ffmpeg_decode_cpu(elementary_stream(), size, "bilinear", count, loops, frames, latency ? 1 : 0,
                                      first_baseline_pace());
         }},
        {"_vs_pipe_paced", [&] {
             return ffmpeg_decode_cpu(elementary_stream(), size, "bilinear", count, loops, frames, latency ? 1 : 0,
                                      Pace::Pipe);
         }}};
    compare_table(name.constData(), ours, baselines);
    std::printf("BENCH %s_dropped %d 0 -\n", name.constData(), dropped);
    if (ours.size() > 1)
        std::printf("BENCH %s_scaled_at_decode_dropped %d 0 -\n", name.constData(), dropped_at_decode);
    // Kernel time of ours: page faults, waits and wake-ups rather than pictures.
    std::printf("BENCH %s_system_share %.3f - -\n", name.constData(), median(system_shares));
    if (latency) {
        std::sort(latencies.begin(), latencies.end());
        std::sort(from_server.begin(), from_server.end());
        auto at = [](const std::vector<double> &v, double q) {
            return v.empty() ? 0.0 : v[std::min(v.size() - 1, size_t(q * v.size()))];
        };
        std::printf("BENCH live_latency_direct_p50_ms %.1f - -\n", at(latencies, 0.50));
        std::printf("BENCH live_latency_direct %.1f 40.0 %.3f\n", at(latencies, 0.99), at(latencies, 0.99) / 40.0);
        // With the stand-in server's own delay in handing each part out
        // on a loaded machine.
        std::printf("BENCH live_latency_direct_from_server_p99_ms %.1f - -\n", at(from_server, 0.99));
        std::fprintf(stderr,
                     "bench_live: live_latency_direct: %zu pictures, p50 %.1f ms, p99 %.1f ms, max %.1f ms; "
                     "from the server's send: p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
                     latencies.size(), at(latencies, 0.50), at(latencies, 0.99),
                     latencies.empty() ? 0.0 : latencies.back(), at(from_server, 0.50), at(from_server, 0.99),
                     from_server.empty() ? 0.0 : from_server.back());
    }
    std::fflush(stdout);
}

void bench_streams_16()
{
    bench_streams("live_streams_" + QByteArray::number(g_streams), g_streams, env_int("BENCH_LIVE_FRAMES", kFrames),
                  false);
}

// 32 tiles of 1080p25 at 640x360 for a minute, with one more stream in
// direct mode whose hand-off latency is measured under that load.
void bench_tiles_32()
{
    bench_streams("live_tiles_32", env_int("BENCH_LIVE_TILES_STREAMS", 32), env_int("BENCH_LIVE_TILES_SECONDS", 60) * 25, true);
}

// ---- strip_tiles_8 -------------------------------------------------------------

// Counts what one tile's display thread hands over, on the thread that hands
// it, and the tile's paints.
struct TileCounter : QObject
{
    std::atomic<int> handed{0};
    int paints = 0;
};

// The camera strip as the user has it: tile canvases of 160x160 in one
// window, each with its stream, the tiles' 500 ms buffer and pictures made
// small at decoding, painted by the GUI thread (offscreen). The pictures
// handed to the tiles are counted with those the display threads and
// parsers dropped.
StreamsResult run_strip_tiles(int count, int frames, int *paints)
{
    StreamsResult result;
    result.frames = frames;
    result.streams = count;
    TestHttpServer server;
    server.listen();
    Feeder feeder;
    feeder.parts = paced_parts(frames);
    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QList<Canvas *> tiles;
    QList<TileCounter *> counters;
    for (int i = 0; i < count; ++i) {
        auto stream = std::make_shared<TestHttpStream>();
        const QString path = QStringLiteral("/strip%1").arg(i);
        server.on("GET", path, HttpReply::streamed(stream, "multipart/x-mixed-replace; boundary=myboundary"));
        feeder.streams.append(stream);
        auto *tile = new Canvas;
        tile->set_strip_tile(true, QStringLiteral("Caméra %1").arg(i + 1));
        tile->setup_parameters(QStringLiteral("http"), QStringLiteral("127.0.0.1"), QString::number(server.port()),
                               QStringLiteral("-1"), path);
        tile->set_codec(QStringLiteral("h264"));
        tile->setup_codecSize(1920, 1080);
        tile->set_eventtype_enabled(false);
        tile->setup_resize(160, 160);
        tile->set_videobuffer(500);
        tile->setFixedSize(160, 160);
        layout->addWidget(tile);
        tiles.append(tile);
        auto *counter = new TileCounter;
        QObject::connect(tile, &Canvas::send_duration, counter, [counter] { ++counter->paints; });
        counters.append(counter);
    }
    const QHash<int, ThreadCpu> threads_before = threads_cpu();
    const double before = self_cpu();
    const double sys_before = self_sys_cpu();
    QElapsedTimer wall;
    wall.start();
    window.show();
    // Each tile starts its stream at its first paint.
    run_events(10000, [&] {
        return std::all_of(tiles.begin(), tiles.end(), [](Canvas *t) { return t->get_display_thread() != nullptr; });
    });
    for (int i = 0; i < count; ++i) {
        new_display_thread *t = tiles[i]->get_display_thread();
        if (!t)
            continue;
        TileCounter *counter = counters[i];
        QObject::connect(t, &new_display_thread::set_display_frame, counter,
                         [counter](uint8_t *, int, int w, int, QString, QString, bool, int, double, bool, AVBufferRef *) {
                             if (w > 0)
                                 ++counter->handed;
                         }, Qt::DirectConnection);
    }
    for (auto &s : feeder.streams)
        s->waitForClient(10000);
    feeder.start();
    auto handed = [&] {
        int total = 0;
        for (auto *c : counters)
            total += c->handed;
        return total;
    };
    auto unshown = [&] {
        int total = 0;
        for (Canvas *tile : tiles) {
            if (new_display_thread *t = tile->get_display_thread())
                total += unshown_by(t);
        }
        return total;
    };
    // The tiles are painted by the GUI thread: a tick that comes late is
    // time no tile was painted either.
    qint64 last_tick = -1;
    static const bool trace = qEnvironmentVariableIntValue("BENCH_LIVE_TRACE") == 1;
    run_events(frames * 40 + 20000, [&] { return feeder.isFinished() && handed() + unshown() >= count * frames; },
               [&] {
                   const qint64 tick_at = wall.elapsed();
                   const qint64 lag = note_gui_tick(result, last_tick, tick_at);
                   if (trace && lag > 50)
                       std::fprintf(stderr, "bench_live: strip_tiles_8: GUI tick %lld ms late at %.1f s, %d unshown\n",
                                    lag, tick_at / 1000.0, unshown());
               });
    result.cpu = self_cpu() - before;
    result.cpu_by_thread = cpu_by_thread_name(threads_before);
    result.sys = self_sys_cpu() - sys_before;
    result.seconds = wall.elapsed() / 1000.0;
    result.shown = handed();
    *paints = 0;
    for (auto *c : counters)
        *paints += c->paints;
    for (Canvas *tile : tiles)
        if (new_display_thread *t = tile->get_display_thread())
            add_unshown(result, t);
    feeder.wait();
    window.hide();
    qDeleteAll(tiles);
    run_events(5000, {});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    qDeleteAll(counters);
    for (auto &s : feeder.streams)
        s->close();
    return result;
}

// The camera strip: 8 tiles of 1080p25 for a minute against 8
// single-threaded ffmpeg decodes scaled as the tiles' pictures are (a
// 1920x1080 picture kept whole in 160x160 is 160x90, bilinear, BGRA). Ours
// also paints the tiles; the baseline shows nothing.
void bench_strip_tiles_8()
{
    const int count = 8;
    const int frames = env_int("BENCH_LIVE_TILES_SECONDS", 60) * 25;
    const int loops = (frames - 1) / kFrames;
    int dropped = 0;
    double last_share = 1.0;
    compare_table("strip_tiles_8",
                  {{"",
                    [&] {
                        int paints = 0;
                        const StreamsResult r = run_strip_tiles(count, frames, &paints);
                        describe("strip_tiles_8", r);
                        std::fprintf(stderr, "bench_live: strip_tiles_8: %d tile paints\n", paints);
                        dropped += r.dropped();
                        last_share = r.shown_share();
                        return r.cpu;
                    },
                    [&last_share] { return last_share; }}},
                  {{"", [&] {
                        return ffmpeg_decode_cpu(elementary_stream(), QStringLiteral("160:90"), "bilinear", count, loops,
                                                 frames, 0, first_baseline_pace());
                    }},
                   {"_vs_pipe_paced", [&] {
                        return ffmpeg_decode_cpu(elementary_stream(), QStringLiteral("160:90"), "bilinear", count, loops,
                                                 frames, 0, Pace::Pipe);
                    }}});
    std::printf("BENCH strip_tiles_8_dropped %d 0 -\n", dropped);
    std::fflush(stdout);
}

void bench_memory()
{
    const StreamsResult r = run_streams(1, 1920, 1080, 250);
    describe("live_memory", r);
    // The floor: the stream's own buffer (new_display_thread's, 76 decoded
    // pictures for 3 s at 25 fps), as the decoder lays them out; beside it
    // what the process took beyond them.
    const double picture = r.peak_queue > 0 ? double(r.peak_queue_bytes) / r.peak_queue : 0.0;
    const double floor_mib = r.own_buffer * picture / 1048576.0;
    const double rss_mib = double(r.peak_rss_delta_kb) / 1024.0;
    std::printf("BENCH live_memory_1080p_buffered_3000ms_MiB %.1f %.1f %.3f\n", rss_mib, floor_mib,
                floor_mib > 0 ? rss_mib / floor_mib : 0.0);
    std::fflush(stdout);
}

// ---- parser_throughput -------------------------------------------------------

size_t feed_reader(char *data, size_t size, size_t count, void *user)
{
    static_cast<KWMultipartReader *>(user)->feed(data, qint64(size * count));
    return size * count;
}

double thread_cpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

size_t discard(char *, size_t size, size_t count, void *) { return size * count; }

// One transfer of the whole stream file on this thread; the thread's CPU
// time (or 0 when the transfer failed).
double transfer_cpu(const QByteArray &url, curl_write_callback write, void *user)
{
    CURL *easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, user);
    const double before = thread_cpu();
    const CURLcode result = curl_easy_perform(easy);
    const double spent = thread_cpu() - before;
    curl_easy_cleanup(easy);
    return result == CURLE_OK ? spent : 0.0;
}

// Bytes per second of CPU (higher is better, so the ratio is at most about
// 1): our reader behind libcurl against libcurl alone writing into a callback
// that does nothing, same process, same thread clock.
void bench_parser_throughput()
{
    const QString file = multipart_file();
    FileServer server;
    if (!server.start(data_dir()))
        return;
    const double bytes = double(QFileInfo(file).size());
    const QByteArray url = QStringLiteral("http://127.0.0.1:%1/%2").arg(server.port).arg(QFileInfo(file).fileName()).toUtf8();
    compare("parser_throughput",
            [&] {
                KWMultipartReader reader;
                int parts = 0;
                reader.set_part_handler([&] { ++parts; });
                const double spent = transfer_cpu(url, feed_reader, &reader);
                if (parts != kFrames)
                    std::fprintf(stderr, "bench_live: reader saw %d parts\n", parts);
                return spent > 0 ? bytes / spent : 0.0;
            },
            [&] {
                const double spent = transfer_cpu(url, discard, nullptr);
                return spent > 0 ? bytes / spent : 0.0;
            });
}

} // namespace

int main(int argc, char **argv)
{
    // The strip's tiles are real canvases, painted offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A piped baseline decode that ends early must not end the bench.
    signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_ALL);
    // -version writes its banner to standard output whatever the log level:
    // kept out of it, the output holds only the bench's own lines.
    if (!run_quiet("ffmpeg", {"-hide_banner", "-version"}, 30000)) {
        std::fprintf(stderr, "bench_live: ffmpeg is needed\n");
        return 0;
    }
    // BENCH_LIVE_FFMPEG_BUFFERS=1: decoders keep FFmpeg's own picture buffers.
    if (qEnvironmentVariableIntValue("BENCH_LIVE_FFMPEG_BUFFERS") == 1)
        DecoderPicturePool::set_enabled(false);
    QStringList only = app.arguments().mid(1);
    // --rounds N repeats the many-stream comparison and reports the means.
    const int at = only.indexOf(QStringLiteral("--rounds"));
    if (at >= 0 && at + 1 < only.size()) {
        qputenv("BENCH_LIVE_RUNS", QByteArray::number(std::max(1, only.at(at + 1).toInt())));
        only.remove(at, 2);
    }
    // --streams N runs the many-stream comparison with another count.
    const int st = only.indexOf(QStringLiteral("--streams"));
    if (st >= 0 && st + 1 < only.size()) {
        g_streams = std::max(1, only.at(st + 1).toInt());
        only.remove(st, 2);
    }
    auto wanted = [&](const char *name) { return only.isEmpty() || only.contains(QLatin1String(name)); };
    if (wanted("parser_throughput"))
        bench_parser_throughput();
    if (wanted("live_decode_h264_1080p"))
        bench_decode();
    if (wanted("live_memory"))
        bench_memory();
    if (wanted("live_streams_16"))
        bench_streams_16();
    if (wanted("live_tiles_32") || wanted("live_latency_direct"))
        bench_tiles_32();
    if (wanted("strip_tiles_8"))
        bench_strip_tiles_8();
    curl_global_cleanup();
    return 0;
}
