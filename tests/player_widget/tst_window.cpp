#include "player_controller/SharedDay.h"

#include "app/Encrypt.h"
#include "recordings/KWTag.h"
#include "canvas/Canvas.h"
#include "export/IntegrityCheck.h"
#include "export/IntegrityCheckRun.h"
#include "export/IntegrityDialog.h"
#include "export/PopupExport.h"
#include "player/AlarmItemDelegate.h"
#include "player/AlarmModel.h"
#include "player/AlarmViewer.h"
#include "player/KWPlayer_TabWidget.h"
#include "player/KWSlidertimeline.h"
#include "player/KWTimeline.h"
#include "player/KWVideoFileSystemModel.h"
#include "player/KW_Player_presentation.h"
#include "player/TagsModel.h"
#include "player/TreeProxyModel.h"
#include "player/Ui_KW_Player_presentation.h"
#include "qmlplayer/KWPlayerInferfaceController.h"
#include "recordings/KWStreamReadAndControl.h"
#include "recordings/KWIndexManager.h"
#include "support/DialogAnswerer.h"
#include "support/RecordingDay.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"
#include "support/WindowManager.h"

#include <QApplication>
#include <QTimeEdit>
#include <QPointer>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTreeView>
#include <QScrollArea>
#include <QScrollBar>
#include <QLayout>
#include <QRandomGenerator>
#include <QMessageBox>
#include <QTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <thread>
#include <atomic>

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

// Waits (bounded) until the engine has shown a picture of `time` or later.
bool shown_from(const QList<Shown> &shown, const QString &time, int ms = 15000)
{
    return waitUntil([&] { return !shown.isEmpty() && shown.last().time >= time; }, ms);
}

QList<QWidget *> viewers()
{
    QList<QWidget *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<AlarmViewer *>(w) && w->isVisible())
            out.append(w);
    return out;
}

void close_viewers()
{
    for (QWidget *w : viewers())
        w->close();
}

} // namespace

// The widget player over the generated day: the day chosen in the tree, its
// timelines and slider filled for a camera, the searches behind a click,
// playback, the lists and the integrity check.
class TestPlayerWindow : public QObject
{
    Q_OBJECT
    SharedDay *m_day = nullptr;

    // Opens the shared day in the window as a click in the tree does, and
    // waits for the fill of its timelines.
    bool open_day(KW_Player_presentation &w)
    {
        return open_folder(w, m_day->dayFolder());
    }

    // The folder listed in the window's tree, as an expansion of its parent
    // does; true once the tree has it.
    static bool list_in_tree(KW_Player_presentation &w, const QString &folder)
    {
        KWVideoFileSystemModel *model = w.get_file_system_model();
        model->index(folder);
        model->fetchMore(model->index(QFileInfo(folder).path()));
        return waitUntil([&] { return model->index(folder).isValid(); }, 10000);
    }

    static bool open_folder(KW_Player_presentation &w, const QString &folder)
    {
        list_in_tree(w, folder);
        const QModelIndex index = w.get_tree_proxy_model()->mapFromSource(w.get_file_system_model()->index(folder));
        if (!index.isValid())
            return false;
        w.tree_entered(index);
        return waitUntil([&] { return !w.is_filling(); }, 20000);
    }

    // The shared day opened, camera 3 shown and a click at `clock`: true once
    // the engine shows pictures from `from` on.
    bool play_camera_3(KW_Player_presentation &w, const QList<Shown> &shown, const QString &clock, const QString &from)
    {
        if (!open_day(w) || !show_camera(w, 3))
            return false;
        w.timeline_send_click(clock, 3);
        return shown_from(shown, from);
    }

    bool show_camera(KW_Player_presentation &w, int camera)
    {
        w.change_timelines_from_cameraid(camera);
        return waitUntil([&] { return !w.is_filling(); }, 20000);
    }

private slots:
    void initTestCase()
    {
        m_day = SharedDay::get();
        QVERIFY2(m_day->error.isEmpty(), qPrintable(m_day->error));
    }

    void cleanup()
    {
        close_viewers();
    }

    void construction()
    {
        KW_Player_presentation w;
        Ui::KW_Player_presentation *ui = w.form();
        QCOMPARE(ui->rateBox->currentText(), QString("1.0x"));
        QStringList texts;
        QList<double> rates;
        for (int i = 0; i < ui->rateBox->count(); ++i) {
            texts << ui->rateBox->itemText(i);
            rates << ui->rateBox->itemData(i).toDouble();
        }
        QCOMPARE(texts, (QStringList{"-8.0x", "-4.0x", "-2.0x", "-1.0x", "1.0x", "2.0x", "4.0x", "8.0x"}));
        QCOMPARE(rates, (QList<double>{-8, -4, -2, -1, 1, 2, 4, 8}));
        QCOMPARE(ui->lbl_timestamp->text(), QString("00:00:00:000"));
        QCOMPARE(w.windowTitle(), QString("KWPlayer 3.4.6_22DID"));
        QVERIFY(ui->tabWidget->isTabEnabled(0));
        for (int i = 1; i <= 3; ++i)
            QVERIFY(!ui->tabWidget->isTabEnabled(i));
        for (QWidget *b : {(QWidget *)ui->playButton, (QWidget *)ui->stopButton, (QWidget *)ui->slider,
                           (QWidget *)ui->exportbutton, (QWidget *)ui->integrityButton, (QWidget *)ui->rateBox})
            QVERIFY(!b->isEnabled());
        QVERIFY(ui->encodeprogress->isHidden());
        QCOMPARE(ui->exportbutton->text(), QString("Export vidéo"));
        QCOMPARE(ui->integrityButton->text(), QString("Vérification de l'intégrité"));
        QCOMPARE(w.get_file_duration_s(), 60);
    }

    // The day from the tree: controls enabled, cameras and streams listed,
    // and the hour rows and the slider painted for the camera shown.
    void dayTimelines()
    {
        KW_Player_presentation w;
        w.resize(1258, 675);
        QVERIFY(open_day(w));
        Ui::KW_Player_presentation *ui = w.form();
        QCOMPARE(ui->tabWidget->currentIndex(), 1);
        QVERIFY(ui->exportbutton->isEnabled() && ui->integrityButton->isEnabled() && ui->playButton->isEnabled());
        QVERIFY(w.get_day_directory().endsWith(QStringLiteral("2024-05-01/")));
        QCOMPARE(w.get_current_date(), QDate(2024, 5, 1));
        QCOMPARE(w.get_timelines().size(), 24);
        QStringList cameras;
        for (int i = 0; i < w.get_camera_combobox()->count(); ++i)
            cameras << w.get_camera_combobox()->itemText(i);
        cameras.sort();
        QCOMPARE(cameras, (QStringList{"Entrée Nord", "Quai"}));
        QCOMPARE(ui->video_stream_box->count(), 2);
        QCOMPARE(ui->video_stream_box->itemText(0), QString("Video 1"));
        QCOMPARE(ui->video_stream_box->itemText(1), QString("Video 2"));

        QVERIFY(show_camera(w, 3));
        QCOMPARE(w.get_camera_combobox()->currentText(), QString("Entrée Nord"));
        KWTimeline *row = w.get_timelines().value("09:00:00 - 10:00:00");
        QVERIFY(row);
        QCOMPARE(row->camera_id(), 3);
        const QImage img = row->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const int rw = img.width();
        QVERIFY(rw > 100);
        auto cell_x = [rw](int minute) { return minute * rw / 60 + 1; };
        // 09:31, past the mark of the 09:31 tag that starts the minute.
        const int mark = int(rw * 0.8 / 60);
        QCOMPARE(img.pixel(31 * rw / 60 + mark, 20), qRgb(255, 0, 0));
        QCOMPARE(img.pixel(cell_x(33), 20), qRgb(255, 0, 0));     // 09:33
        QCOMPARE(img.pixel(cell_x(10), 20), qRgb(0, 0, 0));       // 09:10
        // The day's tags of the camera in this hour, the one kept in a
        // "tags" array too.
        QCOMPARE(row->tags().size(), 2);
        // The 09:30 mark (its head meets the next minute's on a narrow row).
        QCOMPARE(img.pixel(30 * rw / 60 + 1, 20), qRgb(0, 255, 0));
        QVERIFY(w.get_timelines().value("23:00:00 - 00:00:00")->cells()[59]);
        QVERIFY(w.get_timelines().value("10:00:00 - 11:00:00")->cells()[0]);
        QVERIFY(!w.get_timelines().value("12:00:00 - 13:00:00")->cells()[0]);
        const KWSlidertimeline::Cells &day = ui->slider->cells();
        QVERIFY(day[9 * 60 + 30] && day[9 * 60 + 33] && day[10 * 60] && day[1439]);
        QVERIFY(!day[8 * 60]);

        // Another camera refills the same rows.
        QVERIFY(show_camera(w, 4));
        QCOMPARE(row->camera_id(), 4);
        QVERIFY(!w.get_timelines().value("10:00:00 - 11:00:00")->cells()[0]);
        QCOMPARE(QApplication::overrideCursor(), nullptr);

        // Back to the tree: the rows go; the timelines tab builds them again.
        ui->tabWidget->setCurrentIndex(0);
        QVERIFY(w.get_timelines().isEmpty());
        ui->tabWidget->setCurrentIndex(1);
        QVERIFY(waitUntil([&] { return !w.is_filling(); }, 20000));
        QCOMPARE(w.get_timelines().size(), 24);
    }

    // Camera switches in a row leave one fill and one wait cursor.
    void cameraSwitchesCancelFills()
    {
        KW_Player_presentation w;
        QVERIFY(open_day(w));
        for (int i = 0; i < 5; ++i)
            w.change_timelines_from_cameraid(i % 2 ? 4 : 3);
        QVERIFY(waitUntil([&] { return !w.is_filling(); }, 20000));
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        QCOMPARE(w.get_timelines().value("10:00:00 - 11:00:00")->camera_id(), 3);
    }

    void search_data()
    {
        QTest::addColumn<QString>("time");
        QTest::addColumn<int>("tolerance");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("minute");   // "HHmm" of the file made current, empty for none
        QTest::newRow("inside a file") << "09:30:30" << 0 << "20240501093030" << "0930";
        QTest::newRow("a file's first second") << "09:31:00" << 0 << "20240501093100" << "0931";
        QTest::newRow("the minute without file") << "09:32:10" << 0 << "" << "";
        QTest::newRow("end is not included") << "10:01:00" << 0 << "" << "";
        QTest::newRow("last minute of the day") << "23:59:30" << 0 << "20240501235930" << "2359";
        QTest::newRow("before the first file") << "09:25:00" << 900 << "20240501092500" << "0930";
        QTest::newRow("after the 10:00 file") << "10:01:30" << 900 << "20240501100130" << "1000";
        QTest::newRow("nothing near") << "15:00:00" << 900 << "" << "";
    }
    void search()
    {
        QFETCH(QString, time);
        QFETCH(int, tolerance);
        QFETCH(QString, result);
        QFETCH(QString, minute);
        static KW_Player_presentation *w = nullptr;
        static std::unique_ptr<KW_Player_presentation> keep;
        if (!w) {
            keep = std::make_unique<KW_Player_presentation>();
            w = keep.get();
            QVERIFY(open_day(*w));
            QVERIFY(show_camera(*w, 3));
        }
        QCOMPARE(w->timeline_get_datetime(time, 3, tolerance), result);
        if (!minute.isEmpty())
            QCOMPARE(QFileInfo(w->get_current_file()).fileName(),
                     QString("3_20240501_%1.kwvideo").arg(minute + "00"));
        if (QTest::currentDataTag() == QByteArray("nothing near"))
            keep.reset();
    }

    // The recording of an alarm's time: a file's first second belongs to
    // it, and the last file of the day holds its whole minute.
    void alarmFile_data()
    {
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("file");
        QTest::newRow("first second") << "093000" << "3_20240501_093000.kwvideo";
        QTest::newRow("last second") << "093059" << "3_20240501_093000.kwvideo";
        QTest::newRow("minute without file") << "093215" << "";
        QTest::newRow("last minute of the day") << "235945" << "3_20240501_235900.kwvideo";
        QTest::newRow("not a time") << "9h30" << "";
    }
    void alarmFile()
    {
        QFETCH(QString, time);
        QFETCH(QString, file);
        static std::unique_ptr<KW_Player_presentation> w;
        if (!w) {
            w = std::make_unique<KW_Player_presentation>();
            QVERIFY(open_day(*w));
        }
        QCOMPARE(w->get_video_file_for_alarm("3", "20240501", time).fileName(), file);
        if (QTest::currentDataTag() == QByteArray("not a time"))
            w.reset();
    }

    // A click on a row plays the clicked moment; the frames shown are the
    // recorded ones; one step is one frame both ways.
    void clickPlaysAndSteps()
    {
        KW_Player_presentation w;
        QList<Shown> shown;
        capture(w.get_reader(), &shown);
        QVERIFY(open_day(w));
        QVERIFY(show_camera(w, 3));
        QSignalSpy seek(&w, &KW_Player_presentation::change_timestamp);
        KWTimeline *row = w.get_timelines().value("09:00:00 - 10:00:00");
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.form()->tabWidget->setCurrentIndex(1);
        QVERIFY(waitUntil([&] { return row->isVisible() && row->width() > 0; }, 5000));
        const int x = (30 * 60 + 15) * row->width() / 3600 + 1;
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(x, 12));
        QVERIFY(!seek.isEmpty());
        // One pixel of a row is some 15 seconds of its hour.
        QVERIFY(seek.last().first().toString().startsWith("202405010930"));
        QCOMPARE(w.get_player_state(), 1);
        QCOMPARE(QFileInfo(w.get_current_file()).fileName(), QString("3_20240501_093000.kwvideo"));
        QVERIFY(waitUntil([&] { return !shown.isEmpty(); }, 10000));

        w.pause_button();
        QCOMPARE(w.get_player_state(), 2);
        const QList<RecordedLine> lines = m_day->day->lines(3);
        auto line_at = [&](const QString &time) {
            for (const RecordedLine &l : lines)
                if (QDateTime::fromString(l.time, "yyyyMMddHHmmsszzz").toString("yyyy-MM-dd HH:mm:ss.zzz") == time)
                    return l;
            return RecordedLine();
        };
        const int before = int(shown.size());
        w.form()->forwardButton->click();
        QCOMPARE(int(shown.size()), before + 1);
        const RecordedLine first = line_at(shown.last().time);
        QVERIFY(!first.file.isEmpty());
        QVERIFY(MediaFixtures::compareBgra(shown.last().pixels, m_day->day->reference(3, first.sourceIndex), 8, 0.01).matches);
        w.form()->forwardButton->click();
        QCOMPARE(int(shown.size()), before + 2);
        QCOMPARE(line_at(shown.last().time).sourceIndex, first.sourceIndex + 1);
        QVERIFY(MediaFixtures::compareBgra(shown.last().pixels, m_day->day->reference(3, first.sourceIndex + 1), 8, 0.01).matches);
        w.form()->backwardButton->click();
        QCOMPARE(int(shown.size()), before + 3);
        QCOMPARE(line_at(shown.last().time).sourceIndex, first.sourceIndex);
        QVERIFY(w.get_frame_step_timer() == nullptr);

        // Rate, stream notice, snapshot, stop.
        QSignalSpy rate(&w, &KW_Player_presentation::change_rate);
        w.form()->rateBox->setCurrentIndex(5);
        w.updateRate();
        QCOMPARE(rate.last().first().toDouble(), 2.0);
        QCOMPARE(w.get_player_state(), 1);
        w.pause_button();
        w.change_id_stream("2");
        QCOMPARE(w.form()->video_stream_box->currentText(), QString("Video 2"));
        QCOMPARE(w.form()->label->text(), QString("Changement automatique de qualité"));
        QVERIFY(w.form()->label->isVisible());
        QVERIFY(waitUntil([&] { return !w.get_canvas()->front_picture().isNull(); }, 5000));
        w.snapshot_button();
        QCOMPARE(viewers().size(), 1);
        QVERIFY(static_cast<AlarmViewer *>(viewers().first())->suggested_name().endsWith(".jpg"));
        w.stop_button();
        QCOMPARE(w.get_player_state(), 0);
        QCOMPARE(w.form()->lbl_timestamp->text(), QString("00:00:00:000"));
        QCOMPARE(w.form()->slider->value(), 0);
        QVERIFY(!w.form()->stopButton->isEnabled());
    }

    // Alarm and tag tiles: the lists by camera, a tile's time played two
    // seconds early, the alarm picture opened from its corner button.
    void alarmAndTagLists()
    {
        KW_Player_presentation w;
        QVERIFY(open_day(w));
        QVERIFY(show_camera(w, 3));
        w.set_alarm_list_from_cameraid(3);
        QVERIFY(w.get_alarm_model());
        QCOMPARE(w.get_alarm_model()->rowCount(), 2);
        QComboBox *box = w.form()->alarm_combobox;
        QCOMPARE(box->itemText(0), QString("Toutes les caméras"));
        QCOMPARE(box->currentText(), QString("Entrée Nord"));
        QVERIFY(box->count() == 3);

        auto *delegate = qobject_cast<AlarmItemDelegate *>(w.form()->listVignettes_view->itemDelegate());
        QVERIFY(delegate);
        QSignalSpy seek(&w, &KW_Player_presentation::change_timestamp);
        int row = 0;
        for (; row < 2; ++row)
            if (w.get_alarm_model()->vignette_at(w.get_alarm_model()->index(row, 0)).time == "093012")
                break;
        QVERIFY(row < 2);
        emit delegate->cellButtonClicked(w.get_alarm_model()->index(row, 0));
        QCOMPARE(seek.last().first().toString(), QString("20240501093010"));
        QCOMPARE(QFileInfo(w.get_current_file()).fileName(), QString("3_20240501_093000.kwvideo"));
        emit delegate->cellDownloadButtonClicked(w.get_alarm_model()->index(row, 0));
        QCOMPARE(viewers().size(), 1);

        w.set_alarm_list_from_index(0);
        QCOMPARE(w.get_alarm_model()->rowCount(), 3);

        LogCapture logs;
        w.set_tags_list_from_cameraid(3);
        QVERIFY(w.get_tags_model());
        QCOMPARE(w.get_tags_model()->rowCount(), 2);
        QVERIFY(!logs.contains("failed to parse TAG file"));
        QCOMPARE(w.get_tags_model()->data(w.get_tags_model()->index(0, 0)).toStringList(),
                 (QStringList{"2024-05-01 09:30:20", "Colis", "Livraison"}));
        QCOMPARE(w.get_tags_model()->data(w.get_tags_model()->index(1, 0)).toStringList(),
                 (QStringList{"2024-05-01 09:31:05", "Liste", ""}));
        // A tag tile seeks two seconds before the tag, in its recording.
        auto *tagDelegate = w.form()->listTags_view->itemDelegate();
        QVERIFY(QMetaObject::invokeMethod(tagDelegate, "cellButtonClicked", Q_ARG(QModelIndex, w.get_tags_model()->index(0, 0))));
        QCOMPARE(seek.last().first().toString(), QString("20240501093018"));
        QCOMPARE(w.form()->tags_comboBox->currentText(), QString("Entrée Nord"));
    }

    void integrityFromThePlayer()
    {
        KW_Player_presentation w;
        QVERIFY(open_day(w));
        w.form()->integrityButton->click();
        IntegrityCheckRun *run = w.get_integrity_run();
        QVERIFY(run);
        QVERIFY(run->dialog());
        w.form()->integrityButton->click();
        QCOMPARE(w.get_integrity_run(), run);
        QVERIFY(waitUntil([&] { return !run->check()->isRunning(); }, 20000));
        run->dialog()->close();
        QVERIFY(waitUntil([&] { return w.get_integrity_run() == nullptr; }, 10000));
    }

    // Export without a frame shown opens nothing; with one, the export
    // dialog opens on the day, the camera and the time shown, and goes when
    // its own export ends.
    void exportFromThePlayer()
    {
        LogCapture logs;
        KW_Player_presentation w;
        QVERIFY(open_day(w));
        w.export_slot();
        QVERIFY(!logs.contains("export dialog"));
        QVERIFY(show_camera(w, 3));
        QVERIFY(!w.timeline_get_datetime("09:30:30", 3, 0).isEmpty());
        QVERIFY(waitUntil([&] { return QDateTime::fromString(w.get_canvas()->get_error_message(),
                                                             "yyyy-MM-dd HH:mm:ss.zzz").isValid(); }, 10000));
        const QString shown = w.get_canvas()->get_error_message();
        w.export_slot();
        // The dialog opens, modal, on the day's camera and the time on screen.
        QPointer<PopupExport> first = w.get_export_popup();
        QVERIFY(first);
        QVERIFY(first->isVisible() && first->isModal());
        QCOMPARE(first->date_box()->text(), QString("2024-05-01"));
        QCOMPARE(first->selected_camera(), 3);
        QCOMPARE(first->start_box()->time().toString("HH:mm:ss"), shown.mid(11, 8));
        // A second request while one is open: the first one's end takes only
        // the first away.
        w.export_slot();
        QPointer<PopupExport> second = w.get_export_popup();
        QVERIFY(second && second != first);
        ostrel::test::DialogAnswerer answerer(10000);
        answerer.pressButton("OK", "Votre exportation est terminée.");
        answerer.pressButton("OK", "Votre exportation est terminée.");
        emit first->endingsignal();
        QVERIFY(answerer.waitForDialogs(1, 10000));
        QVERIFY(waitUntil([&] { return first.isNull(); }, 10000));
        QVERIFY(second);
        QCOMPARE(w.get_export_popup(), second.data());
        QVERIFY(w.form()->exportbutton->isEnabled());
        emit second->endingsignal();
        QVERIFY(answerer.waitForDialogs(2, 10000));
        QVERIFY(waitUntil([&] { return second.isNull(); }, 10000));
        QVERIFY(w.get_export_popup() == nullptr);
    }

    // Clicks on the rows, stopped, playing and paused: playback then runs on
    // past the minute's end in the engine itself, into the camera's next
    // file (09:31 on to 09:33 over the gap), never back to an earlier one;
    // the engine keeps the camera's whole list, and a clicked minute stays
    // drawn on its row.
    void playsOnAfterClicks()
    {
        KW_Player_presentation w;
        QList<Shown> shown;
        capture(w.get_reader(), &shown);
        QVERIFY(open_day(w));
        QVERIFY(show_camera(w, 3));
        KWTimeline *row = w.get_timelines().value("09:00:00 - 10:00:00");
        QVERIFY(row && row->cells()[30] && row->cells()[31] && row->cells()[33]);
        KWStreamReadAndControl *engine = w.get_reader();
        const QStringList cameraFiles = m_day->day->videoFiles(3);
        auto engine_file = [&] { return engine->get_current_file().fileName(); };
        auto engine_list = [&] {
            QStringList names;
            for (const QFileInfo &f : engine->get_file_list())
                names << QString(f.filePath()).replace(".kwseek", ".kwvideo");
            return names;
        };

        // Stopped, then playing: another minute of the same camera.
        w.timeline_send_click("09:30:57", 3);
        QCOMPARE(w.get_player_state(), 1);
        QVERIFY(shown_from(shown, "2024-05-01 09:30:57"));
        w.timeline_send_click("09:33:10", 3);
        QCOMPARE(engine_file(), QString("3_20240501_093300.kwseek"));
        QVERIFY(row->cells()[33]);
        QVERIFY(row->cells()[30] && row->cells()[31]);
        // Playing, a click in the minute before the gap: on into 09:33.
        w.timeline_send_click("09:31:57", 3);
        QCOMPARE(engine_file(), QString("3_20240501_093100.kwseek"));
        QCOMPARE(engine_list(), cameraFiles);
        QVERIFY2(shown_from(shown, "2024-05-01 09:33:00"), qPrintable(shown.last().time));
        QCOMPARE(engine_file(), QString("3_20240501_093300.kwseek"));
        QVERIFY(!engine->at_end());
        QCOMPARE(w.get_player_state(), 1);

        // Paused, a click on the first minute: on into 09:31, not back.
        w.pause_button();
        w.timeline_send_click("09:30:58", 3);
        QCOMPARE(engine_file(), QString("3_20240501_093000.kwseek"));
        QCOMPARE(engine_list(), cameraFiles);
        const qsizetype from = shown.size();
        QVERIFY2(shown_from(shown, "2024-05-01 09:31:01"), qPrintable(shown.last().time));
        for (qsizetype i = from + 1; i < shown.size(); ++i)
            QVERIFY2(shown.at(i).time >= shown.at(i - 1).time || shown.at(i - 1).time < "2024-05-01 09:30:58",
                     qPrintable(shown.at(i - 1).time + " then " + shown.at(i).time));
        QCOMPARE(engine_file(), QString("3_20240501_093100.kwseek"));
        w.stop_button();
    }

    // A day without an index, or whose files changed since its index was
    // written, has the index of that day rebuilt, then is read again and
    // shown; a day the rebuild cannot mend is not rebuilt over and over.
    void staleDayIndexRebuilt_data()
    {
        QTest::addColumn<bool>("indexed");
        QTest::newRow("no index") << false;
        QTest::newRow("a minute added since") << true;
    }
    void staleDayIndexRebuilt()
    {
        QFETCH(bool, indexed);
        QTemporaryDir tmp;
        ostrel::test::RecordingDay day(tmp.path());
        ostrel::test::RecordingDaySpec plan;
        plan.video.minutes = 1;
        plan.cameras = {{6, QStringLiteral("Parking"), {QTime(8, 0)}}};
        plan.buildIndex = indexed;
        QVERIFY2(day.build(plan), qPrintable(day.error()));
        int lastMinute = 0;
        if (indexed) {
            // A later minute recorded after the index was written.
            const QString first = day.videoFile(6, QTime(8, 0));
            const QString added = QString(first).replace("_080000.kwvideo", "_080100.kwvideo");
            QVERIFY(QFile::copy(first, added));
            QVERIFY(QFile::copy(QString(first).replace(".kwvideo", ".kwseek"), QString(added).replace(".kwvideo", ".kwseek")));
            lastMinute = 1;
        }
        LogCapture logs;
        KW_Player_presentation w;
        QVERIFY(open_folder(w, day.dayFolder()));
        auto shown = [&] {
            KWTimeline *row = w.get_timelines().value("08:00:00 - 09:00:00");
            return !w.is_filling() && row && row->cells()[0] && row->cells()[lastMinute];
        };
        QVERIFY2(waitUntil(shown, 60000), qPrintable(logs.matching("Kwplayer Display").join("\n")));
        QVERIFY(logs.contains("start regenerate index for current date :: " + QDir::cleanPath(day.dayFolder())));
        QCOMPARE(int(w.get_controller()->day_video_list().size()), indexed ? 2 : 1);
        QCOMPARE(w.get_camera_combobox()->currentText(), QString("Parking"));
        QVERIFY(!w.form()->video_stream_box->currentText().isEmpty());
        // Read again, the rebuilt day asks for nothing more.
        QTest::qWait(300);
        QCOMPARE(logs.count("start regenerate index for current date"), 1);
    }

    // The hour rows' scroll area holds every caption and row at its full
    // height, and scrolled to its end shows the last hour whole.
    void timelinesScrollToTheLastHour()
    {
        KW_Player_presentation w;
        w.resize(1258, 675);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(open_day(w));
        QVERIFY(show_camera(w, 3));
        QCoreApplication::processEvents();
        auto *scroll = w.form()->tab_3->findChild<QScrollArea *>();
        QVERIFY(scroll && scroll->widget() && scroll->widget()->layout());
        QWidget *container = scroll->widget();
        QVERIFY(container->height() >= container->layout()->sizeHint().height());
        QVERIFY(QRect(QPoint(0, 0), w.size()).contains(QRect(scroll->mapTo(&w, QPoint(0, 0)), scroll->size())));
        int previousBottom = -1;
        for (const QString &range : {QString("00:00:00 - 01:00:00"), QString("12:00:00 - 13:00:00"), QString("23:00:00 - 00:00:00")}) {
            KWTimeline *row = w.get_timelines().value(range);
            QVERIFY(row && row->label());
            QVERIFY2(row->height() >= row->minimumHeight(), qPrintable(range));
            QVERIFY2(row->label()->height() >= row->label()->sizeHint().height(), qPrintable(range));
            QVERIFY2(row->label()->geometry().bottom() < row->geometry().top(), qPrintable(range));
            QVERIFY(row->geometry().top() > previousBottom);
            previousBottom = row->geometry().bottom();
        }
        QScrollBar *bar = scroll->verticalScrollBar();
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
        KWTimeline *last = w.get_timelines().value("23:00:00 - 00:00:00");
        const QRect shown(last->mapTo(scroll->viewport(), QPoint(0, 0)), last->size());
        QVERIFY2(scroll->viewport()->rect().contains(shown), qPrintable(QString::number(shown.bottom())));
        QCOMPARE(bar->maximum(), container->height() - scroll->viewport()->height());
    }

    // Once the engine has chained on into the next minute, a click back into
    // the minute it left plays that minute, from the timeline as from an
    // alarm tile: the window keeps no copy of the file that would go stale.
    void clickBackIntoTheMinuteLeft_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("timeline") << "timeline";
        QTest::newRow("alarm tile") << "alarm";
    }
    void clickBackIntoTheMinuteLeft()
    {
        QFETCH(QString, way);
        KW_Player_presentation w;
        QList<Shown> shown;
        capture(w.get_reader(), &shown);
        QVERIFY2(play_camera_3(w, shown, "09:30:57", "2024-05-01 09:31:01"),
                 qPrintable(shown.isEmpty() ? QString() : shown.last().time));
        QCOMPARE(w.get_reader()->get_current_file().fileName(), QString("3_20240501_093100.kwseek"));
        QCOMPARE(QFileInfo(w.get_current_file()).fileName(), QString("3_20240501_093100.kwvideo"));
        w.pause_button();
        const qsizetype from = shown.size();
        if (way == "timeline") {
            w.timeline_send_click("09:30:20", 3);
        } else {
            w.set_alarm_list_from_cameraid(3);
            auto *delegate = qobject_cast<AlarmItemDelegate *>(w.form()->listVignettes_view->itemDelegate());
            QVERIFY(delegate && w.get_alarm_model());
            int row = 0;
            for (; row < w.get_alarm_model()->rowCount(); ++row)
                if (w.get_alarm_model()->vignette_at(w.get_alarm_model()->index(row, 0)).time == "093012")
                    break;
            QVERIFY(row < w.get_alarm_model()->rowCount());
            emit delegate->cellButtonClicked(w.get_alarm_model()->index(row, 0));
        }
        QCOMPARE(w.get_reader()->get_current_file().fileName(), QString("3_20240501_093000.kwseek"));
        QVERIFY(waitUntil([&] { return shown.size() > from; }, 5000));
        QVERIFY2(shown.at(from).time.startsWith("2024-05-01 09:30:"), qPrintable(shown.at(from).time));
        QVERIFY2(shown.at(from).time < "2024-05-01 09:30:30", qPrintable(shown.at(from).time));
        w.stop_button();
    }

    // Played to the end of the camera's list: the window says nothing plays.
    void endOfPlaybackIsShown()
    {
        KW_Player_presentation w;
        QList<Shown> shown;
        capture(w.get_reader(), &shown);
        QVERIFY(open_day(w));
        QVERIFY(show_camera(w, 3));
        w.timeline_send_click("23:59:30", 3);
        QCOMPARE(w.get_player_state(), 1);
        w.rate_button(8.0);
        QVERIFY(waitUntil([&] { return w.get_reader()->at_end(); }, 30000));
        QVERIFY(waitUntil([&] { return w.get_player_state() == 0; }, 5000));
        QVERIFY(w.get_current_file().isEmpty());
        // A click into the last minute plays it again.
        w.timeline_send_click("23:59:10", 3);
        QCOMPARE(w.get_player_state(), 1);
        QVERIFY(!w.get_reader()->at_end());
        w.stop_button();
    }

    // A speed chosen starts what the engine holds, and the buttons say what
    // it then does: after a pause it plays on; after a stop nothing plays.
    void rateShowsWhatTheEngineDoes_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("state");
        QTest::newRow("paused") << "pause" << 1;
        QTest::newRow("stopped") << "stop" << 0;
    }
    void rateShowsWhatTheEngineDoes()
    {
        QFETCH(QString, before);
        QFETCH(int, state);
        KW_Player_presentation w;
        QVERIFY(open_day(w));
        QVERIFY(show_camera(w, 3));
        w.timeline_send_click("09:30:10", 3);
        QCOMPARE(w.get_player_state(), 1);
        if (before == "pause")
            w.pause_button();
        else
            w.stop_button();
        w.rate_button(2.0);
        QCOMPARE(w.get_player_state(), state);
        const QTimer *timer = w.get_reader()->timer();
        QCOMPARE(timer && timer->isActive(), state == 1);
        w.stop_button();
    }

    // A minute overwritten with noise: playback goes on with the next one at
    // once and the user is told which minute was passed over.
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
            QByteArray noise(f.size() - from, '\0');
            QRandomGenerator gen(7);
            for (char &c : noise)
                c = char(gen.bounded(256));
            QVERIFY(f.seek(from));
            QCOMPARE(f.write(noise), qint64(noise.size()));
        }
        // The day's index is made again over the damaged file, as the
        // players would once they saw the day changed.
        KWIndexManager().background_generation(day.dayFolder());
        KW_Player_presentation w;
        QList<Shown> shown;
        capture(w.get_reader(), &shown);
        LogCapture logs;
        QVERIFY(open_folder(w, day.dayFolder()));
        QVERIFY(show_camera(w, 3));
        w.timeline_send_click("09:30:00", 3);
        QVERIFY2(shown_from(shown, "2024-05-01 09:31", 20000),
                 qPrintable(logs.lines().join('\n')));
        QVERIFY(waitUntil([&] { return w.get_playback_warning() && w.get_playback_warning()->isVisible(); }, 5000));
        QVERIFY2(w.get_playback_warning()->text().contains("3_20240501_093000"),
                 qPrintable(w.get_playback_warning()->text()));
        QVERIFY(logs.contains("damaged recording skipped"));
        QCOMPARE(w.get_player_state(), 1);
        w.stop_button();
        w.get_playback_warning()->close();
    }

    // The end of another day's index rebuild leaves the day on screen and
    // what it plays alone; the rebuild of the day shown reloads its rows
    // and keeps the position. Told by hand, or by a real rebuild's end.
    void indexRebuildOfADay_data()
    {
        QTest::addColumn<bool>("real");
        QTest::newRow("told") << false;
        QTest::newRow("rebuilt") << true;
    }

    void indexRebuildOfADay()
    {
        QFETCH(bool, real);
        KW_Player_presentation w;
        QList<Shown> shown;
        capture(w.get_reader(), &shown);
        QVERIFY(play_camera_3(w, shown, "09:30:40", "2024-05-01 09:30:41"));
        LogCapture logs;
        KWPlayerInferfaceController *c = w.get_controller();
        QSignalSpy rebuilt(c, &KWPlayerInferfaceController::dayIndexGenerated);
        const auto rebuild = [&](const QString &folder) {
            if (!real) {
                emit c->dayIndexGenerated(folder);
                return true;
            }
            const qsizetype before = rebuilt.size();
            c->request_day_regeneration(folder, QStringLiteral("other digest"));
            return waitUntil([&] { return rebuilt.size() > before; }, 30000);
        };
        QVERIFY(rebuild(m_day->nextDay->dayFolder()));
        QVERIFY(!w.is_filling());
        QCOMPARE(w.get_player_state(), 1);
        QVERIFY(logs.contains("day index rebuilt :: not the day shown"));
        QVERIFY(rebuild(m_day->dayFolder() + "/"));
        QVERIFY(waitUntil([&] { return !w.is_filling(); }, 20000));
        QVERIFY(logs.contains("day index rebuilt :: read the day again"));
        QVERIFY(w.get_timelines().value("09:00:00 - 10:00:00"));
        const qsizetype from = shown.size();
        QVERIFY(waitUntil([&] { return shown.size() > from + 2; }, 10000));
        QVERIFY2(shown.last().time >= "2024-05-01 09:30:41", qPrintable(shown.last().time));
        QCOMPARE(w.get_player_state(), 1);
        w.stop_button();
    }

    // Another day chosen in the tree while a day's tab is up (the rows'
    // tab itself, or the alarms'): the new day is loaded, its rows drawn.
    void anotherDayWhileItsTabIsUp_data()
    {
        QTest::addColumn<int>("tab");
        QTest::newRow("rows tab current") << 1;
        QTest::newRow("alarms tab current") << 2;
    }

    void anotherDayWhileItsTabIsUp()
    {
        QFETCH(int, tab);
        KW_Player_presentation w;
        QVERIFY(open_day(w));
        QVERIFY(show_camera(w, 3));
        w.form()->tabWidget->setCurrentIndex(tab);
        QVERIFY(open_folder(w, m_day->nextDay->dayFolder()));
        QCOMPARE(w.form()->tabWidget->currentIndex(), 1);
        QVERIFY(w.get_day_directory().contains("2024-05-02"));
        QVERIFY(waitUntil([&] {
            KWTimeline *row = w.get_timelines().value("00:00:00 - 01:00:00");
            return !w.is_filling() && row && row->cells()[0];
        }, 20000));
        QCOMPARE(w.get_timelines().size(), 24);
        QVERIFY(!w.get_timelines().value("09:00:00 - 10:00:00")->cells()[30]);
    }

    // A day deleted on disk while it plays: the play ends after what the
    // engine still holds and the user is told, without a wait.
    void dayDeletedWhilePlayingIsTold()
    {
        QTemporaryDir tmp;
        ostrel::test::RecordingDay day(tmp.path());
        ostrel::test::RecordingDaySpec plan;
        plan.day = QDate(2024, 5, 6);
        plan.cameras = {{3, QStringLiteral("Entrée Nord"), {QTime(9, 30), QTime(9, 31), QTime(9, 32)}}};
        QVERIFY2(day.build(plan), qPrintable(day.error()));
        KW_Player_presentation w;
        QList<Shown> shown;
        capture(w.get_reader(), &shown);
        QVERIFY(open_folder(w, day.dayFolder()));
        QVERIFY(show_camera(w, 3));
        w.timeline_send_click("09:30:56", 3);
        QVERIFY(shown_from(shown, "2024-05-06 09:30:56"));
        QVERIFY(QDir(day.dayFolder()).removeRecursively());
        QVERIFY(waitUntil([&] { return w.get_playback_warning() && w.get_playback_warning()->isVisible(); }, 30000));
        QVERIFY2(w.get_playback_warning()->text().startsWith("Enregistrement introuvable"),
                 qPrintable(w.get_playback_warning()->text()));
        QVERIFY(!w.get_playback_warning()->isModal());
        QVERIFY(waitUntil([&] { return w.get_player_state() == 0; }, 30000));
        w.get_playback_warning()->close();
    }

    // An alarm without a video to show says so in a box nobody waits for:
    // the click returns at once, and a second click keeps one box.
    void alarmWithoutVideoToldWithoutAWait()
    {
        QTemporaryDir tmp;
        ostrel::test::RecordingDay day(tmp.path());
        ostrel::test::RecordingDaySpec plan;
        plan.day = QDate(2024, 5, 4);
        plan.video.minutes = 1;
        plan.cameras = {{3, QStringLiteral("Entrée Nord"), {QTime(9, 30)}}};
        plan.alarms = {{3, 12, QTime(11, 0, 5), true, true}};
        QVERIFY2(day.build(plan), qPrintable(day.error()));
        KW_Player_presentation w;
        QVERIFY(open_folder(w, day.dayFolder()));
        QVERIFY(show_camera(w, 3));
        w.set_alarm_list_from_cameraid(3);
        QVERIFY(w.get_alarm_model());
        QCOMPARE(w.get_alarm_model()->rowCount(), 1);
        auto *delegate = qobject_cast<AlarmItemDelegate *>(w.form()->listVignettes_view->itemDelegate());
        QVERIFY(delegate);
        // A nested loop would run this before the click returns.
        bool ranInside = false;
        QTimer::singleShot(0, &w, [&] { ranInside = true; });
        QTimer::singleShot(2000, &w, [] {
            if (QWidget *modal = QApplication::activeModalWidget())
                modal->close();
        });
        emit delegate->cellButtonClicked(w.get_alarm_model()->index(0, 0));
        QVERIFY(!ranInside);
        QPointer<QMessageBox> told = w.get_no_file_notice();
        QVERIFY(told && told->isVisible() && !told->isModal());
        QCOMPARE(told->text(), QString("Aucun fichier vidéo détecté"));
        emit delegate->cellButtonClicked(w.get_alarm_model()->index(0, 0));
        QCOMPARE(w.get_no_file_notice(), told.data());
        told->close();
    }

    // A day without an index whose index cannot be written (a read-only
    // share; here its folder is taken by a file, which stops root too): the
    // failed rebuild still leaves the day listed, from the index built in
    // memory; its minute plays and the user is told the index was not saved.
    void dayWhoseIndexCannotBeSavedStillPlays()
    {
        QTemporaryDir tmp;
        ostrel::test::RecordingDay day(tmp.path());
        ostrel::test::RecordingDaySpec plan;
        plan.day = QDate(2024, 5, 3);
        plan.cameras = {{2, QStringLiteral("Parking"), {QTime(8, 0), QTime(8, 1)}}};
        plan.buildIndex = false;
        QVERIFY2(day.build(plan), qPrintable(day.error()));
        QFile blocker(day.root() + "/.kwindex");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        KW_Player_presentation w;
        QList<Shown> shown;
        capture(w.get_reader(), &shown);
        LogCapture logs;
        QVERIFY(open_folder(w, day.dayFolder()));
        QVERIFY2(waitUntil([&] {
                     KWTimeline *row = w.get_timelines().value("08:00:00 - 09:00:00");
                     return !w.is_filling() && row && row->cells()[1];
                 }, 30000),
                 qPrintable(logs.lines().join('\n')));
        QVERIFY(logs.contains("writeDayIndexJson failed"));
        QMessageBox *told = w.get_controller()->get_index_warning();
        QVERIFY(told && told->isVisible() && !told->isModal());
        QVERIFY2(told->text().contains("n'a pas pu être enregistré"), qPrintable(told->text()));
        QVERIFY(show_camera(w, 2));
        w.timeline_send_click("08:00:10", 2);
        QVERIFY(shown_from(shown, "2024-05-03 08:00:11"));
        QCOMPARE(w.get_player_state(), 1);
        w.stop_button();
        told->close();
    }

    // The day's index rebuilt while its rows are still being built: the
    // half-built rows go, and the day read again brings whole rows of the
    // camera shown, once each.
    void indexRebuiltWhileRowsBuilt()
    {
        KW_Player_presentation w;
        QVERIFY(open_day(w));
        QVERIFY(show_camera(w, 4));
        Ui::KW_Player_presentation *ui = w.form();
        ui->tabWidget->setCurrentIndex(0);
        ui->tabWidget->setCurrentIndex(1);
        QElapsedTimer t;
        t.start();
        while ((w.get_timelines().isEmpty() || w.get_timelines().size() == 24) && w.is_filling() && t.elapsed() < 20000)
            QCoreApplication::processEvents();
        QVERIFY2(!w.get_timelines().isEmpty() && w.get_timelines().size() < 24 && w.is_filling(),
                 "the rows were built all at once");
        emit w.get_controller()->dayIndexGenerated(m_day->dayFolder());
        QVERIFY(waitUntil([&] { return !w.is_filling(); }, 20000));
        QCOMPARE(w.get_timelines().size(), 24);
        QCOMPARE(ui->tab_3->findChildren<KWTimeline *>().size(), 24);
        for (KWTimeline *row : w.get_timelines())
            QCOMPARE(row->camera_id(), 4);
        QVERIFY(w.get_timelines().value("09:00:00 - 10:00:00")->cells()[31]);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    // The engine chains on to the next minute while the day is read again
    // after its index was rebuilt, and its rows are rebuilt: the fill's end goes on from where the engine
    // is, never back to the minute it had when the fill started.
    void chainingWhileTheDayIsReadAgain()
    {
        KW_Player_presentation w;
        QList<Shown> shown;
        capture(w.get_reader(), &shown);
        QVERIFY(play_camera_3(w, shown, "09:30:58", "2024-05-01 09:30:58"));
        QCOMPARE(w.get_player_state(), 1);
        // The day's camera list held elsewhere: the new read waits while
        // the engine plays on into 09:31.
        const QString folder = m_day->dayFolder();
        std::atomic<bool> locked{false}, release{false};
        std::thread holder([&] {
            const KWDayLock held(folder);
            locked = true;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        while (!locked)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        emit w.get_controller()->dayIndexGenerated(folder);
        QVERIFY(w.is_filling());
        const bool chained = shown_from(shown, "2024-05-01 09:31:01");
        const bool waited = w.is_filling();
        release = true;
        holder.join();
        QVERIFY(chained);
        QVERIFY(waited);
        QVERIFY(waitUntil([&] { return !w.is_filling(); }, 20000));
        QCOMPARE(QFileInfo(w.get_current_file()).fileName(), QString("3_20240501_093100.kwvideo"));
        const qsizetype from = shown.size();
        QVERIFY(waitUntil([&] { return shown.size() > from + 2; }, 10000));
        QVERIFY2(shown.last().time >= "2024-05-01 09:31:01", qPrintable(shown.last().time));
        QCOMPARE(w.get_player_state(), 1);
        w.stop_button();
    }

    // Closing the window while its day is still being read does not wait
    // for the read; the fill ends by itself later and goes.
    void closeDuringASlowDayRead()
    {
        auto w = std::make_unique<KW_Player_presentation>();
        const QString folder = m_day->dayFolder();
        KWVideoFileSystemModel *model = w->get_file_system_model();
        QVERIFY(list_in_tree(*w, folder));
        // The day's camera list is held elsewhere for a while: the read waits.
        std::atomic<bool> locked{false};
        std::thread holder([&] {
            const KWDayLock held(folder);
            locked = true;
            std::this_thread::sleep_for(std::chrono::seconds(4));
        });
        while (!locked)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        w->tree_entered(w->get_tree_proxy_model()->mapFromSource(model->index(folder)));
        QPointer<QThread> fill = w->get_fill_thread();
        QVERIFY(fill);
        w.reset();
        const bool stillReading = fill && fill->isRunning();
        holder.join();
        QVERIFY2(stillReading, "the window waited for its fill");
        QVERIFY(waitUntil([&] { return fill.isNull(); }, 20000));
    }

    // Closing the window between two steps of its fill's end: the steps
    // left never run on the window gone, the fill object goes with it, the
    // day's tags are freed once and the wait cursor is given back.
    void closeBetweenTheFillSteps_data()
    {
        QTest::addColumn<int>("step");
        QTest::newRow("day adopted, no row yet") << 0;
        QTest::newRow("rows half built") << 1;
        QTest::newRow("rows built, cells drawn, engine not opened") << 2;
    }

    void closeBetweenTheFillSteps()
    {
        QFETCH(int, step);
        auto w = std::make_unique<KW_Player_presentation>();
        const QString folder = m_day->dayFolder();
        KWVideoFileSystemModel *model = w->get_file_system_model();
        QVERIFY(list_in_tree(*w, folder));
        w->tree_entered(w->get_tree_proxy_model()->mapFromSource(model->index(folder)));
        QPointer<QThread> fill = w->get_fill_thread();
        QVERIFY(fill);
        auto reached = [&] {
            const qsizetype rows = w->get_timelines().size();
            const QList<KWTimeline *> built = w->get_timelines().values();
            const bool drawn = rows == 24
                               && std::any_of(built.cbegin(), built.cend(), [](KWTimeline *r) { return r->camera_id() != -1; });
            switch (step) {
            case 0:
                return w->get_camera_combobox()->count() > 0 && rows == 0;
            case 1:
                return rows > 0 && rows < 24;
            default:
                return drawn;
            }
        };
        QElapsedTimer t;
        t.start();
        while (!reached() && w->is_filling() && t.elapsed() < 20000)
            QCoreApplication::processEvents();
        QVERIFY2(reached() && w->is_filling(), "the fill ended before the step");
        QPointer<KWTag> tag = w->get_day_tags().value(0);
        QVERIFY(tag);
        w.reset();
        QVERIFY(tag.isNull());
        QTest::qWait(50);
        QVERIFY(waitUntil([&] { return fill.isNull(); }, 5000));
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    // One tag file holding three tags in its "tags" array, one of them with
    // a time that cannot be read: both players list the same two.
    void tagsReadTheSameWayByBothPlayers()
    {
        QTemporaryDir tmp;
        ostrel::test::RecordingDay day(tmp.path());
        ostrel::test::RecordingDaySpec plan;
        plan.day = QDate(2024, 5, 1);
        plan.cameras = {{3, QStringLiteral("Entrée Nord"), {QTime(9, 30)}}};
        plan.tags = {{3, 7, QTime(9, 30, 20), QStringLiteral("Seul"), QString(), ostrel::test::DayTag::Flat}};
        plan.buildIndex = false;
        QVERIFY2(day.build(plan), qPrintable(day.error()));
        const auto tag = [](int id, const QString &when, const QString &name) {
            return QJsonObject{{"tag_id", QString::number(id)}, {"tag_datetime", when}, {"tag_user_id", "1"},
                               {"tag_name", name}, {"tag_description", ""}, {"tag_cam_id", 3}};
        };
        const QJsonObject doc{{"tags", QJsonArray{tag(8, "2024-05-01 09:30:30", "Premier"),
                                                   tag(9, "bientôt", "Illisible"),
                                                   tag(10, "2024-05-01 09:30:45", "Second")}}};
        const QString many = QFileInfo(day.tagFile(plan.tags.first())).path() + "/3_8_20240501_093030.kwtag";
        QCOMPARE(Encrypt().encrypt_to_file(QJsonDocument(doc).toJson(QJsonDocument::Compact), many), 1);
        KWIndexManager().background_generation(day.dayFolder());

        KWPlayerInferfaceController qml;
        QVERIFY(::open_day(qml, day.root(), "2024-05-01", "Entrée Nord"));
        QStringList listedByQml;
        for (const QVariant &t : qml.day_tags_list_string())
            listedByQml << t.toMap().value("tag_name").toString() + "@" + t.toMap().value("tag_datetime").toString();
        listedByQml.sort();

        KW_Player_presentation w;
        QVERIFY(open_folder(w, day.dayFolder()));
        QVERIFY(show_camera(w, 3));
        QStringList listedByWindow;
        for (const KWTag *t : w.get_day_tags())
            listedByWindow << t->name() + "@" + t->datetime();
        listedByWindow.sort();
        const QStringList expected{"Premier@20240501093030", "Second@20240501093045", "Seul@20240501093020"};
        QCOMPARE(listedByQml, expected);
        QCOMPARE(listedByWindow, expected);
        w.set_tags_list_from_cameraid(3);
        QVERIFY(w.get_tags_model());
        QCOMPARE(w.get_tags_model()->rowCount(), 3);
    }

    // The hour rows come a few per turn of the event loop after the day is
    // read: a camera switch or a return to the tree while they are built
    // leaves whole rows for the camera asked, or none at all.
    void rowsInterruptedWhileBuilt_data()
    {
        QTest::addColumn<bool>("backToTree");
        QTest::newRow("camera switch") << false;
        QTest::newRow("back to the tree") << true;
    }

    void rowsInterruptedWhileBuilt()
    {
        QFETCH(bool, backToTree);
        KW_Player_presentation w;
        KWVideoFileSystemModel *model = w.get_file_system_model();
        const QString folder = m_day->dayFolder();
        model->index(folder);
        model->fetchMore(model->index(QFileInfo(folder).path()));
        QVERIFY(waitUntil([&] { return model->index(folder).isValid(); }, 10000));
        w.tree_entered(w.get_tree_proxy_model()->mapFromSource(model->index(folder)));
        // One turn at a time, until some rows are there and not all.
        QElapsedTimer t;
        t.start();
        auto built = [&] { return w.get_timelines().size(); };
        while ((built() == 0 || built() == 24) && w.is_filling() && t.elapsed() < 20000)
            QCoreApplication::processEvents();
        QVERIFY2(built() > 0 && built() < 24 && w.is_filling(), "the rows were built all at once");

        Ui::KW_Player_presentation *ui = w.form();
        if (backToTree) {
            ui->tabWidget->setCurrentIndex(0);
            QVERIFY(!w.is_filling());
            QVERIFY(w.get_timelines().isEmpty());
            QVERIFY(waitUntil([&] { return QApplication::overrideCursor() == nullptr; }, 5000));
            ui->tabWidget->setCurrentIndex(1);
            QVERIFY(waitUntil([&] { return !w.is_filling(); }, 20000));
            QCOMPARE(w.get_timelines().size(), 24);
            return;
        }
        QVERIFY(show_camera(w, 4));
        QCOMPARE(w.get_timelines().size(), 24);
        QCOMPARE(ui->tab_3->findChildren<KWTimeline *>().size(), 24);
        for (KWTimeline *row : w.get_timelines())
            QCOMPARE(row->camera_id(), 4);
        QVERIFY(w.get_timelines().value("09:00:00 - 10:00:00")->cells()[31]);
        QVERIFY(!w.get_timelines().value("10:00:00 - 11:00:00")->cells()[0]);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    // A click searches the day's lists the controller holds now: lists set
    // since the fill read the day are read again, not the fill's names.
    void clickReadsTheListsHeldNow()
    {
        KW_Player_presentation w;
        QVERIFY(open_day(w));
        QVERIFY(show_camera(w, 3));
        KWPlayerInferfaceController *controller = w.get_controller();
        QVERIFY(!w.timeline_get_datetime("09:31:10", 3, 0).isEmpty());
        // The 09:31 minute of camera 3, its picture and its sound, taken out.
        auto without_0931 = [](const QFileInfoList &files) {
            QFileInfoList kept;
            for (const QFileInfo &f : files)
                if (f.completeBaseName() != "3_20240501_093100")
                    kept << QFileInfo(f.filePath());
            return kept;
        };
        const QFileInfoList videos = without_0931(controller->day_video_list());
        QCOMPARE(videos.size(), controller->day_video_list().size() - 1);
        controller->set_day_lists(videos, controller->day_alarm_list(), controller->day_tag_list(),
                                  without_0931(controller->day_audio_list()), controller->day_preview_list());
        QCOMPARE(w.timeline_get_datetime("09:31:10", 3, 0), QString());
        QCOMPARE(w.timeline_get_datetime("09:33:10", 3, 0), QString("20240501093310"));
        QCOMPARE(QFileInfo(w.get_current_file()).fileName(), QString("3_20240501_093300.kwvideo"));
    }

    // A row clicked while a fill for camera 4 is still pending (its day
    // being read, or its rows still being built, still carrying camera 3
    // or no camera at all): the minute clicked is the one played once the
    // fill is done, and on the camera the rows then show, never the old one.
    void rowClickedWhileFillPending_data()
    {
        QTest::addColumn<bool>("rowsRebuilt");
        QTest::newRow("camera switch, rows of camera 3") << false;
        QTest::newRow("day entered again, rows half built") << true;
    }

    void rowClickedWhileFillPending()
    {
        QFETCH(bool, rowsRebuilt);
        KW_Player_presentation w;
        QVERIFY(open_day(w));
        QVERIFY(show_camera(w, 3));
        Ui::KW_Player_presentation *ui = w.form();
        if (rowsRebuilt) {
            QVERIFY(show_camera(w, 4));
            ui->tabWidget->setCurrentIndex(0);
            ui->tabWidget->setCurrentIndex(1);
            QElapsedTimer t;
            t.start();
            while ((w.get_timelines().isEmpty() || w.get_timelines().size() == 24) && w.is_filling()
                   && t.elapsed() < 20000)
                QCoreApplication::processEvents();
            QVERIFY2(!w.get_timelines().isEmpty() && w.get_timelines().size() < 24 && w.is_filling(),
                     "the rows were built all at once");
        } else {
            w.change_timelines_from_cameraid(4);
            QVERIFY(w.is_filling());
        }
        // The click as a row sends it: its hour and the camera it carries now.
        KWTimeline *row = w.get_timelines().cbegin().value();
        emit row->clicked(QStringLiteral("09:31:20"), row->camera_id());
        QVERIFY(waitUntil([&] { return !w.is_filling(); }, 20000));
        QCOMPARE(QFileInfo(w.get_current_file()).fileName(), QString("4_20240501_093100.kwvideo"));
        QCOMPARE(w.get_current_time().left(5), QString("09:31"));
        QCOMPARE(w.get_camera_combobox()->currentText(), QString("Quai"));
        for (KWTimeline *r : w.get_timelines())
            QCOMPARE(r->camera_id(), 4);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    // Chaining to the neighbouring minute of the day by the file names.
    void chaining()
    {
        LogCapture logs;
        KW_Player_presentation w;
        QVERIFY(open_day(w));
        QVERIFY(show_camera(w, 3));
        QVERIFY(!w.timeline_get_datetime("09:31:10", 3, 0).isEmpty());
        QCOMPARE(QFileInfo(w.get_current_file()).fileName(), QString("3_20240501_093100.kwvideo"));
        w.set_next_file();
        QCOMPARE(QFileInfo(w.get_current_file()).fileName(), QString("3_20240501_093300.kwvideo"));
        w.set_previous_file();
        QCOMPARE(QFileInfo(w.get_current_file()).fileName(), QString("3_20240501_093100.kwvideo"));
        QVERIFY(!w.timeline_get_datetime("23:59:10", 3, 0).isEmpty());
        w.set_next_file();
        QVERIFY(logs.contains("set file :: day video list NOT contain 3_20240502_000000.kwvideo"));
        QCOMPARE(QFileInfo(w.get_current_file()).fileName(), QString("3_20240501_235900.kwvideo"));
    }

    // Chaining inside an hour folder ("100000" holds 10:00 and 10:01): the
    // next minute is taken in the folder it lies in, not in one named
    // after its own time.
    void chainingInsideAnHourFolder()
    {
        QTemporaryDir tmp;
        ostrel::test::RecordingDay day(tmp.path());
        ostrel::test::RecordingDaySpec plan;
        plan.day = QDate(2024, 5, 5);
        plan.video.minutes = 1;
        plan.cameras = {{3, QStringLiteral("Entrée Nord"), {QTime(10, 0), QTime(10, 1)}}};
        QVERIFY2(day.build(plan), qPrintable(day.error()));
        KW_Player_presentation w;
        QVERIFY(open_folder(w, day.dayFolder()));
        QVERIFY(show_camera(w, 3));
        QVERIFY(!w.timeline_get_datetime("10:00:10", 3, 0).isEmpty());
        QCOMPARE(w.get_current_file(), day.videoFile(3, QTime(10, 0)));
        w.set_next_file();
        QCOMPARE(w.get_current_file(), day.videoFile(3, QTime(10, 1)));
        w.set_previous_file();
        QCOMPARE(w.get_current_file(), day.videoFile(3, QTime(10, 0)));
        w.stop_button();
    }

    // Under a real window manager (openbox on a private X server):
    // minimised while it plays and brought back from the taskbar, the player
    // comes back as it was, its picture shown, as often as the user does it.
    void aMinimisedPlayerComesBackWithItsPicture()
    {
        if (!ostrel::test::underWindowManager())
            QSKIP("needs an X server under a window manager (run_on_private_display.sh --window-manager)");
        KW_Player_presentation w;
        QVERIFY(open_day(w));
        QVERIFY(show_camera(w, 3));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 10000));
        w.timeline_send_click(QStringLiteral("09:30:10"), 3);
        QVERIFY(waitUntil([&] { return w.get_player_state() == 1 && !w.get_canvas()->front_picture().isNull(); },
                          15000));
        const Qt::WindowStates left = w.windowState();
        for (int round = 1; round <= 2; ++round) {
            QVERIFY(ostrel::test::minimiseFromDesktop(&w));
            QVERIFY2(waitUntil([&] { return w.isMinimized(); }, 10000), "never minimised");
            QTest::qWait(300);
            QVERIFY(ostrel::test::restoreFromTaskbar(&w));
            QVERIFY2(waitUntil([&] { return ostrel::test::onScreen(&w) && ostrel::test::onScreen(w.get_canvas()); }, 10000),
                     qPrintable(QStringLiteral("round %1: %2").arg(round).arg(w.isMinimized() ? "minimised" : "not shown")));
            QTest::qWait(1000);
            QVERIFY2(ostrel::test::onScreen(&w) && w.windowState() == left && ostrel::test::onScreen(w.get_canvas()),
                     qPrintable(QStringLiteral("round %1: taken down again").arg(round)));
        }
        w.stop_button();
    }
};

OSTREL_TEST(TestPlayerWindow)
#include "tst_window.moc"
