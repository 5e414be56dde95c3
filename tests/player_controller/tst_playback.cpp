#include "SharedDay.h"

#include "canvas/Canvas.h"
#include "export/PopupExport.h"
#include "qmlplayer/KWPlayerInferfaceController.h"
#include "recordings/KWIndexManager.h"
#include "recordings/KWStreamReadAndControl.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QComboBox>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QLabel>
#include <QSignalSpy>
#include <QTimeEdit>
#include <QTimer>
#include <QtTest>

using ostrel::test::LogCapture;
using ostrel::test::MediaFixtures;
using ostrel::test::RecordedLine;
using ostrel::test::waitUntil;

namespace {

struct Shown
{
    QByteArray pixels;
    QString time;
};

void capture(KWStreamReadAndControl *e, QList<Shown> *out)
{
    QObject::connect(e, &KWStreamReadAndControl::set_display_frame, e,
                     [out](uint8_t *frame, int linesize, int w, int h, QString ts, QString, bool, int, double, bool) {
                         Shown s;
                         s.time = ts;
                         s.pixels.resize(qsizetype(w) * h * 4);
                         for (int y = 0; y < h; ++y)
                             memcpy(s.pixels.data() + qsizetype(y) * w * 4, frame + qsizetype(y) * linesize, size_t(w) * 4);
                         out->append(s);
                     },
                     Qt::DirectConnection);
}


// The day the deletion tests take away under the player: "Entrée Nord" on
// 2024-05-01, three minutes from 09:30.
bool build_three_minutes(ostrel::test::RecordingDay &day)
{
    ostrel::test::RecordingDaySpec plan;
    plan.day = QDate(2024, 5, 1);
    plan.cameras = {{3, QStringLiteral("Entrée Nord"), {QTime(9, 30), QTime(9, 31), QTime(9, 32)}}};
    return day.build(plan);
}


// "yyyyMMddHHmmsszzz" -> the text the engine shows.
QString shown_time(const QString &t)
{
    return QDateTime::fromString(t, "yyyyMMddHHmmsszzz").toString("yyyy-MM-dd HH:mm:ss.zzz");
}

// A minute the recorder is still writing: its files are cut back to their
// first seconds, then given the rest a few seconds at a time, each payload
// before its index line, as a recorder appends them.
class GrowingMinute
{
public:
    bool start(const QString &video, int seconds)
    {
        m_video = video;
        m_index = QString(video).replace(".kwvideo", ".kwseek");
        QFile v(m_video), s(m_index);
        if (!v.open(QIODevice::ReadOnly) || !s.open(QIODevice::ReadOnly))
            return false;
        m_payload = v.readAll();
        for (const QByteArray &line : s.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                m_lines << line + '\n';
        v.close();
        s.close();
        if (!QFile::resize(m_video, 0) || !QFile::resize(m_index, 0))
            return false;
        return append_until(seconds);
    }

    // Everything recorded before that second of the minute is written.
    bool append_until(int second)
    {
        QFile v(m_video), s(m_index);
        if (!v.open(QIODevice::Append) || !s.open(QIODevice::Append))
            return false;
        while (m_written < m_lines.size()) {
            const QByteArray &line = m_lines[m_written];
            if (line.mid(12, 2).toInt() >= second)
                break;
            const qint64 size = line.trimmed().split(':').last().toLongLong();
            v.write(m_payload.mid(m_offset, size));
            v.flush();
            s.write(line);
            s.flush();
            m_offset += size;
            ++m_written;
        }
        return true;
    }

    bool complete() const { return m_written == m_lines.size(); }

private:
    QString m_video;
    QString m_index;
    QByteArray m_payload;
    QList<QByteArray> m_lines;
    qsizetype m_written = 0;
    qint64 m_offset = 0;
};

} // namespace

// Playback through the controller over the generated day: the seek forms,
// the lookup of the minute file, the chaining between files, and the
// pictures that reach the canvas.
class TestPlayerPlayback : public QObject
{
    Q_OBJECT
    SharedDay *m_day = nullptr;

    QString file(int camera, int h, int m) const { return m_day->day->videoFile(camera, QTime(h, m)); }

private slots:
    void initTestCase()
    {
        m_day = SharedDay::get();
        QVERIFY2(m_day->error.isEmpty(), qPrintable(m_day->error));
    }

    void seekForms_data()
    {
        QTest::addColumn<QString>("camera");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("minute");   // "HHmm" of the file played, empty for none
        QTest::addColumn<QString>("logged");
        QTest::newRow("date and time") << "Entrée Nord" << "20240501093015" << "0930" << "set kwstream reader read timestamp 20240501093015 for camera 3";
        QTest::newRow("time of day") << "Entrée Nord" << "093015" << "0930" << "create timestamp from time 20240501093015 for camera 3";
        QTest::newRow("six digits are a time, not ms") << "Entrée Nord" << "123456" << "" << "create timestamp from time 20240501123456";
        QTest::newRow("milliseconds") << "Entrée Nord" << "34215000" << "0930" << "create timestamp from ms 20240501093015";
        QTest::newRow("not a number is midnight") << "Entrée Nord" << "abc" << "" << "create timestamp from ms 20240501000000";
        QTest::newRow("empty: the first file") << "Entrée Nord" << "" << "0930" << "create from first file 3_20240501_093000.kwvideo";
        QTest::newRow("start + 60 s is the next file") << "Entrée Nord" << "093100" << "0931" << "timeline send click get datetime";
        QTest::newRow("last second of a file") << "Entrée Nord" << "093059" << "0930" << "timeline send click get datetime";
        QTest::newRow("a gap finds nothing") << "Entrée Nord" << "093230" << "" << "timeline get datetime :: file not found";
        QTest::newRow("the 23:59 file") << "Entrée Nord" << "235930" << "2359" << "timeline send click get datetime";
        QTest::newRow("another hour folder") << "Entrée Nord" << "20240501100030" << "1000" << "timeline send click get datetime";
        QTest::newRow("another day in 14 digits") << "Entrée Nord" << "20240502000010" << "" << "timeline get datetime :: file not found";
        QTest::newRow("only another camera's minute") << "Quai" << "093330" << "" << "timeline get datetime :: file not found";
        QTest::newRow("first play, own first file") << "Camera 5" << "" << "0931" << "create from first file 5_20240501_093100.kwvideo";
    }
    void seekForms()
    {
        QFETCH(QString, camera);
        QFETCH(QString, argument);
        QFETCH(QString, minute);
        QFETCH(QString, logged);
        KWPlayerInferfaceController c;
        QVERIFY(open_day(c, m_day->root(), "2024-05-01", camera));
        LogCapture logs;
        QSignalSpy started(&c, &KWPlayerInferfaceController::startRead);
        c.set_kwstream_reader_read_timestamp(argument);
        QVERIFY2(logs.contains(logged), qPrintable(logs.lines().join('\n')));
        if (minute.isEmpty()) {
            QVERIFY(c.get_current_file().isEmpty());
            QCOMPARE(c.get_play_state(), 0);
            QVERIFY(logs.contains("[WARN] KWPlayer Interface Controller :: set kwstream reader read on empty file"));
            QCOMPARE(started.count(), 0);
        } else {
            const int id = c.get_selected_camera_id();
            QCOMPARE(c.get_current_file(), file(id, minute.left(2).toInt(), minute.mid(2).toInt()));
            QCOMPARE(c.get_play_state(), 1);
            QVERIFY(started.count() >= 1);
        }
    }

    // The day bar's milliseconds are a clock reading: on the days the
    // clock changes they are not the time elapsed since midnight.
    void millisecondsOnClockChangeDays_data()
    {
        QTest::addColumn<QDate>("day");
        QTest::newRow("spring forward") << QDate(2024, 3, 31);
        QTest::newRow("fall back") << QDate(2024, 10, 27);
    }
    void millisecondsOnClockChangeDays()
    {
        QFETCH(QDate, day);
        ostrel::test::ScopedTimeZone paris("Europe/Paris");
        QTemporaryDir tmp;
        ostrel::test::RecordingDay recorded(tmp.path());
        ostrel::test::RecordingDaySpec plan;
        plan.day = day;
        plan.cameras = {{3, QStringLiteral("Entrée Nord"), {QTime(9, 0), QTime(10, 0), QTime(11, 0)}}};
        QVERIFY2(recorded.build(plan), qPrintable(recorded.error()));
        KWPlayerInferfaceController c;
        QVERIFY(open_day(c, recorded.root(), day.toString("yyyy-MM-dd"), "Entrée Nord"));
        LogCapture logs;
        c.set_kwstream_reader_read_timestamp(QString::number(QTime(10, 0, 15).msecsSinceStartOfDay()));
        QVERIFY2(logs.contains("create timestamp from ms " + day.toString("yyyyMMdd") + "100015"),
                 qPrintable(logs.lines().join('\n')));
        QCOMPARE(c.get_current_file(), recorded.videoFile(3, QTime(10, 0)));
        QCOMPARE(c.get_play_state(), 1);
    }

    // A time is found in the minute that holds it, also when the minute
    // runs across the spring change: its name reads 01:59:30 and the time
    // 03:00:10, forty seconds later, an hour apart as clock readings.
    void aTimeIsFoundInTheMinuteThatHoldsIt_data()
    {
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QTime>("start");
        QTest::addColumn<QString>("sought");
        QTest::newRow("an ordinary minute") << QDate(2024, 5, 1) << QTime(9, 0, 30) << "20240501090110";
        QTest::newRow("the minute across the spring change") << QDate(2024, 3, 31) << QTime(1, 59, 30)
                                                             << "20240331030010";
    }
    void aTimeIsFoundInTheMinuteThatHoldsIt()
    {
        QFETCH(QDate, day);
        QFETCH(QTime, start);
        QFETCH(QString, sought);
        ostrel::test::ScopedTimeZone paris("Europe/Paris");
        QTemporaryDir tmp;
        ostrel::test::RecordingDay recorded(tmp.path());
        ostrel::test::RecordingDaySpec plan;
        plan.day = day;
        // The minutes around it, so that a search stopping short or going
        // past it finds another.
        plan.cameras = {{3, QStringLiteral("Entrée Nord"), {start.addSecs(-120), start, start.addSecs(3 * 3600)}}};
        QVERIFY2(recorded.build(plan), qPrintable(recorded.error()));
        KWPlayerInferfaceController c;
        QVERIFY(open_day(c, recorded.root(), day.toString("yyyy-MM-dd"), "Entrée Nord"));
        c.set_kwstream_reader_read_timestamp(sought);
        QCOMPARE(c.get_current_file(), recorded.videoFile(3, start));
        QCOMPARE(c.get_play_state(), 1);
    }

    // Play after a day change starts the new day at its first recording,
    // not at the other day's time of day.
    void playAfterADayChange()
    {
        KWPlayerInferfaceController c;
        QVERIFY(open_day(c, m_day->root(), "2024-05-01", "Entrée Nord"));
        c.set_kwstream_reader_read_timestamp("093015");
        QVERIFY(waitUntil([&] { return c.get_read_time().startsWith("0930"); }, 5000));
        QVERIFY(c.is_playing());
        QVERIFY(open_day(c, m_day->root(), "2024-05-02", "Entrée Nord"));
        QCOMPARE(c.get_play_state(), 0);
        QVERIFY(!c.is_playing());
        c.start_button();
        QCOMPARE(c.get_current_file(), m_day->nextDay->videoFile(3, QTime(0, 0)));
        QCOMPARE(c.get_play_state(), 1);
        QVERIFY(c.is_playing());
    }

    // Play pressed while the camera plays (the camera change started it):
    // it plays on from where it is, the minute not sought again.
    void playWhilePlayingDoesNotSeekAgain()
    {
        KWPlayerInferfaceController c;
        QVERIFY(open_day(c, m_day->root(), "2024-05-01", "Entrée Nord"));
        c.set_kwstream_reader_read_timestamp("093015");
        QVERIFY(waitUntil([&] { return c.get_read_time() >= "093016"; }, 5000));
        QCOMPARE(c.get_play_state(), 1);
        LogCapture logs;
        c.start_button();
        QVERIFY2(!logs.contains("create timestamp"), qPrintable(logs.lines().join('\n')));
        QCOMPARE(c.get_play_state(), 1);
        QVERIFY(c.is_playing());
        QVERIFY(c.get_read_time() >= "093016");
    }

    // A relative seek (+5 s) after a day change starts from the new day's
    // first recording, not from the other day's time of day; once the new
    // day shows a frame, the seek is relative to it.
    void relativeSeekAfterADayChange()
    {
        KWPlayerInferfaceController c;
        QVERIFY(open_day(c, m_day->root(), "2024-05-01", "Entrée Nord"));
        c.set_kwstream_reader_read_timestamp("093015");
        QVERIFY(waitUntil([&] { return c.get_read_time().startsWith("0930"); }, 5000));
        QVERIFY(open_day(c, m_day->root(), "2024-05-02", "Entrée Nord"));
        QCOMPARE(c.get_current_read_time_is_ms(), 0);
        LogCapture logs;
        c.set_kwstream_reader_read_timestamp(QString::number(c.get_current_read_time_is_ms() + 5000));
        QVERIFY2(logs.contains("create timestamp from ms 20240502000005"), qPrintable(logs.lines().join('\n')));
        QCOMPARE(c.get_current_file(), m_day->nextDay->videoFile(3, QTime(0, 0)));
        QVERIFY(c.is_playing());
        QVERIFY(waitUntil([&] { return c.get_read_time() >= "000005"; }, 5000));
        const int shown = c.get_current_read_time_is_ms();
        QVERIFY(shown >= 5000 && shown < 60000);
        c.pause_button();
        // Back to the first day, nothing of it shown: its camera's first minute.
        QVERIFY(open_day(c, m_day->root(), "2024-05-01", "Entrée Nord"));
        QCOMPARE(c.get_current_read_time_is_ms(), QTime(9, 30).msecsSinceStartOfDay());
    }

    // A time with nothing recorded leaves the engine stopped, and the state
    // the front end reads says so.
    void nothingRecordedThenIsNotPlaying()
    {
        KWPlayerInferfaceController c;
        QVERIFY(open_day(c, m_day->root(), "2024-05-01", "Entrée Nord"));
        c.set_kwstream_reader_read_timestamp("100030");
        QVERIFY(waitUntil([&] { return c.get_read_time().startsWith("1000"); }, 5000));
        QSignalSpy stopped(&c, &KWPlayerInferfaceController::stopRead);
        c.set_selected_camera("Quai");
        QVERIFY(c.get_current_file().isEmpty());
        QCOMPARE(c.get_play_state(), 0);
        QVERIFY(!c.is_playing());
        c.start_button();
        QVERIFY(c.get_current_file().isEmpty());
        QCOMPARE(c.get_play_state(), 0);
        QVERIFY(!c.is_playing());
        QVERIFY(stopped.count() >= 1);
    }

    // A minute overwritten with zeros after its first tenth: the QML player
    // goes on with the next minute at once and tells the user which one
    // was passed over, without a wait.
    void damagedMinuteIsSkippedAndTold()
    {
        QTemporaryDir tmp;
        ostrel::test::RecordingDay day(tmp.path());
        ostrel::test::RecordingDaySpec plan;
        plan.day = QDate(2024, 5, 1);
        plan.cameras = {{3, QStringLiteral("Entrée Nord"), {QTime(9, 30), QTime(9, 31)}}};
        QVERIFY2(day.build(plan), qPrintable(day.error()));
        {
            QFile f(day.videoFile(3, QTime(9, 30)));
            QVERIFY(f.open(QIODevice::ReadWrite));
            const qint64 from = f.size() / 10;
            QVERIFY(f.seek(from));
            QCOMPARE(f.write(QByteArray(f.size() - from, '\0')), f.size() - from);
        }
        // The day's index is made again over the damaged file, as the
        // players would once they saw the day changed.
        KWIndexManager().background_generation(day.dayFolder());
        KWPlayerInferfaceController c;
        QList<Shown> shown;
        capture(c.get_kwstream_reader(), &shown);
        QVERIFY(open_day(c, day.root(), "2024-05-01", "Entrée Nord"));
        c.set_kwstream_reader_read_timestamp("093000");
        QVERIFY(waitUntil([&] { return !shown.isEmpty() && shown.last().time >= "2024-05-01 09:31"; }, 20000));
        QVERIFY(waitUntil([&] { return c.get_playback_warning() && c.get_playback_warning()->isVisible(); }, 5000));
        QVERIFY2(c.get_playback_warning()->text().contains("3_20240501_093000"),
                 qPrintable(c.get_playback_warning()->text()));
        QVERIFY(!c.get_playback_warning()->isModal());
        QVERIFY(c.is_playing());
        c.pause_button();
    }

    // A day deleted on disk while it plays: the play ends after what the
    // engine still holds, and the user is told, without a wait.
    void dayDeletedWhilePlayingIsTold()
    {
        QTemporaryDir tmp;
        ostrel::test::RecordingDay day(tmp.path());
        QVERIFY2(build_three_minutes(day), qPrintable(day.error()));
        KWPlayerInferfaceController c;
        QList<Shown> shown;
        capture(c.get_kwstream_reader(), &shown);
        QVERIFY(open_day(c, day.root(), "2024-05-01", "Entrée Nord"));
        QSignalSpy stopped(&c, &KWPlayerInferfaceController::stopRead);
        c.set_kwstream_reader_read_timestamp("093056");
        QVERIFY(waitUntil([&] { return !shown.isEmpty() && shown.last().time >= "2024-05-01 09:30:56"; }, 20000));
        QVERIFY(QDir(day.dayFolder()).removeRecursively());
        QVERIFY(waitUntil([&] { return c.get_playback_warning() && c.get_playback_warning()->isVisible(); }, 30000));
        QVERIFY2(c.get_playback_warning()->text().startsWith("Enregistrement introuvable"),
                 qPrintable(c.get_playback_warning()->text()));
        QVERIFY(!c.get_playback_warning()->isModal());
        QVERIFY(waitUntil([&] { return !c.is_playing(); }, 30000));
        QVERIFY(stopped.count() >= 1);
        c.get_playback_warning()->close();
    }

    // Today's latest minute, still being written while it plays (ten more
    // seconds of it every second): play goes on into what was written after
    // it opened, a seek into that newer part plays it, and the minute plays
    // to its end; nothing of it is "damaged".
    void minuteStillWrittenPlaysToItsEnd()
    {
        // The minute of the clock now: the one a recorder would be writing.
        const QDateTime now = QDateTime::currentDateTime();
        const QTime start(now.time().hour(), now.time().minute());
        const QString day_text = now.date().toString("yyyy-MM-dd");
        const auto at = [&](int second) { return day_text + start.addSecs(second).toString(" HH:mm:ss"); };
        QTemporaryDir tmp;
        ostrel::test::RecordingDay day(tmp.path());
        ostrel::test::RecordingDaySpec plan;
        plan.day = now.date();
        plan.video.minutes = 1;
        plan.cameras = {{3, QStringLiteral("Entrée Nord"), {start}}};
        QVERIFY2(day.build(plan), qPrintable(day.error()));
        GrowingMinute minute;
        QVERIFY(minute.start(day.videoFile(3, start), 10));
        // The day's index as the recorder leaves it after that write. Left as
        // it was built, the index describes the whole minute; whether a
        // player sees it as out of date then depends on the second the
        // folder was last hashed in, and one that does lists no video while
        // it rebuilds.
        KWIndexManager().background_generation(day.dayFolder());
        int written = 10;
        QTimer recorder;
        connect(&recorder, &QTimer::timeout, &recorder, [&] {
            written = qMin(60, written + 10);
            QVERIFY(minute.append_until(written));
        });

        KWPlayerInferfaceController c;
        QList<Shown> shown;
        capture(c.get_kwstream_reader(), &shown);
        QVERIFY(open_day(c, day.root(), day_text, "Entrée Nord"));
        LogCapture logs;
        c.set_kwstream_reader_read_timestamp(start.toString("HHmmss"));
        QVERIFY(c.is_playing());
        recorder.start(1000);
        QVERIFY(waitUntil([&] { return written >= 40; }, 10000));
        // A seek into the part written after the minute was opened.
        c.set_kwstream_reader_read_timestamp(start.addSecs(35).toString("HHmmss"));
        QVERIFY2(waitUntil([&] { return !shown.isEmpty() && shown.last().time >= at(35); }, 10000),
                 qPrintable(logs.lines().join('\n')));
        QVERIFY(c.is_playing());
        // Faster, to reach the minute's end: its last key frame is shown.
        c.set_playback_rate(8);
        QVERIFY2(waitUntil([&] { return !shown.isEmpty() && shown.last().time >= at(58); }, 20000),
                 qPrintable(shown.isEmpty() ? QString("nothing shown") : shown.last().time));
        QVERIFY(minute.complete());
        QVERIFY2(!c.get_playback_warning(), qPrintable(c.get_playback_warning() ? c.get_playback_warning()->text() : QString()));
        QVERIFY2(!logs.contains("short read"), qPrintable(logs.matching("short read").join('\n')));
        QVERIFY(!logs.contains("damaged recording"));
        recorder.stop();
        c.pause_button();
    }

    // A day deleted while it plays backwards: told as forward play tells
    // it, playback stops, and the log does not fill with failed reads.
    void dayDeletedWhilePlayingBackwardsIsTold()
    {
        QTemporaryDir tmp;
        ostrel::test::RecordingDay day(tmp.path());
        QVERIFY2(build_three_minutes(day), qPrintable(day.error()));
        KWPlayerInferfaceController c;
        QList<Shown> shown;
        capture(c.get_kwstream_reader(), &shown);
        QVERIFY(open_day(c, day.root(), "2024-05-01", "Entrée Nord"));
        QSignalSpy stopped(&c, &KWPlayerInferfaceController::stopRead);
        c.set_kwstream_reader_read_timestamp("093102");
        c.set_playback_rate(-1);
        QVERIFY(waitUntil([&] { return !shown.isEmpty() && shown.last().time < "2024-05-01 09:31:02"; }, 20000));
        QVERIFY(c.is_playing());
        LogCapture logs;
        QVERIFY(QDir(day.dayFolder()).removeRecursively());
        QVERIFY2(waitUntil([&] { return c.get_playback_warning() && c.get_playback_warning()->isVisible(); }, 30000),
                 qPrintable(shown.last().time));
        QVERIFY2(c.get_playback_warning()->text().startsWith(
                     "Enregistrement introuvable sur le disque (supprimé ?), lecture arrêtée"),
                 qPrintable(c.get_playback_warning()->text()));
        QVERIFY(waitUntil([&] { return !c.is_playing(); }, 5000));
        QVERIFY(stopped.count() >= 1);
        QCOMPARE(c.get_play_state(), 0);
        const int shownWhenStopped = int(shown.size());
        ostrel::test::spin(1000);
        QCOMPARE(int(shown.size()), shownWhenStopped);
        QVERIFY2(logs.count("cannot open data file") <= 1, qPrintable(logs.matching("cannot open").join('\n')));
        c.get_playback_warning()->close();
    }

    void emptyDayListStopsAtTheEmptyTimestamp()
    {
        KWPlayerInferfaceController c;
        LogCapture logs;
        c.set_kwstream_reader_read_timestamp(QString());
        QVERIFY(logs.contains("[ERROR] KWPlayer Interface Controller :: file liste empty for camera -1"));
        QVERIFY(logs.contains("[WARN] KWPlayer Interface Controller :: set kwstream reader read from empty timestamp"));
        QVERIFY(!logs.contains("timeline send click"));
    }

    void failedLookupKeepsWhatPlays()
    {
        KWPlayerInferfaceController c;
        QVERIFY(open_day(c, m_day->root(), "2024-05-01", "Entrée Nord"));
        c.set_kwstream_reader_read_timestamp("093015");
        const QString playing = c.get_current_file();
        QVERIFY(!playing.isEmpty());
        LogCapture logs;
        c.set_kwstream_reader_read_timestamp("093230");
        QVERIFY(logs.contains("[WARN] KWPlayer Interface Controller :: fail to get datetime"));
        QCOMPARE(c.get_current_file(), playing);
        QCOMPARE(c.get_play_state(), 1);
    }

    void picturesReachTheCanvas()
    {
        KWPlayerInferfaceController c;
        Canvas canvas;
        canvas.set_player_mode();
        canvas.setStream_start(false);
        canvas.resize(320, 240);
        c.set_canvas(&canvas);
        // As the QML host connects them.
        connect(c.get_kwstream_reader(), SIGNAL(set_display_frame(uint8_t*,int,int,int,QString,QString,bool,int,double,bool)),
                &canvas, SLOT(displayFrame(uint8_t*,int,int,int,QString,QString,bool,int,double,bool)), Qt::QueuedConnection);
        QList<Shown> shown;
        capture(c.get_kwstream_reader(), &shown);
        QVERIFY(open_day(c, m_day->root(), "2024-05-01", "Entrée Nord"));
        c.set_kwstream_reader_read_timestamp("093015");
        c.pause_button();
        QCOMPARE(c.get_play_state(), 2);
        QVERIFY(!shown.isEmpty());

        const QList<RecordedLine> lines = m_day->day->lines(3);
        auto line_at = [&](const QString &time) {
            for (const RecordedLine &l : lines)
                if (shown_time(l.time) == time)
                    return l;
            return RecordedLine();
        };
        // The first key frame at or after 09:30:15.
        const RecordedLine first = line_at(shown.last().time);
        QVERIFY(first.key);
        QVERIFY(shown.last().time >= QString("2024-05-01 09:30:15.000"));
        QVERIFY(shown.last().time < QString("2024-05-01 09:30:17.000"));
        QVERIFY(MediaFixtures::compareBgra(shown.last().pixels, m_day->day->reference(3, first.sourceIndex), 8, 0.01).matches);
        QVERIFY(waitUntil([&] { return !canvas.front_picture().isNull(); }, 5000));
        const QImage onCanvas = canvas.front_picture().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(onCanvas.size(), QSize(160, 120));
        QVERIFY(MediaFixtures::compareBgra(QByteArray(reinterpret_cast<const char *>(onCanvas.constBits()), onCanvas.sizeInBytes()),
                                           m_day->day->reference(3, first.sourceIndex), 8, 0.01).matches);
        QCOMPARE(canvas.get_text_overlay(), true);

        // Steps both ways show the neighbouring frames.
        c.next_frame_button();
        const RecordedLine next = line_at(shown.last().time);
        QCOMPARE(next.sourceIndex, first.sourceIndex + 1);
        QVERIFY(MediaFixtures::compareBgra(shown.last().pixels, m_day->day->reference(3, next.sourceIndex), 8, 0.01).matches);
        c.previous_frame_button();
        QCOMPARE(line_at(shown.last().time).sourceIndex, first.sourceIndex);
        QVERIFY(MediaFixtures::compareBgra(shown.last().pixels, m_day->day->reference(3, first.sourceIndex), 8, 0.01).matches);
        QCOMPARE(c.get_read_time(), QTime::fromString(shown.last().time.mid(11, 8), "HH:mm:ss").toString("HHmmss"));

        // Play resumes and frames keep coming in order.
        const int before = int(shown.size());
        c.start_button();
        QCOMPARE(c.get_play_state(), 1);
        QVERIFY(waitUntil([&] { return shown.size() >= before + 3; }, 10000));
        QVERIFY(shown.last().time > shown.at(before - 1).time);
        c.pause_button();
    }

    void rateStreamAndCameraChange()
    {
        KWPlayerInferfaceController c;
        QList<Shown> shown;
        capture(c.get_kwstream_reader(), &shown);
        QVERIFY(open_day(c, m_day->root(), "2024-05-01", "Entrée Nord"));
        c.set_kwstream_reader_read_timestamp("093015");
        QCOMPARE(c.get_kwstream_reader()->stream_id(), QString("1"));
        c.set_playback_rate(4);
        QCOMPARE(c.get_kwstream_reader()->current_rate(), 4);

        // The second stream: the engine is opened again on the same minute.
        c.set_selected_videostream(2);
        QCOMPARE(c.get_kwstream_reader()->stream_id(), QString("2"));
        QCOMPARE(c.get_current_file(), file(3, 9, 30));
        QCOMPARE(c.get_play_state(), 1);
        QVERIFY(!shown.isEmpty());
        const RecordedLine mjpeg = m_day->day->lines(3, "2").value(0);
        QVERIFY(waitUntil([&] { return !shown.isEmpty() && shown.last().pixels.size() == 80 * 60 * 4; }, 5000));

        // Another camera, at the time on screen.
        c.set_selected_videostream(1);
        const QString at = c.get_read_time();
        QVERIFY(!at.isEmpty());
        QSignalSpy changed(&c, &KWPlayerInferfaceController::dataChanged);
        c.set_selected_camera("Quai");
        QCOMPARE(changed.count(), 1);
        QCOMPARE(c.get_selected_camera_id(), 4);
        QCOMPARE(c.get_current_file(), file(4, 9, 30));
        QCOMPARE(c.get_play_state(), 1);
        Q_UNUSED(mjpeg);

        // A name no camera has: the first file examined decides the camera.
        c.set_selected_camera("Personne");
        QCOMPARE(c.get_selected_camera_id(), -1);
        QVERIFY(!c.get_current_file().isEmpty());
    }

    void chainingBothWays()
    {
        KWPlayerInferfaceController c;
        QVERIFY(open_day(c, m_day->root(), "2024-05-01", "Entrée Nord"));
        c.set_kwstream_reader_read_timestamp("093015");
        c.pause_button();
        QVERIFY(QMetaObject::invokeMethod(&c, "set_next_file"));
        QCOMPARE(c.get_current_file(), file(3, 9, 31));
        // No 09:32: the next one after the gap.
        QVERIFY(QMetaObject::invokeMethod(&c, "set_next_file"));
        QCOMPARE(c.get_current_file(), file(3, 9, 33));
        QVERIFY(QMetaObject::invokeMethod(&c, "set_next_file"));
        QCOMPARE(c.get_current_file(), file(3, 10, 0));
        QVERIFY(QMetaObject::invokeMethod(&c, "set_previous_file"));
        QCOMPARE(c.get_current_file(), file(3, 9, 33));
        QVERIFY(QMetaObject::invokeMethod(&c, "set_previous_file"));
        QCOMPARE(c.get_current_file(), file(3, 9, 31));
        QCOMPARE(c.get_play_state(), 2);

        // Stopped: the neighbour is only logged.
        LogCapture logs;
        c.set_play_state(0);
        c.set_file("next");
        QVERIFY(logs.contains("set file :: new file :: " + file(3, 9, 33)));
        QCOMPARE(c.get_current_file(), file(3, 9, 31));
    }

    void chainingPastMidnight()
    {
        KWPlayerInferfaceController c;
        QVERIFY(open_day(c, m_day->root(), "2024-05-01", "Entrée Nord"));
        c.set_kwstream_reader_read_timestamp("235930");
        QCOMPARE(c.get_current_file(), file(3, 23, 59));
        c.pause_button();
        c.set_file("next");
        QCOMPARE(c.get_current_file(), m_day->nextDay->videoFile(3, QTime(0, 0)));
        c.set_file("previous");
        QCOMPARE(c.get_current_file(), file(3, 23, 59));

        // Camera 4 has nothing after 09:31 that day: nothing changes.
        KWPlayerInferfaceController d;
        QVERIFY(open_day(d, m_day->root(), "2024-05-01", "Quai"));
        d.set_kwstream_reader_read_timestamp("093130");
        d.pause_button();
        LogCapture logs;
        d.set_file("next");
        QCOMPARE(d.get_current_file(), file(4, 9, 31));
        QVERIFY(logs.contains("set file :: no file after 4_20240501_093100.kwvideo"));
    }

    void audioFileOpensItsOwnIndex()
    {
        KWPlayerInferfaceController c;
        QVERIFY(open_day(c, m_day->root(), "2024-05-01", "Entrée Nord"));
        const QString audio = QString(file(3, 9, 31)).replace(".kwvideo", ".kwaudio");
        LogCapture logs;
        QVERIFY(c.change_camera(QFileInfo(audio)));
        QVERIFY(logs.contains("init displayer for stream 1 with 3_20240501_093100.kwaudioseek"));
        QCOMPARE(c.get_current_file(), audio);
        QCOMPARE(c.get_play_state(), 1);
        QVERIFY(!c.change_camera(QFileInfo(m_day->day->alarmPicture(m_day->plan.alarms.at(0), false))));
        QCOMPARE(c.get_current_file(), audio);
    }

    void filesWithoutIndexAreNeverChosen()
    {
        QTemporaryDir tmp;
        ostrel::test::RecordingDay day(tmp.path());
        ostrel::test::RecordingDaySpec plan;
        plan.video.minutes = 1;
        plan.cameras = {{2, "Parking", {QTime(8, 0), QTime(8, 1), QTime(8, 2)}}};
        QVERIFY2(day.build(plan), qPrintable(day.error()));
        KWPlayerInferfaceController c;
        QVERIFY(open_day(c, day.root(), "2024-05-01", "Parking"));
        QVERIFY(QFile::remove(QString(day.videoFile(2, QTime(8, 1))).replace(".kwvideo", ".kwseek")));
        LogCapture logs;
        c.set_kwstream_reader_read_timestamp("080130");
        QVERIFY(logs.contains("timeline get datetime :: remove " + day.videoFile(2, QTime(8, 1))));
        QVERIFY(c.get_current_file().isEmpty());
        c.set_kwstream_reader_read_timestamp("080030");
        QCOMPARE(c.get_current_file(), day.videoFile(2, QTime(8, 0)));
        c.pause_button();
        // The listed neighbour cannot play: chaining goes on to the next one.
        c.set_file("next");
        QCOMPARE(c.get_current_file(), day.videoFile(2, QTime(8, 2)));
        QVERIFY(logs.contains("set file :: remove " + day.videoFile(2, QTime(8, 1))));
        c.set_file("previous");
        QCOMPARE(c.get_current_file(), day.videoFile(2, QTime(8, 0)));
        // The day lists themselves are never changed by the cleaning.
        QCOMPARE(c.day_video_list().size(), 3);
    }

    void exportNeedsAFrameTime()
    {
        KWPlayerInferfaceController c;
        Canvas canvas;
        c.set_canvas(&canvas);
        QVERIFY(open_day(c, m_day->root(), "2024-05-01", "Entrée Nord"));
        LogCapture logs;
        c.video_export();
        QVERIFY(logs.contains("[INFO] KWPlayer Interface Controller :: export ::  timestamp "));
        QVERIFY(!logs.contains("export dialog"));
        connect(c.get_kwstream_reader(), SIGNAL(set_display_frame(uint8_t*,int,int,int,QString,QString,bool,int,double,bool)),
                &canvas, SLOT(displayFrame(uint8_t*,int,int,int,QString,QString,bool,int,double,bool)), Qt::QueuedConnection);
        c.set_kwstream_reader_read_timestamp("093015");
        c.pause_button();
        QVERIFY(waitUntil([&] { return canvas.get_error_message().startsWith("2024-05-01 09:30:1"); }, 5000));
        c.video_export();
        QVERIFY(logs.contains("export ::  timestamp " + canvas.get_error_message()));
        // The export dialog opens, modal, on the camera and the time on screen.
        PopupExport *popup = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *p = qobject_cast<PopupExport *>(w); p && p->isVisible())
                popup = p;
        QVERIFY(popup);
        QVERIFY(popup->isModal());
        QCOMPARE(popup->date_box()->text(), QStringLiteral("2024-05-01"));
        QCOMPARE(popup->camera_box()->currentText(), QStringLiteral("Entrée Nord"));
        QCOMPARE(popup->start_box()->time().toString("HH:mm:ss"), canvas.get_error_message().mid(11, 8));
    }

    void snapshotOpensAViewer()
    {
        KWPlayerInferfaceController c;
        c.snapshot_full_button(); // no canvas: nothing
        Canvas canvas;
        c.set_canvas(&canvas);
        QVERIFY(open_day(c, m_day->root(), "2024-05-01", "Entrée Nord"));
        connect(c.get_kwstream_reader(), SIGNAL(set_display_frame(uint8_t*,int,int,int,QString,QString,bool,int,double,bool)),
                &canvas, SLOT(displayFrame(uint8_t*,int,int,int,QString,QString,bool,int,double,bool)), Qt::QueuedConnection);
        c.set_kwstream_reader_read_timestamp("093015");
        c.pause_button();
        QVERIFY(waitUntil([&] { return !canvas.front_picture().isNull(); }, 5000));
        c.snapshot_full_button();
        QWidget *viewer = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->inherits("AlarmViewer"))
                viewer = w;
        QVERIFY(viewer);
        QVERIFY(viewer->windowFilePath().startsWith("2024-05-01 09_30_1"));
        QVERIFY(viewer->windowFilePath().endsWith(".jpg"));
        delete viewer;
    }
};

OSTREL_TEST(TestPlayerPlayback)
#include "tst_playback.moc"
