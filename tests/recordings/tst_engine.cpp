#include "recordings/KWSeekFile.h"
#include "recordings/KWStreamReadAndControl.h"
#include "support/LogCapture.h"
#include "support/RecordingFixture.h"
#include "SharedRecording.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QRandomGenerator>
#include <QtTest>

#include <functional>
#include <memory>

using ostrel::test::RecordingFixture;
using ostrel::test::RecordingRecipe;

namespace {

struct Shown
{
    QByteArray pixels;
    int width = 0, height = 0, id = -1;
    QString time;
    bool key = false;
    double fps = 0;
};

// Copies every picture during the call, as the canvas does.
void capture(KWStreamReadAndControl &e, QList<Shown> *out)
{
    QObject::connect(&e, &KWStreamReadAndControl::set_display_frame, &e,
                     [out](uint8_t *frame, int linesize, int w, int h, QString ts, QString, bool, int id, double fps, bool key) {
                         Shown s;
                         s.width = w;
                         s.height = h;
                         s.id = id;
                         s.time = ts;
                         s.key = key;
                         s.fps = fps;
                         s.pixels.resize(qsizetype(w) * h * 4);
                         for (int y = 0; y < h; ++y)
                             memcpy(s.pixels.data() + qsizetype(y) * w * 4, frame + qsizetype(y) * linesize, size_t(w) * 4);
                         out->append(s);
                     },
                     Qt::DirectConnection);
}

double mean_abs_diff(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size() || a.isEmpty())
        return 1e9;
    qint64 sum = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        sum += qAbs(int(uchar(a[i])) - int(uchar(b[i])));
    return double(sum) / double(a.size());
}

QList<QFileInfo> infos(const QStringList &paths)
{
    QList<QFileInfo> out;
    for (const QString &p : paths)
        out.append(QFileInfo(p));
    return out;
}

QByteArray tree_digest(const QString &root)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext())
        files << it.next();
    files.sort();
    for (const QString &f : files) {
        QFile file(f);
        if (file.open(QIODevice::ReadOnly)) {
            h.addData(f.toUtf8());
            h.addData(file.readAll());
        }
    }
    return h.result();
}

// Writes a recording made of some lines of a fixture file (payloads copied).
QString cut(const RecordingFixture &fx, int minute, const QString &outBase,
            const std::function<bool(const ostrel::test::RecordedLine &, int)> &keep)
{
    const QString src = fx.seekFiles().at(minute);
    QFile payload(QString(src).replace(".kwseek", ".kwvideo"));
    if (!payload.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = payload.readAll();
    QFile v(outBase + ".kwvideo"), s(outBase + ".kwseek");
    if (!v.open(QIODevice::WriteOnly) || !s.open(QIODevice::WriteOnly))
        return {};
    int n = 0;
    for (const auto &l : fx.lines()) {
        if (l.file != src || !keep(l, n++))
            continue;
        v.write(all.mid(l.offset, l.size));
        s.write(QStringLiteral("%1:video%2:%3:x:%4:%5\n").arg(l.time, l.stream, l.stream == "1" ? "frame/h264" : "frame/jpeg")
                    .arg(l.key ? 1 : 0).arg(l.size).toUtf8());
    }
    return s.fileName();
}

bool open_engine(KWStreamReadAndControl &e, const RecordingFixture &fx, const QString &stream = "1")
{
    return e.init_displayer_for_stream(QFileInfo(fx.seekFiles().first()), stream, infos(fx.videoFiles()));
}

// A copy of the recording's minutes, each with its index, for a test that
// damages them; the copied minutes, or fewer if a copy failed.
QStringList copy_recording(const RecordingFixture &fx, const QString &folder)
{
    QStringList videos;
    for (const QString &v : fx.videoFiles()) {
        const QString to = folder + "/" + QFileInfo(v).fileName();
        if (!QFile::copy(v, to)
            || !QFile::copy(QString(v).replace(".kwvideo", ".kwseek"), QString(to).replace(".kwvideo", ".kwseek")))
            break;
        videos << to;
    }
    return videos;
}

} // namespace

class TestPlaybackEngine : public QObject
{
    Q_OBJECT
    RecordingFixture *m_fx = nullptr;

private slots:
    void initTestCase()
    {
        QString error;
        m_fx = shared_two_minute_recording(&error);
        QVERIFY2(m_fx, qPrintable(error));
        QCOMPARE(m_fx->seekFiles().size(), 2);
    }

    void loader_keeps_the_stream_with_payload_offsets()
    {
        KWStreamReadAndControl e;
        QSignalSpy streams(&e, &KWStreamReadAndControl::send_available_videostream);
        QString fallback;
        const QList<KWFrame> frames = e.parse_seek_file(QFileInfo(m_fx->seekFiles().first()), "2", fallback);
        QVERIFY(fallback.isEmpty());
        QCOMPARE(streams.count(), 1);
        QCOMPARE(streams.first().first().toStringList(), (QStringList{"1", "2"}));
        QList<ostrel::test::RecordedLine> expected;
        for (const auto &l : m_fx->lines("2"))
            if (l.file == m_fx->seekFiles().first())
                expected.append(l);
        QCOMPARE(frames.size(), expected.size());
        for (int i = 0; i < frames.size(); ++i) {
            QCOMPARE(frames[i].offset(), expected[i].offset);
            QCOMPARE(frames[i].size(), expected[i].size);
            QCOMPARE(frames[i].codec(), QString("mjpeg"));
            QCOMPARE(frames[i].camera_name(), QString("CAMERA 1"));
            QCOMPARE(frames[i].file_path(), QString(m_fx->seekFiles().first()).replace(".kwseek", ".kwvideo"));
        }
        QString f3;
        e.parse_seek_file(QFileInfo(m_fx->seekFiles().first()), "3", f3);
        QCOMPARE(f3, QString("1"));
    }

    void opening_probes_the_first_key_frame()
    {
        KWStreamReadAndControl e;
        QList<Shown> shown;
        capture(e, &shown);
        QVERIFY(open_engine(e, *m_fx));
        QCOMPARE(e.position(), 0);
        QCOMPARE(e.last_read(), 0);
        QCOMPARE(e.frames().size(), 300);
        QCOMPARE(e.get_fps(), 5.0);
        QVERIFY(shown.isEmpty());
        QCOMPARE(e.get_file_list().size(), 2);
        QVERIFY(e.get_file_list().first().fileName().endsWith(".kwseek"));
    }

    void played_frames_match_ffmpeg_and_chain_across_files()
    {
        const QByteArray before = tree_digest(m_fx->root());
        KWStreamReadAndControl e;
        QList<Shown> shown;
        capture(e, &shown);
        QSignalSpy slider(&e, &KWStreamReadAndControl::slidervalue);
        QVERIFY(open_engine(e, *m_fx));
        // Drive the timer's slot directly, as fast as it goes, to the end.
        for (int guard = 0; guard < 2000 && !e.at_end(); ++guard) {
            e.read_and_display_next_frame(false);
            QCoreApplication::processEvents();
        }
        QVERIFY(e.at_end());
        const auto lines = m_fx->lines("1");
        QCOMPARE(shown.size(), lines.size());
        QCOMPARE(slider.count(), lines.size());
        for (int i = 0; i < shown.size(); i += 37) {
            QCOMPARE(shown[i].width, 160);
            QCOMPARE(shown[i].height, 120);
            const double diff = mean_abs_diff(shown[i].pixels, m_fx->reference(lines[i].sourceIndex));
            QVERIFY2(diff < 2.0, qPrintable(QString("frame %1 differs by %2").arg(i).arg(diff)));
        }
        QCOMPARE(shown.first().time, QString("2024-05-01 12:00:00.000"));
        QCOMPARE(shown.last().time, QString("2024-05-01 12:01:59.800"));
        int keys = 0;
        for (const Shown &s : shown)
            keys += s.key;
        QCOMPARE(keys, 60);
        // Playing never writes into the recording.
        QCOMPARE(tree_digest(m_fx->root()), before);
    }

    void other_codecs_decode_like_ffmpeg_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::newRow("mjpeg") << "mjpeg";
        QTest::newRow("mpeg4") << "mpeg4";
    }
    void other_codecs_decode_like_ffmpeg()
    {
        QFETCH(QString, codec);
        QTemporaryDir tmp;
        RecordingFixture fx(tmp.path());
        RecordingRecipe recipe;
        recipe.codec = codec;
        recipe.minutes = 1;
        recipe.fps = 2;
        QVERIFY2(fx.build(recipe), qPrintable(fx.error()));
        KWStreamReadAndControl e;
        QList<Shown> shown;
        capture(e, &shown);
        QVERIFY(open_engine(e, fx));
        for (int i = 0; i < 30; ++i)
            e.read_and_display_next_frame(false);
        QCOMPARE(shown.size(), 30);
        for (int i = 0; i < 30; i += 7) {
            const double diff = mean_abs_diff(shown[i].pixels, fx.reference(i));
            QVERIFY2(diff < 2.0, qPrintable(QString("frame %1 differs by %2").arg(i).arg(diff)));
        }
    }

    void single_steps_data()
    {
        QTest::addColumn<QStringList>("moves");
        QTest::addColumn<int>("shownIndex");
        QTest::newRow("first step after opening shows frame 1") << QStringList{"n"} << 1;
        QTest::newRow("three forward") << QStringList{"n", "n", "n"} << 3;
        QTest::newRow("forward then back") << QStringList{"n", "n", "n", "p"} << 2;
        QTest::newRow("back across a key frame") << QStringList{"n", "n", "n", "n", "n", "n", "n", "n", "n", "n", "n", "p", "p"} << 9;
    }
    void single_steps()
    {
        QFETCH(QStringList, moves);
        QFETCH(int, shownIndex);
        KWStreamReadAndControl e;
        QList<Shown> shown;
        capture(e, &shown);
        QVERIFY(open_engine(e, *m_fx));
        for (const QString &m : moves) {
            if (m == "n")
                e.read_and_display_next_frame(true);
            else
                e.read_and_display_previous_frame(true);
        }
        QCOMPARE(shown.last().id, shownIndex);
        const auto lines = m_fx->lines("1");
        QVERIFY(mean_abs_diff(shown.last().pixels, m_fx->reference(lines[shownIndex].sourceIndex)) < 2.0);
    }

    void steps_at_the_edges_of_the_list()
    {
        KWStreamReadAndControl e;
        QList<Shown> shown;
        capture(e, &shown);
        QVERIFY(open_engine(e, *m_fx));
        ostrel::test::LogCapture logs;
        e.read_and_display_previous_frame(true);
        QVERIFY(logs.contains("[INFO] prev step :: start of list reached"));
        QVERIFY(shown.isEmpty());

        // Step to the end of the first file, then on into the second one.
        for (int i = 0; i < 299; ++i)
            e.read_and_display_next_frame(true);
        QCOMPARE(shown.last().id, 299);
        QVERIFY(ostrel::test::waitUntil([&] {
            e.read_and_display_next_frame(true);
            return e.get_current_file().filePath() == m_fx->seekFiles().at(1);
        }, 5000));
        QVERIFY(ostrel::test::waitUntil([&] { return shown.last().time == "2024-05-01 12:01:00.000"; }, 2000));

        // Back again into the first file, through the backward prefetch.
        QVERIFY(ostrel::test::waitUntil([&] {
            e.read_and_display_previous_frame(true);
            return e.get_current_file().filePath() == m_fx->seekFiles().at(0);
        }, 5000));
        QVERIFY(ostrel::test::waitUntil([&] { return shown.last().time == "2024-05-01 12:00:59.800"; }, 2000));

        // The last frame of the last file.
        KWStreamReadAndControl last;
        QVERIFY(last.init_displayer_for_stream(QFileInfo(m_fx->seekFiles().at(1)), "1", infos(m_fx->videoFiles())));
        for (int i = 0; i < 300; ++i)
            last.read_and_display_next_frame(true);
        logs.clear();
        last.read_and_display_next_frame(true);
        QVERIFY(logs.contains("[INFO] next step :: end of list reached"));
    }

    // Steps back one press at a time across the boundary between two
    // minutes: every frame once, the earlier minute's last one included,
    // whether or not its frames were read ahead.
    void backward_steps_cross_a_file_boundary_frame_by_frame()
    {
        KWStreamReadAndControl e;
        QList<Shown> shown;
        capture(e, &shown);
        QVERIFY(e.init_displayer_for_stream(QFileInfo(m_fx->seekFiles().at(1)), "1", infos(m_fx->videoFiles())));
        e.read_and_display_next_frame(true);
        e.read_and_display_next_frame(true);
        const QString last = "2024-05-01 12:00:59.400";
        // A press waits for its picture, as the user sees it.
        for (int guard = 0; guard < 500 && shown.last().time != last; ++guard) {
            const qsizetype before = shown.size();
            e.read_and_display_previous_frame(true);
            ostrel::test::waitUntil([&] { return shown.size() > before; }, 10);
        }
        QStringList times;
        for (const Shown &p : std::as_const(shown))
            times << p.time.mid(11);
        QCOMPARE(times, QStringList({"12:01:00.200", "12:01:00.400", "12:01:00.200", "12:01:00.000", "12:00:59.800",
                                     "12:00:59.600", "12:00:59.400"}));
        QCOMPARE(e.get_current_file().filePath(), m_fx->seekFiles().at(0));
        // And forward again across it: the later minute's first frame once.
        for (int guard = 0; guard < 500 && shown.last().time != "2024-05-01 12:01:00.200"; ++guard) {
            const qsizetype before = shown.size();
            e.read_and_display_next_frame(true);
            ostrel::test::waitUntil([&] { return shown.size() > before; }, 10);
        }
        times.clear();
        for (qsizetype i = 7; i < shown.size(); ++i)
            times << shown[i].time.mid(11);
        QCOMPARE(times, QStringList({"12:00:59.600", "12:00:59.800", "12:01:00.000", "12:01:00.200"}));
    }

    void seeking_lands_on_a_key_frame_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("index"); // -1: nothing shown
        QTest::newRow("exact key frame") << "20240501120002" << 10;
        QTest::newRow("between key frames") << "20240501120003" << 20;
        QTest::newRow("after the last frame") << "20240501123000" << -1;
        QTest::newRow("not a date") << "garbage" << 0;
    }
    void seeking_lands_on_a_key_frame()
    {
        QFETCH(QString, target);
        QFETCH(int, index);
        KWStreamReadAndControl e;
        QList<Shown> shown;
        capture(e, &shown);
        QSignalSpy times(&e, &KWStreamReadAndControl::setTime);
        QVERIFY(open_engine(e, *m_fx));
        e.set_read_timestamp(target);
        if (index < 0) {
            QVERIFY(shown.isEmpty());
            QCOMPARE(e.position(), 0);
            return;
        }
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().id, index);
        QVERIFY(shown.first().key);
        QCOMPARE(e.position(), index);
        QCOMPARE(times.count(), 1);
        // The next tick shows the same frame again, then moves on.
        e.change_rate(1);
        e.read_and_display_next_frame(false);
        e.read_and_display_next_frame(false);
        QCOMPARE(shown.last().id, index + 1);
    }

    void rates_set_the_timer_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("interval");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<double>("displayFps");
        QTest::newRow("1") << 1.0 << 250 << true << 5.0;      // fps 5: c = 4
        QTest::newRow("4") << 4.0 << 125 << true << 20.0;
        QTest::newRow("8") << 8.0 << 62 << true << 40.0;
        QTest::newRow("-8") << -8.0 << 62 << false << -40.0;
        QTest::newRow("-1") << -1.0 << 250 << false << -5.0;
        QTest::newRow("-2") << -2.0 << 250 << false << -10.0;
        QTest::newRow("0 plays backward") << 0.0 << 250 << false << 0.0;
        QTest::newRow("0.5 plays forward") << 0.5 << 250 << true << 2.5;
    }
    void rates_set_the_timer()
    {
        QFETCH(double, rate);
        QFETCH(int, interval);
        QFETCH(bool, forward);
        QFETCH(double, displayFps);
        KWStreamReadAndControl e;
        QVERIFY(open_engine(e, *m_fx));
        e.change_rate(rate);
        QVERIFY(e.timer());
        QVERIFY(e.timer()->isActive());
        QCOMPARE(e.timer()->interval(), interval);
        QCOMPARE(e.current_rate(), int(rate));
        QCOMPARE(e.current_display_fps(), displayFps);
        if (!forward)
            QCOMPARE(e.backward_timer_interval(), interval);
        e.toggle_pause();
        QVERIFY(e.is_paused());
        QVERIFY(!e.timer()->isActive());
        e.toggle_pause();
        QVERIFY(e.timer()->isActive());
    }

    void rate_without_frames_starts_no_timer()
    {
        KWStreamReadAndControl e;
        ostrel::test::LogCapture logs;
        e.toggle_pause();
        QVERIFY(!logs.contains("pause"));
        e.change_rate(2);
        QVERIFY(!e.timer());
        QCOMPARE(e.current_rate(), 2);
        QVERIFY(logs.contains("change rate  :: no frame"));
    }

    void key_frame_play_shows_key_frames_only()
    {
        KWStreamReadAndControl e;
        QList<Shown> shown;
        capture(e, &shown);
        QVERIFY(open_engine(e, *m_fx));
        // Four seconds of video a second: a key picture every half second.
        e.change_rate(4);
        QVERIFY(ostrel::test::waitUntil([&] { return shown.size() >= 4; }, 20000));
        e.toggle_pause();
        for (qsizetype i = 0; i < shown.size(); ++i) {
            QVERIFY(shown[i].key);
            QCOMPARE(shown[i].id % 10, 0);
            if (i > 0)
                QVERIFY(shown[i].id > shown[i - 1].id);
        }
        const qsizetype forward = shown.size();
        const int last = shown.last().id;
        // Backward over key frames from there: earlier key frames only, once
        // the time played back has reached them (four times 2 s a second).
        e.change_rate(-4);
        e.toggle_pause();
        e.read_and_display_previous_frame(false);
        QCOMPARE(shown.size(), forward);
        QTest::qWait(600);
        e.read_and_display_previous_frame(false);
        QCOMPARE(shown.size(), forward + 1);
        QVERIFY(shown.last().key);
        QVERIFY2(shown.last().id < last && shown.last().id % 10 == 0, qPrintable(QString::number(shown.last().id)));
    }

    // Backward play goes back by the time that passed: a tick that comes
    // early shows nothing new, one that comes late (a busy event loop)
    // catches up all of it, not five frames at most.
    void backward_play_catches_up()
    {
        KWStreamReadAndControl e;
        QList<Shown> shown;
        capture(e, &shown);
        QVERIFY(open_engine(e, *m_fx));
        e.set_read_timestamp("20240501120010"); // index 50
        e.change_rate(-1);
        e.toggle_pause(); // ticks are driven by hand below
        const qsizetype before = shown.size();
        e.read_and_display_previous_frame(false);
        e.read_and_display_previous_frame(false);
        QCOMPARE(shown.size(), before);
        QCOMPARE(e.position(), 50);
        // Three seconds late: fifteen frames back at least, in one tick.
        QTest::qWait(3000);
        e.read_and_display_previous_frame(false);
        QCOMPARE(shown.size(), before + 1);
        QVERIFY2(shown.last().id <= 35, qPrintable(QString::number(shown.last().id)));
        QCOMPARE(e.position(), shown.last().id);
    }

    // Each speed holds its pace, as the operator watches it for ten seconds:
    // backward over every picture or over key pictures only, forward over
    // key pictures, across a minute's boundary too. The pace is what the ticks' own clock says, whatever the
    // timer or the machine's load.
    void each_speed_keeps_its_pace_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("start");
        QTest::newRow("-1x") << -1.0 << "20240501120130";
        QTest::newRow("-8x, into the minute before") << -8.0 << "20240501120155";
        QTest::newRow("8x, into the minute after") << 8.0 << "20240501120020";
    }
    void each_speed_keeps_its_pace()
    {
        QFETCH(double, rate);
        QFETCH(QString, start);
        KWStreamReadAndControl e;
        QElapsedTimer clock;
        QList<QPair<qint64, QString>> seen;
        QObject::connect(&e, &KWStreamReadAndControl::slidervalue, &e,
                         [&](int, QString ts) { seen.append({clock.elapsed(), ts}); }, Qt::DirectConnection);
        const QString opened = rate < 0 ? m_fx->seekFiles().last() : m_fx->seekFiles().first();
        QVERIFY(e.init_displayer_for_stream(QFileInfo(opened), "1", infos(m_fx->videoFiles())));
        e.set_read_timestamp(start);
        seen.clear();
        clock.start();
        e.change_rate(rate);
        QTest::qWait(10000);
        e.toggle_pause();
        QVERIFY(seen.size() >= 2);
        const auto ms = [](const QString &t) {
            return QDateTime::fromString(t, "yyyyMMddHHmmsszzz").toMSecsSinceEpoch();
        };
        const double played = qAbs(double(ms(seen.first().second) - ms(seen.last().second)));
        const double wall = double(seen.last().first - seen.first().first);
        QVERIFY(wall > 8000);
        const double pace = played / wall / qAbs(rate);
        QVERIFY2(qAbs(pace - 1.0) < 0.05, qPrintable(QStringLiteral("pace %1: %2 ms of video in %3 ms, %4 pictures")
                                                          .arg(pace).arg(played).arg(wall).arg(seen.size())));
    }

    void missing_stream_falls_back_to_the_first_found()
    {
        KWStreamReadAndControl e;
        QSignalSpy streams(&e, &KWStreamReadAndControl::send_available_videostream);
        QSignalSpy errors(&e, &KWStreamReadAndControl::error);
        ostrel::test::LogCapture logs;
        QVERIFY(open_engine(e, *m_fx, "3"));
        QCOMPARE(e.stream_id(), QString("1"));
        QCOMPARE(e.frames().size(), 300);
        QVERIFY(logs.contains("ID STREAM NOT FOUND, set to 1"));
        QCOMPARE(errors.count(), 0);
        QVERIFY(streams.count() >= 2);
        QCOMPARE(streams.at(0).first().toStringList(), (QStringList{"1", "2"}));
        QCOMPARE(streams.at(1).first().toStringList(), QStringList{"1"});
    }

    void stream_ids_match_exactly_when_reading()
    {
        KWStreamReadAndControl e;
        QVERIFY(open_engine(e, *m_fx, "2"));
        ostrel::test::LogCapture logs;
        QVERIFY(!e.read_frame(false, 0, "20"));
        QVERIFY(logs.contains("[WARN] read frame :: frame stream mismatch. want=20 got=2"));
        QVERIFY(!e.continue_read(m_fx->videoFiles().at(1), "1", false, "next"));
        QVERIFY(logs.contains("idstream not match"));
        QVERIFY(e.continue_read(m_fx->videoFiles().at(1), "2", false, "previous"));
        QCOMPARE(e.position(), int(e.frames().size()) - 1);
    }

    // The next minute is listed but its index has gone since: continuing
    // into it is a failure, not a success with nothing to play.
    void continuing_into_a_minute_whose_index_is_gone_fails()
    {
        QTemporaryDir tmp;
        QStringList videos;
        for (const QString &video : m_fx->videoFiles()) {
            const QString to = tmp.path() + "/" + QFileInfo(video).fileName();
            QVERIFY(QFile::copy(video, to));
            QVERIFY(QFile::copy(QString(video).replace(".kwvideo", ".kwseek"), QString(to).replace(".kwvideo", ".kwseek")));
            videos << to;
        }
        QVERIFY(videos.size() >= 2);
        QVERIFY(QFile::remove(QString(videos.at(1)).replace(".kwvideo", ".kwseek")));
        KWStreamReadAndControl e;
        QVERIFY(e.init_displayer_for_stream(QFileInfo(QString(videos.first()).replace(".kwvideo", ".kwseek")), "1",
                                            infos(videos)));
        const QList<KWFrame> before = e.frames();
        ostrel::test::LogCapture logs;
        QVERIFY(!e.continue_read(videos.at(1), "1", false, "next"));
        QVERIFY(logs.contains("[ERROR] KWStream read & control :: continue read :: frame list is empty"));
        // What played stays: its minute, its frames and the play list.
        QCOMPARE(e.get_current_file().fileName(), QFileInfo(videos.first()).fileName().replace(".kwvideo", ".kwseek"));
        QCOMPARE(e.frames().size(), before.size());
        QCOMPARE(e.get_file_list().size(), videos.size());
    }

    void synchronous_chaining_adopts_the_next_files_stream()
    {
        QTemporaryDir tmp;
        // Minute 1 holds stream 1 only, minute 2 stream 2 only.
        QStringList seeks;
        for (int m = 0; m < 2; ++m) {
            const QString want = m == 0 ? "1" : "2";
            seeks << cut(*m_fx, m, QStringLiteral("%1/1_20240501_12%2").arg(tmp.path()).arg(m, 2, 10, QChar('0')) + "00",
                         [&](const ostrel::test::RecordedLine &l, int) { return l.stream == want; });
        }
        KWStreamReadAndControl e;
        QList<Shown> shown;
        capture(e, &shown);
        QList<QFileInfo> videos;
        for (QString s : seeks)
            videos << QFileInfo(s.replace(".kwseek", ".kwvideo"));
        QVERIFY(e.init_displayer_for_stream(QFileInfo(seeks.first()), "1", videos));
        e.reset_forward_prefetch(); // force the synchronous path
        ostrel::test::LogCapture logs;
        for (int guard = 0; guard < 1000 && !e.at_end(); ++guard) {
            e.read_and_display_next_frame(false);
            QCoreApplication::processEvents();
        }
        QVERIFY(logs.contains("requested stream '1' not found, retry with detected '2'"));
        QCOMPARE(e.stream_id(), QString("2"));
        QCOMPARE(shown.last().width, 80);
    }

    void recording_starting_between_key_frames()
    {
        QTemporaryDir tmp;
        // Stream 1 from its fourth frame: frames 0..6 come before the first key frame.
        int seen = 0;
        const QString seek = cut(*m_fx, 0, tmp.path() + "/1_20240501_120000", [&](const ostrel::test::RecordedLine &l, int) {
            return l.stream == "1" && seen++ >= 3;
        });
        KWStreamReadAndControl e;
        QList<Shown> shown;
        capture(e, &shown);
        QSignalSpy slider(&e, &KWStreamReadAndControl::slidervalue);
        QVERIFY(e.init_displayer_for_stream(QFileInfo(seek), "1", {QFileInfo(QString(seek).replace(".kwseek", ".kwvideo"))}));
        QCOMPARE(e.position(), 0);
        QCOMPARE(e.last_read(), 7);
        for (int i = 0; i < 9; ++i)
            e.read_and_display_next_frame(false);
        // The slider went over the first seven frames, nothing was decoded for them.
        QCOMPARE(slider.count(), 9);
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown.first().id, 7);
        QVERIFY(shown.first().key);
        // A step from the probed key frame shows the frame after it.
        KWStreamReadAndControl stepper;
        QList<Shown> stepped;
        capture(stepper, &stepped);
        QVERIFY(stepper.init_displayer_for_stream(QFileInfo(seek), "1", {}));
        stepper.read_and_display_next_frame(true);
        QCOMPARE(stepped.last().id, 8);
    }

    void damaged_payloads_fail_only_their_frame_data()
    {
        QTest::addColumn<QByteArray>("seek");
        QTest::addColumn<int>("payloadBytes");
        QTest::addColumn<QString>("message");
        const QByteArray good = "20240501120000000:video1:frame/h264:160x120:1:";
        QTest::newRow("line points past the end") << QByteArray("SIZE") << -100 << "[WARN] read frame :: short read";
        QTest::newRow("truncated payload file") << QByteArray("SIZE") << -1 << "[WARN] read frame :: short read";
        QTest::newRow("size above the frame cap") << QByteArray("99999999") << 0 << "[WARN] read frame :: short read";
    }
    void damaged_payloads_fail_only_their_frame()
    {
        QFETCH(QByteArray, seek);
        QFETCH(int, payloadBytes);
        QFETCH(QString, message);
        QTemporaryDir tmp;
        const auto first = m_fx->lines("1").first();
        QFile src(QString(first.file).replace(".kwseek", ".kwvideo"));
        QVERIFY(src.open(QIODevice::ReadOnly));
        const QByteArray payload = src.read(first.size);
        const QString base = tmp.path() + "/1_20240501_120000";
        QFile v(base + ".kwvideo"), s(base + ".kwseek");
        QVERIFY(v.open(QIODevice::WriteOnly) && s.open(QIODevice::WriteOnly));
        // A good first frame, then the damaged one.
        v.write(payload);
        const int second = payloadBytes < 0 ? first.size + payloadBytes : 0;
        v.write(payload.left(second));
        const QByteArray size = seek == "SIZE" ? QByteArray::number(first.size) : seek;
        s.write("20240501120000000:video1:frame/h264:160x120:1:" + QByteArray::number(first.size) + "\n");
        s.write("20240501120000200:video1:frame/h264:160x120:1:" + size + "\n");
        v.close();
        s.close();

        KWStreamReadAndControl e;
        QList<Shown> shown;
        capture(e, &shown);
        QVERIFY(e.init_displayer_for_stream(QFileInfo(s.fileName()), "1", {QFileInfo(v.fileName())}));
        ostrel::test::LogCapture logs;
        QVERIFY(!e.read_frame(false, 1, "1"));
        QVERIFY(logs.contains(message));
        QVERIFY(e.read_frame(false, 0, "1"));
        QCOMPARE(shown.size(), 1);
    }

    // A minute whose payload file was cut: forward play says so and goes on
    // with the next minute at once, at every rate, instead of running the
    // clock through the minute over the last picture.
    // A minute whose payloads are there but hold no picture (random bytes or
    // zeros after its first tenth) is as damaged as a cut one.
    void damaged_minute_is_skipped_at_once_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<QString>("damage");
        QTest::newRow("cut 8x") << 8 << "cut";
        QTest::newRow("cut 2x") << 2 << "cut";
        QTest::newRow("cut 1x") << 1 << "cut";
        QTest::newRow("random bytes 1x") << 1 << "random";
        QTest::newRow("random bytes 8x") << 8 << "random";
        QTest::newRow("zeros 1x") << 1 << "zeros";
        QTest::newRow("zeros 2x") << 2 << "zeros";
    }
    void damaged_minute_is_skipped_at_once()
    {
        QFETCH(int, rate);
        QFETCH(QString, damage);
        QTemporaryDir tmp;
        const QStringList videos = copy_recording(*m_fx, tmp.path());
        QCOMPARE(videos.size(), m_fx->videoFiles().size());
        // The first minute keeps a tenth of its payloads; the rest is cut,
        // or overwritten in place.
        QFile cutFile(videos.first());
        if (damage == "cut") {
            QVERIFY(cutFile.resize(cutFile.size() / 10));
        } else {
            QVERIFY(cutFile.open(QIODevice::ReadWrite));
            const qint64 from = cutFile.size() / 10;
            QByteArray bytes(cutFile.size() - from, '\0');
            if (damage == "random") {
                QRandomGenerator gen(49);
                for (char &c : bytes)
                    c = char(gen.bounded(256));
            }
            QVERIFY(cutFile.seek(from));
            QCOMPARE(cutFile.write(bytes), qint64(bytes.size()));
            cutFile.close();
        }

        KWStreamReadAndControl e;
        QList<Shown> shown;
        capture(e, &shown);
        QStringList times;
        connect(&e, &KWStreamReadAndControl::setTime, &e, [&](QTime t) { times << t.toString("HH:mm:ss.zzz"); },
                Qt::DirectConnection);
        QSignalSpy skipped(&e, &KWStreamReadAndControl::damaged_file_skipped);
        ostrel::test::LogCapture logs;
        QVERIFY(e.init_displayer_for_stream(QFileInfo(QString(videos.first()).replace(".kwvideo", ".kwseek")), "1",
                                            infos(videos)));
        e.change_rate(rate);
        e.timer()->stop();
        // Steps as the timer makes them, until the second minute is on screen;
        // over key pictures, a step shows the one its time has reached.
        const auto secondMinute = [&] { return !shown.isEmpty() && shown.last().time.startsWith("2024-05-01 12:01"); };
        for (int guard = 0; guard < 400 && !secondMinute(); ++guard) {
            if (rate > 1)
                QTest::qWait(e.timer()->interval());
            e.read_and_display_next_frame(false);
            QCoreApplication::processEvents();
        }
        QVERIFY(secondMinute());
        QCOMPARE(skipped.count(), 1);
        const QString damagedIndex = QString(videos.first()).replace(".kwvideo", ".kwseek");
        QCOMPARE(skipped.first().first().toString(), damagedIndex);
        QVERIFY(logs.contains("damaged recording, skipped to the next file :: " + damagedIndex));
        // No time of the cut minute was reported past its last picture: the
        // clock never ran on over a held one.
        QString lastPicture;
        for (const Shown &p : std::as_const(shown))
            if (p.time.startsWith("2024-05-01 12:00"))
                lastPicture = p.time.mid(11);
        QVERIFY(!lastPicture.isEmpty());
        QStringList heldTimes;
        for (const QString &t : std::as_const(times))
            if (t.startsWith("12:00") && t > lastPicture)
                heldTimes << t;
        QVERIFY2(heldTimes.isEmpty(), qPrintable(lastPicture + " then " + heldTimes.join(' ')));
    }

    // The recorder writes each payload, then its index line: an index read
    // while a line is half written (or left so when the recorder stopped)
    // ends on a line without its line end. That line is no frame: neither
    // read with a size cut short nor taken as an empty, "damaged" one.
    void index_line_cut_short_is_no_frame_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("in its size") << "size";
        QTest::newRow("before its size") << "before size";
        QTest::newRow("in its key flag") << "key";
    }
    void index_line_cut_short_is_no_frame()
    {
        QFETCH(QString, where);
        QTemporaryDir tmp;
        const QStringList videos = copy_recording(*m_fx, tmp.path());
        QCOMPARE(videos.size(), m_fx->videoFiles().size());
        const QString index = QString(videos.first()).replace(".kwvideo", ".kwseek");
        QFile seek(index);
        QVERIFY(seek.open(QIODevice::ReadOnly));
        QByteArray text = seek.readAll();
        seek.close();
        // The last line of a minute whose payload is long enough that a
        // cut in its size leaves a smaller size.
        QVERIFY(text.endsWith('\n'));
        text.chop(1);
        const qsizetype lineStart = text.lastIndexOf('\n') + 1;
        const QByteArray lastLine = text.mid(lineStart);
        const QString cutTime = QString::fromLatin1(lastLine.left(lastLine.indexOf(':')));
        const qsizetype sizeAt = text.lastIndexOf(':') + 1;
        QVERIFY2(text.size() - sizeAt >= 2, lastLine.constData());
        if (where == "size")
            text.chop(1);
        else if (where == "before size")
            text.truncate(sizeAt);
        else
            text.truncate(sizeAt - 2);
        QVERIFY(seek.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(seek.write(text), qint64(text.size()));
        seek.close();

        KWStreamReadAndControl e;
        QList<Shown> shown;
        capture(e, &shown);
        QSignalSpy skipped(&e, &KWStreamReadAndControl::damaged_file_skipped);
        ostrel::test::LogCapture logs;
        QVERIFY(e.init_displayer_for_stream(QFileInfo(index), "1", infos(videos)));
        e.change_rate(1);
        e.timer()->stop();
        const auto secondMinute = [&] { return !shown.isEmpty() && shown.last().time.startsWith("2024-05-01 12:01"); };
        for (int guard = 0; guard < 1000 && !secondMinute(); ++guard) {
            e.read_and_display_next_frame(false);
            QCoreApplication::processEvents();
        }
        QVERIFY(secondMinute());
        QCOMPARE(skipped.count(), 0);
        QVERIFY2(!logs.contains("short read"), qPrintable(logs.matching("short read").join('\n')));
        QVERIFY(!logs.contains("damaged recording"));
        const QString cutShown = QDateTime::fromString(cutTime, "yyyyMMddHHmmsszzz").toString("yyyy-MM-dd HH:mm:ss.zzz");
        for (const Shown &p : std::as_const(shown))
            QVERIFY2(p.time != cutShown, qPrintable(cutShown));
    }

    // The latest minute, still written, read again each time it grows
    // while play waits at its end: play goes on into each new part, and the
    // streams are not announced again at each read (the stream choice
    // would be reset several times a second). A minute of the clock now is
    // one the recorder writes: its index lines may come before their
    // pictures, and play waits for them too, telling each wait once.
    void growing_minute_is_read_again_without_announcing_its_streams_data()
    {
        QTest::addColumn<bool>("today");
        QTest::newRow("an old day's minute") << false;
        QTest::newRow("the minute of the clock now, lines before pictures") << true;
    }
    void growing_minute_is_read_again_without_announcing_its_streams()
    {
        QFETCH(bool, today);
        QTemporaryDir tmp;
        const RecordingFixture *fx = m_fx;
        std::unique_ptr<RecordingFixture> now_fx;
        if (today) {
            // Named and timed as the recorder's minute now.
            const QDateTime now = QDateTime::currentDateTime();
            now_fx = std::make_unique<RecordingFixture>(tmp.path());
            RecordingRecipe recipe;
            recipe.minutes = 1;
            recipe.start = QDateTime(now.date(), QTime(now.time().hour(), now.time().minute()));
            QVERIFY2(now_fx->build(recipe), qPrintable(now_fx->error()));
            fx = now_fx.get();
        }
        const QString video = tmp.path() + "/" + QFileInfo(fx->videoFiles().first()).fileName();
        const QString index = QString(video).replace(".kwvideo", ".kwseek");
        QFile srcVideo(fx->videoFiles().first()), srcIndex(QString(fx->videoFiles().first()).replace(".kwvideo", ".kwseek"));
        QVERIFY(srcVideo.open(QIODevice::ReadOnly) && srcIndex.open(QIODevice::ReadOnly));
        const QByteArray payload = srcVideo.readAll();
        QList<QByteArray> lines = srcIndex.readAll().split('\n');
        lines.removeAll(QByteArray());
        QVERIFY(lines.size() > 40);
        qint64 offset = 0;
        qsizetype pictures = 0;
        qsizetype listed = 0;
        // The pictures up to `upto`, then the lines up to `upto`.
        const auto append_pictures = [&](qsizetype upto) {
            QFile v(video);
            if (!v.open(QIODevice::Append))
                return false;
            for (; pictures < upto && pictures < lines.size(); ++pictures) {
                const qint64 size = lines[pictures].trimmed().split(':').last().toLongLong();
                v.write(payload.mid(offset, size));
                offset += size;
            }
            return true;
        };
        const auto append_lines = [&](qsizetype upto) {
            QFile sk(index);
            if (!sk.open(QIODevice::Append))
                return false;
            for (; listed < upto && listed < lines.size(); ++listed)
                sk.write(lines[listed] + '\n');
            return true;
        };
        QVERIFY(append_pictures(lines.size() / 4) && append_lines(lines.size() / 4));

        KWStreamReadAndControl e;
        QList<Shown> shown;
        capture(e, &shown);
        QVERIFY(e.init_displayer_for_stream(QFileInfo(index), "1", infos({video})));
        e.change_rate(1);
        e.timer()->stop();
        QSignalSpy announced(&e, &KWStreamReadAndControl::send_available_videostream);
        ostrel::test::LogCapture logs;
        const QString lastTime = QString::fromLatin1(lines.last().left(lines.last().indexOf(':')));
        const QString lastShown = QDateTime::fromString(lastTime, "yyyyMMddHHmmsszzz").toString("yyyy-MM-dd HH:mm:ss.zzz");
        const auto play = [&] {
            for (int guard = 0; guard < 2000; ++guard) {
                e.read_and_display_next_frame(false);
                QCoreApplication::processEvents();
            }
        };
        for (int part = 2; part <= 4; ++part) {
            // Play to the end of what is written, and wait there a while.
            play();
            const qsizetype upto = lines.size() * part / 4;
            if (today) {
                // The recorder's lines come first: the pictures they list
                // are waited for.
                QVERIFY(append_lines(upto));
                play();
                QVERIFY(append_pictures(upto));
            } else {
                QVERIFY(append_pictures(upto) && append_lines(upto));
            }
        }
        for (int guard = 0; guard < 2000 && (shown.isEmpty() || shown.last().time != lastShown); ++guard) {
            e.read_and_display_next_frame(false);
            QCoreApplication::processEvents();
        }
        QCOMPARE(shown.last().time, lastShown);
        QCOMPARE(announced.count(), 0);
        // Each wait told once: at most one for the lines ahead and one at
        // the end of each part, never one per tick.
        const int waits = logs.count("waiting for the minute being written");
        if (today)
            QVERIFY2(waits >= 1 && waits <= 8, qPrintable(QString::number(waits)));
        else
            QCOMPARE(waits, 0);
    }

    void unreadable_seek_file_reports_no_frames()
    {
        KWStreamReadAndControl e;
        QSignalSpy errors(&e, &KWStreamReadAndControl::error);
        ostrel::test::LogCapture logs;
        QVERIFY(!e.init_displayer_for_stream(QFileInfo("/nonexistent/1_20240501_120000.kwseek"), "1", {}));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toInt(), -10);
        QVERIFY(logs.contains("failed to read SEEK file"));
    }

    // A stopped engine holds nothing of what it played: a rate or a step
    // after the stop shows nothing and starts no timer.
    void stop_forgets_frames_and_files()
    {
        KWStreamReadAndControl e;
        QList<Shown> shown;
        capture(e, &shown);
        QVERIFY(open_engine(e, *m_fx));
        e.read_forward();
        e.stop();
        QVERIFY(!e.timer() || !e.timer()->isActive());
        QVERIFY(e.get_file_list().isEmpty());
        QVERIFY(e.stream_id().isEmpty());
        QVERIFY(e.frames().isEmpty());
        QVERIFY(e.get_current_file().filePath().isEmpty());
        const qsizetype before = shown.size();
        e.change_rate(1);
        QVERIFY(!e.timer() || !e.timer()->isActive());
        e.read_and_display_next_frame(true);
        e.read_and_display_previous_frame(true);
        QTest::qWait(100);
        QCOMPARE(shown.size(), before);
    }

    // A task still parsing when the engine goes must end before the engine's
    // members do. A large next file keeps the task busy long enough.
    void destruction_waits_for_running_prefetches()
    {
        QTemporaryDir tmp;
        const QString first = tmp.path() + "/1_20240501_120000.kwseek";
        const QString next = tmp.path() + "/1_20240501_120100.kwseek";
        QVERIFY(QFile::copy(m_fx->seekFiles().first(), first));
        QVERIFY(QFile::copy(QString(m_fx->seekFiles().first()).replace(".kwseek", ".kwvideo"),
                            QString(first).replace(".kwseek", ".kwvideo")));
        {
            QFile big(next);
            QVERIFY(big.open(QIODevice::WriteOnly));
            QByteArray block;
            for (int i = 0; i < 20000; ++i)
                block += "20240501120100000:video1:frame/h264:160x120:0:100\n";
            for (int i = 0; i < 20; ++i)
                big.write(block); // 400 000 lines
            QFile payload(QString(next).replace(".kwseek", ".kwvideo"));
            QVERIFY(payload.open(QIODevice::WriteOnly));
            payload.write("x");
        }
        // The waits below are for a parse of the big index (and whatever
        // earlier rows left in the pool): a loaded two-core machine takes
        // several seconds for each, so the bound leaves it the room.
        QThreadPool *pool = QThreadPool::globalInstance();
        QVERIFY(pool->waitForDone(60000));
        for (int i = 0; i < 3; ++i) {
            auto e = std::make_unique<KWStreamReadAndControl>();
            QVERIFY(e->init_displayer_for_stream(QFileInfo(first), "1",
                                                 infos({QString(first).replace(".kwseek", ".kwvideo"),
                                                        QString(next).replace(".kwseek", ".kwvideo")})));
            e->reset_forward_prefetch();
            QVERIFY(pool->waitForDone(60000));
            e->triggerPrefetch("1");
            QVERIFY(pool->activeThreadCount() > 0); // the parse is under way
            e.reset();
            QCOMPARE(pool->activeThreadCount(), 0);
        }
    }

    // The streams a prefetch found are announced from the engine's own
    // thread: receivers there are never entered from a pool thread.
    void prefetched_streams_are_announced_on_the_engine_thread()
    {
        KWStreamReadAndControl e;
        QList<QThread *> threads;
        QList<QStringList> lists;
        connect(&e, &KWStreamReadAndControl::send_available_videostream, &e,
                [&](QStringList streams) {
                    threads << QThread::currentThread();
                    lists << streams;
                },
                Qt::DirectConnection);
        QVERIFY(open_engine(e, *m_fx));
        QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
        QVERIFY(ostrel::test::waitUntil([&] { return lists.size() >= 3; })); // two from opening, one prefetch
        threads.clear();
        lists.clear();
        for (int i = 0; i < 20; ++i)
            e.triggerPrefetch("1");
        QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
        QVERIFY(ostrel::test::waitUntil([&] { return lists.size() == 20; }, 10000));
        for (QThread *t : threads)
            QCOMPARE(t, QThread::currentThread());
        QCOMPARE(lists.first(), (QStringList{"1", "2"}));
    }

    // A later minute whose index holds no valid line is not a file to play:
    // playback ends after the last good one, as an explicit state.
    void a_later_minute_without_frames_ends_playback()
    {
        QTemporaryDir tmp;
        const QString day = tmp.path() + "/" + RecordingFixture::treeName() + "/2024-05-01";
        QDirIterator it(m_fx->dayFolder(QDate(2024, 5, 1)), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = it.next();
            const QString to = day + "/" + QFileInfo(f).dir().dirName() + "/" + QFileInfo(f).fileName();
            QDir().mkpath(QFileInfo(to).absolutePath());
            QVERIFY(QFile::copy(f, to));
        }
        const QString empty = day + "/120000/1_20240501_120200";
        {
            QFile v(empty + ".kwvideo"), k(empty + ".kwseek");
            QVERIFY(v.open(QIODevice::WriteOnly) && k.open(QIODevice::WriteOnly));
            v.write(QByteArray(64, 'x'));
            k.write("not a line\n20240501999999999:video1:frame/h264:160x120:1:64\n");
        }

        const QString probe = ostrel::test::binaryPath("bin/playback_probe");
        QProcess p;
        p.start(probe, {day, "1"});
        const bool finished = p.waitForFinished(60000);
        if (!finished) {
            p.kill();
            p.waitForFinished(5000);
        }
        QVERIFY2(finished, "the probe never saw the end of playback");
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(),
                 QString("frames 600 keyframes 60 first 2024-05-01 12:00:00.000 last 2024-05-01 12:01:59.800"));

        KWStreamReadAndControl e;
        QSignalSpy ended(&e, &KWStreamReadAndControl::playback_ended);
        QStringList seeks;
        for (const QString &m : {"120000", "120100", "120200"})
            seeks << day + "/120000/1_20240501_" + m + ".kwvideo";
        QVERIFY(e.init_displayer_for_stream(QFileInfo(QString(seeks.first()).replace(".kwvideo", ".kwseek")), "1", infos(seeks)));
        for (int guard = 0; guard < 2000 && !e.at_end(); ++guard) {
            e.read_and_display_next_frame(false);
            QCoreApplication::processEvents();
        }
        QVERIFY(e.at_end());
        QCOMPARE(ended.count(), 1);
        e.set_index(0); // playing again is no longer at the end
        QVERIFY(!e.at_end());
    }

    // Once the day's end is reached, a backward speed plays again: the
    // engine no longer says it is at the end while its ticks run.
    void backward_after_the_end_plays_again()
    {
        KWStreamReadAndControl e;
        QList<Shown> shown;
        capture(e, &shown);
        QVERIFY(e.init_displayer_for_stream(QFileInfo(m_fx->seekFiles().last()), "1", infos(m_fx->videoFiles())));
        e.set_read_timestamp("20240501120150");
        e.change_rate(8);
        QVERIFY(ostrel::test::waitUntil([&] { return e.at_end(); }, 30000));
        const QString last = shown.last().time;
        e.change_rate(-1);
        QVERIFY(!e.at_end());
        QVERIFY(e.timer() && e.timer()->isActive());
        e.toggle_pause(); // ticks are driven by hand below
        for (int i = 0; i < 3; ++i) {
            QTest::qWait(2 * e.backward_timer_interval());
            e.read_and_display_previous_frame(false);
        }
        QVERIFY(shown.last().time <= last);
        QVERIFY(!e.at_end());
    }

    void other_recorded_codecs_play_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::newRow("vp9") << "vp9";
        QTest::newRow("av1") << "av1";
    }
    // The export writer records VP9 and AV1 too: they decode like the rest,
    // across minute files.
    void other_recorded_codecs_play()
    {
        QFETCH(QString, codec);
        if (codec == "av1" && RecordingFixture::av1Encoder().isEmpty())
            QSKIP("this ffmpeg has no AV1 encoder (libaom-av1, libsvtav1 or librav1e)");
        QTemporaryDir tmp;
        RecordingFixture fx(tmp.path());
        RecordingRecipe recipe;
        recipe.codec = codec;
        QVERIFY2(fx.build(recipe), qPrintable(fx.error()));
        KWStreamReadAndControl e;
        QList<Shown> shown;
        capture(e, &shown);
        QVERIFY(open_engine(e, fx));
        for (int guard = 0; guard < 2000 && !e.at_end(); ++guard) {
            e.read_and_display_next_frame(false);
            QCoreApplication::processEvents();
        }
        QVERIFY(e.at_end());
        const auto lines = fx.lines("1");
        QCOMPARE(shown.size(), lines.size());
        for (int i = 0; i < shown.size(); i += 53) {
            QCOMPARE(shown[i].width, 160);
            QCOMPARE(shown[i].height, 120);
            const double diff = mean_abs_diff(shown[i].pixels, fx.reference(lines[i].sourceIndex));
            QVERIFY2(diff < 2.0, qPrintable(QString("frame %1 differs by %2").arg(i).arg(diff)));
        }
    }

    void probe_program_reports_the_played_day()
    {
        const QString probe = ostrel::test::binaryPath("bin/playback_probe");
        QVERIFY2(QFileInfo(probe).isExecutable(), qPrintable(probe));
        QProcess p;
        p.start(probe, {m_fx->dayFolder(QDate(2024, 5, 1)), "1"});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(),
                 QString("frames 600 keyframes 60 first 2024-05-01 12:00:00.000 last 2024-05-01 12:01:59.800"));
        QProcess missing;
        missing.start(probe, {m_fx->dayFolder(QDate(2024, 5, 1)), "9"});
        QVERIFY(missing.waitForFinished(20000));
        QCOMPARE(missing.exitCode(), 1);
    }

    void first_frame_readers()
    {
        KWStreamReadAndControl e;
        const KWFrame f = e.seek_reader_first_frame(m_fx->seekFiles().first(), "2");
        QCOMPARE(f.stream_id(), QString("2"));
        QCOMPARE(f.offset(), qint64(-1));
        ostrel::test::LogCapture logs;
        const KWFrame none = e.seek_reader_first_frame("/nonexistent/x.kwseek", "1");
        QCOMPARE(none.size(), -1);
        QVERIFY(logs.contains("seek reader first frame :: Error Opening Seek File"));
    }
};

OSTREL_TEST(TestPlaybackEngine)
#include "tst_engine.moc"
