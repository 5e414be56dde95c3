/*
 * Makes real recordings from ffmpeg's test pattern and tone: build() encodes each stream to an
 * elementary file, splits it into packets with libavformat, stamps and merges them by time, and
 * lays them out as payload and text index files, one set per minute. It also records every index
 * line with its byte offset and frame number. lines(), videoFiles() and reference() answer from
 * that record and from the elementary files left in the work folder, so they need a successful
 * build() first and that folder kept in place.
 */
#include "support/RecordingFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSize>

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace ostrel::test {

namespace {

// libavformat's close function wants the address of the pointer, which it also nulls, so a plain
// function pointer would not fit unique_ptr. Passing the address of the parameter is enough, as
// the owner lets go of its own copy.
struct InputCloser
{
    void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
struct PacketFree
{
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};

// One packet waiting to be laid out, with what its index line needs.
struct Written
{
    // Milliseconds since the epoch; both the merge order and the choice of minute file rest on it.
    qint64 ms;
    QString stream;
    QByteArray payload;
    bool key;
    // Position within its own stream, taken before streams are merged, so it is still the frame
    // number to ask reference() for.
    int index;
    QString codecText;
    QString resolution;
};

} // namespace

RecordingFixture::RecordingFixture(const QString &base)
    : m_base(base), m_root(QDir(base).filePath(treeName())), m_work(QDir(base).filePath(QStringLiteral(".fixture-work")))
{
}

QString RecordingFixture::dayFolder(const QDate &day) const
{
    return m_root + QLatin1Char('/') + day.toString(QStringLiteral("yyyy-MM-dd"));
}

// Runs ffmpeg and waits for its end. "-y" lets a repeated build overwrite its files, and
// "-nostdin" keeps the child from waiting on the terminal.
bool RecordingFixture::ffmpeg(const QStringList &args, int timeoutMs)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        // A short second wait lets the killed process end before QProcess is destroyed.
        p.waitForFinished(2000);
        m_error = QStringLiteral("ffmpeg timed out");
        return false;
    }
    // The exit code means nothing after a crash, so the exit status is tested first.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_error = QStringLiteral("ffmpeg failed: ") + QString::fromUtf8(p.readAllStandardError());
        return false;
    }
    return true;
}

// Frame i of the output must be picture i of the pattern, as references are found by number;
// B-frames and look-ahead are therefore turned off where the encoder has them. Key frames come at
// a fixed distance: a `gop` of 30 puts them at 0, 30, 60. Headers are repeated at key frames for
// h264, hevc and mpeg4, so decoding can start at any of them. The rate is fps/divisor: 1 and 5
// give a picture every five seconds.
bool RecordingFixture::encode(const RecordingRecipe &recipe, const QString &codec, int w, int h, int fps, int divisor,
                              const QString &out)
{
    const int seconds = recipe.minutes * 60;
    QStringList args{"-f", "lavfi", "-i",
                     QStringLiteral("testsrc2=size=%1x%2:rate=%3/%4:duration=%5").arg(w).arg(h).arg(fps).arg(divisor).arg(seconds),
                     "-pix_fmt", "yuv420p"};
    const QString gop = QString::number(recipe.gop);
    if (codec == QLatin1String("h264"))
        args << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-crf" << "30" << "-bf" << "0" << "-x264-params"
             << QStringLiteral("keyint=%1:min-keyint=%1:scenecut=0:repeat-headers=1").arg(gop) << "-f" << "h264";
    else if (codec == QLatin1String("hevc"))
        args << "-c:v" << "libx265" << "-preset" << "ultrafast" << "-x265-params"
             << QStringLiteral("keyint=%1:min-keyint=%1:scenecut=0:bframes=0:repeat-headers=1:log-level=error").arg(gop)
             << "-f" << "hevc";
    else if (codec == QLatin1String("vp9"))
        args << "-c:v" << "libvpx-vp9" << "-deadline" << "realtime" << "-cpu-used" << "8" << "-lag-in-frames" << "0"
             << "-b:v" << "200k" << "-g" << gop << "-keyint_min" << gop << "-f" << "ivf";
    else if (codec == QLatin1String("av1")) {
        // The AV1 encoders name their speed settings differently, so the options depend on which
        // one this ffmpeg offers.
        const QString encoder = av1Encoder();
        args << "-c:v" << encoder << "-g" << gop << "-keyint_min" << gop;
        if (encoder == QLatin1String("libaom-av1"))
            args << "-usage" << "realtime" << "-cpu-used" << "8" << "-lag-in-frames" << "0" << "-b:v" << "200k";
        else if (encoder == QLatin1String("libsvtav1"))
            args << "-preset" << "12";
        else
            args << "-speed" << "10";
        // VP9 and AV1 go into IVF, whose frame headers mark where each packet ends; the other
        // codecs are written as raw streams.
        args << "-f" << "ivf";
    } else if (codec == QLatin1String("mpeg4"))
        args << "-c:v" << "mpeg4" << "-q:v" << "8" << "-bf" << "0" << "-g" << gop << "-sc_threshold" << "1000000000"
             << "-bsf:v" << "dump_extra=freq=keyframe" << "-f" << "m4v";
    else
        args << "-c:v" << "mjpeg" << "-q:v" << "8" << "-pix_fmt" << "yuvj420p" << "-f" << "mjpeg";
    // ffmpeg applies options to the file name that follows them, so the output comes last. The
    // time limit grows with the length: three minutes allow 150 seconds.
    args << out;
    // Long recordings (benchmarks) take a while to encode.
    return ffmpeg(args, 120000 + recipe.minutes * 10000);
}

// Appends packets and key flags in parallel, entry i of one belonging to entry i of the other. A
// stream without a single packet counts as failure.
bool RecordingFixture::split(const QString &file, const QString &format, QList<QByteArray> *packets, QList<bool> *keys)
{
    const AVInputFormat *fmt = av_find_input_format(format.toUtf8().constData());
    AVFormatContext *raw = nullptr;
    if (avformat_open_input(&raw, QFile::encodeName(file).constData(), fmt, nullptr) < 0) {
        m_error = QStringLiteral("cannot open ") + file;
        return false;
    }
    // Ownership starts only here, because avformat_open_input() frees the context itself when it
    // fails.
    std::unique_ptr<AVFormatContext, InputCloser> ctx(raw);
    if (avformat_find_stream_info(ctx.get(), nullptr) < 0) {
        m_error = QStringLiteral("no stream info in ") + file;
        return false;
    }
    std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
    while (av_read_frame(ctx.get(), pkt.get()) >= 0) {
        // The bytes are copied, since the packet is emptied and used again for the next read.
        packets->append(QByteArray(reinterpret_cast<const char *>(pkt->data), pkt->size));
        keys->append(pkt->flags & AV_PKT_FLAG_KEY);
        av_packet_unref(pkt.get());
    }
    return !packets->isEmpty();
}

bool RecordingFixture::build(const RecordingRecipe &recipe)
{
    m_seekFiles.clear();
    m_lines.clear();
    // Cache keys name stream and pixel format but not the recipe, so pictures of an earlier build
    // would otherwise be returned for this one.
    m_referenceCache.clear();
    QDir().mkpath(m_work);

    struct StreamPlan
    {
        QString id, codec, format, ext, codecText;
        int w, h, fps, divisor;
    };
    QList<StreamPlan> plans;
    const QString c = recipe.codec;
    const QString fmt = c == QLatin1String("h264") ? "h264" : c == QLatin1String("hevc") ? "hevc"
                      : c == QLatin1String("mpeg4") ? "m4v"
                      : c == QLatin1String("av1") || c == QLatin1String("vp9") ? "ivf" : "mjpeg";
    // The index names some codecs differently from the recipe: hevc becomes "frame/h265" and mjpeg
    // "frame/jpeg", while h264 stays "frame/h264". A text given in the recipe replaces this
    // altogether.
    const QString text = recipe.codecText.isEmpty()
                             ? QStringLiteral("frame/") + (c == QLatin1String("mjpeg") ? QStringLiteral("jpeg")
                                                           : c == QLatin1String("hevc") ? QStringLiteral("h265") : c)
                             : recipe.codecText;
    plans.append({"1", c, fmt, fmt, text, recipe.width, recipe.height, recipe.fps, qMax(1, recipe.fpsDivisor)});
    // The second stream is MJPEG at half the width and height, two pictures a second whatever the
    // main rate.
    if (recipe.extraStream)
        plans.append({"2", "mjpeg", "mjpeg", "mjpeg", "frame/jpeg", recipe.width / 2, recipe.height / 2, 2, 1});

    QList<Written> all;
    const qint64 startMs = recipe.start.toMSecsSinceEpoch();
    for (const StreamPlan &p : plans) {
        const QString out = QStringLiteral("%1/cam%2_s%3_%4.%5").arg(m_work).arg(recipe.camera).arg(p.id).arg(recipe.start.toString("yyyyMMddHHmmss")).arg(p.ext);
        if (!encode(recipe, p.codec, p.w, p.h, p.fps, p.divisor, out))
            return false;
        QList<QByteArray> packets;
        QList<bool> keys;
        if (!split(out, p.format, &packets, &keys))
            return false;
        m_elementary.insert(p.id, out);
        m_sizes.insert(p.id, QSize(p.w, p.h));
        // Times are computed from the frame number, not added up, so rounding never accumulates:
        // at 30 pictures a second frame 7 is at 233 ms and frame 30 at exactly 1000. Every MJPEG
        // picture stands alone and is marked as key whatever the demuxer says.
        for (int i = 0; i < packets.size(); ++i)
            all.append({startMs + qint64(i) * 1000 * p.divisor / p.fps, p.id, packets[i], p.codec == QLatin1String("mjpeg") || keys[i], i,
                        p.codecText, QStringLiteral("%1x%2").arg(p.w).arg(p.h)});
    }
    // The sort must be stable: pictures of both streams can share a time, as the first ones do,
    // and then stream 1 stays ahead of stream 2.
    std::stable_sort(all.begin(), all.end(), [](const Written &a, const Written &b) { return a.ms < b.ms; });

    QList<Written> audio;
    if (recipe.audio) {
        const QString out = QStringLiteral("%1/cam%2_audio.aac").arg(m_work).arg(recipe.camera);
        if (!ffmpeg({"-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=16000:duration=%1").arg(recipe.minutes * 60),
                     "-c:a", "aac", "-b:a", "32k", "-f", "adts", out}))
            return false;
        QList<QByteArray> packets;
        QList<bool> keys;
        if (!split(out, QStringLiteral("aac"), &packets, &keys))
            return false;
        for (int i = 0; i < packets.size(); ++i) {
            // An AAC frame holds 1024 samples, 64 ms at 16 kHz, so frame 10 is stamped 640 ms. A
            // positive `audioFrameMs` replaces that spacing in the stamps only; the sound itself
            // is unchanged.
            qint64 at = recipe.audioFrameMs > 0 ? qint64(i) * recipe.audioFrameMs : qint64(i) * 1024 * 1000 / 16000;
            // Frames after number `audioHoleAfter` are all moved later by the same amount, which
            // leaves one gap; the frame with that number stays put. A negative value means no gap.
            if (recipe.audioHoleAfter >= 0 && i > recipe.audioHoleAfter)
                at += recipe.audioHoleMs;
            audio.append({startMs + at, "1", packets[i], true, i, "aac", {}});
        }
    }

    // One pair of files per minute, in hour folders of the day.
    QMap<qint64, QList<Written>> minutes, audioMinutes;
    // Rounds down to the whole minute, so a start at 23:58:04 puts its first 56 seconds in the
    // 23:58 file. The cut takes no notice of key frames: a file may begin in the middle of a
    // group.
    for (const Written &w : all)
        minutes[w.ms - w.ms % 60000].append(w);
    for (const Written &w : audio)
        audioMinutes[w.ms - w.ms % 60000].append(w);

    // QMap runs through its keys in ascending order, which puts the seek files and recorded lines
    // in time order. Sound is written only for minutes that also have video.
    for (auto it = minutes.cbegin(); it != minutes.cend(); ++it) {
        // Day and hour folders come from each minute's own time, so a recording that passes
        // midnight spreads over two day folders.
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(it.key());
        const QString folder = dayFolder(t.date()) + QLatin1Char('/') + t.toString(QStringLiteral("HH")) + QStringLiteral("0000");
        QDir().mkpath(folder);
        const QString base = QStringLiteral("%1/%2_%3").arg(folder).arg(recipe.camera).arg(t.toString(QStringLiteral("yyyyMMdd_HHmmss")));
        QFile video(base + QStringLiteral(".kwvideo")), seek(base + QStringLiteral(".kwseek"));
        if (!video.open(QIODevice::WriteOnly) || !seek.open(QIODevice::WriteOnly)) {
            m_error = QStringLiteral("cannot write ") + base;
            return false;
        }
        // Index lines carry sizes but no offsets; a payload starts where the sizes before it, both
        // streams included, add up to. The sum restarts with each file and is kept in the recorded
        // lines for tests to compare.
        qint64 offset = 0;
        for (const Written &w : it.value()) {
            const QString time = QDateTime::fromMSecsSinceEpoch(w.ms).toString(QStringLiteral("yyyyMMddHHmmsszzz"));
            video.write(w.payload);
            seek.write(QStringLiteral("%1:video%2:%3:%4:%5:%6\n").arg(time, w.stream, w.codecText, w.resolution)
                           .arg(w.key ? 1 : 0).arg(w.payload.size()).toUtf8());
            m_lines.append({seek.fileName(), time, w.stream, int(w.payload.size()), offset, w.key, w.index});
            offset += w.payload.size();
        }
        m_seekFiles.append(seek.fileName());

        const auto a = audioMinutes.constFind(it.key());
        if (a != audioMinutes.constEnd()) {
            QFile af(base + QStringLiteral(".kwaudio")), as(base + QStringLiteral(".kwaudioseek"));
            if (!af.open(QIODevice::WriteOnly) || !as.open(QIODevice::WriteOnly)) {
                m_error = QStringLiteral("cannot write audio of ") + base;
                return false;
            }
            for (const Written &w : a.value()) {
                af.write(w.payload);
                // Audio lines are shorter than video lines: time, stream, codec and size, with no
                // resolution or key flag.
                as.write(QStringLiteral("%1:audio1:aac:%2\n")
                             .arg(QDateTime::fromMSecsSinceEpoch(w.ms).toString(QStringLiteral("yyyyMMddHHmmsszzz")))
                             .arg(w.payload.size()).toUtf8());
            }
        }
    }
    return true;
}

QStringList RecordingFixture::videoFiles() const
{
    QStringList out;
    // Taken by value because replace() changes the string in place, and the stored seek path must
    // stay as it is.
    for (QString s : m_seekFiles)
        out.append(s.replace(QLatin1String(".kwseek"), QLatin1String(".kwvideo")));
    return out;
}

QStringList RecordingFixture::videoFilesOf(const QDate &day) const
{
    // The slashes on both sides make the date match a whole folder name.
    const QString folder = QLatin1Char('/') + day.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('/');
    QStringList out;
    for (const QString &video : videoFiles())
        if (video.contains(folder))
            out.append(video);
    return out;
}

// Three minutes from 23:58:04 end at 00:01:04 and so touch four clock minutes: 23:58 and 23:59 on
// 30 April, 00:00 and 00:01 on 1 May.
RecordingRecipe RecordingFixture::acrossMidnight()
{
    RecordingRecipe recipe;
    recipe.gop = 30;
    recipe.minutes = 3;
    recipe.start = QDateTime(QDate(2024, 4, 30), QTime(23, 58, 4));
    return recipe;
}

QList<RecordedLine> RecordingFixture::lines(const QString &stream) const
{
    QList<RecordedLine> out;
    for (const RecordedLine &l : m_lines)
        if (stream.isEmpty() || l.stream == stream)
            out.append(l);
    return out;
}

QString RecordingFixture::elementary(const QString &stream) const
{
    return m_elementary.value(stream);
}

// Keeps the first `count` lines of an index and leaves the payload file alone, so the index ends
// before its payload does.
bool RecordingFixture::cutIndex(const QString &seek, int count)
{
    QFile index(seek);
    if (!index.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = index.readAll().split('\n');
    index.close();
    // The closing newline gives split() one extra empty piece: ten lines make eleven, so a count
    // of 10 passes and 11 is refused. The test comes before the truncating open, so a refused file
    // keeps its content.
    if (lines.size() <= count || !index.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray kept = lines.mid(0, count).join('\n') + '\n';
    return index.write(kept) == kept.size();
}

QString RecordingFixture::av1Encoder()
{
    // ffmpeg is asked once per process and the answer kept, an empty one too. The names are tried
    // in order of preference.
    static const QString found = [] {
        QProcess p;
        p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-encoders")});
        if (!p.waitForFinished(20000))
            return QString();
        const QString list = QString::fromUtf8(p.readAllStandardOutput());
        // The spaces around the name make it match a whole word of the listing, not part of a
        // longer name or description.
        for (const char *name : {"libaom-av1", "libsvtav1", "librav1e"})
            if (list.contains(QLatin1Char(' ') + QLatin1String(name) + QLatin1Char(' ')))
                return QString::fromLatin1(name);
        return QString();
    }();
    return found;
}

// Gives the raw pixels of one frame as ffmpeg decodes it from the elementary file. Short streams
// are decoded once and sliced; for others each frame asked for is decoded and cached by itself. An
// `index` past the end of a sliced stream gives an empty array.
QByteArray RecordingFixture::reference(int index, const QString &stream, const QString &pixelFormat)
{
    const QSize s = m_sizes.value(stream);
    const int bytesPerPixel = pixelFormat == QLatin1String("rgb24") || pixelFormat == QLatin1String("bgr24") ? 3 : 4;
    // Rows are packed without padding, so a 320x240 frame at 4 bytes a pixel takes 307,200 bytes.
    // At that size up to 436 frames fit the 128 MiB limit below.
    const qsizetype frameBytes = qsizetype(s.width()) * s.height() * bytesPerPixel;
    qint64 frames = 0;
    for (const RecordedLine &l : std::as_const(m_lines))
        frames += l.stream == stream ? 1 : 0;
    // Long or large streams are decoded up to the one frame asked for, not
    // kept whole in memory.
    const bool whole = frames * frameBytes <= 128ll * 1024 * 1024;
    // The frame number joins the key only for single frames, so a whole stream and a lone frame
    // can never be mistaken for each other.
    const QString key = stream + QLatin1Char('/') + pixelFormat + (whole ? QString() : QStringLiteral("/%1").arg(index));
    if (!m_referenceCache.contains(key)) {
        const QString out = m_elementary.value(stream) + QLatin1Char('.') + pixelFormat;
        QStringList args{"-i", m_elementary.value(stream)};
        // The comma is escaped because it would otherwise separate two filters. Passthrough timing
        // keeps ffmpeg from filling the time before the chosen frame with copies, and the frame
        // limit stops it once that frame is out.
        if (!whole)
            args << "-vf" << QStringLiteral("select=eq(n\\,%1)").arg(index) << "-fps_mode" << "passthrough" << "-frames:v" << "1";
        if (!ffmpeg(args + QStringList{"-f", "rawvideo", "-pix_fmt", pixelFormat, out}))
            return {};
        QFile f(out);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        m_referenceCache.insert(key, f.readAll());
    }
    // A whole stream is cut at the frame's own position: frame 2 of the example starts at byte
    // 614,400. A single frame is already alone in its entry, so it starts at 0.
    return m_referenceCache.value(key).mid(whole ? index * frameBytes : 0, frameBytes);
}

} // namespace ostrel::test
