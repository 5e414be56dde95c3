#pragma once

// Builds recording days in the system's own format for tests and
// benchmarks: ffmpeg encodes a test pattern, each compressed frame becomes a
// payload of a ".kwvideo" file with its ".kwseek" line, one file per minute.
//
//   ostrel::test::RecordingFixture fx(tmp.path());
//   ostrel::test::RecordingRecipe recipe;          // H.264 160x120 5 fps, 2 minutes
//   recipe.extraStream = true;                   // interleave an MJPEG "video2"
//   QVERIFY2(fx.build(recipe), qPrintable(fx.error()));
//   fx.seekFiles(); fx.reference(0);           // ffmpeg's own BGRA frames

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QSize>
#include <QList>
#include <QString>
#include <QStringList>

namespace ostrel::test {

struct RecordingRecipe
{
    QString codec = QStringLiteral("h264"); // "h264", "mjpeg", "mpeg4", "hevc", "vp9", "av1"
    int width = 160;
    int height = 120;
    int fps = 5;
    int fpsDivisor = 1;          // the rate is fps / fpsDivisor: 25 and 2 make 12.5 pictures a second
    int gop = 10;                // frames between key frames
    int minutes = 2;             // one payload file per minute
    int camera = 1;
    QDateTime start = QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0));
    bool extraStream = false;    // interleave "video2": MJPEG, half size, 2 fps
    bool audio = false;          // AAC ".kwaudio" + ".kwaudioseek" beside each minute
    int audioFrameMs = 0;        // time between audio frames written; 0: their own 64 ms
    int audioHoleAfter = -1;     // frames after this one come audioHoleMs later
    int audioHoleMs = 0;
    QString codecText;           // codec field written; default "frame/<codec>"
};

// One line of a written seek file.
struct RecordedLine
{
    QString file;      // the ".kwseek"
    QString time;      // yyyyMMddHHmmsszzz
    QString stream;    // "1", "2"
    int size = 0;
    qint64 offset = 0;
    bool key = false;
    int sourceIndex = 0; // index of the frame in its stream's elementary file
};

class RecordingFixture
{
public:
    // base: a folder that exists; the tree "ostrel_0a1b-2c3d-4e5f-6a7b" is made in it.
    explicit RecordingFixture(const QString &base);

    static QString treeName() { return QStringLiteral("ostrel_0a1b-2c3d-4e5f-6a7b"); }
    QString root() const { return m_root; }
    QString dayFolder(const QDate &day) const;

    bool build(const RecordingRecipe &recipe);
    QString error() const { return m_error; }

    // Files of the last build, in time order.
    QStringList seekFiles() const { return m_seekFiles; }
    QStringList videoFiles() const;
    // Those of one day (its folder's), in the same order.
    QStringList videoFilesOf(const QDate &day) const;
    QList<RecordedLine> lines(const QString &stream = QString()) const;

    // The elementary stream ffmpeg wrote for a stream ("1" or "2").
    QString elementary(const QString &stream = QStringLiteral("1")) const;
    // ffmpeg's own decode of that stream as BGRA (or another packed pixel
    // format: "rgb24"); frame i of the stream.
    QByteArray reference(int index, const QString &stream = QStringLiteral("1"),
                         const QString &pixelFormat = QStringLiteral("bgra"));

    // Three minutes from 2024-04-30 23:58:04, a key picture every 6 s (one
    // at 23:59:58): the day of 2024-05-01 starts inside them.
    static RecordingRecipe acrossMidnight();

    // An index `seek` cut to its first `count` lines, as a recorder stopped
    // mid-minute leaves it; false when it held no more than that.
    static bool cutIndex(const QString &seek, int count);

    // The AV1 encoder Debian's ffmpeg has (libaom-av1, libsvtav1 or
    // librav1e); empty when it has none.
    static QString av1Encoder();

    // Runs ffmpeg with a time-out; false (and error()) on failure.
    bool ffmpeg(const QStringList &args, int timeoutMs = 120000);

private:
    bool encode(const RecordingRecipe &recipe, const QString &codec, int w, int h, int fps, int divisor, const QString &out);
    bool split(const QString &file, const QString &format, QList<QByteArray> *packets, QList<bool> *keys);

    QString m_base;
    QString m_root;
    QString m_error;
    QString m_work;
    QStringList m_seekFiles;
    QList<RecordedLine> m_lines;
    QHash<QString, QString> m_elementary;
    QHash<QString, QByteArray> m_referenceCache;
    QHash<QString, QSize> m_sizes;
};

} // namespace ostrel::test
