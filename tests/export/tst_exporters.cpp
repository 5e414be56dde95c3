#include "PipedMinute.h"
#include "WorkingFiles.h"
#include "app/Digest.h"
#include "app/ThreadRelease.h"
#include "downloads/InterruptedWork.h"
#include "downloads/KWDownload_log.h"
#include "downloads/SideFileMark.h"
#include "downloads/export_error.h"
#include "export/RawExport.h"
#include "export/WorkingFile.h"
#include "export/ff_export.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/RecordingFixture.h"
#include "support/SmallDisk.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using ostrel::test::LogCapture;
using ostrel::test::MediaFixtures;
using ostrel::test::RecordingFixture;
using ostrel::test::RecordedLine;
using ostrel::test::RecordingRecipe;
using ostrel::test::SmallDisk;

namespace {

// A recording made once for the tests that share it (by rate, key picture
// interval and start), with the camera information files of its tree.
RecordingFixture *shared_recording(const RecordingRecipe &recipe, QString *error)
{
    static QTemporaryDir dir;
    static QHash<QString, std::shared_ptr<RecordingFixture>> made;
    static QHash<QString, QString> failures;
    const QString key = QStringLiteral("%1_%2_g%3_%4")
                            .arg(recipe.fps)
                            .arg(recipe.fpsDivisor)
                            .arg(recipe.gop)
                            .arg(recipe.start.toString(QStringLiteral("yyyyMMddHHmmss")));
    if (!made.contains(key) && !failures.contains(key)) {
        QDir().mkpath(dir.filePath(key));
        auto fx = std::make_shared<RecordingFixture>(dir.filePath(key));
        if (fx->build(recipe)) {
            for (const QString &rel : {QStringLiteral("/index.kwnfo"), QStringLiteral("/2024-05-01/1.kwnfo")}) {
                QFile f(fx->root() + rel);
                f.open(QIODevice::WriteOnly);
                f.write("camera information");
            }
            made.insert(key, fx);
        } else {
            failures.insert(key, fx->error());
        }
    }
    if (error)
        *error = failures.value(key);
    return made.value(key).get();
}

// Two minutes of camera 1 at 5 fps (a key picture every 10).
RecordingFixture *recording(QString *error)
{
    return shared_recording(RecordingRecipe(), error);
}

// The same two minutes with a key picture every 7 pictures: the second
// minute begins with picture 300, a key picture only at 301.
RecordingFixture *key_every_seven(QString *error)
{
    RecordingRecipe recipe;
    recipe.gop = 7;
    return shared_recording(recipe, error);
}

QFileInfoList infos(const QStringList &paths)
{
    QFileInfoList out;
    for (const QString &p : paths)
        out << QFileInfo(p);
    return out;
}

// Relative path -> digest of every file under a folder.
QMap<QString, QString> tree_digests(const QString &root)
{
    QMap<QString, QString> out;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(path.mid(root.size()), Digest::hexFile(path));
    }
    return out;
}

// A copy of the fixture's tree, to take files away from.
bool copy_tree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + path.mid(from.size());
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(path, target))
            return false;
    }
    return true;
}

// A copy of a recording's tree into `to`, to damage: its data files, in
// time order; empty when it could not be made.
QStringList copy_recording(const RecordingFixture &fx, const QString &to)
{
    if (!copy_tree(fx.root(), to))
        return {};
    QStringList videos;
    for (const QString &video : fx.videoFiles())
        videos << to + video.mid(fx.root().size());
    return videos;
}

// A process of this machine that has ended: its pid names nobody now.
qint64 ended_process()
{
    QProcess p;
    p.start(QStringLiteral("true"), {});
    if (!p.waitForStarted(10000))
        return -1;
    const qint64 pid = p.processId();
    p.waitForFinished(10000);
    return pid;
}

} // namespace

// What ffprobe reads of an export's first video picture: its stream's start
// and the first picture's time, in seconds.
struct FirstPicture
{
    double stream_start = -1;
    double pts = -1;
};

FirstPicture first_picture(const QString &file)
{
    FirstPicture first;
    QByteArray out;
    if (MediaFixtures::run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=start_time",
                                       "-of", "default=nw=1:nk=1", file},
                           &out))
        first.stream_start = out.trimmed().toDouble();
    out.clear();
    if (MediaFixtures::run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#1",
                                       "-show_entries", "frame=pts_time", "-of", "default=nw=1:nk=1", file},
                           &out))
        first.pts = out.trimmed().split('\n').value(0).toDouble();
    return first;
}

// One player export run to its end, with what it reported.
struct PlayerExport
{
    int endings = 0;
    QList<int> errors;
    ff_export::Outcome outcome = ff_export::Outcome::Stopped;
    QString used;
    QStringList times;
};

// A player export of camera 1's stream, without burnt-in text.
void configure_export(ff_export &exporter, const QFileInfoList &files, const QString &start, const QString &end,
                      const QString &out, const QString &codec = QStringLiteral("libx264"))
{
    exporter.set_files(files);
    exporter.set_start_time(start);
    exporter.set_end_time(end);
    exporter.set_stream_id("1");
    exporter.set_encode_parameters(out, codec, 2048, -1, -1, false, "normal");
}

PlayerExport run_player_export(const QFileInfoList &files, const QString &start, const QString &end,
                               const QString &out, const QString &codec = QStringLiteral("libx264"),
                               bool replace_confirmed = false)
{
    ff_export exporter;
    configure_export(exporter, files, start, end, out, codec);
    exporter.set_replace_existing(replace_confirmed);
    QSignalSpy ending(&exporter, &ff_export::endingsignal);
    QSignalSpy errors(&exporter, &ff_export::error);
    QSignalSpy times(&exporter, &ff_export::frame_downloaded_encoded);
    exporter.start();
    PlayerExport r;
    if (!exporter.wait(120000))
        return r;
    QCoreApplication::processEvents();
    r.endings = int(ending.count());
    for (const auto &e : errors)
        r.errors << e.first().toInt();
    for (const auto &t : times)
        r.times << t.first().toString();
    r.outcome = exporter.outcome();
    r.used = exporter.used_output_path();
    return r;
}

class TestReencodingExport : public QObject
{
    Q_OBJECT
    // The download journal an export keeps is this test's, never the user's.
    ostrel::test::TempHome m_home;
    QTemporaryDir m_dir;
    RecordingFixture *m_fx = nullptr;

private slots:
    void initTestCase()
    {
        QString error;
        m_fx = recording(&error);
        QVERIFY2(m_fx, qPrintable(error));
    }

    void exports_the_range_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("probed");
        QTest::newRow("H264 in upper case") << "H264" << "range.mp4" << "h264";
        QTest::newRow("h265") << "h265" << "range_hevc.mp4" << "hevc";
        QTest::newRow("mjpeg") << "mjpeg" << "range.avi" << "mjpeg";
    }

    void exports_the_range()
    {
        QFETCH(QString, codec);
        QFETCH(QString, file);
        QFETCH(QString, probed);
        const QString out = m_dir.filePath(file);
        ff_export exporter;
        exporter.set_files(infos(m_fx->videoFiles()));
        exporter.set_start_time("120000");
        exporter.set_end_time("120100");
        exporter.set_camera_names({{1, QStringLiteral("Entrée")}});
        exporter.set_stream_id("1");
        QCOMPARE(exporter.set_encode_parameters(out, codec, 2048, -1, -1, true, "small"), 1);
        QSignalSpy ending(&exporter, &ff_export::endingsignal);
        QSignalSpy errors(&exporter, &ff_export::error);
        QSignalSpy progress(&exporter, &ff_export::valueChanged);
        QSignalSpy times(&exporter, &ff_export::frame_downloaded_encoded);
        exporter.start();
        QVERIFY(ending.wait(120000));
        QVERIFY(exporter.wait(10000));
        QCOMPARE(ending.count(), 1);
        QCOMPARE(errors.count(), 0);

        // The first minute: 300 pictures, all after the first key picture.
        const auto info = MediaFixtures::probe(out, true);
        QCOMPARE(info.codec, probed);
        QCOMPARE(info.width, 160);
        QCOMPARE(info.height, 120);
        QCOMPARE(info.frames, 300);
        QCOMPARE(times.count(), 300);
        QCOMPARE(times.first().at(0).toString(), QStringLiteral("20240501120000000"));
        QCOMPARE(times.first().at(1).toString(), QStringLiteral("120100"));
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().first().toInt(), 100);
        int previous = 0;
        for (const auto &p : progress) {
            QVERIFY(p.first().toInt() >= previous);
            previous = p.first().toInt();
        }
    }

    // A stopped export is not the export: nothing stands under the chosen
    // name, nor under the hidden name it was written as.
    void stop_leaves_nothing_under_the_chosen_name()
    {
        const QString out = m_dir.filePath("stopped.mp4");
        ff_export exporter;
        exporter.set_files(infos(m_fx->videoFiles()));
        exporter.set_start_time("120000");
        exporter.set_end_time("120200");
        exporter.set_stream_id("1");
        exporter.set_encode_parameters(out, "libx264", 2048, -1, -1, false, "large");
        QSignalSpy ending(&exporter, &ff_export::endingsignal);
        QSignalSpy times(&exporter, &ff_export::frame_downloaded_encoded);
        exporter.start();
        QVERIFY(ostrel::test::waitUntil([&] { return times.count() >= 20; }, 60000));
        // Written meanwhile under its working name only.
        QVERIFY(!QFile::exists(out));
        QCOMPARE(working_files(out).size(), 1);
        exporter.set_stop();
        QVERIFY(ending.wait(30000) || ending.count() == 1);
        QVERIFY(exporter.wait(30000));
        QVERIFY(times.count() < 600);
        QVERIFY(!QFile::exists(out));
        QVERIFY(working_files(out).isEmpty());
    }

    // A range read short (a recording file moved away, a disk dropped while
    // the export runs) is not the export: an error, nothing under the chosen
    // name, what was encoded kept under the name that says it is cut.
    void a_range_read_short_is_an_error_data()
    {
        QTest::addColumn<bool>("index_too");
        QTest::newRow("the next data file gone") << false;
        QTest::newRow("the next data and index files gone") << true;
    }
    void a_range_read_short_is_an_error()
    {
        QFETCH(bool, index_too);
        QTemporaryDir copy;
        const QStringList videos = copy_recording(*m_fx, copy.path());
        QVERIFY(!videos.isEmpty());
        QCOMPARE(videos.size(), 2);
        QVERIFY(QFile::remove(videos.at(1)));
        if (index_too)
            QVERIFY(QFile::remove(QString(videos.at(1)).replace(".kwvideo", ".kwseek")));

        const QString out = m_dir.filePath(index_too ? "short_both.mp4" : "short.mp4");
        ff_export exporter;
        exporter.set_files(infos(videos));
        exporter.set_start_time("120000");
        exporter.set_end_time("120200");
        exporter.set_stream_id("1");
        exporter.set_encode_parameters(out, "libx264", 2048, -1, -1, false, "large");
        QSignalSpy ending(&exporter, &ff_export::endingsignal);
        QSignalSpy errors(&exporter, &ff_export::error);
        exporter.start();
        QVERIFY(exporter.wait(120000));
        QCoreApplication::processEvents();
        QCOMPARE(ending.count(), 1);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toInt(), -14);
        QCOMPARE(exporter.outcome(), ff_export::Outcome::Failed);
        QVERIFY(!QFile::exists(out));
        QVERIFY(working_files(out).isEmpty());
        // The first minute, kept as evidence under the name of a cut export.
        const QString kept = m_dir.filePath(index_too ? "short_both_INCOMPLET.mp4" : "short_INCOMPLET.mp4");
        QCOMPARE(MediaFixtures::probe(kept, true).frames, 300);
    }

    // The next minute's data file removed while the export runs (a
    // recording tree cleaned up under it): the same failure, said once,
    // what was encoded kept under the name that says it is cut.
    void a_file_removed_during_the_export_is_an_error()
    {
        QTemporaryDir copy;
        const QStringList videos = copy_recording(*m_fx, copy.path());
        QCOMPARE(videos.size(), 2);
        const QString out = m_dir.filePath("removed_during.mp4");
        ff_export exporter;
        configure_export(exporter, infos(videos), "120000", "120200", out);
        QSignalSpy ending(&exporter, &ff_export::endingsignal);
        QSignalSpy errors(&exporter, &ff_export::error);
        QSignalSpy times(&exporter, &ff_export::frame_downloaded_encoded);
        exporter.start();
        QVERIFY(ostrel::test::waitUntil([&] { return times.count() >= 1; }, 60000));
        QVERIFY(QFile::remove(videos.at(1)));
        QVERIFY(exporter.wait(120000));
        QCoreApplication::processEvents();
        QCOMPARE(ending.count(), 1);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toInt(), -14);
        QCOMPARE(exporter.outcome(), ff_export::Outcome::Failed);
        QVERIFY(!QFile::exists(out));
        QVERIFY(working_files(out).isEmpty());
        QCOMPARE(MediaFixtures::probe(WorkingFile::cut_name(out), true).frames, 300);
    }

    // Key pictures every 2 s: the operator's start almost never falls on
    // one. The export still begins at the very picture asked for, decoded
    // whole from the key picture before it, at the file's time 0.
    void starts_at_the_time_asked_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<int>("source_index"); // of the first picture asked for
        QTest::addColumn<int>("frames");
        QTest::newRow("h264, a second after a key picture") << "libx264" << "between.mp4" << "120001" << "120101" << 5
                                                           << 300;
        QTest::newRow("mjpeg, in the second minute") << "mjpeg" << "between.avi" << "120103" << "120113" << 315
                                                    << 50;
        QTest::newRow("h264, on a key picture") << "libx264" << "on_key.mp4" << "120002" << "120012" << 10 << 50;
    }
    void starts_at_the_time_asked()
    {
        QFETCH(QString, codec);
        QFETCH(QString, file);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(int, source_index);
        QFETCH(int, frames);
        const QString out = m_dir.filePath(file);
        const PlayerExport r = run_player_export(infos(m_fx->videoFiles()), start, end, out, codec);
        QCOMPARE(r.endings, 1);
        QCOMPARE(r.errors, QList<int>());
        QCOMPARE(r.outcome, ff_export::Outcome::Whole);
        QCOMPARE(r.times.first(), "20240501" + start + "000");
        QCOMPARE(r.times.size(), frames);
        QCOMPARE(MediaFixtures::probe(out, true).frames, frames);
        // No empty lead: the file's first picture is at 0.
        const FirstPicture first = first_picture(out);
        QCOMPARE(first.stream_start, 0.0);
        QCOMPARE(first.pts, 0.0);
        // ... and it is the picture asked for, whole.
        const auto decoded = MediaFixtures::decodeBgra(out, 1);
        QVERIFY(decoded.isValid());
        const auto same = MediaFixtures::compareBgra(decoded.frames.first(), m_fx->reference(source_index), 40, 0.02);
        QVERIFY2(same.matches, qPrintable(same.why));
        const auto next = MediaFixtures::compareBgra(decoded.frames.first(), m_fx->reference(source_index - 1), 40, 0.02);
        QVERIFY2(!next.matches, "the first picture is the one before the start");
    }

    // A short export plays at its camera's rate and lasts its range: the
    // file's clock is the pictures' own times over the range alone (not the
    // first file's pictures a second cut to a whole number, with the lead
    // and the picture at the end in it), at a rate that need not be whole,
    // within one minute file and across two.
    void a_short_export_lasts_its_range_at_its_rate_data()
    {
        QTest::addColumn<int>("fps");
        QTest::addColumn<int>("divisor");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QString>("file");
        const struct
        {
            int fps, divisor;
        } rates[] = {{10, 1}, {25, 2}, {15, 1}, {25, 1}, {30, 1}};
        for (const auto &r : rates) {
            const QString rate = r.divisor == 1 ? QString::number(r.fps) : QString::number(double(r.fps) / r.divisor);
            QTest::addRow("%s fps inside a minute", qPrintable(rate))
                << r.fps << r.divisor << "120011" << "120021" << "libx264" << "inside_" + rate + ".mp4";
            QTest::addRow("%s fps across a minute", qPrintable(rate))
                << r.fps << r.divisor << "120055" << "120105" << "libx264" << "across_" + rate + ".mp4";
        }
        QTest::newRow("12.5 fps inside a minute, mjpeg") << 25 << 2 << "120011" << "120021" << "mjpeg"
                                                        << "inside_12.5.avi";
        QTest::newRow("30 fps across a minute, vp9") << 30 << 1 << "120055" << "120105" << "vp9"
                                                    << "across_30.webm";
    }
    void a_short_export_lasts_its_range_at_its_rate()
    {
        QFETCH(int, fps);
        QFETCH(int, divisor);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QString, codec);
        QFETCH(QString, file);
        RecordingRecipe recipe;
        recipe.fps = fps;
        recipe.fpsDivisor = divisor;
        recipe.gop = 2 * fps / divisor; // a key picture every 2 s
        QString error;
        const RecordingFixture *made = shared_recording(recipe, &error);
        QVERIFY2(made, qPrintable(error));
        const RecordingFixture &fx = *made;
        const double rate = double(fps) / divisor;
        const QString out = m_dir.filePath(file);
        const PlayerExport r = run_player_export(infos(fx.videoFiles()), start, end, out, codec);
        QCOMPARE(r.errors, QList<int>());
        QCOMPARE(r.outcome, ff_export::Outcome::Whole);
        // The first picture of the start's second (12.5 a second: 11.040).
        QVERIFY2(r.times.first().startsWith("20240501" + start) && r.times.first().mid(14).toInt() < 1000 / rate,
                 qPrintable(r.times.first()));
        const auto info = MediaFixtures::probe(out, true);
        QVERIFY2(qAbs(info.fps - rate) < 0.01, qPrintable(QString::number(info.fps)));
        // 10 s: its pictures, and its length, within one picture.
        QVERIFY2(qAbs(info.frames - 10 * rate) <= 1, qPrintable(QString::number(info.frames)));
        QVERIFY2(qAbs(info.duration - 10.0) <= 1.0 / rate + 0.001, qPrintable(QString::number(info.duration)));
    }

    // Index times are the recorder's, not always one per picture: a clock
    // that stamps two pictures alike is no slower camera, and two lines
    // written out of order are no picture lost. A 10 s export at 25 a
    // second still holds its pictures and lasts its range.
    void an_export_whose_index_times_repeat_or_go_back_lasts_its_range_data()
    {
        QTest::addColumn<QString>("times"); // "pairs", "swapped"
        QTest::newRow("each time written twice") << "pairs";
        QTest::newRow("two times written swapped") << "swapped";
    }
    void an_export_whose_index_times_repeat_or_go_back_lasts_its_range()
    {
        QFETCH(QString, times);
        RecordingRecipe recipe;
        recipe.fps = 25;
        recipe.gop = 50;
        QString error;
        const RecordingFixture *fx = shared_recording(recipe, &error);
        QVERIFY2(fx, qPrintable(error));
        QTemporaryDir copy;
        const QStringList videos = copy_recording(*fx, copy.path());
        QVERIFY(!videos.isEmpty());
        for (QString seek : videos) {
            seek.replace(".kwvideo", ".kwseek");
            QFile f(seek);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QList<QByteArray> lines = f.readAll().split('\n');
            f.close();
            for (int i = 1; i < lines.size(); ++i) {
                if (lines[i].size() < 17)
                    continue;
                if (times == "pairs" && i % 2 == 1)
                    lines[i].replace(0, 17, lines[i - 1].left(17));
                else if (times == "swapped" && i % 10 == 5 && lines[i - 1].size() >= 17) {
                    const QByteArray earlier = lines[i - 1].left(17);
                    lines[i - 1].replace(0, 17, lines[i].left(17));
                    lines[i].replace(0, 17, earlier);
                }
            }
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(lines.join('\n'));
        }
        const QString out = m_dir.filePath("times_" + QString(times).replace(' ', '_') + ".mp4");
        const PlayerExport r = run_player_export(infos(videos), "120011", "120021", out);
        QCOMPARE(r.errors, QList<int>());
        QCOMPARE(r.outcome, ff_export::Outcome::Whole);
        const auto info = MediaFixtures::probe(out, true);
        QVERIFY2(qAbs(info.frames - 250) <= 1, qPrintable(QString::number(info.frames)));
        QVERIFY2(qAbs(info.duration - 10.0) <= 0.04 + 0.001, qPrintable(QString::number(info.duration)));
    }

    // A key picture every 7 pictures: the second minute begins with picture
    // 300, and its first key picture is 301; the one 12:01:00 follows is
    // 294, in the minute before. The player hands out the range's files and
    // that minute beside them: the export still starts at 12:01:00.000.
    // Without it (gone, unreadable) the start is late and said in the log.
    // A minute before that cannot be read costs the lead alone: the range is
    // still exported whole, from its own first key picture.
    void a_start_whose_key_picture_is_in_the_minute_before_data()
    {
        QTest::addColumn<QString>("before"); // "whole", "missing", "index unreadable", "data cut"
        QTest::addColumn<int>("source_index");
        QTest::addColumn<int>("frames");
        QTest::addColumn<QString>("told");
        QTest::newRow("the minute before read for its key picture") << "whole" << 300 << 50 << QString();
        QTest::newRow("the minute before missing") << "missing" << 301 << 49
                                                   << "no key picture before the start 120100";
        QTest::newRow("the minute before's index unreadable") << "index unreadable" << 301 << 49
                                                              << "no key picture before the start 120100";
        QTest::newRow("the minute before's data cut to a tenth")
            << "data cut" << 301 << 49 << "the pictures leading up to the start 120100 cannot be read";
    }
    void a_start_whose_key_picture_is_in_the_minute_before()
    {
        QFETCH(QString, before);
        QFETCH(int, source_index);
        QFETCH(int, frames);
        QFETCH(QString, told);
        QString error;
        RecordingFixture *fx = key_every_seven(&error);
        QVERIFY2(fx, qPrintable(error));
        QTemporaryDir copy;
        QVERIFY(copy_tree(fx->root(), copy.path()));
        const auto copied = [&](const QString &path) { return copy.path() + path.mid(fx->root().size()); };
        QFileInfo minute_before(copied(fx->videoFiles().first()));
        if (before == "missing")
            QVERIFY(QFile::remove(minute_before.filePath()) && QFile::remove(copied(fx->seekFiles().first())));
        else if (before == "index unreadable")
            QVERIFY(QFile::remove(copied(fx->seekFiles().first())));
        QFile data(minute_before.filePath());
        if (before == "data cut")
            QVERIFY(data.resize(data.size() / 10));

        const QString out = m_dir.filePath("minute_before_" + QString(before).replace(' ', '_') + ".mp4");
        ff_export exporter;
        configure_export(exporter, {QFileInfo(copied(fx->videoFiles().at(1)))}, "120100", "120110", out);
        exporter.set_lead_file(minute_before);
        QSignalSpy errors(&exporter, &ff_export::error);
        QSignalSpy times(&exporter, &ff_export::frame_downloaded_encoded);
        LogCapture logs;
        exporter.start();
        QVERIFY(exporter.wait(120000));
        QCOMPARE(errors.count(), 0);
        QCOMPARE(exporter.outcome(), ff_export::Outcome::Whole);
        QCOMPARE(times.count(), frames);
        QCOMPARE(times.first().first().toString(), source_index == 300 ? "20240501120100000" : "20240501120100200");
        if (!told.isEmpty())
            QVERIFY2(logs.contains(told), qPrintable(told));
        // Told once for the export, and only when it starts late.
        QCOMPARE(logs.count("no key picture before the start"), told.startsWith("no key picture") ? 1 : 0);
        QCOMPARE(MediaFixtures::probe(out, true).frames, frames);
        QCOMPARE(first_picture(out).pts, 0.0);
        const auto decoded = MediaFixtures::decodeBgra(out, 1);
        QVERIFY(decoded.isValid());
        const auto same = MediaFixtures::compareBgra(decoded.frames.first(), fx->reference(source_index), 40, 0.02);
        QVERIFY2(same.matches, qPrintable(same.why));
    }

    // A late start is the export's, said once: a range over two minutes
    // whose second does not begin on a key picture starts on time, and the
    // second minute is no late start.
    void a_late_start_is_told_once_for_the_export()
    {
        QString error;
        RecordingFixture *fx = key_every_seven(&error);
        QVERIFY2(fx, qPrintable(error));
        LogCapture logs;
        const PlayerExport r =
            run_player_export(infos(fx->videoFiles()), "120059", "120109", m_dir.filePath("over_two.mp4"));
        QCOMPARE(r.outcome, ff_export::Outcome::Whole);
        QCOMPARE(r.times.first(), "20240501120059000");
        QCOMPARE(r.times.size(), 50);
        QCOMPARE(logs.count("no key picture before the start"), 0);
    }

    // The minute before a day's first minute is the day before's last: a
    // start at 00:00:03 follows the key picture of 23:59:58 (one every
    // 6 s from 23:58:04), which the day's own files do not hold.
    void a_start_after_midnight_follows_the_key_picture_of_the_day_before()
    {
        QTemporaryDir recorded;
        RecordingFixture fx(recorded.path());
        QVERIFY2(fx.build(RecordingFixture::acrossMidnight()), qPrintable(fx.error()));
        const QStringList day = fx.videoFilesOf(QDate(2024, 5, 1));
        QCOMPARE(day.size(), 2);
        const QList<RecordedLine> lines = fx.lines("1");
        int asked = -1;
        for (int i = 0; i < lines.size() && asked < 0; ++i)
            if (lines[i].time == "20240501000003000")
                asked = lines[i].sourceIndex;
        QVERIFY(asked > 0 && !lines[asked].key);

        const QString out = m_dir.filePath("after_midnight.mp4");
        LogCapture logs;
        const PlayerExport r = run_player_export(infos(day), "000003", "000013", out);
        QCOMPARE(r.errors, QList<int>());
        QCOMPARE(r.outcome, ff_export::Outcome::Whole);
        QCOMPARE(r.times.first(), "20240501000003000");
        QCOMPARE(r.times.size(), 50);
        QCOMPARE(logs.count("no key picture before the start"), 0);
        const auto decoded = MediaFixtures::decodeBgra(out, 1);
        QVERIFY(decoded.isValid());
        const auto same = MediaFixtures::compareBgra(decoded.frames.first(), fx.reference(asked), 40, 0.02);
        QVERIFY2(same.matches, qPrintable(same.why));
    }

    // The spring clock change (Europe/Paris, 2024-03-31: 01:59:59 is
    // followed by 03:00:00) inside a range is no hour of still picture: the
    // file lasts the range's pictures. Under another zone the recording has
    // no jump and the row holds all the same.
    void an_export_over_the_spring_clock_change_lasts_its_pictures()
    {
        RecordingRecipe recipe;
        recipe.start = QDateTime(QDate(2024, 3, 31), QTime(1, 59, 0));
        QString error;
        const RecordingFixture *fx = shared_recording(recipe, &error);
        QVERIFY2(fx, qPrintable(error));
        const QStringList files = fx->videoFiles();
        QCOMPARE(files.size(), 2);
        const bool jumps = files.last().contains("_030000.");
        const QString out = m_dir.filePath("spring.mp4");
        const PlayerExport r =
            run_player_export(infos(files), "015955", jumps ? "030005" : "020005", out);
        QCOMPARE(r.errors, QList<int>());
        QCOMPARE(r.outcome, ff_export::Outcome::Whole);
        QCOMPARE(r.times.size(), 50);
        const auto info = MediaFixtures::probe(out, true);
        QCOMPARE(info.frames, 50);
        QVERIFY2(qAbs(info.duration - 10.0) <= 0.2 + 0.001, qPrintable(QString::number(info.duration)));
        QVERIFY2(qAbs(info.fps - 5.0) < 0.01, qPrintable(QString::number(info.fps)));
    }

    // A range of one picture (a camera at one picture a second, a second
    // asked) has no interval to read a rate from: still an export, of that
    // one picture.
    void a_range_of_one_picture_is_exported()
    {
        RecordingRecipe recipe;
        recipe.fps = 1;
        recipe.gop = 1;
        QString error;
        const RecordingFixture *fx = shared_recording(recipe, &error);
        QVERIFY2(fx, qPrintable(error));
        const QString out = m_dir.filePath("one_picture.mp4");
        const PlayerExport r = run_player_export(infos(fx->videoFiles()), "120010", "120011", out);
        QCOMPARE(r.errors, QList<int>());
        QCOMPARE(r.outcome, ff_export::Outcome::Whole);
        QCOMPARE(r.times, QStringList{"20240501120010000"});
        QCOMPARE(MediaFixtures::probe(out, true).frames, 1);
    }

    // A disk that fills up during the export (a USB stick): said as a full
    // disk, once, and nothing is left of it, under its name or beside it.
    void a_disk_full_during_the_export_leaves_nothing()
    {
        SmallDisk stick(96 * 1024);
        if (!stick.mounted())
            QSKIP(qPrintable(stick.why()));
        const QString out = stick.file_path("full.mp4");
        const PlayerExport r = run_player_export(infos(m_fx->videoFiles()), "120000", "120200", out);
        QCOMPARE(r.endings, 1);
        QCOMPARE(r.errors, QList<int>{export_error::kDiskFull});
        QCOMPARE(r.outcome, ff_export::Outcome::Failed);
        QVERIFY(!r.times.isEmpty());
        QVERIFY(!QFile::exists(out));
        QVERIFY(!QFile::exists(WorkingFile::cut_name(out)));
        QVERIFY(working_files(out).isEmpty());
    }

    // Pictures in the range, none of them decodable (their payloads
    // overwritten): no more an export than a range in a gap.
    void a_range_of_pictures_none_decodable_is_an_error()
    {
        QTemporaryDir copy;
        const QStringList videos = copy_recording(*m_fx, copy.path());
        QVERIFY(!videos.isEmpty());
        QFile first(videos.first());
        const qint64 size = first.size();
        QVERIFY(first.open(QIODevice::ReadWrite));
        QCOMPARE(first.write(QByteArray(size, '\0')), size);
        first.close();

        const QString out = m_dir.filePath("undecodable.mp4");
        LogCapture logs;
        const PlayerExport r = run_player_export(infos(videos), "120010", "120020", out);
        QCOMPARE(r.endings, 1);
        QCOMPARE(r.errors, QList<int>{-10});
        QCOMPARE(r.outcome, ff_export::Outcome::Failed);
        QVERIFY(r.times.isEmpty());
        QVERIFY(!QFile::exists(out));
        QVERIFY(!QFile::exists(WorkingFile::cut_name(out)));
        QVERIFY(working_files(out).isEmpty());
        QVERIFY(logs.contains("pictures in the range 120010 - 120020, none decodable"));
    }

    // A range in a recording gap (the camera offline) is no export: an
    // error with its reason, never a success, and no file.
    void a_range_in_a_recording_gap_is_an_error()
    {
        QTemporaryDir copy;
        QVERIFY(copy_tree(m_fx->root(), copy.path()));
        // The camera went offline at 12:00:10 and came back at 12:01:00.
        const QString seek = copy.path() + m_fx->seekFiles().first().mid(m_fx->root().size());
        QFile index(seek);
        QVERIFY(index.open(QIODevice::ReadOnly));
        QByteArrayList kept;
        for (const QByteArray &line : index.readAll().split('\n'))
            if (!line.isEmpty() && line.left(14) < "20240501120010")
                kept << line;
        index.close();
        QVERIFY(kept.size() == 50);
        QVERIFY(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
        index.write(kept.join('\n') + '\n');
        index.close();
        QStringList videos;
        for (const QString &video : m_fx->videoFiles())
            videos << copy.path() + video.mid(m_fx->root().size());

        const QString out = m_dir.filePath("gap.mp4");
        LogCapture logs;
        const PlayerExport r = run_player_export(infos(videos), "120020", "120050", out);
        QCOMPARE(r.endings, 1);
        QCOMPARE(r.errors, QList<int>{-10});
        QCOMPARE(export_error::error_message(-10), QString("L'intervalle selectionnée ne contient pas de vidéo."));
        QCOMPARE(r.outcome, ff_export::Outcome::Failed);
        QVERIFY(!QFile::exists(out));
        QVERIFY(!QFile::exists(WorkingFile::cut_name(out)));
        QVERIFY(working_files(out).isEmpty());
        QVERIFY(logs.contains("no picture in the range 120020 - 120050"));
    }

    // A data file shorter than its index (a day copied short, a minute cut
    // by a power loss) cannot give the range: a failure, what was encoded
    // kept under the name that says it is cut.
    void a_data_file_shorter_than_its_index_is_a_failure()
    {
        QTemporaryDir copy;
        const QStringList videos = copy_recording(*m_fx, copy.path());
        QVERIFY(!videos.isEmpty());
        QFile first(videos.first());
        QVERIFY(first.resize(first.size() / 10));

        const QString out = m_dir.filePath("cut_data.mp4");
        const PlayerExport r = run_player_export(infos(videos), "120000", "120200", out);
        QCOMPARE(r.endings, 1);
        QCOMPARE(r.errors, QList<int>{-14});
        QCOMPARE(r.outcome, ff_export::Outcome::Failed);
        QVERIFY(!QFile::exists(out));
        const int kept = MediaFixtures::probe(WorkingFile::cut_name(out), true).frames;
        QVERIFY2(kept > 0 && kept < 60, qPrintable(QString::number(kept)));
    }

    // A name already taken is never lost: without a save dialog's consent
    // the export takes a free name beside it; with it, it replaces.
    void a_taken_name_data()
    {
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("no dialog confirmed") << false;
        QTest::newRow("the save dialog confirmed") << true;
    }
    void a_taken_name()
    {
        QFETCH(bool, confirmed);
        QTemporaryDir folder;
        const QString out = folder.filePath("Entree_2024-05-01_120000_H264.mp4");
        {
            QFile earlier(out);
            QVERIFY(earlier.open(QIODevice::WriteOnly) && earlier.write("the first export") == 16);
        }
        const PlayerExport r = run_player_export(infos(m_fx->videoFiles()), "120000", "120010", out, "libx264",
                                                 confirmed);
        QCOMPARE(r.errors, QList<int>());
        QCOMPARE(r.outcome, ff_export::Outcome::Whole);
        const QString second = folder.filePath("Entree_2024-05-01_120000_H264 (2).mp4");
        if (confirmed) {
            QCOMPARE(r.used, out);
            QCOMPARE(MediaFixtures::probe(out, true).frames, 50);
            QVERIFY(!QFile::exists(second));
        } else {
            QCOMPARE(r.used, second);
            QCOMPARE(MediaFixtures::probe(second, true).frames, 50);
            QFile earlier(out);
            QVERIFY(earlier.open(QIODevice::ReadOnly));
            QCOMPARE(earlier.readAll(), QByteArray("the first export"));
        }
    }

    void encoder_that_does_not_open_ends_the_thread()
    {
        ff_export exporter;
        exporter.set_files(infos(m_fx->videoFiles()));
        exporter.set_start_time("120000");
        exporter.set_end_time("120200");
        exporter.set_stream_id("1");
        exporter.set_encode_parameters(m_dir.filePath("no/such/folder/x.mp4"), "libx264", 2048, -1, -1, false, "");
        QSignalSpy ending(&exporter, &ff_export::endingsignal);
        QSignalSpy errors(&exporter, &ff_export::error);
        exporter.start();
        // The reader is stopped and waited for before the thread ends.
        QVERIFY(exporter.wait(60000));
        QCoreApplication::processEvents();
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toInt(), -5);
        QCOMPARE(ending.count(), 0);
    }

    void destroying_a_running_export_stops_it()
    {
        auto exporter = std::make_unique<ff_export>();
        exporter->set_files(infos(m_fx->videoFiles()));
        exporter->set_start_time("120000");
        exporter->set_end_time("120200");
        exporter->set_stream_id("1");
        exporter->set_encode_parameters(m_dir.filePath("destroyed.mp4"), "libx264", 2048, -1, -1, true, "normal");
        QSignalSpy times(exporter.get(), &ff_export::frame_downloaded_encoded);
        exporter->start();
        QVERIFY(ostrel::test::waitUntil([&] { return times.count() >= 5; }, 60000));
        exporter.reset(); // must neither hang nor crash
    }
};

class TestRawExport : public QObject
{
    Q_OBJECT
    // The download journal an export keeps is this test's, never the user's.
    ostrel::test::TempHome m_home;
    QTemporaryDir m_dir;
    RecordingFixture *m_fx = nullptr;

    struct Run
    {
        QList<int> progress;
        int errors = 0;
        QStringList failed;
    };

    Run run(const QString &destination, const QFileInfoList &files)
    {
        RawExport exporter;
        exporter.set_destination(QFileInfo(destination));
        exporter.set_files(files);
        QSignalSpy progress(&exporter, &RawExport::valueChanged);
        QSignalSpy errors(&exporter, &RawExport::error);
        QSignalSpy ending(&exporter, &RawExport::endingsignal);
        exporter.start();
        exporter.wait(60000);
        QCoreApplication::processEvents();
        Run r;
        for (const auto &p : progress)
            r.progress << p.first().toInt();
        r.errors = int(errors.count());
        r.failed = exporter.failed_copies();
        if (ending.count() != 1)
            r.errors = -1000;
        return r;
    }

private slots:
    void initTestCase()
    {
        QString error;
        m_fx = recording(&error);
        QVERIFY2(m_fx, qPrintable(error));
    }

    void copies_the_recording_tree_beside_the_output()
    {
        const QString out = m_dir.filePath("first");
        const Run r = run(out + "/Entree_2024-05-01_120000_RAW.ostrel", infos(m_fx->videoFiles()));
        QCOMPARE(r.progress, QList<int>({25, 50, 75, 100}));
        QCOMPARE(r.errors, 0);
        // The copy holds the same files with the same bytes.
        const auto source = tree_digests(m_fx->root());
        const auto copy = tree_digests(out + "/" + RecordingFixture::treeName());
        QVERIFY(copy.contains("/index.kwnfo"));
        QVERIFY(copy.contains("/2024-05-01/1.kwnfo"));
        for (auto it = copy.cbegin(); it != copy.cend(); ++it)
            QCOMPARE(it.value(), source.value(it.key()));
        QCOMPARE(copy.size(), 2 + 2 * m_fx->videoFiles().size());
    }

    // Exported twice into one folder: what is already there with the same
    // bytes is that file done; a file there with other bytes is never
    // replaced, and its copy fails.
    void failed_copies_are_reported()
    {
        const QString out = m_dir.filePath("twice");
        const QString target = out + "/x_RAW.ostrel";
        QCOMPARE(run(target, infos(m_fx->videoFiles())).errors, 0);
        const QString tree = out + "/" + RecordingFixture::treeName();
        const QString altered = tree + m_fx->videoFiles().last().mid(m_fx->root().size());
        {
            QFile f(altered);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.seek(100) && f.write("x") == 1);
        }
        const QString before = Digest::hexFile(altered);
        LogCapture logs;
        const Run second = run(target, infos(m_fx->videoFiles()));
        QCOMPARE(second.progress.last(), 100);
        QCOMPARE(second.errors, 1);
        QCOMPARE(second.failed, QStringList{m_fx->videoFiles().last()});
        QCOMPARE(Digest::hexFile(altered), before);
        QVERIFY(logs.contains("[ERROR] KWPlayer Raw Exporter :: copy File :: failed to copy "));
        QCOMPARE(logs.count(" already there, identical"), 2 * m_fx->videoFiles().size() + 1);

        // A data file without its index file: logged, the export goes on.
        QTemporaryDir lone;
        const QString day = lone.path() + "/OSTREL_12/2024-05-01/120000";
        QDir().mkpath(day);
        QFile::copy(m_fx->videoFiles().first(), day + "/1_20240501_120000.kwvideo");
        const Run third = run(m_dir.filePath("lone/x.ostrel"), infos({day + "/1_20240501_120000.kwvideo"}));
        QCOMPARE(third.progress, QList<int>({50, 100}));
        QCOMPARE(third.failed, QStringList({day + "/1_20240501_120000.kwseek"}));
        QVERIFY(QFile::exists(m_dir.filePath("lone/OSTREL_12/2024-05-01/120000/1_20240501_120000.kwvideo")));
    }

    // A reused stick: the folder holds an earlier export of the same day
    // from another recorder, whose tree and day descriptions (the camera
    // list, the day's "index.kwnfo") say other things. Every minute copied
    // is the copy whole; the earlier descriptions stay as they were and this
    // copy's go beside them under free names, read with them by the player
    // (every "index" file of a day is read), once however often it is made.
    void a_folder_with_another_days_index_keeps_both_and_the_copy_is_whole()
    {
        QTemporaryDir source;
        const QString tree = source.path() + "/" + RecordingFixture::treeName();
        const QStringList videos = copy_recording(*m_fx, tree);
        QVERIFY(!videos.isEmpty());
        const auto write = [](const QString &path, const QByteArray &bytes) {
            QFile f(path);
            return QDir().mkpath(QFileInfo(path).path()) && f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
        };
        QVERIFY(write(tree + "/2024-05-01/index.kwnfo", R"({"1":"Entree"})"));
        const QString out = m_dir.filePath("reused");
        const QString copy = out + "/" + RecordingFixture::treeName();
        const QByteArray earlier_day = R"({"2":"Parking"})";
        QVERIFY(write(copy + "/2024-05-01/index.kwnfo", earlier_day));
        QVERIFY(write(copy + "/index.kwnfo", "another recorder"));

        for (int run_no = 0; run_no < 2; ++run_no) {
            const Run r = run(out + "/x_RAW.ostrel", infos(videos));
            QCOMPARE(r.failed, QStringList());
            QCOMPARE(r.errors, 0);
        }
        for (const QString &video : videos) {
            const QString relative = video.mid(tree.size());
            QCOMPARE(Digest::hexFile(copy + relative), Digest::hexFile(video));
        }
        QFile kept(copy + "/2024-05-01/index.kwnfo");
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), earlier_day);
        QCOMPARE(Digest::hexFile(copy + "/2024-05-01/index (2).kwnfo"), Digest::hexFile(tree + "/2024-05-01/index.kwnfo"));
        QCOMPARE(Digest::hexFile(copy + "/index (2).kwnfo"), Digest::hexFile(tree + "/index.kwnfo"));
        QVERIFY(!QFile::exists(copy + "/2024-05-01/index (3).kwnfo"));
        QVERIFY(!QFile::exists(copy + "/index (3).kwnfo"));
        // The camera file, the same in both, was that file done.
        QVERIFY(!QFile::exists(copy + "/2024-05-01/1 (2).kwnfo"));
    }

    // Another export writing into the same folder: its working file (under
    // any name) is neither written into, taken, nor removed by this copy.
    void a_copy_never_touches_another_exports_working_file()
    {
        QTemporaryDir folder;
        const QString source = m_fx->videoFiles().first();
        const QString target = folder.filePath(QStringLiteral("copy.kwvideo"));
        const QStringList others{folder.filePath(QStringLiteral(".copy.kwvideo.1.part")),
                                 folder.filePath(QStringLiteral(".copy.kwvideo.part"))};
        for (const QString &other : others) {
            QFile f(other);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("another export") == 14);
        }
        RawExport exporter;
        QVERIFY(exporter.copy(source, target));
        QCOMPARE(Digest::hexFile(target), Digest::hexFile(source));
        QCOMPARE(working_files(target), others);
        for (const QString &other : others) {
            QFile f(other);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("another export"));
        }
    }

    // Two raw exports into one folder: one stopped before it copied
    // anything, one run to its end. The one that ended forgets only its own
    // record; the stopped one is still told at the next start.
    void an_export_ending_keeps_the_record_of_another_into_the_same_folder()
    {
        const QString target = m_dir.filePath(QStringLiteral("shared/x_RAW.ostrel"));
        {
            RawExport stopped;
            stopped.set_destination(QFileInfo(target));
            stopped.set_files(infos(m_fx->videoFiles()));
            QSignalSpy errors(&stopped, &RawExport::error);
            stopped.set_stop();
            stopped.start();
            QVERIFY(stopped.wait(60000));
            QCOMPARE(errors.count(), 1);
            QCOMPARE(errors.first().first().toInt(), int(RawExport::kInterrupted));
        }
        QCOMPARE(run(target, infos(m_fx->videoFiles())).errors, 0);
        const QStringList told = InterruptedWork::take();
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(QStringLiteral("%1 fichier(s) non exporté(s)").arg(2 * m_fx->videoFiles().size())),
                 qPrintable(told.first()));
        QVERIFY(InterruptedWork::take().isEmpty());
        // Nothing of either counted as a download to resume.
        QVERIFY(KWDownload_log::pending_files().isEmpty());
    }

    // A copy held inside a file (a slow disk, a share that stalls) when the
    // stop comes: it ends there, without waiting for the file's end, and
    // nothing of it stands under either name. The journal keeps the file.
    void a_stop_ends_a_copy_inside_its_file()
    {
        QTemporaryDir source;
        QTemporaryDir out;
        // A pipe stands for the data file: it gives what the test writes,
        // and no more until the test writes again.
        ostrel::test::PipedMinute minute(source.path());
        QVERIFY(minute.ok());
        const QByteArray block(1000, 'v');
        QVERIFY(minute.write(block));

        RawExport exporter;
        const QString target_folder = ostrel::test::PipedMinute::copy_folder(out.path());
        QSignalSpy errors(&exporter, &RawExport::error);
        // Inside the file: its first part written, the rest not come yet.
        QVERIFY(minute.start_copy(exporter, out.path(), block.size()));
        exporter.set_stop();
        // More of the file comes, and its end does not: the copy ends on
        // the stop, not on the file's end.
        QVERIFY(minute.write(block));
        const bool ended = exporter.wait(20000);
        minute.end(); // its end, for a copy that did not stop
        exporter.wait(20000);
        QVERIFY2(ended, "the copy went on reading after the stop");
        QCoreApplication::processEvents();
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toInt(), int(RawExport::kInterrupted));
        const QStringList left = QDir(target_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(',')));
        const QList<QJsonObject> kept = KWDownload_log::take_work(RawExport::kJournalKind);
        QCOMPARE(kept.size(), 1);
        const QJsonArray missing = kept.first().value("not_exported").toArray();
        QCOMPARE(missing.size(), 2);
        QCOMPARE(missing.at(0).toString(), target_folder + "/1_20240501_120000.kwvideo");
    }

    // A crash in the middle of a raw export: the record tells exactly the
    // files not there, the next start removes the working file the crash
    // left, and the same export redone into the same folder takes the files
    // already copied as done and ends whole.
    void a_raw_export_redone_after_a_crash_ends_whole()
    {
        QTemporaryDir source;
        const QString root = source.path() + "/" + RecordingFixture::treeName();
        QVERIFY(copy_tree(m_fx->root(), root));
        QStringList videos;
        for (const QString &video : m_fx->videoFiles())
            videos << root + video.mid(m_fx->root().size());
        QCOMPARE(videos.size(), 2);
        // The second minute's data file is held (a pipe) when the crash comes.
        const QString held = videos.at(1);
        QVERIFY(QFile::remove(held));
        QVERIFY(::mkfifo(QFile::encodeName(held).constData(), 0600) == 0);
        const int pipe = ::open(QFile::encodeName(held).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(pipe >= 0);
        QCOMPARE(::write(pipe, "v", 1), ssize_t(1));

        QTemporaryDir out;
        const QString target = out.filePath("x_RAW.ostrel");
        const QString tree = out.path() + "/" + RecordingFixture::treeName();
        const QString held_target = tree + videos.at(1).mid(root.size());
        QList<QJsonObject> at_crash;
        {
            RawExport exporter;
            exporter.set_destination(QFileInfo(target));
            exporter.set_files(infos(videos));
            exporter.start();
            const QString hour = QFileInfo(held_target).path();
            QVERIFY(ostrel::test::waitUntil(
                [&] { return !QDir(hour).entryList({"." + QFileInfo(held_target).fileName() + ".*.part"},
                                                   QDir::Files | QDir::Hidden).isEmpty(); },
                20000));
            // What a crash at this point leaves in the journal.
            at_crash = KWDownload_log::peek_work(RawExport::kJournalKind);
            exporter.set_stop();
            QCOMPARE(::write(pipe, "v", 1), ssize_t(1));
            const bool ended = exporter.wait(20000);
            ::close(pipe);
            exporter.wait(20000);
            QVERIFY(ended);
        }
        KWDownload_log::take_work(RawExport::kJournalKind);
        QCOMPARE(at_crash.size(), 1);
        const QJsonArray missing = at_crash.first().value("not_exported").toArray();
        QCOMPARE(missing.size(), 2);
        QCOMPARE(missing.at(0).toString(), held_target);
        QCOMPARE(missing.at(1).toString(), QString(held_target).replace(".kwvideo", ".kwseek"));

        // The crash left it so: its record, and a working file of a
        // process that is gone beside the file it was copying.
        QVERIFY(QFile::remove(held));
        QVERIFY(QFile::copy(m_fx->videoFiles().at(1), held));
        KWDownload_log::register_work(at_crash.first().value("key").toString(), RawExport::kJournalKind,
                                      at_crash.first());
        const qint64 gone = ended_process();
        QVERIFY(gone > 0);
        const QString left_by_crash = QFileInfo(held_target).path() + "/." + QFileInfo(held_target).fileName() + "."
                                      + SideFileMark::host() + "-" + QString::number(gone) + "-3f2a.part";
        {
            QFile f(left_by_crash);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("cut") == 3);
        }
        // The next start.
        QCOMPARE(InterruptedWork::sweep(), 1);
        QVERIFY(!QFile::exists(left_by_crash));
        const QStringList told = InterruptedWork::take();
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains("2 fichier(s) non exporté(s)"), qPrintable(told.first()));

        // Redone into the same folder.
        const Run again = run(target, infos(videos));
        QCOMPARE(again.errors, 0);
        QVERIFY(again.failed.isEmpty());
        QCOMPARE(again.progress.last(), 100);
        const auto copied = tree_digests(tree);
        const auto original = tree_digests(root);
        QCOMPARE(copied, original);
        QVERIFY(KWDownload_log::peek_work(RawExport::kJournalKind).isEmpty());
    }

    // Into another file system that fills up during a copy (a USB stick):
    // every file under a recording's name is whole, the copy cut by the
    // full disk is failed and its working file gone.
    void a_destination_filling_up_keeps_only_whole_files()
    {
        qint64 total = 0;
        QDirIterator all(m_fx->root(), QDir::Files, QDirIterator::Subdirectories);
        while (all.hasNext())
            total += QFileInfo(all.next()).size();
        // Room for about half of it: it fills inside a file.
        SmallDisk stick(total / 2 + 4 * 1024);
        if (!stick.mounted())
            QSKIP(qPrintable(stick.why()));
        const Run r = run(stick.file_path("x_RAW.ostrel"), infos(m_fx->videoFiles()));
        QVERIFY(r.errors > 0);
        QVERIFY(!r.failed.isEmpty());
        const QString tree = stick.file_path(RecordingFixture::treeName());
        const auto copied = tree_digests(tree);
        const auto source = tree_digests(m_fx->root());
        QVERIFY(!copied.isEmpty());
        for (auto it = copied.cbegin(); it != copied.cend(); ++it)
            QVERIFY2(it.value() == source.value(it.key()), qPrintable(it.key()));
        QDirIterator hidden(stick.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (hidden.hasNext()) {
            const QString name = QFileInfo(hidden.next()).fileName();
            QVERIFY2(!name.endsWith(".part"), qPrintable(name));
        }
    }

    void empty_list_only_ends()
    {
        const Run r = run(m_dir.filePath("empty/x.ostrel"), {});
        QVERIFY(r.progress.isEmpty());
        QCOMPARE(r.errors, 0);
        QVERIFY(!QDir(m_dir.filePath("empty")).exists());
    }
};

// What a later start removes of the working names exports leave: only
// this program's own, of a process that is gone.
class TestWorkingFile : public QObject
{
    Q_OBJECT

private slots:
    void sweep_takes_only_working_names_of_processes_gone_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("removed");
        const qint64 gone = ended_process();
        const QString host = SideFileMark::host();
        const QString mark_gone = host + "-" + QString::number(gone) + "-";
        QTest::newRow("of a process gone") << "." + QString("Portail.mp4.") + mark_gone + "9a0b1c.part" << true;
        QTest::newRow("of this process") << ".Portail.mp4." + SideFileMark::own() + "9a0b1c.part" << false;
        QTest::newRow("of another machine") << ".Portail.mp4.autre_poste-" + QString::number(gone) + "-9a0b1c.part"
                                            << false;
        QTest::newRow("not hidden") << "Portail.mp4." + mark_gone + "9a0b1c.part" << false;
        QTest::newRow("not hexadecimal") << ".Portail.mp4." + mark_gone + "9z0b1c.part" << false;
        QTest::newRow("an older version's") << ".Portail.mp4.9a0b1c.part" << false;
        QTest::newRow("the user's own file") << ".notes." + mark_gone + "1.txt" << false;
        QTest::newRow("the user's own file, named alike") << ".Portail.mp4." + mark_gone + "9a0b1c.partie" << false;
        // A process of another pid namespace (a container) numbers its own.
        QTest::newRow("of another pid namespace") << ".Portail.mp4." + host + ".pidns4026531836-"
                                                     + QString::number(gone) + "-9a0b1c.part"
                                                  << false;
        // libzip packs into "<the name it was given>.XXXXXX" beside it.
        QTest::newRow("libzip's own, of a process gone") << ".export.zip." + mark_gone + "9a0b1c.part.Xa3k9Q" << true;
        QTest::newRow("libzip's own, of this process")
            << ".export.zip." + SideFileMark::own() + "9a0b1c.part.Xa3k9Q" << false;
        QTest::newRow("a longer tail after the working name") << ".export.zip." + mark_gone + "9a0b1c.part.Xa3k9Qz"
                                                               << false;
    }
    void sweep_takes_only_working_names_of_processes_gone()
    {
        QFETCH(QString, name);
        QFETCH(bool, removed);
        QTemporaryDir folder;
        const QString path = folder.filePath(name);
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("x") == 1);
        }
        const std::atomic<bool> never{false};
        QCOMPARE(WorkingFile::sweep(folder.path(), never), removed ? 1 : 0);
        QCOMPARE(QFile::exists(path), !removed);
    }

    // A working name is made with this process's mark, so that a later
    // start knows it for its own.
    void a_working_name_carries_this_process()
    {
        QTemporaryDir folder;
        const QString working = WorkingFile::create_beside(folder.filePath("Portail.mp4"));
        QVERIFY(QFileInfo(working).fileName().startsWith(".Portail.mp4." + SideFileMark::own()));
        QVERIFY(!WorkingFile::of_dead_process(QFileInfo(working).fileName()));
        const std::atomic<bool> never{false};
        QCOMPARE(WorkingFile::sweep(folder.path(), never), 0);
        QVERIFY(QFile::exists(working));
    }

    // A long name of accented letters (two bytes each) still gets a hidden
    // working name within the file system's 255 bytes, with libzip's tail.
    void a_long_accented_name_still_has_a_working_name()
    {
        QTemporaryDir folder;
        const QString name = QString(100, QChar(0x00e9)) + QStringLiteral("_2024-05-01_120000_H264.mp4");
        QVERIFY(QFile::encodeName(name).size() < 256);
        const QString working = WorkingFile::create_beside(folder.filePath(name));
        QVERIFY(!working.isEmpty());
        QVERIFY(QFile::encodeName(QFileInfo(working).fileName()).size() + 7 <= 255);
        QVERIFY(!WorkingFile::of_dead_process(QFileInfo(working).fileName()));
        QVERIFY(WorkingFile::publish(working, folder.filePath(name), WorkingFile::Existing::Keep));
        QVERIFY(QFile::exists(folder.filePath(name)));
    }

    // A name the user chose at the file system's 255 bytes: the free name
    // beside it when it is taken, and the name of a cut export, still fit
    // (the chosen base shortened), so neither export is lost for the few
    // bytes of " (2)" or "_INCOMPLET".
    void a_name_at_the_length_limit_still_takes_its_marks_data()
    {
        QTest::addColumn<QString>("mark"); // "taken", "cut"
        QTest::newRow("a taken name numbered") << "taken";
        QTest::newRow("a cut export's name") << "cut";
    }
    void a_name_at_the_length_limit_still_takes_its_marks()
    {
        QFETCH(QString, mark);
        QTemporaryDir folder;
        const QString name = QString(123, QChar(0x00e9)) + QStringLiteral("_H264.mp4");
        QCOMPARE(QFile::encodeName(name).size(), 255);
        const QString chosen = folder.filePath(name);
        {
            QFile earlier(chosen);
            QVERIFY(earlier.open(QIODevice::WriteOnly) && earlier.write("the first export") == 16);
        }
        const QString working = WorkingFile::create_beside(chosen);
        QVERIFY(!working.isEmpty());
        QString named;
        if (mark == "taken") {
            QVERIFY(WorkingFile::publish(working, chosen, WorkingFile::Existing::Renumber, &named));
            QVERIFY2(named.endsWith(QStringLiteral(" (2).mp4")), qPrintable(named));
        } else {
            const QString cut = WorkingFile::cut_name(chosen);
            QVERIFY2(cut.endsWith(QStringLiteral("_INCOMPLET.mp4")), qPrintable(cut));
            QVERIFY(WorkingFile::publish(working, cut, WorkingFile::Existing::Keep, &named));
        }
        // Shortened at its end only, by whole letters.
        QVERIFY(QFileInfo(named).fileName().startsWith(QString(120, QChar(0x00e9))));
        QVERIFY(QFile::encodeName(QFileInfo(named).fileName()).size() <= 255);
        QVERIFY(QFile::exists(named));
        QFile earlier(chosen);
        QVERIFY(earlier.open(QIODevice::ReadOnly));
        QCOMPARE(earlier.readAll(), QByteArray("the first export"));
    }

    // A player export cut by a quit or a logout is told at the next start,
    // as a server export is; its record stays until its folder could be
    // swept (a USB stick plugged in again), and only then goes.
    void a_player_export_cut_by_a_quit_is_told_and_swept_data()
    {
        QTest::addColumn<bool>("by_user");
        QTest::newRow("cut by a quit") << false;
        QTest::newRow("stopped by the user") << true;
    }
    void a_player_export_cut_by_a_quit_is_told_and_swept()
    {
        QFETCH(bool, by_user);
        ostrel::test::TempHome home;
        QString error;
        RecordingFixture *fx = recording(&error);
        QVERIFY2(fx, qPrintable(error));
        QTemporaryDir stick;
        const QString out = stick.filePath("Portail.mp4");
        {
            ff_export exporter;
            configure_export(exporter, infos(fx->videoFiles()), "120000", "120200", out);
            QSignalSpy times(&exporter, &ff_export::frame_downloaded_encoded);
            exporter.start();
            QVERIFY(ostrel::test::waitUntil([&] { return times.count() >= 10; }, 60000));
            if (by_user)
                exporter.set_stop_from_user();
            // else: the row going with a logout, or the quit, stops it
        }
        QVERIFY(!QFile::exists(out));
        if (by_user) {
            QVERIFY(KWDownload_log::peek_work(InterruptedWork::kPlayerExportKind).isEmpty());
            QVERIFY(InterruptedWork::read().lines.isEmpty());
            return;
        }
        const QStringList told = InterruptedWork::take();
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(out), qPrintable(told.first()));
        // Told once only.
        QVERIFY(InterruptedWork::read().lines.isEmpty());
        // Its folder absent at this start: the record stays for a later one.
        const QString moved = stick.path() + "-unplugged";
        QVERIFY(QDir().rename(stick.path(), moved));
        QCOMPARE(InterruptedWork::sweep(), 0);
        QCOMPARE(KWDownload_log::peek_work(InterruptedWork::kPlayerExportKind).size(), 1);
        QVERIFY(QDir().rename(moved, stick.path()));
        InterruptedWork::sweep();
        QVERIFY(KWDownload_log::peek_work(InterruptedWork::kPlayerExportKind).isEmpty());
    }

    // The start's sweep lists folders the journal names, which may be on a
    // share that no longer answers: it runs on a thread of its own, the
    // start goes on meanwhile, and the quit never waits for it.
    void the_start_sweeps_on_a_thread_of_its_own()
    {
        ostrel::test::TempHome home;
        QTemporaryDir folder;
        const qint64 gone = ended_process();
        QVERIFY(gone > 0);
        const QString left = folder.filePath(".Portail.mp4." + SideFileMark::host() + "-" + QString::number(gone)
                                             + "-9a0b1c.part");
        {
            QFile f(left);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("cut") == 3);
        }
        const QString path = folder.filePath("Portail.mp4");
        KWDownload_log::register_work(KWDownload_log::new_work_key(path), InterruptedWork::kPlayerExportKind,
                                      QJsonObject{{"path", path}});

        LogCapture logs;
        // The sweep is held on that folder as a silent share would hold it.
        QSemaphore share_answers;
        std::atomic<bool> held_on_this_thread{false};
        logs.onFirst(QStringLiteral("left by a process that is gone, removed"), [&] {
            held_on_this_thread = QThread::currentThread() == qApp->thread();
            share_answers.tryAcquire(1, held_on_this_thread ? 0 : 30000);
        });
        QWidget window;
        QElapsedTimer start;
        start.start();
        InterruptedWork::tell(&window);
        QVERIFY(logs.waitFor(QStringLiteral("left by a process that is gone, removed"), 20000));
        QVERIFY2(!held_on_this_thread, "the start listed the folder itself");
        // Held: known to the quit as one it asks and never waits for, and
        // the record that names the folder is still there for a next start.
        QVERIFY(logs.contains(QStringLiteral("let go :: Export working-file sweep")));
        QVERIFY(logs.matching(QStringLiteral("let go :: Export working-file sweep")).first()
                    .contains(QStringLiteral("never waited for at the quit")));
        QVERIFY(ReleasedThreads::running().contains(QStringLiteral("Export working-file sweep")));
        QCOMPARE(KWDownload_log::peek_work(InterruptedWork::kPlayerExportKind).size(), 1);

        share_answers.release();
        QVERIFY(ostrel::test::waitUntil(
            [] { return !ReleasedThreads::running().contains(QStringLiteral("Export working-file sweep")); }, 20000));
        QVERIFY(!QFile::exists(left));
        QVERIFY(KWDownload_log::peek_work(InterruptedWork::kPlayerExportKind).isEmpty());
    }

    // Stopped (a quit) before it looked: nothing is removed, nothing forgotten.
    void a_stopped_sweep_leaves_all_for_the_next_start()
    {
        ostrel::test::TempHome home;
        QTemporaryDir folder;
        const QString left = folder.filePath(".Portail.mp4." + SideFileMark::host() + "-"
                                             + QString::number(ended_process()) + "-9a0b1c.part");
        {
            QFile f(left);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("cut") == 3);
        }
        const QString path = folder.filePath("Portail.mp4");
        // Told at an earlier start: kept for the sweep only.
        KWDownload_log::register_work(KWDownload_log::new_work_key(path), InterruptedWork::kPlayerExportKind,
                                      QJsonObject{{"path", path}, {"told", true}});
        const InterruptedWork::SweepPlan plan = InterruptedWork::plan_sweep();
        QVERIFY(plan.folders.contains(QFileInfo(path).absolutePath()));
        const std::atomic<bool> stopped{true};
        QCOMPARE(InterruptedWork::sweep(plan, stopped), 0);
        QVERIFY(QFile::exists(left));
        QCOMPARE(KWDownload_log::peek_work(InterruptedWork::kPlayerExportKind).size(), 1);
        const std::atomic<bool> never{false};
        QCOMPARE(InterruptedWork::sweep(plan, never), 1);
        QVERIFY(!QFile::exists(left));
        QVERIFY(KWDownload_log::peek_work(InterruptedWork::kPlayerExportKind).isEmpty());
    }
};

OSTREL_TEST(TestReencodingExport)
OSTREL_TEST(TestWorkingFile)
OSTREL_TEST(TestRawExport)
#include "tst_exporters.moc"
