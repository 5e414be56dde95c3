/*
 * Compares the hour strips and the day slider with hand-computed cells, pixels and texts, and does
 * the same for the thread and the name index that feed them. Helpers build the input: tags owned
 * by the test, small video and index files in a temporary folder, and lists of set cells that
 * compare directly. Widget tests call the setters, then render the widget or send it mouse events.
 * Fill tests keep one order: start the thread, wait for its signal, join it, call apply(), and
 * only then read the rows and the slider.
 */
#include "player/KWDayNames.h"
#include "player/KWSlidertimeline.h"
#include "player/KWTimeline.h"
#include "player/KWTimelinethread.h"
#include "recordings/KWTag.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using ostrel::test::waitUntil;

namespace {

// The caller owns the tag and hands the widgets bare pointers from get(), so declare tags before
// the widget that uses them: locals are destroyed in reverse order. The time is yyyyMMddHHmmss, so
// "20240102103000" is 10:30:00.
std::unique_ptr<KWTag> make_tag(const QString &camera, const QString &datetime, const QString &name = "Colis",
                                const QString &description = "Livraison")
{
    auto tag = std::make_unique<KWTag>();
    tag->set_cam_id(camera);
    tag->set_datetime(datetime);
    tag->set_name(name);
    tag->set_description(description);
    return tag;
}

// grab() paints the widget even when it was never shown. The conversion to RGB32 makes each pixel
// opaque, so that img.pixel() can equal a qRgb() value. Widget and image coordinates agree at a
// device pixel ratio of 1.
QImage render(QWidget &w)
{
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Minute files of a day for the filler: names and seek indexes only, the
// last line of each index `last_after` seconds after the file's start.
struct FillDay
{
    // The folder is deleted with this object, so a FillDay has to be declared before the thread
    // that reads its files.
    QTemporaryDir dir;
    QFileInfoList files;

    // Camera 3 at 10:00 gives 3_20240102_100000.kwvideo and a .kwseek beside it. Files are listed
    // in the order of the calls, not sorted by time or camera.
    void add(int camera, const QTime &start, int last_after = 59, const QString &stream = "video1")
    {
        const QString base = QString("%1/%2_20240102_%3").arg(dir.path()).arg(camera).arg(start.toString("HHmmss"));
        QFile video(base + ".kwvideo");
        QVERIFY(video.open(QIODevice::WriteOnly));
        video.write("x");
        QFile seek(base + ".kwseek");
        QVERIFY(seek.open(QIODevice::WriteOnly));
        const QDateTime t0(QDate(2024, 1, 2), start);
        // For 10:00 and a last_after of 270 the two lines begin with 20240102100000000 and
        // 20240102100430000. Adding the seconds to a date and time, not to a QTime, carries a late
        // file into the next day instead of wrapping to its morning.
        seek.write((t0.toString("yyyyMMddHHmmsszzz") + ":" + stream + ":h264:320x240:1:1\n").toUtf8());
        seek.write((t0.addSecs(last_after).toString("yyyyMMddHHmmsszzz") + ":" + stream + ":h264:320x240:0:1\n").toUtf8());
        files.append(QFileInfo(base + ".kwvideo"));
    }
};

// Indexes of the set cells in ascending order; here an index is a minute of the hour, 0 to 59.
QList<int> set_cells(const KWTimeline::Cells &c)
{
    QList<int> out;
    for (int i = 0; i < int(c.size()); ++i)
        if (c[i])
            out.append(i);
    return out;
}

// Same for the slider, where an index is a minute of the day, 0 to 1439. The two Cells types have
// to stay distinct types, or the overloads would clash.
QList<int> set_cells(const KWSlidertimeline::Cells &c)
{
    QList<int> out;
    for (int i = 0; i < int(c.size()); ++i)
        if (c[i])
            out.append(i);
    return out;
}

// Both ends are included: range(0, 14) has 15 entries, three files of five minutes. A from above
// to gives an empty list.
QList<int> range(int from, int to)
{
    QList<int> out;
    for (int i = from; i <= to; ++i)
        out.append(i);
    return out;
}

} // namespace

// The hour strips and the day slider of the widget player, and the thread
// that fills them: their cells, marks, pointer times and the segment length.
class TestPlayerTimelines : public QObject
{
    Q_OBJECT

private slots:
    // A run covers start to start + count - 1 and is clipped to the widget, not rejected. From -2
    // with 4 minutes it spans -2 to 1 and leaves 0 and 1; from 1438 with 5 the day keeps 1438 and
    // 1439.
    void minuteRanges_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("hour");
        QTest::addColumn<QList<int>>("day");
        QTest::newRow("past the end of the hour") << 58 << 5 << QList<int>{58, 59} << QList<int>{58, 59, 60, 61, 62};
        QTest::newRow("start past the hour") << 60 << 1 << QList<int>{} << QList<int>{60};
        QTest::newRow("no count") << 5 << 0 << QList<int>{} << QList<int>{};
        QTest::newRow("negative start") << -2 << 4 << QList<int>{0, 1} << QList<int>{0, 1};
        QTest::newRow("end of the day") << 1438 << 5 << QList<int>{} << QList<int>{1438, 1439};
    }
    void minuteRanges()
    {
        QFETCH(int, start);
        QFETCH(int, count);
        QFETCH(QList<int>, hour);
        QFETCH(QList<int>, day);
        // Minutes count from the row's own start, whatever its hour: minute 58 is cell 58 in a row
        // that begins at 10:00.
        KWTimeline row("10:00:00 - 11:00:00");
        row.set_minutes(start, count);
        QCOMPARE(set_cells(row.cells()), hour);
        KWSlidertimeline slider;
        slider.set_minutes(start, count);
        QCOMPARE(set_cells(slider.cells()), day);
        // Clearing takes the same out-of-range arguments as setting, so it has to clip them in the
        // same way.
        row.clear_minutes(start, count);
        slider.clear_minutes(start, count);
        QVERIFY(set_cells(row.cells()).isEmpty());
        QVERIFY(set_cells(slider.cells()).isEmpty());
    }

    // The start belongs to a range and the end does not, so 11:00:00 falls in exactly one row. An
    // end of 00:00:00 means the end of the day: a plain comparison with it would leave the last
    // hour empty, as no time is below midnight.
    void rangeRule_data()
    {
        QTest::addColumn<QString>("range");
        QTest::addColumn<QString>("time");
        QTest::addColumn<bool>("inside");
        QTest::newRow("last second of the hour") << "10:00:00 - 11:00:00" << "10:59:59" << true;
        QTest::newRow("next hour's first second") << "10:00:00 - 11:00:00" << "11:00:00" << false;
        QTest::newRow("start of the hour") << "11:00:00 - 12:00:00" << "11:00:00" << true;
        QTest::newRow("last hour runs to midnight") << "23:00:00 - 00:00:00" << "23:30:00" << true;
        QTest::newRow("last hour, end of the day") << "23:00:00 - 00:00:00" << "23:59:59" << true;
        QTest::newRow("last hour, not the morning") << "23:00:00 - 00:00:00" << "00:30:00" << false;
        QTest::newRow("no time") << "10:00:00 - 11:00:00" << "bad" << false;
    }
    void rangeRule()
    {
        QFETCH(QString, range);
        QFETCH(QString, time);
        QFETCH(bool, inside);
        // fromString() turns "bad" into an invalid QTime, which has to be outside the range.
        QCOMPARE(KWTimeline::range_contains(range, QTime::fromString(time, "HH:mm:ss")), inside);
    }

    // Cells in red, a tag as a green mark, the hover time in the label and a
    // click turned into the time under the pointer.
    void hourStripPaintsAndReports()
    {
        auto in_hour = make_tag("3", "20240102103000");
        auto next_hour = make_tag("3", "20240102110000");
        auto other_camera = make_tag("4", "20240102103000");
        QLabel caption("10:00:00 - 11:00:00");
        KWTimeline row("10:00:00 - 11:00:00");
        row.set_label(&caption);
        row.resize(600, 25);
        row.set_camera_id(3);
        // One tag out of four stays: 11:00:00 is already the next hour, one tag is camera 4's, and
        // the null entry is skipped.
        row.check_and_add_tags({in_hour.get(), next_hour.get(), other_camera.get(), nullptr}, 3);
        QCOMPARE(row.tags(), QList<KWTag *>{in_hour.get()});
        // At 600 px for 60 minutes a minute is 10 px, so cell 12 begins at x = 120. With its 13 px
        // it reaches x = 132, the second pixel checked below.
        row.set_minutes(12, 1);

        const QImage img = render(row);
        QCOMPARE(img.pixel(12 * 600 / 60 + 2, 20), qRgb(255, 0, 0));
        QCOMPARE(img.pixel(12 * 600 / 60 + 12, 20), qRgb(255, 0, 0));   // 13 px wide: no seam
        QCOMPARE(img.pixel(5, 20), qRgb(0, 0, 0));
        QCOMPARE(img.pixel(302, 20), qRgb(0, 255, 0));                  // minute 30 from x = 300, 8 px
        QCOMPARE(img.pixel(309, 20), qRgb(0, 0, 0));
        // Minute 30 times 10 px. The tag itself carries its place and width, and the tooltip
        // lookup below agrees with them: 304 lies within 300 to 307, 330 does not.
        QCOMPARE(in_hour->x_position(), 300);
        QCOMPARE(in_hour->width(), 8);

        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        QSignalSpy clicked(&row, &KWTimeline::clicked);
        // One pixel stands for 6 seconds here: x = 300 is 1800 s, or 10:30:00, and the click at x
        // = 150 is 900 s, or 10:15:00.
        QTest::mouseMove(&row, QPoint(300, 12));
        QCOMPARE(caption.text(), QString("10:00:00 - 11:00:00 > 10:30:00"));
        QCOMPARE(KWTimeline::tag_tooltip_at(row.tags(), 304), QString("Colis - Livraison"));
        QVERIFY(KWTimeline::tag_tooltip_at(row.tags(), 330).isEmpty());
        // The right button comes first, while the count is still 0, so a signal from it can't be
        // mistaken for the left click's.
        QTest::mouseClick(&row, Qt::RightButton, {}, QPoint(150, 12));
        QCOMPARE(clicked.count(), 0);
        QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(150, 12));
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked.first().at(0).toString(), QString("10:15:00"));
        QCOMPARE(clicked.first().at(1).toInt(), 3);
        // Sent straight to the row, so the result doesn't depend on where the real pointer is. The
        // caption has to lose the hover time and show the bare range again.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&row, &leave);
        QCOMPARE(caption.text(), QString("10:00:00 - 11:00:00"));
    }

    // The value is a minute of the day: 605 is 10 * 60 + 5. The slider's end, 1440, has to read
    // 24:00:00, a time that a QTime can't hold.
    void sliderValueTexts_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("midnight") << 0 << "00:00:00";
        QTest::newRow("59") << 59 << "00:59:00";
        QTest::newRow("605") << 605 << "10:05:00";
        QTest::newRow("last minute") << 1439 << "23:59:00";
        QTest::newRow("end of range") << 1440 << "24:00:00";
    }
    void sliderValueTexts()
    {
        QFETCH(int, value);
        QFETCH(QString, text);
        KWSlidertimeline slider;
        slider.setOrientation(Qt::Horizontal);
        slider.setMaximum(1440);
        // The slider itself isn't moved by the test, so the text has to follow the argument.
        slider.get_value_changed(value);
        QCOMPARE(slider.value_text(), text);
    }

    void sliderFollowsAndReports()
    {
        KWSlidertimeline slider;
        slider.setOrientation(Qt::Horizontal);
        slider.setMaximum(1440);
        slider.set_camera_id(3);
        // The position comes from the text, not from the 0 before it: 10:30 is minute 630. An
        // empty text then leaves the slider where it is, and the form with colons moves it back to
        // 0. That order matters, since a slider already at 0 would hide a wrong move.
        slider.setValue(0, "20240102103000123");
        QCOMPARE(slider.value(), 630);
        slider.setValue(0, "");
        QCOMPARE(slider.value(), 630);
        slider.setValue(0, "00:00:00:000");
        QCOMPARE(slider.value(), 0);

        // Created after the setValue() calls, so that only the mouse is counted.
        QSignalSpy change(&slider, &KWSlidertimeline::change_value);
        slider.resize(800, 30);
        slider.show();
        QVERIFY(QTest::qWaitForWindowExposed(&slider));
        // The press alone moves the slider to the pointer: 400 of 800 px is the middle, minute
        // 720. Press and release together announce the change once, as 12:00:00.
        QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(400, 15));
        QCOMPARE(slider.value(), 720);
        QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(400, 15));
        QCOMPARE(change.count(), 1);
        QCOMPARE(change.first().at(0).toString(), QString("12:00:00"));
        QCOMPARE(change.first().at(1).toInt(), 3);
    }

    // The day's recorded minutes as red columns over the groove, at
    // G.x + 12 + minute * W / 1440, and the camera's tags as green marks.
    void sliderPaintsDay()
    {
        auto tag = make_tag("3", "20240102180000");
        KWSlidertimeline slider;
        slider.setOrientation(Qt::Horizontal);
        slider.setMaximum(1440);
        slider.setStyleSheet("QSlider::groove:horizontal{border: 1px solid #262626; height: 12px; background: #000000;"
                             " margin: 0 12px;}QSlider::handle:horizontal{width: 15px; height: 20px; margin: -12px -12px;}");
        slider.resize(1464 + 24, 40);
        slider.check_and_add_tags({tag.get()}, 3);
        slider.set_minutes(600, 10);
        const QImage img = render(slider);
        const QRect day = slider.day_rect();
        // Guards the samples below: in a rectangle without width they would all fall on one
        // column. Above 700 px, minutes 600 and 605 are at least two pixels apart.
        QVERIFY(day.width() > 700);
        const int y = day.center().y();
        // Multiply before dividing: in integers 600 / 1440 is 0, and each sample would land on the
        // left edge.
        const int x600 = day.x() + 600 * day.width() / 1440;
        QCOMPARE(img.pixel(x600, y), qRgb(255, 0, 0));
        QCOMPARE(img.pixel(day.x() + 605 * day.width() / 1440, y), qRgb(255, 0, 0));
        QCOMPARE(img.pixel(day.x() + 300 * day.width() / 1440, y), qRgb(0, 0, 0));
        // 18:00 is minute 1080 of the day, so tags share the scale of the recorded minutes.
        QCOMPARE(tag->x_position(), day.x() + 1080 * day.width() / 1440);
        QCOMPARE(img.pixel(tag->x_position(), y), qRgb(0, 255, 0));
    }

    // The segment length and the cells it gives, by the gap to the next
    // file or by the last frame of the first file's index.
    void fillSegments_data()
    {
        QTest::addColumn<QList<QTime>>("starts");
        QTest::addColumn<int>("lastAfter");
        QTest::addColumn<double>("segment");
        QTest::addColumn<QString>("hour");
        QTest::addColumn<QList<int>>("hourCells");
        QTest::addColumn<QList<int>>("dayCells");
        // Starts five minutes apart give 5.0, and three files fill 3 * 5 = 15 cells from minute 0,
        // or from 600 in the day.
        QTest::newRow("five-minute gaps") << QList<QTime>{QTime(10, 0), QTime(10, 5), QTime(10, 10)} << 59 << 5.0
                                          << "10:00:00 - 11:00:00" << range(0, 14) << range(600, 614);
        // An index that ends after 30 s gives a segment of 1.0, so each file sets the one cell of
        // the minute it starts in: 0 and 1.
        QTest::newRow("90 s apart: the index decides") << QList<QTime>{QTime(10, 0), QTime(10, 1, 30)} << 30 << 1.0
                                                       << "10:00:00 - 11:00:00" << QList<int>{0, 1} << QList<int>{600, 601};
        // 270 s are 4.5 minutes, but only the four whole minutes are set, 0 to 3.
        QTest::newRow("4 min 30 in one file") << QList<QTime>{QTime(10, 0)} << 270 << 4.5 << "10:00:00 - 11:00:00"
                                              << range(0, 3) << range(600, 603);
        // 720 s are 12 minutes; no segment length is taken from that, the result is -1.0 and no
        // cell is set.
        QTest::newRow("12 minutes: undetermined") << QList<QTime>{QTime(10, 0)} << 720 << -1.0 << "10:00:00 - 11:00:00"
                                                  << QList<int>{} << QList<int>{};
        // The file of 23:58 would reach minute 62 of its hour; both widgets stop at 23:59, cell 59
        // and cell 1439.
        QTest::newRow("end of the day") << QList<QTime>{QTime(23, 53), QTime(23, 58)} << 59 << 5.0
                                        << "23:00:00 - 00:00:00" << QList<int>{53, 54, 55, 56, 57, 58, 59}
                                        << QList<int>{1433, 1434, 1435, 1436, 1437, 1438, 1439};
    }
    void fillSegments()
    {
        QFETCH(QList<QTime>, starts);
        QFETCH(int, lastAfter);
        QFETCH(double, segment);
        QFETCH(QString, hour);
        QFETCH(QList<int>, hourCells);
        QFETCH(QList<int>, dayCells);
        FillDay day;
        for (const QTime &t : starts)
            day.add(3, t, lastAfter);
        // The hash holds plain pointers to rows on the stack and the thread gets the hash's
        // address, so both are declared before the thread and outlive it.
        QHash<QString, KWTimeline *> rows;
        KWTimeline row(hour);
        rows.insert(hour, &row);
        KWSlidertimeline slider;
        KWTimelinethread fill(&rows, {hour}, &slider, 3, day.files, {}, {});
        // Spying starts before the thread does, or a quick fill could finish unseen.
        QSignalSpy done(&fill, &KWTimelinethread::finished);
        fill.start();
        QVERIFY(waitUntil([&] { return done.count() == 1; }, 10000));
        QVERIFY(fill.wait(5000));
        QCOMPARE(fill.minute_diff(), segment);
        // Stream names are found in the index. When the gap alone gives 5.0 the list stays empty;
        // in the other rows it holds video1, even where the length stays undetermined.
        QCOMPARE(fill.stream_ids(), segment == 5.0 ? QStringList{} : QStringList{"video1"});
        fill.apply();
        QCOMPARE(set_cells(row.cells()), hourCells);
        QCOMPARE(set_cells(slider.cells()), dayCells);
        QCOMPARE(row.camera_id(), 3);
    }

    // Without a camera the first named file's camera is taken; a stopped
    // fill applies nothing and announces nothing.
    void fillCameraAndCancel()
    {
        FillDay day;
        day.add(3, QTime(10, 0));
        day.add(7, QTime(10, 1));
        day.add(3, QTime(10, 5));
        const QString hour = "10:00:00 - 11:00:00";
        const QString later = "11:00:00 - 12:00:00";
        QHash<QString, KWTimeline *> rows;
        KWTimeline row(hour), row11(later);
        rows.insert(hour, &row);
        rows.insert(later, &row11);
        KWSlidertimeline slider;
        // The -1 stands for no camera. The files begin with camera 3, so the fill settles on 3 and
        // leaves out the file of camera 7.
        KWTimelinethread fill(&rows, {hour, later}, &slider, -1, day.files, {}, {});
        QSignalSpy done(&fill, &KWTimelinethread::finished);
        fill.start();
        QVERIFY(waitUntil([&] { return done.count() == 1; }, 10000));
        QVERIFY(fill.wait(5000));
        fill.apply();
        // The first hour starts without a camera; the files of camera 7
        // are not drawn.
        QCOMPARE(fill.camera_id(), 3);
        QCOMPARE(row.camera_id(), -1);
        QCOMPARE(row11.camera_id(), 3);
        // Each file of camera 3 sets one minute, 0 and 5. Minute 1 stays clear because its file is
        // camera 7's.
        QCOMPARE(set_cells(row.cells()), (QList<int>{0, 5}));

        // Inserting under the same key replaces the first row, so the stopped fill has an empty
        // one to leave untouched.
        KWTimeline other(hour);
        rows.insert(hour, &other);
        KWTimelinethread stopped(&rows, {hour}, &slider, 3, day.files, {}, {});
        QSignalSpy stoppedDone(&stopped, &KWTimelinethread::finished);
        // Cancelled before it starts, so the outcome doesn't depend on how far the thread gets.
        stopped.cancel();
        stopped.start();
        QVERIFY(stopped.wait(5000));
        stopped.apply();
        // The spy records in the thread that emits, so after wait() a signal from the fill would
        // already be counted.
        QCOMPARE(stoppedDone.count(), 0);
        QVERIFY(set_cells(other.cells()).isEmpty());
    }

    // The day's names as the fill reads them for a click and the engine:
    // grouped by camera in the lists' order, each camera's files in the
    // order they were recorded, and answering only for the lists read.
    void dayNames()
    {
        // The paths don't exist: only the names are read. Each call builds a new list, which the
        // reads() checks below depend on.
        auto files = [](const QStringList &names) {
            QFileInfoList out;
            for (const QString &n : names)
                out << QFileInfo("/day/" + n);
            return out;
        };
        auto names_of = [](const QList<QFileInfo> &list) {
            QStringList out;
            for (const QFileInfo &f : list)
                out << f.fileName();
            return out;
        };
        const QStringList video_names{"notes.txt",
                                      "12_20240102_101000.kwvideo",
                                      "3_20240102_021000_2.kwvideo",
                                      "3_20240102_023000.kwvideo",
                                      "3_20240102_021000.kwvideo",
                                      "Hall_20240102_090000.kwvideo"};
        const QFileInfoList videos = files(video_names);
        const QFileInfoList audios = files({"3_20240102_020000.kwaudio"});
        const KWDayNames day(videos, audios);

        // notes.txt comes first but has no camera number, so the first camera is that of the
        // second name.
        QCOMPARE(day.first_camera(), 12);
        QStringList camera3;
        for (const KWDayNames::Entry &e : day.media_of(3)) {
            QVERIFY(e.name.valid);
            camera3 << e.file.fileName();
        }
        // List order, not time order: the videos as given, then the audio file, although its 02:00
        // is the earliest.
        QCOMPARE(camera3, (QStringList{"3_20240102_021000_2.kwvideo", "3_20240102_023000.kwvideo",
                                       "3_20240102_021000.kwvideo", "3_20240102_020000.kwaudio"}));
        // Names without a camera number stay together, never with a camera's.
        QStringList unnumbered;
        for (const KWDayNames::Entry &e : day.media_of(-1))
            unnumbered << e.file.fileName();
        QCOMPARE(unnumbered, (QStringList{"notes.txt", "Hall_20240102_090000.kwvideo"}));
        // The repeated hour's second run after the whole first run.
        QCOMPARE(names_of(day.recorded_order("3", false)),
                 (QStringList{"3_20240102_021000.kwvideo", "3_20240102_023000.kwvideo", "3_20240102_021000_2.kwvideo"}));
        QCOMPARE(names_of(day.recorded_order("3", true)), QStringList{"3_20240102_020000.kwaudio"});
        // Camera 12 has video but no audio, and camera 7 has no files; both give an empty list.
        QVERIFY(day.recorded_order("12", true).isEmpty());
        QVERIFY(day.recorded_order("7", false).isEmpty());

        // The same lists handed on answer; lists with the same names read
        // again, or changed since, do not.
        QFileInfoList handed = videos;
        QVERIFY(day.reads(handed, audios));
        QVERIFY(!day.reads(files(video_names), audios));
        // Changing the copy detaches it from videos, which stays whole for the check that follows.
        handed.removeLast();
        QVERIFY(!day.reads(handed, audios));
        QVERIFY(!day.reads(videos, {}));
        QVERIFY(KWDayNames({}, {}).reads({}, {}));
        QCOMPARE(KWDayNames({}, {}).first_camera(), -1);
    }

    // A day read by a fill that was dropped lets go of its tags: each one
    // is destroyed as a tag, not merely freed.
    void droppedDayLoadReleasesItsTags()
    {
        QPointer<KWTag> tag;
        {
            auto load = std::make_shared<KWDayLoad>();
            // release() hands the tag over to the load; if the unique_ptr kept it too, it would be
            // deleted twice.
            load->tags.append(make_tag("3", "20240102100000").release());
            tag = load->tags.first();
        }
        // A QPointer turns null only when the object's destructor runs, so memory freed without it
        // would leave the pointer set. The load's one owner ended with the block above.
        QVERIFY(tag.isNull());
    }

    void unreadableIndexIsLogged()
    {
        ostrel::test::LogCapture logs;
        // Never started: seek_last_frame() is called directly in the test's own thread.
        KWTimelinethread fill;
        QVERIFY(fill.seek_last_frame("/nonexistent/3_20240102_100000.kwseek").timestamp().isEmpty());
        QVERIFY(logs.contains("Error Opening Seek File"));
        QTemporaryDir dir;
        QFile empty(dir.filePath("3_20240102_100000.kwseek"));
        // Opening for writing creates the file with no bytes in it. A missing file and an empty
        // one both give a frame without a timestamp, and the logged text tells them apart.
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        QVERIFY(fill.seek_last_frame(empty.fileName()).timestamp().isEmpty());
        QVERIFY(logs.contains("return empty frame"));
    }
};

OSTREL_TEST(TestPlayerTimelines)
#include "tst_timelines.moc"
