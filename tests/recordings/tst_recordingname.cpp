/*
 * Reads file names through RecordingName::parse and compares the parts, the time of day, the
 * moment and the sort order with expected values. Rows from a _data method are handed one by one
 * by QtTest to the method of the same name. The tests on clock changes set a time zone first,
 * since a name holds only a local clock reading and its moment depends on the zone. There, names
 * are also written back with file_name and must come out as they went in. The last test gives
 * MinuteBefore a list of paths and checks which one it picks.
 */
#include "player/Vignette.h"
#include "recordings/MinuteBefore.h"
#include "recordings/RecordingName.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QtTest>

using ostrel::test::ScopedTimeZone;

// The names of a recording tree read by the one parser, and the players'
// texts made from it agreeing with it.
class TestRecordingName : public QObject
{
    Q_OBJECT

private slots:
    // Where valid is false, only the camera and the empty time are compared from the columns:
    // names() returns before it reaches the alarm and the rest.
    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("camera");
        QTest::addColumn<int>("alarm");
        QTest::addColumn<QString>("time");   // "yyyyMMddHHmmss", empty when invalid
        QTest::addColumn<QString>("rest");
        QTest::newRow("video") << "3_20240501_093000.kwvideo" << true << 3 << -1 << "20240501093000" << ".kwvideo";
        QTest::newRow("seek") << "12_20240501_235900.kwseek" << true << 12 << -1 << "20240501235900" << ".kwseek";
        QTest::newRow("audio index") << "3_20240501_093000.kwaudioseek" << true << 3 << -1 << "20240501093000" << ".kwaudioseek";
        // A number between the camera and the date is the alarm: 3_10_20240501_093012 gives camera
        // 3 and alarm 10. Without one the alarm is -1.
        QTest::newRow("alarm picture") << "3_10_20240501_093012.jpg" << true << 3 << 10 << "20240501093012" << ".jpg";
        QTest::newRow("alarm vignette") << "3_10_20240501_093012-thumb.jpg" << true << 3 << 10 << "20240501093012" << "-thumb.jpg";
        QTest::newRow("alarm without number") << "3_20240501_093012-thumb.jpg" << true << 3 << -1 << "20240501093012" << "-thumb.jpg";
        QTest::newRow("preview") << "3_20240501_093000_preview.jpg" << true << 3 << -1 << "20240501093000" << "_preview.jpg";
        QTest::newRow("video preview") << "4_20240501_093100_videopreview.jpg" << true << 4 << -1 << "20240501093100" << "_videopreview.jpg";
        QTest::newRow("no extension") << "3_20240501_093000" << true << 3 << -1 << "20240501093000" << "";
        // The camera is still reported when the date or time fails, as long as the first part is a
        // number: 3 here, 12 for 12_x.KWVIDEO, but -1 for index.kwnfo.
        QTest::newRow("hour 24") << "3_20240501_240000.kwvideo" << false << 3 << -1 << "" << "";
        QTest::newRow("31 April") << "3_20240431_093000.kwvideo" << false << 3 << -1 << "" << "";
        QTest::newRow("short time") << "3_20240501_0930.kwvideo" << false << 3 << -1 << "" << "";
        QTest::newRow("time with letters") << "3_20240501_09x000.kwvideo" << false << 3 << -1 << "" << "";
        // The time part has to be exactly six digits: 0930001 fails the name and is not cut down
        // to 093000.
        QTest::newRow("digits run on") << "3_20240501_0930001.kwvideo" << false << 3 << -1 << "" << "";
        QTest::newRow("camera not a number") << "cam_20240501_093000.kwvideo" << false << -1 << -1 << "" << "";
        QTest::newRow("two parts") << "12_x.KWVIDEO" << false << 12 << -1 << "" << "";
        QTest::newRow("one part") << "index.kwnfo" << false << -1 << -1 << "" << "";
        QTest::newRow("empty") << "" << false << -1 << -1 << "" << "";
        // The date's and time's digits are read as the ASCII digits they
        // were checked to be: anything else there, or a value out of range,
        // leaves the name unread.
        for (const char *odd : {"3_20241301_093000.kwvideo", "3_20240100_093000.kwvideo", "3_20230229_120000.kwvideo",
                                "3_20240501_250000.kwvideo", "3_20240501_096000.kwvideo", "3_20240501_093060.kwvideo",
                                "3_+2024501_093000.kwvideo", "3_-2024050_093000.kwvideo", "3_ 2024050_093000.kwvideo",
                                "3_20240501_+93000.kwvideo", "3_20240501_ 93000.kwvideo", "3_20240501_-93000.kwvideo",
                                "3_\uff12\uff10\uff12\uff14\uff10\uff15\uff10\uff11_093000.kwvideo",
                                "3_20240501_\u0660\u0669\u0663\u0660\u0660\u0660.kwvideo",
                                "3_20240501__093000.kwvideo", "3_10_x_20240501_093000.jpg", "3_202405011_093000.kwvideo"})
            QTest::newRow(odd) << QString::fromUtf8(odd) << false << 3 << -1 << "" << "";
        QTest::newRow("leap day") << "3_20240229_120000.kwvideo" << true << 3 << -1 << "20240229120000" << ".kwvideo";
        QTest::newRow("last second") << "3_99991231_235959.kwvideo" << true << 3 << -1 << "99991231235959" << ".kwvideo";
        // A further part after the time does not spoil the name. It stays in the rest together
        // with its underscore, with or without an alarm number in front.
        QTest::newRow("second pass") << "3_20240501_093000_2.kwvideo" << true << 3 << -1 << "20240501093000" << "_2.kwvideo";
        QTest::newRow("alarm, second pass") << "3_10_20240501_093000_2.jpg" << true << 3 << 10 << "20240501093000" << "_2.jpg";
        QTest::newRow("more parts after the time") << "3_20240501_093000_x_y_z.kwvideo" << true << 3 << -1
                                                   << "20240501093000" << "_x_y_z.kwvideo";
        // An empty part between camera and date counts as no alarm, but one between date and time,
        // as in 3_20240501__093000 above, fails the name.
        QTest::newRow("empty alarm part") << "3__20240501_093000.kwvideo" << true << 3 << -1 << "20240501093000" << ".kwvideo";
        // Three hundred digits overflow every built-in integer type. The name has to come out
        // invalid whichever part they land in, with the camera still read as 3.
        const QString longTail = QString(300, QLatin1Char('9'));
        QTest::newRow("long date part") << "3_" + longTail + "_093000.kwvideo" << false << 3 << -1 << "" << "";
        QTest::newRow("long time part") << "3_20240501_093000" + longTail << false << 3 << -1 << "" << "";
    }
    void names()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QFETCH(int, camera);
        QFETCH(int, alarm);
        QFETCH(QString, time);
        QFETCH(QString, rest);
        const RecordingName n = RecordingName::parse(name);
        QCOMPARE(n.valid, valid);
        QCOMPARE(n.camera_id, camera);
        QCOMPARE(n.time_text(), time);
        // A failed name has no time in any form: empty text, -1 milliseconds and an invalid
        // QDateTime. Midnight is 0, so -1 cannot be mistaken for a time of day.
        if (!valid) {
            QCOMPARE(n.ms_of_day(), qint64(-1));
            QVERIFY(!n.start().isValid());
            return;
        }
        QCOMPARE(n.alarm_id, alarm);
        QCOMPARE(n.rest, rest);
        // mid(8) drops yyyyMMdd and leaves HHmmss: 20240501093000 gives 093000, which is 9 * 3600
        // + 30 * 60 = 34200 seconds, or 34200000 ms.
        QCOMPARE(n.ms_of_day(), qint64(QTime::fromString(time.mid(8), "HHmmss").msecsSinceStartOfDay()));

        // The alarm list's time text is the parser's, whatever the kind of picture.
        Vignette v;
        v.file_name = name;
        QCOMPARE(vignette_time_text(v), time);
    }

    // Names are the recorder's local clock: on the days the clock changes,
    // the time of day is the reading itself and the moment follows the zone.
    void clockChangeDays_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("moment");      // names a moment here
        QTest::addColumn<qint64>("sinceMidnight");  // seconds since the day's first moment
        QTest::newRow("spring, before") << "3_20240331_015900.kwvideo" << true << qint64(1 * 3600 + 59 * 60);
        // Paris clocks went from 02:00 straight to 03:00 that night, so 02:30 is a valid name
        // without a moment. The 0 is never compared, as the test returns first.
        QTest::newRow("spring, skipped hour") << "3_20240331_023000.kwvideo" << false << qint64(0);
        // One hour was skipped, so only nine hours have passed since midnight.
        QTest::newRow("spring, 10:00") << "3_20240331_100000.kwvideo" << true << qint64(9 * 3600);
        // The hour after 02:00 ran twice, so eleven hours have passed since midnight.
        QTest::newRow("autumn, 10:00") << "3_20241027_100000.kwvideo" << true << qint64(11 * 3600);
    }
    void clockChangeDays()
    {
        QFETCH(QString, name);
        QFETCH(bool, moment);
        QFETCH(qint64, sinceMidnight);
        ScopedTimeZone paris("Europe/Paris");
        const RecordingName n = RecordingName::parse(name);
        QVERIFY(n.valid);
        // The time of day comes from the digits alone, so it holds even for 02:30, which has no
        // moment: 9000000 ms.
        QCOMPARE(n.ms_of_day(), qint64(n.time.msecsSinceStartOfDay()));
        QCOMPARE(n.start().isValid(), moment);
        if (!moment)
            return;
        QCOMPARE(n.start().date(), n.date);
        QCOMPARE(n.start().time(), n.time);
        // These are elapsed seconds, not a difference of readings: 10:00 would always read as
        // 36000, against 32400 elapsed in spring and 39600 in autumn.
        QCOMPARE(n.date.startOfDay().secsTo(n.start()), sinceMidnight);
        // Written back from the moment, the name is the same.
        QCOMPARE(RecordingName::file_name(n.camera, n.start(), n.rest), name);
        // The same moment given in UTC must yield the same name, so file_name has to convert to
        // local time itself: 10:00 on the spring day arrives as 08:00 UTC.
        QCOMPARE(RecordingName::file_name(n.camera, n.start().toUTC(), n.rest), name);
    }

    // The autumn hour recorded twice: the second run ("_2") comes wholly
    // after the first, whatever zone reads the names.
    void secondPassComesAfterTheFirst_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QList<int>>("order");
        QTest::newRow("Paris") << "Europe/Paris" << QList<int>{0, 1, 2, 3, 4, 5};
        // UTC has no repeated hour, so here the order can come only from the "_2" in the names.
        QTest::newRow("UTC") << "UTC" << QList<int>{0, 1, 2, 3, 4, 5};
    }
    void secondPassComesAfterTheFirst()
    {
        QFETCH(QString, zone);
        QFETCH(QList<int>, order);
        const QByteArray z = zone.toLatin1();
        ScopedTimeZone tz(z.constData());
        const QStringList made = {"3_20241027_015900.kwvideo", "3_20241027_020000.kwvideo", "3_20241027_025900.kwvideo",
                                  "3_20241027_020000_2.kwvideo", "3_20241027_025900_2.kwvideo",
                                  "3_20241027_030000.kwvideo"};
        QList<RecordingName> names;
        // Put in out of order, so the sort has work to do. By clock reading alone, the second
        // run's 02:00 would land before the first run's 02:59.
        for (const QString &n : {made[5], made[3], made[1], made[4], made[0], made[2]})
            names.append(RecordingName::parse(n));
        std::sort(names.begin(), names.end(), RecordingName::before);
        QStringList sorted;
        for (const RecordingName &n : names) {
            QVERIFY(n.valid);
            sorted << RecordingName::file_name(n.camera, QDateTime(n.date, n.time), n.rest);
        }
        QStringList expected;
        for (int i : order)
            expected << made.at(i);
        QCOMPARE(sorted, expected);
        const RecordingName second = RecordingName::parse(made[3]);
        QCOMPARE(second.pass, 2);
        QCOMPARE(second.time, QTime(2, 0));
        // Only where the hour repeats do the two 02:00 names stand for different moments, 3600
        // seconds apart.
        if (zone == "Europe/Paris") {
            QCOMPARE(RecordingName::parse(made[1]).start().secsTo(second.start()), qint64(3600));
            // The minute after the first run's last is the second run's first.
            const RecordingName last = RecordingName::parse(made[2]);
            // The rest passed in is a plain ".kwvideo", so the "_2" of the expected name is added
            // by file_name, from the moment itself.
            QCOMPARE(RecordingName::file_name(last.camera, last.start().addSecs(60), u".kwvideo"), made[3]);
            QCOMPARE(RecordingName::file_name(second.camera, second.start(), u".kwvideo"), made[3]);
        }
        // The keys have to rise strictly at both seams: first run's 02:59 to second run's 02:00,
        // and second run's 02:59 to 03:00.
        QVERIFY(RecordingName::parse(made[2]).order_key() < second.order_key());
        QVERIFY(RecordingName::parse(made[4]).order_key() < RecordingName::parse(made[5]).order_key());
    }

    // The minute after a spring-forward 01:59 is named 03:00: what the
    // recorder wrote one minute later.
    void nextMinuteAcrossTheChange()
    {
        ScopedTimeZone paris("Europe/Paris");
        const RecordingName n = RecordingName::parse(u"3_20240331_015900.kwvideo");
        QCOMPARE(RecordingName::file_name(n.camera, n.start().addSecs(60), u".kwvideo"),
                 QStringLiteral("3_20240331_030000.kwvideo"));
    }

    // The dialog looks for the minute before on the GUI thread: from the
    // names alone, so a list whose files are on no disk (a share gone, a
    // day's first hours removed meanwhile) gives the answer one on disk does.
    void minuteBeforeFromTheNamesAlone_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("before"); // -1: none
        QTest::newRow("the minute just before")
            << QStringList{"1_20240501_115800.kwvideo", "1_20240501_115900.kwvideo", "1_20240501_120000.kwvideo"}
            << 2 << 1;
        QTest::newRow("across midnight")
            << QStringList{"1_20240430_235900.kwvideo", "1_20240501_000000.kwvideo"} << 1 << 0;
        // Being earlier is not enough: 11:55 is five minutes before 12:00, so nothing is found.
        QTest::newRow("one before a gap") << QStringList{"1_20240501_115500.kwvideo", "1_20240501_120000.kwvideo"}
                                          << 1 << -1;
        QTest::newRow("the list's first") << QStringList{"1_20240501_120000.kwvideo"} << 0 << -1;
    }
    void minuteBeforeFromTheNamesAlone()
    {
        QFETCH(QStringList, names);
        QFETCH(int, first);
        QFETCH(int, before);
        const QString nowhere = QStringLiteral("/nonexistent-share/ostrel_0a1b/2024-05-01/120000/");
        QList<QFileInfo> files;
        for (const QString &name : std::as_const(names))
            files << QFileInfo(nowhere + name);
        const QFileInfo found = MinuteBefore::in_list(files, QFileInfo(nowhere + names.at(first)));
        // A default QFileInfo has an empty path, which is how "none" shows here.
        QCOMPARE(found.filePath(), before < 0 ? QString() : files.at(before).filePath());
    }
};

OSTREL_TEST(TestRecordingName)
#include "tst_recordingname.moc"
