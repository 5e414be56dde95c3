/*
 * Makes small test clips with ffmpeg and reads them back for checking. A recipe is turned into a
 * key and an argument list; cached() runs ffmpeg through run() and remembers the file, so a clip
 * that succeeded is made once per instance. The paths handed out are valid as long as the instance
 * and its temporary directory live. Probing and decoding start a process on each call and do not
 * use the cache, and the comparisons work on bytes in memory. Failures come back as empty or
 * default results, with a warning from run() when a program fails.
 */
#include "support/MediaFixtures.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>

namespace ostrel::test {

namespace {

// A bare name opens its option list with '=', a pattern that already has options continues it with
// ':'. So testsrc becomes testsrc=size=320x180:rate=25, and color=c=red becomes
// color=c=red:size=320x180:rate=25.
QString lavfiSource(const QString &pattern, int width, int height, int fps)
{
    const QString sizing = QStringLiteral("size=%1x%2:rate=%3").arg(width).arg(height).arg(fps);
    return pattern + (pattern.contains('=') ? QStringLiteral(":") : QStringLiteral("=")) + sizing;
}

// The two H.264 variants share a raw format and a file ending, so this name is what keeps their
// cached files apart.
QString codecKey(VideoCodec codec)
{
    switch (codec) {
    case VideoCodec::H264: return QStringLiteral("h264");
    case VideoCodec::H264BFrames: return QStringLiteral("h264b");
    case VideoCodec::Hevc: return QStringLiteral("hevc");
    case VideoCodec::Mjpeg: return QStringLiteral("mjpeg");
    case VideoCodec::Mpeg4: return QStringLiteral("mpeg4");
    }
    return {};
}

// Encoder options and the raw elementary stream format for each codec.
QStringList encoderArgs(VideoCodec codec, int gop)
{
    const QString g = QString::number(gop);
    switch (codec) {
    case VideoCodec::H264:
        // A smallest key frame distance equal to the largest, with scene cut detection off, puts
        // key frames exactly every `gop` pictures. Without B-frames the packets are stored in the
        // order they are shown.
        return {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", g, "-pix_fmt", "yuv420p",
                "-x264-params", "scenecut=0:min-keyint=" + g};
    case VideoCodec::H264BFrames:
        // b-adapt=0 places the B-frames in a fixed rhythm instead of by content, so the reordering
        // does not depend on the pattern.
        return {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", g, "-pix_fmt", "yuv420p",
                "-x264-params", "scenecut=0:b-adapt=0:min-keyint=" + g};
    case VideoCodec::Hevc:
        // x265 takes its key frame settings through its own parameters, and its log level too: it
        // prints messages that ffmpeg's -loglevel does not silence.
        return {"-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-x265-params",
                "log-level=error:bframes=0:scenecut=0:keyint=" + g + ":min-keyint=" + g};
    case VideoCodec::Mjpeg:
        // `gop` plays no part here, since every MJPEG picture is complete in itself.
        return {"-c:v", "mjpeg", "-q:v", "4", "-pix_fmt", "yuvj420p"};
    case VideoCodec::Mpeg4:
        return {"-c:v", "mpeg4", "-q:v", "4", "-bf", "0", "-g", g};
    }
    return {};
}

// The first name goes to ffmpeg's -f, the second becomes the file's ending.
QPair<QString, QString> rawFormat(VideoCodec codec)
{
    switch (codec) {
    case VideoCodec::H264:
    case VideoCodec::H264BFrames: return {"h264", "h264"};
    case VideoCodec::Hevc: return {"hevc", "hevc"};
    case VideoCodec::Mjpeg: return {"mjpeg", "mjpeg"};
    case VideoCodec::Mpeg4: return {"m4v", "m4v"};
    }
    return {};
}

} // namespace

MediaFixtures &MediaFixtures::instance()
{
    static MediaFixtures media;
    return media;
}

// QTemporaryDir replaces the XXXXXX with characters of its own choice, so test programs running
// side by side do not share a directory.
MediaFixtures::MediaFixtures()
    : m_dir(std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/ostrel-media-XXXXXX")))
{
}

MediaFixtures::~MediaFixtures() = default;

QString MediaFixtures::directory() const
{
    return m_dir->path();
}

// Runs a program to its end; true only for a normal exit with code 0. `out` and `err` may be null.
// They are filled before the exit code is looked at, so a caller also gets the output of a program
// that failed, but nothing from one that did not start or timed out.
bool MediaFixtures::run(const QString &program, const QStringList &args, QByteArray *out, QByteArray *err,
                        int timeoutMs)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000)) {
        qWarning("MediaFixtures: cannot start %s", qPrintable(program));
        return false;
    }
    // Read while waiting: a large stdout would otherwise fill the pipe.
    QByteArray stdOut;
    QByteArray stdErr;
    QDeadlineTimer deadline(timeoutMs);
    while (p.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        // The short wait bounds how late the deadline is noticed when the program prints nothing.
        p.waitForReadyRead(50);
        stdOut += p.readAllStandardOutput();
        stdErr += p.readAllStandardError();
    }
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(2000);
        qWarning("MediaFixtures: %s timed out", qPrintable(program));
        return false;
    }
    // Picks up what arrived between the last read in the loop and the end of the process.
    stdOut += p.readAllStandardOutput();
    stdErr += p.readAllStandardError();
    if (out)
        *out = stdOut;
    if (err)
        *err = stdErr;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("MediaFixtures: %s %s failed: %s", qPrintable(program), qPrintable(args.join(' ')),
                 stdErr.right(600).constData());
        return false;
    }
    return true;
}

QString MediaFixtures::cached(const QString &key, const QString &fileName, const QStringList &args)
{
    // Held while ffmpeg runs, so two threads asking for the same clip never write the same file:
    // the second waits and finds it in the map. Different clips are therefore made one after
    // another as well.
    QMutexLocker locker(&m_lock);
    auto found = m_made.constFind(key);
    if (found != m_made.constEnd())
        return found.value();
    const QString path = m_dir->filePath(fileName);
    // -nostdin keeps ffmpeg from taking input as commands, and -y lets a new try overwrite what a
    // failed one left. The path goes last because ffmpeg applies the options before it to that
    // output.
    QStringList full{"-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
    full << args << path;
    // An empty file counts as a failure even when ffmpeg ends with code 0. Failures are not
    // remembered, so the next call tries again.
    if (!run(QStringLiteral("ffmpeg"), full) || QFileInfo(path).size() <= 0)
        return {};
    m_made.insert(key, path);
    return path;
}

QString MediaFixtures::video(const VideoRecipe &recipe)
{
    // A `gop` of 0 or less stands for one key frame per second of video.
    const int gop = recipe.gop > 0 ? recipe.gop : recipe.fps;
    const auto raw = rawFormat(recipe.codec);
    // Whatever changes the file has to be part of the key, or a different recipe would get a clip
    // made earlier. H264 at 320x180, 25 fps, 50 frames and no `gop` gives
    // h264-320x180-25fps-50f-g25-h264-v- and the pattern's hash; hashing keeps characters such as
    // ':' and '/' out of the file name.
    const QString key = QStringLiteral("%1-%2x%3-%4fps-%5f-g%6-%7-%8-%9")
                            .arg(codecKey(recipe.codec))
                            .arg(recipe.width)
                            .arg(recipe.height)
                            .arg(recipe.fps)
                            .arg(recipe.frames)
                            .arg(gop)
                            .arg(recipe.container.isEmpty() ? raw.second : recipe.container)
                            .arg(recipe.withAudio ? "a" : "v")
                            .arg(QString::number(qHash(recipe.pattern), 16));
    QStringList args{"-f", "lavfi", "-i", lavfiSource(recipe.pattern, recipe.width, recipe.height, recipe.fps)};
    // A raw elementary stream holds a single stream, so sound is added only when a container is
    // named.
    const bool audio = recipe.withAudio && !recipe.container.isEmpty();
    if (audio)
        args << "-f" << "lavfi" << "-i" << QStringLiteral("sine=frequency=440:sample_rate=8000");
    args << "-frames:v" << QString::number(recipe.frames) << encoderArgs(recipe.codec, gop);
    // The sine source has no end of its own; -shortest stops it with the last picture, and without
    // it ffmpeg would go on writing sound.
    if (audio)
        args << "-c:a" << "aac" << "-b:a" << "32k" << "-ac" << "1" << "-shortest";
    else
        args << "-an";
    QString fileName = key;
    if (recipe.container.isEmpty()) {
        args << "-f" << raw.first;
        fileName += '.' + raw.second;
    } else {
        // With no -f given, ffmpeg picks the format from this ending, so the container must be an
        // ending it knows.
        fileName += '.' + recipe.container;
    }
    return cached(key, fileName, args);
}

QString MediaFixtures::makeVideo(VideoCodec codec, int width, int height, int fps, int frames, const QString &pattern)
{
    VideoRecipe recipe;
    recipe.codec = codec;
    recipe.width = width;
    recipe.height = height;
    recipe.fps = fps;
    recipe.frames = frames;
    recipe.pattern = pattern;
    return video(recipe);
}

// The sound's length is set in the sine source itself, so ffmpeg ends without a limit on the
// output. `ext` also tells recipes apart in the key: raw PCM and WAV use the same encoder and
// differ only there.
QString MediaFixtures::audio(const AudioRecipe &recipe)
{
    QString codecArgs;
    QStringList tail;
    QString ext;
    switch (recipe.codec) {
    case AudioCodec::Aac: tail = {"-c:a", "aac", "-b:a", "32k", "-f", "adts"}; ext = "aac"; break;
    // Raw PCM, like the mu-law and A-law files below, has no header: whoever reads it must know
    // the sample rate and the channel count from the recipe.
    case AudioCodec::PcmS16le: tail = {"-c:a", "pcm_s16le", "-f", "s16le"}; ext = "s16le"; break;
    case AudioCodec::Wav: tail = {"-c:a", "pcm_s16le", "-f", "wav"}; ext = "wav"; break;
    case AudioCodec::Mulaw: tail = {"-c:a", "pcm_mulaw", "-f", "mulaw"}; ext = "ulaw"; break;
    case AudioCodec::Alaw: tail = {"-c:a", "pcm_alaw", "-f", "alaw"}; ext = "alaw"; break;
    }
    // Half a second of mono WAV at 8000 Hz and 440 Hz gives audio-wav-0.5s-8000hz-1ch-440.
    const QString key = QStringLiteral("audio-%1-%2s-%3hz-%4ch-%5").arg(ext).arg(recipe.seconds).arg(recipe.sampleRate)
                            .arg(recipe.channels).arg(recipe.frequency);
    QStringList args{"-f", "lavfi", "-i",
                     QStringLiteral("sine=frequency=%1:sample_rate=%2:duration=%3")
                         .arg(recipe.frequency)
                         .arg(recipe.sampleRate)
                         .arg(recipe.seconds),
                     "-ac", QString::number(recipe.channels)};
    args << tail;
    return cached(key, key + '.' + ext, args);
}

QString MediaFixtures::makeAudio(AudioCodec codec, double seconds)
{
    AudioRecipe recipe;
    recipe.codec = codec;
    recipe.seconds = seconds;
    return audio(recipe);
}

QList<QByteArray> MediaFixtures::jpegFrames(int count, int width, int height, const QString &pattern)
{
    VideoRecipe recipe;
    recipe.codec = VideoCodec::Mjpeg;
    recipe.width = width;
    recipe.height = height;
    recipe.frames = count;
    recipe.pattern = pattern;
    // When the clip could not be made the path is empty and the open fails, so that failure also
    // ends in an empty list.
    QFile file(video(recipe));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = file.readAll();
    // ffmpeg's raw MJPEG is the pictures end to end; each starts with SOI and a marker.
    QList<QByteArray> out;
    // Within a picture's compressed data an FF byte is followed by 00 or a restart marker, so
    // these three bytes do not turn up there and can serve as the cut.
    const QByteArray soi("\xFF\xD8\xFF", 3);
    int start = all.indexOf(soi);
    while (start >= 0) {
        const int next = all.indexOf(soi, start + 3);
        // With starts at 0 and 5000 the first picture is mid(0, 5000); the last one has no
        // successor and takes the rest through -1.
        out << all.mid(start, next < 0 ? -1 : next - start);
        start = next;
    }
    return out;
}

int MediaFixtures::countFrames(const QString &file)
{
    return probe(file, true).frames;
}

// Fills the result from ffprobe's JSON, or returns it with its defaults when ffprobe fails.
// Counting frames makes ffprobe decode the whole video, so it is done only on request.
ProbeInfo MediaFixtures::probe(const QString &file, bool countFrames)
{
    ProbeInfo info;
    QByteArray out;
    QStringList args{"-v", "error", "-of", "json", "-show_streams", "-show_format"};
    if (countFrames)
        args << "-count_frames";
    if (!run(QStringLiteral("ffprobe"), args << file, &out))
        return info;
    const QJsonObject root = QJsonDocument::fromJson(out).object();
    const QJsonArray streams = root.value("streams").toArray();
    info.streams = int(streams.size());
    info.format = root.value("format").toObject().value("format_name").toString();
    // ffprobe writes the duration as a string and leaves it out when it is unknown; the default
    // then makes it -1.
    info.duration = root.value("format").toObject().value("duration").toString("-1").toDouble();
    bool haveVideo = false;
    for (const QJsonValue &v : streams) {
        const QJsonObject s = v.toObject();
        info.codecs << s.value("codec_name").toString();
        // The first stream's codec stands in until a video stream is met, so a file with sound
        // only still reports one. The first video stream then replaces it, wherever it stands in
        // the file.
        if (info.codec.isEmpty())
            info.codec = s.value("codec_name").toString();
        if (!haveVideo && s.value("codec_type").toString() == "video") {
            haveVideo = true;
            info.codec = s.value("codec_name").toString();
            info.width = s.value("width").toInt();
            if (countFrames)
                info.frames = s.value("nb_read_frames").toString("-1").toInt();
            info.height = s.value("height").toInt();
            const QStringList rate = s.value("avg_frame_rate").toString().split('/');
            // The rate is a fraction: 30000/1001 gives about 29.97, while the 0/0 of an unknown
            // rate is passed over and would otherwise divide by zero.
            if (rate.size() == 2 && rate[1].toDouble() > 0)
                info.fps = rate[0].toDouble() / rate[1].toDouble();
        }
    }
    return info;
}

DecodedVideo MediaFixtures::decodeBgra(const QString &file, int maxFrames)
{
    DecodedVideo video;
    // The raw output below carries no picture size, so it has to be known from the file
    // beforehand.
    const ProbeInfo info = probe(file);
    if (info.width <= 0 || info.height <= 0)
        return video;
    QStringList args{"-hide_banner", "-nostdin", "-loglevel", "error", "-i", file};
    // A limit of 0 or less decodes the whole file, and all of it is held in memory: one 1920x1080
    // picture takes 8294400 bytes.
    if (maxFrames > 0)
        args << "-frames:v" << QString::number(maxFrames);
    args << "-f" << "rawvideo" << "-pix_fmt" << "bgra" << "-";
    QByteArray out;
    if (!run(QStringLiteral("ffmpeg"), args, &out))
        return video;
    video.width = info.width;
    video.height = info.height;
    const int frameBytes = info.width * info.height * 4;
    // Cuts the output into whole pictures, 230400 bytes each at 320x180, and leaves out an
    // incomplete one at the end.
    for (int pos = 0; pos + frameBytes <= out.size(); pos += frameBytes)
        video.frames << out.mid(pos, frameBytes);
    return video;
}

BgraComparison MediaFixtures::compareRgb24(const QByteArray &a, const QByteArray &b, int tolerance,
                                           double allowedFraction)
{
    // Widens each 3-byte pixel to 4 with FF as the last byte, so 6 bytes become 8 and
    // compareBgra() can do the work. The colour order stays RGB, which does not matter as both
    // sides are widened alike.
    const auto quads = [](const QByteArray &rgb) {
        QByteArray out(rgb.size() / 3 * 4, char(0xFF));
        for (qsizetype i = 0, o = 0; i + 2 < rgb.size(); i += 3, o += 4) {
            out[o] = rgb[i];
            out[o + 1] = rgb[i + 1];
            out[o + 2] = rgb[i + 2];
        }
        return out;
    };
    // Checked before widening, because the division by 3 would silently drop the bytes of an
    // incomplete pixel. Empty input is refused too, under the same text.
    if (a.size() != b.size() || a.size() % 3 != 0 || a.isEmpty()) {
        BgraComparison result;
        result.why = QStringLiteral("sizes differ: %1 and %2 bytes").arg(a.size()).arg(b.size());
        return result;
    }
    return compareBgra(quads(a), quads(b), tolerance, allowedFraction);
}

double MediaFixtures::psnrBgra(const QByteArray &a, const QByteArray &b)
{
    // -1 means the pictures cannot be compared; two empty ones count as that, not as equal.
    if (a.size() != b.size() || a.size() % 4 != 0 || a.isEmpty())
        return -1;
    const auto *pa = reinterpret_cast<const uchar *>(a.constData());
    const auto *pb = reinterpret_cast<const uchar *>(b.constData());
    const qsizetype pixels = a.size() / 4;
    double squares = 0;
    for (qsizetype i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c) { // alpha is not compared: decoders fill it differently
            const double d = double(pa[i * 4 + c]) - double(pb[i * 4 + c]);
            squares += d * d;
        }
    const double mse = squares / double(pixels * 3);
    // Identical pictures have no error to divide by and get a fixed 100. A difference of 1 in
    // every channel gives an error of 1 and about 48.1 dB.
    return mse <= 0 ? 100.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Judges by the share of pixels that are off, not by the mean or the largest difference, so a few
// strong outliers can pass while a slight but widespread shift beyond the tolerance fails. The
// other figures are there for the message and the caller.
BgraComparison MediaFixtures::compareBgra(const QByteArray &a, const QByteArray &b, int tolerance,
                                          double allowedFraction)
{
    BgraComparison result;
    if (a.size() != b.size() || a.size() % 4 != 0 || a.isEmpty()) {
        result.why = QStringLiteral("sizes differ: %1 and %2 bytes").arg(a.size()).arg(b.size());
        return result;
    }
    const auto *pa = reinterpret_cast<const uchar *>(a.constData());
    const auto *pb = reinterpret_cast<const uchar *>(b.constData());
    const qsizetype pixels = a.size() / 4;
    qint64 sum = 0;
    qsizetype over = 0;
    for (qsizetype i = 0; i < pixels; ++i) {
        bool pixelOver = false;
        // Alpha is not compared: decoders fill it differently.
        for (int c = 0; c < 3; ++c) {
            const int d = std::abs(int(pa[i * 4 + c]) - int(pb[i * 4 + c]));
            sum += d;
            result.maxDifference = qMax(result.maxDifference, d);
            // A difference equal to the tolerance still passes, and a pixel counts once however
            // many of its channels are over.
            pixelOver = pixelOver || d > tolerance;
        }
        over += pixelOver ? 1 : 0;
    }
    result.meanDifference = double(sum) / double(pixels * 3);
    result.fractionOver = double(over) / double(pixels);
    // The limit itself is allowed: with 0.02 and 100 pixels, 2 pixels over still match and 3 do
    // not. `why` stays empty on a match.
    result.matches = result.fractionOver <= allowedFraction;
    if (!result.matches)
        result.why = QStringLiteral("%1% of pixels differ by more than %2 (largest %3, mean %4)")
                         .arg(result.fractionOver * 100, 0, 'f', 2)
                         .arg(tolerance)
                         .arg(result.maxDifference)
                         .arg(result.meanDifference, 0, 'f', 2);
    return result;
}

} // namespace ostrel::test
