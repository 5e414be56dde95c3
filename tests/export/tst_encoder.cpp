/*
 * Drives KWStreamEncoder with pictures decoded from generated clips and judges the results from
 * outside, with ffprobe, a decoder, folder listings and the playback_probe program. The usual path
 * is init_encoder, then encode_frame for each picture with rising picture numbers, then
 * end_encoding and commit. Until the commit the output lives under a hidden working name, so a
 * test that reads it by its chosen name commits first. Failures are checked twice over, by the
 * returned bool and by the number and code of the error signals.
 */
#include "DecodedClip.h"
#include "WorkingFiles.h"
#include "export/KWStreamEncoder.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/OrdinaryRights.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>

#include <unistd.h>

using ostrel::test::MediaFixtures;
using ostrel::test::VideoCodec;
using ostrel::test::VideoRecipe;

namespace {

// Lets a unique_ptr own a C stream. Resetting the pointer flushes and closes the stream, which the
// index test needs before it reads its files back by name.
struct FileCloser
{
    void operator()(FILE *f) const
    {
        if (f)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Gives the path of a generated clip, not its pictures; DecodedClip turns it into frames.
QString clip(int frames = 25, int width = 320, int height = 240, VideoCodec codec = VideoCodec::H264)
{
    VideoRecipe recipe;
    recipe.codec = codec;
    recipe.frames = frames;
    recipe.width = width;
    recipe.height = height;
    return MediaFixtures::instance().video(recipe);
}

// Gives an empty object when ffprobe fails. Callers then see empty lists rather than an error, so
// they have to check the size of what they get.
QJsonObject ffprobe_json(const QStringList &args)
{
    QByteArray out;
    if (!MediaFixtures::run(QStringLiteral("ffprobe"), QStringList{"-v", "error", "-of", "json"} + args, &out))
        return {};
    return QJsonDocument::fromJson(out).object();
}

// Key flags of the decoded pictures, in order.
QList<bool> key_flags(const QString &file)
{
    QList<bool> keys;
    // Asks for one entry per decoded picture of the first video stream, so the list's length is
    // also a picture count.
    const QJsonArray frames =
        ffprobe_json({"-select_streams", "v:0", "-show_entries", "frame=key_frame", file}).value("frames").toArray();
    for (const QJsonValue &f : frames)
        keys << (f.toObject().value("key_frame").toInt() == 1);
    return keys;
}

int extradata_size(const QString &file)
{
    const QJsonArray streams = ffprobe_json({"-show_streams", file}).value("streams").toArray();
    // Gives -1 both for a file without streams and for a stream without this field, so a test for
    // a size above 0 fails in either case.
    return streams.isEmpty() ? -1 : streams.first().toObject().value("extradata_size").toInt(-1);
}

// Encodes every picture of the clip; pts counts from `first_pts`.
bool encode_all(KWStreamEncoder &encoder, const DecodedClip &clip, bool end = true, int first_pts = 0)
{
    // Stops at the first picture refused. With `end` false the encoder stays open, so the caller
    // can add another clip or do the ending and commit itself. A second clip needs a `first_pts`
    // that carries on the count: after 10 pictures numbered 0 to 9 it is 10.
    for (size_t i = 0; i < clip.frames.size(); ++i) {
        // The size passed on is the frame's own, not the clip's, since the clip holds one size for
        // all its pictures.
        const AVFrame *f = clip.frames[i].get();
        if (!encoder.encode_frame(f, f->width, f->height, QStringLiteral("20240501120000000"),
                                  QStringLiteral("Caméra 1"), first_pts + int(i), nullptr, nullptr, nullptr))
            return false;
    }
    return !end || (encoder.end_encoding() && encoder.commit());
}

// Mean BGRA brightness of one row of a decoded picture.
double row_brightness(const QByteArray &bgra, int width, int row, int *white = nullptr)
{
    // Rows follow each other without padding, 4 bytes a pixel: in a picture 320 wide, row 1 starts
    // at byte 1280. The caller must keep `row` within the picture, as nothing here checks it.
    const auto *p = reinterpret_cast<const uchar *>(bgra.constData()) + qsizetype(row) * width * 4;
    double sum = 0;
    int bright = 0;
    for (int x = 0; x < width; ++x) {
        // Averages blue, green and red and leaves out the fourth byte, alpha, which would lift the
        // brightness of a black picture.
        const int v = (p[4 * x] + p[4 * x + 1] + p[4 * x + 2]) / 3;
        sum += v;
        // Counts pixels brighter than 200 of 255, which the burn-in test takes for its white text.
        bright += v > 200 ? 1 : 0;
    }
    if (white)
        *white = bright;
    return sum / width;
}

} // namespace

// The tests share one temporary folder, and files stay in it from one test to the next. A new test
// needs file names of its own, or it may meet another's output.
class TestStreamEncoder : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    // The output's extension varies with the codec, since the container is chosen by file name.
    // `probed` is the codec name ffprobe is to report, which can differ from the encoder name
    // asked for: libx264 is reported as h264. `globalHeader` is set just for the MP4 rows, where
    // the extradata is checked.
    void encodes_every_picture_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("probed");
        QTest::addColumn<bool>("globalHeader");
        QTest::newRow("H.264 in MP4") << "libx264" << "out.mp4" << "h264" << true;
        QTest::newRow("HEVC in MP4") << "hevc" << "out_hevc.mp4" << "hevc" << true;
        QTest::newRow("MJPEG in AVI") << "mjpeg" << "out.avi" << "mjpeg" << false;
        QTest::newRow("VP9 in WebM") << "vp9" << "out.webm" << "vp9" << false; // VP9 has no codec header
        QTest::newRow("H.264 raw stream") << "libx264" << "out.h264" << "h264" << false;
        QTest::newRow("H.264 fallback muxer") << "libx264" << "out.unknownext" << "h264" << false;
    }

    void encodes_every_picture()
    {
        QFETCH(QString, codec);
        QFETCH(QString, file);
        QFETCH(QString, probed);
        QFETCH(bool, globalHeader);
        const DecodedClip source(clip(25));
        QVERIFY2(source.ok(), qPrintable(source.error));
        const QString out = m_dir.filePath(file);
        KWStreamEncoder encoder;
        QSignalSpy errors(&encoder, &KWStreamEncoder::error);
        const int fps = 10;
        QVERIFY(encoder.init_encoder(out, codec, 2048, fps, source.width, source.height, false, "large", source.format));
        QVERIFY(encode_all(encoder, source));
        QCOMPARE(errors.count(), 0);

        // The codec's look-ahead is drained: every picture given is there.
        const auto info = MediaFixtures::probe(out, true);
        QCOMPARE(info.codec, probed);
        QCOMPARE(info.width, source.width);
        QCOMPARE(info.height, source.height);
        QCOMPARE(info.frames, int(source.frames.size()));
        // A bare H.264 stream has no container timestamps to take a rate from, so the rate is
        // compared for the real containers alone. The row with the unknown extension is left out
        // in the same way.
        if (!file.endsWith(".h264") && !file.endsWith(".unknownext"))
            QCOMPARE(qRound(info.fps), fps);

        const QList<bool> keys = key_flags(out);
        QCOMPARE(keys.size(), int(source.frames.size()));
        // Counts the pictures since the last key picture. At 10 fps, keys at 0 and 10 reach at
        // most 9 and pass, while keys at 0 and 11 reach 10 and fail. A first picture that is not a
        // key only makes the count 1, hence the separate check after the loop.
        int since = 0;
        for (bool key : keys) {
            since = key ? 0 : since + 1;
            QVERIFY2(since < fps, "a key picture at least every fps pictures");
        }
        QVERIFY(keys.first());
        if (globalHeader)
            QVERIFY2(extradata_size(out) > 0, "the container carries the codec's global header");
    }

    // The output is named only when it ended whole and is committed: one
    // ended but not committed, or never ended (a stop), leaves nothing under
    // either name; a commit replaces a file the user chose to replace.
    void an_output_takes_its_name_only_once_committed_data()
    {
        QTest::addColumn<bool>("ended");
        QTest::addColumn<bool>("committed");
        QTest::newRow("stopped") << false << false;
        QTest::newRow("ended, not committed") << true << false;
        QTest::newRow("committed") << true << true;
    }
    void an_output_takes_its_name_only_once_committed()
    {
        QFETCH(bool, ended);
        QFETCH(bool, committed);
        const DecodedClip source(clip(10));
        QVERIFY2(source.ok(), qPrintable(source.error));
        // Each row gets its own name, from named_00.mp4 for the stopped one to named_11.mp4 for
        // the committed one.
        const QString out = m_dir.filePath(QStringLiteral("named_%1%2.mp4").arg(int(ended)).arg(int(committed)));
        QFile old(out);
        // An earlier file of 8 bytes already has the chosen name. Its size at the end tells
        // whether the encoder left it alone.
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("previous") == 8);
        old.close();
        {
            // The encoder lives in this block alone, because its destructor is part of the test.
            // Without a commit the working file is still there at the end of the block, so its
            // absence afterwards is the destructor's doing.
            KWStreamEncoder encoder;
            QVERIFY(encoder.init_encoder(out, "libx264", 2048, 10, source.width, source.height, false, "large",
                                         source.format));
            QVERIFY(encode_all(encoder, source, false));
            // Compares the whole list, so a second hidden file beside the output fails the test as
            // well as a wrong name.
            QCOMPARE(working_files(out), QStringList{encoder.working_file()});
            if (ended)
                QVERIFY(encoder.end_encoding());
            if (committed)
                QVERIFY(encoder.commit());
            else
                QVERIFY(QFile::exists(encoder.working_file()));
        }
        QVERIFY(working_files(out).isEmpty());
        if (committed)
            QCOMPARE(MediaFixtures::probe(out, true).frames, int(source.frames.size()));
        else
            QCOMPARE(QFileInfo(out).size(), qint64(8)); // the user's file, untouched
    }

    // The same export asked twice to one chosen name, at once, beside a
    // working file another export left there: each writes under its own
    // hidden name, one stopped removes only its own, the other ends whole.
    void two_outputs_to_one_name_never_touch_each_other()
    {
        const DecodedClip source(clip(10));
        QVERIFY2(source.ok(), qPrintable(source.error));
        const QString out = m_dir.filePath(QStringLiteral("twice.mp4"));
        // Both names fit the pattern working_files() looks for, so the count further down includes
        // them.
        const QStringList others{m_dir.filePath(QStringLiteral(".twice.mp4.part")),
                                 m_dir.filePath(QStringLiteral(".twice.mp4.0.part"))};
        for (const QString &other : others) {
            QFile f(other);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("another export") == 14);
        }
        {
            // The lifetimes are nested on purpose: both encoders are open before either gets a
            // picture, and `stopped` is discarded and destroyed while `kept` has still to end its
            // file. Cleaning up by pattern instead of by own name would take the file of `kept`
            // away here.
            KWStreamEncoder kept;
            QVERIFY(kept.init_encoder(out, "libx264", 2048, 10, source.width, source.height, false, "large",
                                      source.format));
            {
                KWStreamEncoder stopped;
                QVERIFY(stopped.init_encoder(out, "libx264", 2048, 10, source.width, source.height, false, "large",
                                             source.format));
                QVERIFY(stopped.working_file() != kept.working_file());
                QVERIFY(encode_all(kept, source, false));
                QVERIFY(encode_all(stopped, source, false));
                stopped.discard();
            }
            QVERIFY(kept.end_encoding());
            QVERIFY(kept.commit());
        }
        QCOMPARE(MediaFixtures::probe(out, true).frames, int(source.frames.size()));
        // Just the two files made beforehand may remain: the working file of `kept` has become the
        // output and that of `stopped` was removed.
        QCOMPARE(working_files(out).size(), others.size());
        for (const QString &other : others) {
            QFile f(other);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("another export"));
        }
        for (const QString &other : others)
            QFile::remove(other);
    }

    // A folder that refuses the output: the failure is said, nothing is
    // left beside the chosen name, nothing is named. Root writes into any
    // folder: as root the encoder's thread has an ordinary user's rights.
    void a_read_only_folder_is_a_failure_that_leaves_nothing()
    {
        const DecodedClip source(clip(10));
        QVERIFY2(source.ok(), qPrintable(source.error));
        const QString folder = m_dir.filePath(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(folder));
        // Reading and entering the folder stay allowed, but without the write right no file can be
        // created in it.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        const QString out = folder + QStringLiteral("/refused.mp4");
        {
            // Declared before the encoder, so it is destroyed after it: the encoder's own cleanup
            // still runs under the restricted rights.
            ostrel::test::OrdinaryFileRights rights(folder);
            if (!rights.ok())
                QSKIP(qPrintable(rights.why()));
            KWStreamEncoder encoder;
            QSignalSpy errors(&encoder, &KWStreamEncoder::error);
            QVERIFY(!encoder.init_encoder(out, "libx264", 2048, 10, source.width, source.height, false, "large",
                                          source.format));
            // One failure gives one signal, with the code -9 that a missing folder also gives. The
            // commit below must fail too, since no output was ever opened.
            QCOMPARE(errors.count(), 1);
            QCOMPARE(errors.first().first().toInt(), -9);
            QVERIFY(!encoder.commit());
        }
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Hidden entries are listed as well, because a leftover working file would begin with a
        // dot.
        QVERIFY(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    }

    // Encodes the same pictures twice with the same settings except the burn-in flag, so that a
    // difference between the two files comes from the band. Comparing with the source directly
    // would mix in the loss of the encoding.
    void burns_the_camera_name_and_time_into_a_black_band()
    {
        const DecodedClip source(clip(5));
        QVERIFY(source.ok());
        const QString plain = m_dir.filePath("plain.avi");
        const QString burnt = m_dir.filePath("burnt.avi");
        {
            KWStreamEncoder encoder;
            QVERIFY(encoder.init_encoder(plain, "mjpeg", 2048, 5, source.width, source.height, false, "large", source.format));
            QVERIFY(encode_all(encoder, source));
        }
        int band = 0;
        {
            KWStreamEncoder encoder;
            QVERIFY(encoder.init_encoder(burnt, "mjpeg", 2048, 5, source.width, source.height, true, "large", source.format));
            QVERIFY(encode_all(encoder, source));
            // Read after encoding and before the encoder goes, as the checks below need it outside
            // the block.
            band = encoder.burn_in_band_height();
        }
        // For the 240-row picture the band must be 11 to 119 rows high, which also keeps the rows
        // read below inside the picture.
        QVERIFY2(band > 10 && band < source.height / 2, qPrintable(QString::number(band)));
        const auto a = MediaFixtures::decodeBgra(plain, 1);
        const auto b = MediaFixtures::decodeBgra(burnt, 1);
        QVERIFY(a.isValid() && b.isValid());
        const int w = a.width;
        // The pattern is bright at the top; the band is black there...
        QVERIFY(row_brightness(a.frames[0], w, 1) > 60);
        QVERIFY2(row_brightness(b.frames[0], w, 1) < 20, qPrintable(QString::number(row_brightness(b.frames[0], w, 1))));
        // ...with white text across its middle rows...
        int white = 0;
        // Leaves out the top quarter of the band and adds up the bright pixels of the rest: a band
        // of 24 rows is searched from row 6 to row 23. The total is what counts, as a single row
        // may cross few strokes.
        for (int row = band / 4; row < band; ++row) {
            int n = 0;
            row_brightness(b.frames[0], w, row, &n);
            white += n;
        }
        QVERIFY2(white > 50, qPrintable(QString::number(white)));
        // ...and the picture below the band is the source's.
        const int below = band + 16;
        // JPEG codes blocks that cover up to 16 rows when colour is stored at half height, so a
        // row 16 below the band shares no block with it. The margin of 6 allows for differences in
        // coding loss.
        QVERIFY(qAbs(row_brightness(a.frames[0], w, below) - row_brightness(b.frames[0], w, below)) < 6);
    }

    // The encoder is opened for 320x240 and then gets pictures of 160x120 from another codec. The
    // output must keep its first size, and the burn-in is on so that the text path meets the
    // change too.
    void converts_pictures_whose_size_changes_mid_export()
    {
        const DecodedClip big(clip(10, 320, 240));
        const DecodedClip small(clip(10, 160, 120, VideoCodec::Mjpeg));
        QVERIFY(big.ok() && small.ok());
        const QString out = m_dir.filePath("resized.mp4");
        KWStreamEncoder encoder;
        QVERIFY(encoder.init_encoder(out, "libx264", 2048, 10, big.width, big.height, true, "small", big.format));
        QVERIFY(encode_all(encoder, big, false));
        // Carries on at picture number 10 and ends the file, which the call before left open.
        QVERIFY(encode_all(encoder, small, true, 10));
        const auto info = MediaFixtures::probe(out, true);
        QCOMPARE(info.frames, 20);
        QCOMPARE(info.width, 320);
        QCOMPARE(info.height, 240);
        // The last picture is the small one scaled up, not bytes read past its end.
        const auto decoded = MediaFixtures::decodeBgra(out);
        QCOMPARE(decoded.frames.size(), 20);
        // Row 200 of 240 corresponds to row 100 of the small picture's 120. It lies beyond the
        // rows the small picture has itself, so brightness there shows that the picture was scaled
        // to the full height and not just placed at the top.
        QVERIFY(row_brightness(decoded.frames.last(), 320, 200) > 10);
    }

    // `signal` is the code the error signal must carry. With 0, init_encoder must refuse by its
    // return value alone, without a signal: this holds for the codec name and frame rate rows. The
    // rows about container and folder expect a code.
    void refuses_what_it_cannot_encode_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<int>("fps");
        QTest::addColumn<int>("signal"); // 0: none
        QTest::newRow("codec name h264") << "a.mp4" << "h264" << 25 << 0;
        QTest::newRow("frame rate 0") << "b.mp4" << "libx264" << 0 << 0;
        QTest::newRow("negative frame rate") << "c.mp4" << "libx264" << -5 << 0;
        QTest::newRow("raw without container") << "d.unknownext" << "raw" << 25 << -8;
        QTest::newRow("audio container") << "e.wav" << "libx264" << 25 << -8;
        QTest::newRow("folder missing") << "missing/f.mp4" << "libx264" << 25 << -9;
    }

    void refuses_what_it_cannot_encode()
    {
        QFETCH(QString, file);
        QFETCH(QString, codec);
        QFETCH(int, fps);
        QFETCH(int, signal);
        KWStreamEncoder encoder;
        QSignalSpy errors(&encoder, &KWStreamEncoder::error);
        // Size and pixel format are ordinary ones in all rows, so that a refusal comes from the
        // row's own file, codec or rate.
        QVERIFY(!encoder.init_encoder(m_dir.filePath(file), codec, 2048, fps, 320, 240, false, "large", AV_PIX_FMT_YUV420P));
        if (signal == 0) {
            QCOMPARE(errors.count(), 0);
        } else {
            QCOMPARE(errors.count(), 1);
            QCOMPARE(errors.first().first().toInt(), signal);
        }
        QVERIFY(!encoder.end_encoding()); // safe after a failed start
    }

    // On Linux /dev/full opens like any file but fails each write with "no space left". That lets
    // init_encoder succeed and puts the failure into the writing, which a missing folder cannot
    // do.
    void reports_write_errors()
    {
        if (!QFileInfo::exists("/dev/full"))
            QSKIP("no /dev/full");
        const DecodedClip source(clip(25));
        QVERIFY(source.ok());
        KWStreamEncoder encoder;
        QSignalSpy errors(&encoder, &KWStreamEncoder::error);
        QVERIFY(encoder.init_encoder("/dev/full", "mjpeg", 2048, 10, source.width, source.height, false, "", source.format));
        // Some pictures may still fit in the output buffer; the end cannot.
        bool all = true;
        // Stops feeding at the first refused picture, but end_encoding is still called afterwards,
        // as an export would do to close up.
        for (size_t i = 0; i < source.frames.size() && all; ++i) {
            const AVFrame *f = source.frames[i].get();
            all = encoder.encode_frame(f, f->width, f->height, QString(), QString(), int(i), nullptr, nullptr, nullptr);
        }
        const bool ended = encoder.end_encoding();
        // Buffering decides where the failure shows, so either a picture or the end may report it.
        // The signal must come once all the same, even when both calls fail.
        QVERIFY(!all || !ended);
        QVERIFY(encoder.write_failed());
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toInt(), -9);
    }

    // Besides its normal output, encode_frame here gets a data file, an index file and a running
    // time, and writes a recording from them. The folder and file names carry the same camera and
    // start time as the index entries, since playback_probe is given just the day's folder and the
    // camera.
    void index_mode_writes_a_recording_the_engine_plays()
    {
        const DecodedClip source(clip(50));
        QVERIFY(source.ok());
        const QString day = m_dir.filePath("ostrel_export/2024-05-01");
        const QString hour = day + "/120000";
        QVERIFY(QDir().mkpath(hour));
        const QString base = hour + "/1_20240501_120000";
        FilePtr data(std::fopen(QFile::encodeName(base + ".kwvideo").constData(), "wb+"));
        FilePtr index(std::fopen(QFile::encodeName(base + ".kwseek").constData(), "wb+"));
        QVERIFY(data && index);

        KWStreamEncoder encoder;
        const QDateTime start(QDate(2024, 5, 1), QTime(12, 0, 0));
        encoder.set_start_datetime(start);
        // Not a global-header container: each payload carries its parameter sets.
        QVERIFY(encoder.init_encoder(m_dir.filePath("index_side.h264"), "libx264", 2048, 10, source.width,
                                     source.height, false, "large", source.format));
        // encode_frame moves this time on by one picture's length, 100 ms at 10 fps. The first
        // picture is at 12:00:00.000 and the last of 50 at 12:00:04.900, and the variable ends one
        // step later, at 12:00:05.000.
        QDateTime frame_time = start;
        // A picture number far from 0: times stay exact however large they grow.
        const int first_pts = 3000000;
        for (size_t i = 0; i < source.frames.size(); ++i) {
            const AVFrame *f = source.frames[i].get();
            QVERIFY(encoder.encode_frame(f, f->width, f->height, QString(), QString(), first_pts + int(i), data.get(),
                                         index.get(), &frame_time));
        }
        QVERIFY(encoder.end_encoding());
        // Both streams are closed before anything is read back. Bytes still in their buffers would
        // otherwise be missing from the index lines and from the data file's size.
        data.reset();
        index.reset();

        QFile seek(base + ".kwseek");
        QVERIFY(seek.open(QIODevice::ReadOnly));
        // Trimming takes off the last newline, which would otherwise split into an empty 51st
        // line.
        const QList<QByteArray> lines = seek.readAll().trimmed().split('\n');
        QCOMPARE(lines.size(), 50);
        qint64 total = 0;
        for (int i = 0; i < lines.size(); ++i) {
            const QList<QByteArray> f = lines[i].split(':');
            QCOMPARE(f.size(), 6);
            QCOMPARE(f[0], start.addMSecs(100 * i).toString("yyyyMMddHHmmsszzz").toLatin1());
            QCOMPARE(f[1], QByteArray("video1"));
            QCOMPARE(f[2], QByteArray("frame/h264"));
            QCOMPARE(f[3], QByteArray("320x240"));
            total += f[5].toLongLong();
        }
        // The last field of each line is a payload length. Their sum must equal the data file's
        // size, so a byte written without being indexed, or indexed without being written, fails
        // here.
        QCOMPARE(total, QFileInfo(base + ".kwvideo").size());
        QCOMPARE(frame_time, start.addMSecs(100 * 50));

        QProcess probe;
        probe.start(ostrel::test::binaryPath("bin/playback_probe"), {day, "1"});
        QVERIFY(probe.waitForFinished(60000));
        const QString out = QString::fromUtf8(probe.readAllStandardOutput());
        QVERIFY2(probe.exitCode() == 0, qPrintable(out + probe.readAllStandardError()));
        // Fixes the picture count and the first and last times exactly and leaves just the number
        // of key pictures open.
        const QRegularExpression shown(
            "^frames 50 keyframes (\\d+) first 2024-05-01 12:00:00.000 last 2024-05-01 12:00:04.900$");
        const QRegularExpressionMatch m = shown.match(out.trimmed());
        QVERIFY2(m.hasMatch(), qPrintable(out));
        // With a key picture at least every 10 pictures, 50 pictures hold five or more, as at 0,
        // 10, 20, 30 and 40. The encoder may add others, so this is a lower limit.
        QVERIFY(m.captured(1).toInt() >= 5);
    }
};

OSTREL_TEST(TestStreamEncoder)
#include "tst_encoder.moc"
