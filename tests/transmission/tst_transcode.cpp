#include "transmission/KW_Transcode.h"
#include "transmission/LocalMinute.h"
#include "transmission/KW_RecordImport.h"
#include "transmission/KW_Transmitter.h"
#include "transmission/MinuteDigest.h"

#include "LocalZone.h"

#include "tests/support/TempHome.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>

namespace {

struct SeekLine
{
    QDateTime time;
    QString size;
    bool key = false;
    qint64 bytes = 0;
};

QList<SeekLine> read_seek(const QString &path)
{
    QList<SeekLine> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    const QByteArray all = file.readAll();
    for (const QByteArray &raw : all.split('\n')) {
        if (raw.isEmpty())
            continue;
        const QList<QByteArray> f = raw.split(':');
        if (f.size() != 6 || f[1] != "video1" || f[2] != "frame/h264")
            return {};
        SeekLine line;
        line.time = QDateTime::fromString(QString::fromLatin1(f[0]), QStringLiteral("yyyyMMddHHmmsszzz"));
        line.size = QString::fromLatin1(f[3]);
        line.key = f[4] == "1";
        line.bytes = f[5].toLongLong();
        lines << line;
    }
    return lines;
}

bool run_tool(const QString &program, const QStringList &args, QString *out = nullptr, int ms = 180000)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished(5000);
        return false;
    }
    if (out)
        *out = QString::fromUtf8(p.readAllStandardOutput());
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning() << program << args << p.readAllStandardError().right(2000);
        return false;
    }
    return true;
}

// A foreign file as a phone or another recorder exports it: a first video
// stream, a second one (the one to convert), then a cover picture.
bool make_foreign_file(const QString &path, int seconds, int fps)
{
    const QString cover = path + QStringLiteral(".cover.jpg");
    if (!run_tool(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=blue:s=64x64", "-frames:v",
                                             "1", cover}))
        return false;
    const QString d = QString::number(seconds);
    const QString r = QString::number(fps);
    return run_tool(QStringLiteral("ffmpeg"),
                    {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=96x64:r=" + r + ":d=" + d, "-f", "lavfi", "-i",
                     "testsrc=s=160x120:r=" + r + ":d=" + d, "-i", cover, "-map", "0:v", "-map", "1:v", "-map", "2:v",
                     "-c:v:0", "libx264", "-c:v:1", "libx264", "-preset", "ultrafast", "-c:v:2", "mjpeg",
                     "-disposition:v:2", "attached_pic", path});
}

struct Run
{
    QStringList minutes;    // bases given by minute_finished, in order
    QStringList order;      // "minute" / "finished" / "error"
    bool ended = false;
};

// Runs one job to its end (finished or error) in its own thread.
Run run_job(KW_Transcode &job, int ms = 240000)
{
    Run run;
    QObject::connect(&job, &KW_Transcode::minute_finished, &job, [&](const QString &, const QString &base, QWidget *) {
        run.minutes << base;
        run.order << QStringLiteral("minute");
    });
    QObject::connect(&job, qOverload<const QString &, QWidget *>(&KW_Transcode::finished), &job,
                     [&](const QString &, QWidget *) {
                         run.order << QStringLiteral("finished");
                         run.ended = true;
                     });
    QObject::connect(&job, &KW_Transcode::error, &job, [&](const QString &, QWidget *) {
        run.order << QStringLiteral("error");
        run.ended = true;
    });
    job.start();
    ostrel::test::waitUntil([&] { return run.ended; }, ms);
    job.quit();
    job.wait(30000);
    QCoreApplication::processEvents();
    return run;
}

// Copies one pair into a day folder of its own and plays it with the
// playback engine: "frames n keyframes k first ... last ...".
QString probe_pair(const QString &base, const QString &scratch)
{
    const QString name = QFileInfo(base).fileName();
    const QString day = scratch + QStringLiteral("/") + name + QStringLiteral("/") + name.mid(2, 4) + QLatin1Char('-')
        + name.mid(6, 2) + QLatin1Char('-') + name.mid(8, 2);
    const QString hour = day + QStringLiteral("/") + name.mid(11, 2) + QStringLiteral("0000");
    QDir().mkpath(hour);
    QFile::copy(base + ".kwvideo", hour + "/" + name + ".kwvideo");
    QFile::copy(base + ".kwseek", hour + "/" + name + ".kwseek");
    QString out;
    if (!run_tool(ostrel::test::binaryPath(QStringLiteral("bin/playback_probe")), {day, "1"}, &out, 120000))
        return QString();
    return out.trimmed();
}

// A single-stream clip made by ffmpeg: `rate` as ffmpeg reads it ("4",
// "30000/1001"), `extra` arguments before the output.
bool make_clip(const QString &path, const QString &rate, double seconds, const QStringList &extra = {})
{
    return run_tool(QStringLiteral("ffmpeg"),
                    QStringList{"-v", "error", "-y", "-f", "lavfi", "-i",
                                "testsrc2=s=64x48:r=" + rate + ":d=" + QString::number(seconds), "-c:v", "libx264",
                                "-preset", "ultrafast"}
                        + extra + QStringList{path});
}

// The first picture of `path` as a grey picture; `options` before the input
// (an empty list lets ffmpeg turn it as its display matrix says).
QImage first_picture(const QString &path, const QStringList &options = {}, bool colour = false)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error"} + options
                                          + QStringList{"-i", path, "-frames:v", "1", "-f", "image2pipe", "-vcodec",
                                                        colour ? "ppm" : "pgm", "-"});
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return QImage();
    return QImage::fromData(p.readAllStandardOutput(), colour ? "PPM" : "PGM");
}

// Grey levels at the middle of each side of a picture: left, right, top, bottom.
QList<int> side_levels(const QImage &picture)
{
    const int w = picture.width();
    const int h = picture.height();
    return {qGray(picture.pixel(w / 8, h / 2)), qGray(picture.pixel(w - 1 - w / 8, h / 2)),
            qGray(picture.pixel(w / 2, h / 8)), qGray(picture.pixel(w / 2, h - 1 - h / 8))};
}

// Every line of the pairs, in order.
QList<SeekLine> all_lines(const QStringList &bases)
{
    QList<SeekLine> lines;
    for (const QString &base : bases)
        lines += read_seek(base + ".kwseek");
    return lines;
}

QStringList names_of(const QStringList &bases)
{
    QStringList names;
    for (const QString &base : bases)
        names << QFileInfo(base).fileName();
    return names;
}

} // namespace

class TestTranscode : public QObject
{
    Q_OBJECT

    QTemporaryDir m_media;

private slots:
    void a_clip_becomes_minute_pairs_cut_where_the_time_crosses()
    {
        ostrel::test::TempHome home;
        QVERIFY(home.isValid());
        const QString input = m_media.filePath(QStringLiteral("long.mp4"));
        QVERIFY(make_foreign_file(input, 150, 4));

        KW_Transcode job;
        job.set_input_file(input);
        job.append_output_folder(QStringLiteral("dest/"));
        job.set_start_datetime(QStringLiteral("2024-03-15 10:05:37"));
        job.set_quality(QStringLiteral("ORIGINAL"));
        QSignalSpy progress(&job, &KW_Transcode::set_progress);
        const Run run = run_job(job);
        QCOMPARE(run.order, QStringList({"minute", "minute", "minute", "minute", "finished"}));

        const QString folder = home.dataFolder() + QStringLiteral("/KWTRANSMISSION_FILES/dest/");
        QCOMPARE(run.minutes, QStringList({folder + "1_20240315_100500", folder + "1_20240315_100600",
                                           folder + "1_20240315_100700", folder + "1_20240315_100800"}));
        // Every source picture, including those the decoder and the encoder
        // held at the end, is in the pairs.
        QVERIFY(progress.count() > 0);
        QCOMPARE(progress.last().first().toInt(), 600);

        int lines = 0;
        QDateTime expected(QDate(2024, 3, 15), QTime(10, 5, 37));
        for (int i = 0; i < run.minutes.size(); ++i) {
            const QString base = run.minutes[i];
            const QList<SeekLine> seek = read_seek(base + ".kwseek");
            QVERIFY2(!seek.isEmpty(), qPrintable(base));
            qint64 bytes = 0;
            for (const SeekLine &line : seek) {
                QCOMPARE(line.time, expected);
                QCOMPARE(line.size, QStringLiteral("160x120")); // the second stream, not the cover
                expected = expected.addMSecs(250);
                bytes += line.bytes;
            }
            QCOMPARE(bytes, QFileInfo(base + ".kwvideo").size());
            // The digest kept beside the pair is the pair's as it lies.
            {
                QFile index(base + ".kwseek"), data(base + ".kwvideo");
                QVERIFY(index.open(QIODevice::ReadOnly) && data.open(QIODevice::ReadOnly));
                const QList<KWFrame> frames = KW_Transmitter::parse_seek(index, "-1", [] { return true; });
                qint64 stream = 0;
                const QString sha = KW_RecordImport::minute_digest(frames, 0, frames.size(), data, &stream);
                QVERIFY(!sha.isEmpty());
                QCOMPARE(MinuteDigest::read(base + ".kwvideo", base + ".kwseek", frames.size(), stream), sha);
            }
            lines += seek.size();
            const QTime minute(10, 5 + i);
            if (i + 1 < run.minutes.size()) {
                // The last line is the packet that moved the time into the
                // next minute; the next pair starts in that minute.
                QCOMPARE(seek.last().time.time(), minute.addSecs(59).addMSecs(750));
            }
            if (i > 0)
                QCOMPARE(seek.first().time.time(), minute);

            const QString shown = probe_pair(base, m_media.filePath("probe"));
            const QRegularExpression played(QStringLiteral("^frames (\\d+) keyframes (\\d+) first (\\S+ \\S+) last (\\S+ \\S+)$"));
            const QRegularExpressionMatch m = played.match(shown);
            QVERIFY2(m.hasMatch(), qPrintable(base + " : " + shown));
            QCOMPARE(m.captured(1).toInt(), seek.size());
            QCOMPARE(m.captured(3), seek.first().time.toString("yyyy-MM-dd HH:mm:ss.zzz"));
            QCOMPARE(m.captured(4), seek.last().time.toString("yyyy-MM-dd HH:mm:ss.zzz"));

            QString frames;
            QVERIFY(run_tool("ffprobe", {"-v", "error", "-f", "h264", "-count_frames", "-select_streams", "v:0",
                                         "-show_entries", "stream=width,height,nb_read_frames", "-of", "csv=p=0",
                                         base + ".kwvideo"},
                             &frames));
            QCOMPARE(frames.trimmed(), QStringLiteral("160,120,%1").arg(seek.size()));
        }
        QCOMPARE(lines, 600);
        // No side file of the encoder is left among the pairs.
        QCOMPARE(QDir(folder).entryList({"*.h264"}, QDir::Files | QDir::Hidden).size(), 0);
        QVERIFY(QFile::exists(folder + "kwlogfile.log"));
    }

    // Under a zone with clock changes, each minute of real time is one pair
    // and its lines follow real time: the hour shown twice in autumn gets
    // pairs of its own, the hour skipped in spring none.
    void clock_changes_keep_minutes_apart_data()
    {
        QTest::addColumn<QString>("start");     // start text, or empty: the file's time
        QTest::addColumn<QDateTime>("modified");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("autumn, the clock goes back during the clip")
            << QString() << QDateTime(QDate(2024, 10, 27), QTime(0, 59, 30), Qt::UTC) << 100
            << QStringList{"1_20241027_025900", "1_20241027_020000_2", "1_20241027_020100_2"};
        QTest::newRow("spring, the clock jumps during the clip")
            << QStringLiteral("2024-03-31 01:59:30") << QDateTime() << 60
            << QStringList{"1_20240331_015900", "1_20240331_030000"};
        // A start as the journal keeps it, an instant with its offset: the
        // lines still read the local clock once it has changed.
        QTest::newRow("autumn, a start kept with its offset")
            << QStringLiteral("2024-10-27T02:59:30.000+02:00") << QDateTime() << 100
            << QStringList{"1_20241027_025900", "1_20241027_020000_2", "1_20241027_020100_2"};
        QTest::newRow("autumn, a start in the second pass kept with its offset")
            << QStringLiteral("2024-10-27T02:58:30.000+01:00") << QDateTime() << 60
            << QStringList{"1_20241027_025800_2", "1_20241027_025900_2"};
        QTest::newRow("spring, a start kept with its offset")
            << QStringLiteral("2024-03-31T01:59:30.000+01:00") << QDateTime() << 60
            << QStringList{"1_20240331_015900", "1_20240331_030000"};
        QTest::newRow("spring, a start kept in UTC")
            << QStringLiteral("2024-03-31T00:59:30.000Z") << QDateTime() << 60
            << QStringList{"1_20240331_015900", "1_20240331_030000"};
    }

    void clock_changes_keep_minutes_apart()
    {
        QFETCH(QString, start);
        QFETCH(QDateTime, modified);
        QFETCH(int, seconds);
        QFETCH(QStringList, names);
        LocalZone paris("Europe/Paris");
        ostrel::test::TempHome home;
        const QString input = m_media.filePath(QStringLiteral("dst_%1.mp4").arg(QTest::currentDataTag()).replace(' ', '_'));
        QVERIFY(make_clip(input, "2", seconds));
        if (modified.isValid()) {
            QFile file(input);
            QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(modified, QFileDevice::FileModificationTime));
        }
        KW_Transcode job;
        job.set_input_file(input);
        job.append_output_folder(QStringLiteral("dst/"));
        if (!start.isEmpty())
            job.set_start_datetime(start);
        const Run run = run_job(job);
        QCOMPARE(run.order.last(), QStringLiteral("finished"));
        QCOMPARE(names_of(run.minutes), names);
        // Read back in file order, every line is half a second after the last.
        QDateTime previous;
        int lines = 0;
        for (int i = 0; i < run.minutes.size(); ++i) {
            QFile seek(run.minutes[i] + ".kwseek");
            QVERIFY(seek.open(QIODevice::ReadOnly));
            while (!seek.atEnd()) {
                const QString text = QString::fromLatin1(seek.readLine().split(':').first());
                const QDateTime moment = LocalMinute::moment_of(
                    text, previous, LocalMinute::has_second_pass_mark(QFileInfo(run.minutes[i]).fileName()));
                QVERIFY2(moment.isValid(), qPrintable(text));
                if (previous.isValid())
                    QCOMPARE(previous.msecsTo(moment), 500);
                // Each line lies in its pair's minute of real time.
                QCOMPARE(LocalMinute::is_second_pass(moment), LocalMinute::has_second_pass_mark(names[i]));
                QCOMPARE(moment.toLocalTime().toString("yyyyMMdd_HHmm"), names[i].mid(2, 13));
                previous = moment;
                ++lines;
            }
        }
        QCOMPARE(lines, seconds * 2);
    }

    // The encoder holds the last pictures until the end; written then, the
    // ones of the next minute still get their own pair.
    void the_last_pictures_are_cut_at_their_minute()
    {
        ostrel::test::TempHome home;
        const QString input = m_media.filePath(QStringLiteral("flush.mp4"));
        QVERIFY(make_clip(input, "4", 15));
        KW_Transcode job;
        job.set_input_file(input);
        job.append_output_folder(QStringLiteral("flush/"));
        // The minute ends a second before the clip: its last four pictures,
        // still in the encoder at the end, belong to the next one.
        job.set_start_datetime(QStringLiteral("2024-03-15 10:05:46"));
        const Run run = run_job(job);
        QCOMPARE(run.order, QStringList({"minute", "minute", "finished"}));
        QCOMPARE(names_of(run.minutes), QStringList({"1_20240315_100500", "1_20240315_100600"}));
        QDateTime expected(QDate(2024, 3, 15), QTime(10, 5, 46));
        for (const QString &base : run.minutes) {
            const QList<SeekLine> seek = read_seek(base + ".kwseek");
            QVERIFY(!seek.isEmpty());
            qint64 bytes = 0;
            for (const SeekLine &line : seek) {
                QCOMPARE(line.time, expected);
                QCOMPARE(line.time.toString("yyyyMMdd_HHmm") + "00", QFileInfo(base).fileName().mid(2));
                expected = expected.addMSecs(250);
                bytes += line.bytes;
            }
            QCOMPARE(bytes, QFileInfo(base + ".kwvideo").size());
        }
        QCOMPARE(all_lines(run.minutes).size(), 60);
    }

    // The rate stays exact: 30000/1001 pictures a second without a frame
    // count in the container are dated over their real length.
    void a_fractional_rate_dates_the_real_length()
    {
        ostrel::test::TempHome home;
        const QString input = m_media.filePath(QStringLiteral("ntsc.mkv"));
        QVERIFY(make_clip(input, "30000/1001", 20));
        KW_Transcode job;
        job.set_input_file(input);
        job.append_output_folder(QStringLiteral("ntsc/"));
        job.set_start_datetime(QStringLiteral("2024-03-15 10:05:30"));
        const Run run = run_job(job);
        QCOMPARE(run.order.last(), QStringLiteral("finished"));
        const QList<SeekLine> lines = all_lines(run.minutes);
        QVERIFY(lines.size() >= 590);
        const qint64 span = lines.first().time.msecsTo(lines.last().time);
        const qint64 real = qint64(lines.size() - 1) * 1001 / 30;
        QVERIFY2(qAbs(span - real) <= 2, qPrintable(QString::number(span) + " / " + QString::number(real)));
    }

    // A file cut short is converted as far as it goes, and its row says the
    // source ended early instead of a plain end.
    void a_source_cut_short_says_so_data()
    {
        QTest::addColumn<QString>("container");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<double>("kept");
        QTest::addColumn<bool>("early");
        QTest::addColumn<int>("pictures");
        const QStringList none;
        QTest::newRow("whole file") << "mp4" << none << 1.0 << false << 300;
        QTest::newRow("cut in the middle") << "mp4" << none << 0.55 << true << 300;
        // No frame count in the container: the duration it states tells
        // how far the file should go.
        QTest::newRow("whole file without a frame count") << "mkv" << none << 1.0 << false << 300;
        QTest::newRow("cut without a frame count") << "mkv" << none << 0.5 << true << 300;
        // A whole file is never said cut short because its pictures are
        // fewer than its nominal rate promises, nor because its sound
        // goes on after the last picture.
        QTest::newRow("whole file at a variable rate")
            << "mkv" << QStringList{"-vf", "select='not(mod(n\\,5))'", "-fps_mode", "vfr"} << 1.0 << false << 60;
        QTest::newRow("whole file whose sound outlasts the picture")
            << "mkv"
            << QStringList{"-filter_complex", "sine=d=34[a]", "-map", "0:v", "-map", "[a]", "-c:a", "aac"} << 1.0
            << false << 300;
        // Timestamps that start at 10 s: the stated end is where they stop.
        QTest::newRow("whole file starting at 10 s")
            << "mkv" << QStringList{"-output_ts_offset", "10"} << 1.0 << false << 300;
        QTest::newRow("cut file starting at 10 s")
            << "mkv" << QStringList{"-output_ts_offset", "10"} << 0.5 << true << 300;
        QTest::newRow("cut file with sound") << "mkv"
                                             << QStringList{"-filter_complex", "sine=d=30[a]", "-map", "0:v", "-map",
                                                            "[a]", "-c:a", "aac"}
                                             << 0.5 << true << 300;
    }

    void a_source_cut_short_says_so()
    {
        QFETCH(QString, container);
        QFETCH(QStringList, extra);
        QFETCH(double, kept);
        QFETCH(bool, early);
        QFETCH(int, pictures);
        ostrel::test::TempHome home;
        const QString input =
            m_media.filePath(QStringLiteral("cut_%1_%2.%3").arg(early).arg(QTest::currentDataTag()).arg(container)
                                 .replace(QLatin1Char(' '), QLatin1Char('_')));
        QVERIFY(make_clip(input, "10", 30,
                          extra + (container == "mp4" ? QStringList{"-movflags", "+faststart"} : QStringList{})));
        QVERIFY(QFile::resize(input, qint64(QFileInfo(input).size() * kept)));
        QWidget row;
        QProgressBar bar(&row);
        KW_Transcode job;
        job.set_input_file(input);
        job.append_output_folder(QStringLiteral("cut/"));
        job.set_start_datetime(QStringLiteral("2024-03-15 10:05:30"));
        job.set_progress_widgets(&bar, &row);
        const Run run = run_job(job);
        QCOMPARE(run.order.last(), QStringLiteral("finished"));
        QVERIFY(!run.minutes.isEmpty());
        QCOMPARE(job.source_ended_early(), early);
        const int lines = int(all_lines(run.minutes).size());
        if (early) {
            QVERIFY(lines < pictures);
            QCOMPARE(bar.format(), QStringLiteral("Encodage termine - fichier source incomplet (%1 images sur %3)  [%2]")
                                       .arg(lines)
                                       .arg(input)
                                       .arg(pictures));
        } else {
            QCOMPARE(lines, pictures);
            QCOMPARE(bar.format(), "Encodage termine  [" + input + "]");
        }
    }

    void profiles_choose_size_data()
    {
        QTest::addColumn<QString>("quality");
        QTest::addColumn<QString>("size");
        QTest::newRow("medium") << "MEDIUM" << "1280x960";
        QTest::newRow("medium in a longer text") << "QUALITY_MEDIUM_PROFILE" << "1280x960";
        QTest::newRow("high") << "HIGH" << "1920x1080";
        QTest::newRow("low") << "LOW" << "640x480";
        QTest::newRow("original") << "ORIGINAL" << "160x120";
        QTest::newRow("lower case is not a profile") << "medium" << "160x120";
    }

    void profiles_choose_size()
    {
        QFETCH(QString, quality);
        QFETCH(QString, size);
        ostrel::test::TempHome home;
        const QString input = m_media.filePath(QStringLiteral("short.mp4"));
        if (!QFile::exists(input))
            QVERIFY(make_foreign_file(input, 3, 4));

        KW_Transcode job;
        job.set_input_file(input);
        job.append_output_folder(QStringLiteral("q/"));
        job.set_start_datetime(QStringLiteral("2024-03-15 10:05:37"));
        job.set_quality(quality);
        const Run run = run_job(job);
        QCOMPARE(run.order, QStringList({"minute", "finished"}));
        const QList<SeekLine> seek = read_seek(run.minutes.first() + ".kwseek");
        QCOMPARE(seek.size(), 12);
        for (const SeekLine &line : seek)
            QCOMPARE(line.size, size);
        QString shown;
        QVERIFY(run_tool("ffprobe", {"-v", "error", "-f", "h264", "-show_entries", "stream=width,height,pix_fmt", "-of",
                                     "csv=p=0", run.minutes.first() + ".kwvideo"},
                         &shown));
        QCOMPARE(shown.trimmed(), QString(size).replace('x', ',') + ",yuv420p");
    }

    // A phone's portrait clip: landscape frames, yellow on the left and blue
    // on the right, with a turn in the display matrix. It is sent as a
    // player shows it, sides swapped for a quarter turn.
    void turned_clips_are_sent_as_shown_data()
    {
        QTest::addColumn<QString>("rotate");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("stored"); // the frames' size and pixel format
        QTest::newRow("no turn") << "0" << "64x48" << "64x48 yuv420p";
        QTest::newRow("portrait (90)") << "90" << "48x64" << "64x48 yuv420p";
        QTest::newRow("upside down (180)") << "180" << "64x48" << "64x48 yuv420p";
        QTest::newRow("portrait (270)") << "270" << "48x64" << "64x48 yuv420p";
        // Odd sides (4:4:4 allows them) lose their last row and column, and
        // the halved colour planes stay aligned with the turned picture.
        QTest::newRow("odd sides, portrait (90)") << "90" << "48x64" << "65x49 yuv444p";
        QTest::newRow("odd sides, portrait (270)") << "270" << "48x64" << "65x49 yuv444p";
        QTest::newRow("odd sides, upside down (180)") << "180" << "64x48" << "65x49 yuv444p";
    }

    void turned_clips_are_sent_as_shown()
    {
        QFETCH(QString, rotate);
        QFETCH(QString, size);
        QFETCH(QString, stored);
        ostrel::test::TempHome home;
        const QStringList frames = stored.split(' ');
        const QStringList sides = frames.first().split('x');
        const QString tag = QString(stored).replace(' ', '_');
        const QString plain = m_media.filePath("sensor_" + tag + ".mp4");
        if (!QFile::exists(plain))
            QVERIFY(run_tool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                        QStringLiteral("color=yellow:s=%1:r=10:d=2,drawbox=x=%2:y=0:w=%2:h=%3:color=blue:t=fill")
                                            .arg(frames.first())
                                            .arg(sides.first().toInt() / 2 + 1)
                                            .arg(sides.last()),
                                        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", frames.last(), plain}));
        const QString input = m_media.filePath("turned_" + rotate + "_" + tag + ".mp4");
        QVERIFY(run_tool("ffmpeg", {"-v", "error", "-y", "-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=" + rotate,
                                    input}));
        // How ffmpeg itself shows the clip is what the operator saw on the phone.
        const QImage shown = first_picture(input);
        QVERIFY(!shown.isNull());
        // Even sides, as ffmpeg shows them: the odd row and column aside.
        QCOMPARE(QString("%1x%2").arg(shown.width() & ~1).arg(shown.height() & ~1), size);

        KW_Transcode job;
        job.set_input_file(input);
        job.append_output_folder("turn" + rotate + "/");
        job.set_start_datetime(QStringLiteral("2024-03-15 10:05:37"));
        job.set_quality(QStringLiteral("ORIGINAL"));
        const Run run = run_job(job);
        QCOMPARE(run.order, QStringList({"minute", "finished"}));
        const QList<SeekLine> seek = read_seek(run.minutes.first() + ".kwseek");
        QVERIFY(!seek.isEmpty());
        for (const SeekLine &line : seek)
            QCOMPARE(line.size, size);
        const QImage sent = first_picture(run.minutes.first() + ".kwvideo", {"-f", "h264"});
        QCOMPARE(QString("%1x%2").arg(sent.width()).arg(sent.height()), size);
        const QList<int> expected = side_levels(shown);
        const QList<int> got = side_levels(sent);
        for (int side = 0; side < 4; ++side)
            QVERIFY2(std::abs(expected[side] - got[side]) < 40,
                     qPrintable(QString("side %1: shown %2, sent %3").arg(side).arg(expected[side]).arg(got[side])));
        // The colours turned with the picture: yellow stays where it shows.
        // Two opposite quarters, each inside one colour however it turned.
        const auto colour_at = [](const QImage &picture, int quarter) {
            const int w = picture.width();
            const int h = picture.height();
            return picture.pixelColor(quarter == 0 ? QPoint(w / 4, h / 4) : QPoint(w - 1 - w / 4, h - 1 - h / 4));
        };
        const QImage shown_colours = first_picture(input, {}, true);
        const QImage sent_colours = first_picture(run.minutes.first() + ".kwvideo", {"-f", "h264"}, true);
        for (int side = 0; side < 2; ++side) {
            const QColor want = colour_at(shown_colours, side);
            const QColor have = colour_at(sent_colours, side);
            QVERIFY2(std::abs(want.red() - have.red()) < 60 && std::abs(want.blue() - have.blue()) < 60,
                     qPrintable(QString("side %1: shown %2, sent %3").arg(side).arg(want.name(), have.name())));
        }
    }

    void without_a_date_the_file_time_names_the_first_pair()
    {
        ostrel::test::TempHome home;
        const QString input = m_media.filePath(QStringLiteral("dated.mp4"));
        QVERIFY(make_foreign_file(input, 2, 4));
        const QDateTime stamp(QDate(2023, 11, 2), QTime(23, 41, 12));
        {
            QFile f(input);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(stamp, QFileDevice::FileModificationTime));
        }
        KW_Transcode job;
        job.set_input_file(input);
        job.append_output_folder(QStringLiteral("d/"));
        const Run run = run_job(job);
        QCOMPARE(run.order, QStringList({"minute", "finished"}));
        QCOMPARE(QFileInfo(run.minutes.first()).fileName(), QStringLiteral("1_20231102_234100"));
    }

    void failures_are_reported_on_the_row_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("text");
        QTest::newRow("missing file") << "missing.mp4" << "" << "No such file or directory";
        QTest::newRow("not a video") << "notes.txt" << "" << "Invalid data found when processing input";
        QTest::newRow("a URL is not a local file") << "http://127.0.0.1:1/clip.mp4" << "" << "Operation not permitted";
        QTest::newRow("unreadable date") << "short.mp4" << "15/03/2024" << "Date de debut invalide.";
        QTest::newRow("a clip of 0.6 s") << "brief.mp4" << "" << QString::fromUtf8("Vidéo trop courte (moins d'une seconde).");
    }

    void failures_are_reported_on_the_row()
    {
        QFETCH(QString, input);
        QFETCH(QString, date);
        QFETCH(QString, text);
        ostrel::test::TempHome home;
        QString path = input.startsWith("http") ? input : m_media.filePath(input);
        if (input == "notes.txt") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not a video at all\n");
        }
        if (input == "short.mp4" && !QFile::exists(path))
            QVERIFY(make_foreign_file(path, 3, 4));
        if (input == "brief.mp4")
            QVERIFY(make_clip(path, "25", 0.6));

        QWidget row;
        QProgressBar bar(&row);
        KW_Transcode job;
        job.set_input_file(path);
        job.append_output_folder(QStringLiteral("f/"));
        if (!date.isEmpty())
            job.set_start_datetime(date);
        job.set_progress_widgets(&bar, &row);
        QSignalSpy errors(&job, &KW_Transcode::error);
        const Run run = run_job(job, 60000);
        QCOMPARE(run.order, QStringList({"error"}));
        QCOMPARE(errors.first().at(1).value<QWidget *>(), &row);
        QVERIFY(job.wait(10000)); // a failed job ends its thread
        QCOMPARE(bar.format(), "[" + path + "] Erreur - " + text);
    }

    void stop_ends_at_once_without_announcing()
    {
        ostrel::test::TempHome home;
        const QString input = m_media.filePath(QStringLiteral("stop.mp4"));
        QVERIFY(make_foreign_file(input, 300, 25));
        KW_Transcode job;
        job.set_input_file(input);
        job.append_output_folder(QStringLiteral("s/"));
        job.set_start_datetime(QStringLiteral("2024-03-15 10:05:37"));
        job.set_quality(QStringLiteral("HIGH"));
        Run run;
        QObject::connect(&job, &KW_Transcode::minute_finished, &job, [&] { run.order << "minute"; });
        QObject::connect(&job, qOverload<const QString &, QWidget *>(&KW_Transcode::finished), &job,
                         [&] { run.order << "finished"; });
        QObject::connect(&job, &KW_Transcode::error, &job, [&] { run.order << "error"; });
        // Counted in the worker's own thread: the count at the stop is exact.
        std::atomic<int> pictures{0};
        QObject::connect(&job, &KW_Transcode::set_progress, &job, [&](int n) { pictures = n; }, Qt::DirectConnection);
        job.start();
        // Stopped once the pair being written holds pictures.
        const QString video_part = job.output_directory() + ".1_20240315_100500.kwvideo.part";
        QVERIFY(ostrel::test::waitUntil([&] { return pictures >= 10 && QFileInfo(video_part).size() > 0; }, 120000));
        const int at_stop = pictures;
        job.stop();
        job.quit();
        // The thread ends on its own; at most the picture being decoded at
        // the stop is counted after it, and nothing is written once it ended.
        QVERIFY(job.wait(30000));
        QVERIFY2(pictures <= at_stop + 1, qPrintable(QString::number(pictures) + " after " + QString::number(at_stop)));
        const QString seek = job.output_directory() + ".1_20240315_100500.kwseek.part";
        const QString video = job.output_directory() + ".1_20240315_100500.kwvideo.part";
        QCoreApplication::processEvents();
        QVERIFY(run.order.isEmpty());
        // The current pair stays on disk, closed, under its working name:
        // never taken for a finished minute. Closed means whole: every index
        // line's bytes are in the data file, and no picture decoded after
        // the stop reached it.
        const QList<SeekLine> lines = read_seek(seek);
        QVERIFY(!lines.isEmpty());
        QVERIFY2(lines.size() <= pictures, qPrintable(QString::number(lines.size()) + " / " + QString::number(pictures)));
        qint64 indexed = 0;
        for (const SeekLine &line : lines)
            indexed += line.bytes;
        QCOMPARE(indexed, QFileInfo(video).size());
        QVERIFY(!QFile::exists(job.output_directory() + "1_20240315_100500.kwvideo"));
    }

    void a_queued_pair_is_never_truncated_by_a_new_run()
    {
        ostrel::test::TempHome home;
        const QString input = m_media.filePath(QStringLiteral("again.mp4"));
        QVERIFY(make_foreign_file(input, 90, 4));
        auto run_once = [&] {
            KW_Transcode job;
            job.set_input_file(input);
            job.append_output_folder(QStringLiteral("r/"));
            job.set_start_datetime(QStringLiteral("2024-03-15 10:05:37"));
            return run_job(job);
        };
        const Run first = run_once();
        QCOMPARE(first.minutes.size(), 3);
        const QString queued = first.minutes[0];
        // The first minute waits for its upload, which has the payload open;
        // the second was sent (gone); of the third only the index is left.
        QFile reader(queued + ".kwvideo");
        QVERIFY(reader.open(QIODevice::ReadOnly));
        const QByteArray before = reader.readAll();
        const QDateTime written = QFileInfo(queued + ".kwvideo").lastModified();
        QVERIFY(QFile::remove(first.minutes[1] + ".kwvideo") && QFile::remove(first.minutes[1] + ".kwseek"));
        QVERIFY(QFile::remove(first.minutes[2] + ".kwvideo"));
        ostrel::test::spin(1100);

        const Run second = run_once();
        QCOMPARE(second.minutes, first.minutes);
        QVERIFY(reader.seek(0));
        QCOMPARE(reader.readAll(), before);
        QCOMPARE(QFileInfo(queued + ".kwvideo").lastModified(), written);
        QCOMPARE(QFileInfo(queued + ".kwvideo").size(), before.size());
        for (const QString &base : second.minutes) {
            QVERIFY(!read_seek(base + ".kwseek").isEmpty());
            QVERIFY(QFileInfo(base + ".kwvideo").size() > 0);
        }
        QCOMPARE(QDir(QFileInfo(queued).path()).entryList({"*.part"}, QDir::Files | QDir::Hidden).size(), 0);
    }
};

OSTREL_TEST(TestTranscode)
#include "tst_transcode.moc"
