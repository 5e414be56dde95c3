#pragma once

// Small test media made at test time with the ffmpeg / ffprobe command lines,
// cached per test process in a temporary folder (same recipe = same file).
//
//   auto &media = ostrel::test::MediaFixtures::instance();
//   const QString h264 = media.video({VideoCodec::H264});            // raw Annex B, 320x240, 25 frames
//   VideoRecipe recipe; recipe.codec = VideoCodec::Hevc; recipe.container = "mp4"; recipe.frames = 50;
//   const QString mp4 = media.video(recipe);
//   const QList<QByteArray> jpegs = media.jpegFrames(10);            // for multipart streams
//   QCOMPARE(MediaFixtures::countFrames(h264), 25);
//   const DecodedVideo ref = MediaFixtures::decodeBgra(h264);
//   QVERIFY(MediaFixtures::compareBgra(ours, ref.frames[0], 12).matches);
//
// Keep fixtures small (320x240, 25-50 frames): every test run makes them.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <memory>

class QTemporaryDir;

namespace ostrel::test {

enum class VideoCodec { H264, H264BFrames, Hevc, Mjpeg, Mpeg4 };
enum class AudioCodec { Aac, PcmS16le, Wav, Mulaw, Alaw };

struct VideoRecipe
{
    VideoCodec codec = VideoCodec::H264;
    int width = 320;
    int height = 240;
    int fps = 25;
    int frames = 25;
    QString pattern = QStringLiteral("testsrc2"); // any lavfi source: testsrc2, smptebars, "color=c=red"
    int gop = 0;          // key frame interval; 0 = one per second
    QString container;    // empty: raw elementary stream (.h264 .hevc .mjpeg .m4v); else "mp4", "mkv", "ts", "avi"
    bool withAudio = false; // AAC tone alongside (containers only)
};

struct AudioRecipe
{
    AudioCodec codec = AudioCodec::Aac;
    double seconds = 1.0;
    int sampleRate = 8000;
    int channels = 1;
    int frequency = 440;
};

struct DecodedVideo
{
    int width = 0;
    int height = 0;
    QList<QByteArray> frames; // BGRA, width*height*4 bytes each
    bool isValid() const { return width > 0 && height > 0 && !frames.isEmpty(); }
};

struct ProbeInfo
{
    QString codec;      // first video stream's codec name ("h264", "hevc", ...), else first stream's
    QString format;     // container format name
    int width = 0;
    int height = 0;
    double duration = -1;
    double fps = 0;
    int streams = 0;
    int frames = -1;    // decoded video frames, when probed with countFrames
    QStringList codecs; // every stream's codec, in order
};

struct BgraComparison
{
    bool matches = false;
    int maxDifference = 0;       // largest per-channel difference
    double meanDifference = 0;   // mean per-channel difference
    double fractionOver = 0;     // share of pixels with a channel over the tolerance
    QString why;                 // empty when matches
};

class MediaFixtures
{
public:
    static MediaFixtures &instance();

    QString directory() const;
    QString video(const VideoRecipe &recipe);
    QString makeVideo(VideoCodec codec, int width = 320, int height = 240, int fps = 25, int frames = 25,
                      const QString &pattern = QStringLiteral("testsrc2"));
    QString audio(const AudioRecipe &recipe);
    QString makeAudio(AudioCodec codec, double seconds = 1.0);
    // Single JPEG pictures, one per frame of the pattern (what an MJPEG camera sends).
    QList<QByteArray> jpegFrames(int count, int width = 320, int height = 240,
                                 const QString &pattern = QStringLiteral("testsrc2"));

    static int countFrames(const QString &file);     // ffprobe -count_frames; -1 on failure
    // countFrames: also decode the first video stream to count its frames (slower).
    static ProbeInfo probe(const QString &file, bool countFrames = false);
    static DecodedVideo decodeBgra(const QString &file, int maxFrames = -1);
    // tolerance: allowed per-channel difference; allowedFraction: share of pixels that may exceed it.
    static BgraComparison compareBgra(const QByteArray &a, const QByteArray &b, int tolerance = 8,
                                      double allowedFraction = 0.0);
    // Peak signal-to-noise ratio in dB of two BGRA pictures of one size, over
    // their colour channels: 100 for equal pictures, -1 for sizes that differ.
    static double psnrBgra(const QByteArray &a, const QByteArray &b);
    // The same for packed RGB24 pictures (3 bytes a pixel, rows without gaps).
    static BgraComparison compareRgb24(const QByteArray &a, const QByteArray &b, int tolerance = 8,
                                       double allowedFraction = 0.0);
    // Runs ffmpeg/ffprobe (or any tool) with a bounded wait; false on failure or time-out.
    static bool run(const QString &program, const QStringList &args, QByteArray *out = nullptr,
                    QByteArray *err = nullptr, int timeoutMs = 60000);

private:
    MediaFixtures();
    ~MediaFixtures();
    QString cached(const QString &key, const QString &fileName, const QStringList &args);

    QMutex m_lock;
    std::unique_ptr<QTemporaryDir> m_dir;
    QMap<QString, QString> m_made;
};

} // namespace ostrel::test
