#include "DownloadsPanel.h"

#include "app/BrowserApplication.h"
#include "browser/MainWindow.h"
#include "browser/TabWidget.h"
#include "downloads/Centralwidget_kwdownload.h"
#include "downloads/Download_presentation.h"
#include "downloads/DownloadItem_Presentation.h"
#include "downloads/SqueezeLabel.h"
#include "export/EncodeItem_Presentation.h"
#include "export/PopupExport.h"
#include "qmlplayer/KWPlayerInferfaceController.h"
#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/RecordingDay.h"
#include "support/RecordingFixture.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace ostrel::test;

namespace {

QList<QFileInfo> infos(const QStringList &paths)
{
    QList<QFileInfo> out;
    for (const QString &p : paths)
        out << QFileInfo(p);
    return out;
}

// The message boxes on screen: the program's owner tells how an export ended
// in one it does not wait for.
QList<QWidget *> message_boxes()
{
    QList<QWidget *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox *>(w))
            out << w;
    return out;
}

// The names of the files a copy made under `folder`.
QStringList copied_names(const QString &folder)
{
    QStringList names;
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        names << QFileInfo(it.next()).fileName();
    return names;
}

// A raw copy asked through `dialog` into `folder`, its end told by the
// player's owner: what the user is shown (one box, answered).
QList<DialogAnswerer::Seen> raw_copy_told(PopupExport *dialog, const QString &folder)
{
    KWPlayerInferfaceController owner;
    QObject::connect(dialog, &PopupExport::endingsignal, &owner, &KWPlayerInferfaceController::video_export_end);
    dialog->format_box()->setCurrentIndex(4);
    dialog->file_box()->setText(folder + QStringLiteral("/copy"));
    DialogAnswerer answerer(60000);
    answerer.pressButton("OK");
    dialog->doExport();
    if (!answerer.waitForDialogs(1, 60000))
        return {};
    return answerer.seen();
}

Download_presentation *downloads_panel()
{
    return downloads_panel_of(BrowserApplication::instance()->mainWindow());
}

// An export the user asks in the dialog over `fx`'s 2024-05-01, from `from`
// to `to` into `file` without the burn-in, up to its row's end (under
// "Réussis" or failed): the dialog, the path it exported to, and its row
// (null when none came).
struct DialogExport
{
    QPointer<PopupExport> dialog;
    QString output;
    Presentation_Interface *row = nullptr;
};
DialogExport export_from_dialog(const RecordingFixture &fx, const QTime &from, const QTime &to, const QString &file)
{
    DialogExport asked;
    asked.dialog = new PopupExport(infos(fx.videoFiles()), 1, QStringLiteral("1"), QString(),
                                   fx.dayFolder(QDate(2024, 5, 1)),
                                   QStringLiteral("2024-05-01 ") + from.toString(QStringLiteral("HH:mm:ss.zzz")));
    asked.dialog->show();
    asked.dialog->start_box()->setTime(from);
    asked.dialog->end_box()->setTime(to);
    asked.dialog->burn_in_box()->setChecked(false);
    asked.dialog->file_box()->setText(file);
    QTest::mouseClick(asked.dialog->export_box(), Qt::LeftButton);
    asked.output = asked.dialog->get_export_path();
    Download_presentation *panel = downloads_panel();
    if (asked.output.isEmpty() || !panel)
        return asked;
    waitUntil([&] {
        for (auto *row : panel->successful_rows() + panel->failed_rows())
            if (row->fileName() == asked.output)
                asked.row = row;
        return asked.row != nullptr;
    }, 120000);
    return asked;
}

} // namespace

// The player's export dialog, driven through its widgets over a recording
// day of camera 3 ("Entrée Nord", 09:30 and 09:31) and camera 7 (no name).
class TestPopupExport : public QObject
{
    Q_OBJECT
    std::unique_ptr<TempHome> m_home;
    QTemporaryDir m_dir;
    std::unique_ptr<RecordingDay> m_day;
    QList<QFileInfo> m_files;

    std::unique_ptr<PopupExport> popup(const QString &time = QStringLiteral("2024-05-01 09:30:05.120"), int cam = 3)
    {
        return std::make_unique<PopupExport>(m_files, cam, QStringLiteral("1"), QString(), m_day->dayFolder(), time);
    }

private slots:
    void initTestCase()
    {
        m_home = std::make_unique<TempHome>();
        m_day = std::make_unique<RecordingDay>(m_dir.path());
        RecordingDaySpec plan;
        plan.cameras = {{3, "Entrée Nord", {QTime(9, 30), QTime(9, 31)}}, {7, "", {QTime(9, 30)}}};
        plan.video.minutes = 1;
        plan.buildIndex = false;
        QVERIFY2(m_day->build(plan), qPrintable(m_day->error()));
        m_files = infos(m_day->videoFiles(3) + m_day->videoFiles(7));
    }

    // A row leaves no message box: the next row's answerer would take a box
    // still on screen for its own (and one never closed is never freed).
    void cleanup()
    {
        const bool none = waitUntil([] { return message_boxes().isEmpty(); }, 10000);
        QStringList left;
        for (QWidget *box : message_boxes()) {
            left << static_cast<QMessageBox *>(box)->text();
            delete box;
        }
        QVERIFY2(none, qPrintable("left on screen: " + left.join(" | ")));
    }

    void cleanupTestCase()
    {
        for (MainWindow *w : BrowserApplication::instance()->mainWindows())
            w->close();
        m_home.reset();
    }

    void form_opens_on_the_time_shown()
    {
        auto dialog = popup();
        QCOMPARE(dialog->date_box()->text(), QStringLiteral("2024-05-01"));
        QCOMPARE(dialog->start_box()->text(), QStringLiteral("09:30:05"));
        QCOMPARE(dialog->end_box()->text(), QStringLiteral("09:31:05"));
        QVERIFY(dialog->export_box()->isEnabled());
        QCOMPARE(dialog->camera_box()->currentText(), QStringLiteral("Entrée Nord"));
        QStringList cameras;
        for (int i = 0; i < dialog->camera_box()->count(); ++i)
            cameras << dialog->camera_box()->itemText(i) + "=" + dialog->camera_box()->itemData(i).toString();
        QCOMPARE(cameras, QStringList({"Entrée Nord=3", "CAMERA 7=7"}));
        QVERIFY2(dialog->file_box()->text().endsWith("/EntréeNord_2024-05-01_093005_H264.mp4"),
                 qPrintable(dialog->file_box()->text()));
        QVERIFY(dialog->minimumWidth() >= 420 && dialog->minimumWidth() <= 2280);

        // Equal times disable Exporter, one second later enables it.
        dialog->end_box()->setTime(dialog->start_box()->time());
        QVERIFY(!dialog->export_box()->isEnabled());
        dialog->end_box()->setTime(dialog->start_box()->time().addSecs(1));
        QVERIFY(dialog->export_box()->isEnabled());

        // Changing the camera or the format rebuilds the name; the end time does not.
        dialog->file_box()->setText("/tmp/typed.mp4");
        dialog->end_box()->setTime(QTime(9, 30, 30));
        QCOMPARE(dialog->file_box()->text(), QStringLiteral("/tmp/typed.mp4"));
        dialog->format_box()->setCurrentIndex(3);
        QVERIFY(dialog->file_box()->text().endsWith("/EntréeNord_2024-05-01_093005_VP9.webm"));

        // Near midnight the end wraps before the start.
        auto late = popup(QStringLiteral("2024-05-01 23:59:30.000"));
        QCOMPARE(late->end_box()->text(), QStringLiteral("00:00:30"));
        QVERIFY(!late->export_box()->isEnabled());
    }

    // A range that cannot be exported says why beside its disabled button;
    // one over midnight is two exports, one of each day.
    void a_range_that_cannot_be_exported_says_why_data()
    {
        QTest::addColumn<QTime>("start");
        QTest::addColumn<QTime>("end");
        QTest::addColumn<QString>("why"); // empty: the button is enabled
        QTest::newRow("in order") << QTime(9, 30, 5) << QTime(9, 30, 15) << QString();
        QTest::newRow("to the day's last second") << QTime(23, 59, 50) << QTime(23, 59, 59) << QString();
        QTest::newRow("the day's last second alone") << QTime(23, 59, 59) << QTime(23, 59, 59) << QString();
        QTest::newRow("equal times") << QTime(9, 30, 5) << QTime(9, 30, 5) << "La fin doit suivre le début.";
        QTest::newRow("over midnight")
            << QTime(23, 59, 30) << QTime(0, 0, 30)
            << "La fin précède le début : une séquence qui passe minuit s'exporte en deux fois, jusqu'à 23:59:59 "
               "puis à partir de 00:00:00 du lendemain, chaque jour depuis ses propres enregistrements.";
    }
    void a_range_that_cannot_be_exported_says_why()
    {
        QFETCH(QTime, start);
        QFETCH(QTime, end);
        QFETCH(QString, why);
        auto dialog = popup();
        dialog->show();
        dialog->start_box()->setTime(start);
        dialog->end_box()->setTime(end);
        QCOMPARE(dialog->export_box()->isEnabled(), why.isEmpty());
        QCOMPARE(dialog->range_note_box()->isVisible(), !why.isEmpty());
        QCOMPARE(dialog->range_note_box()->text(), why);
        QCOMPARE(dialog->export_box()->toolTip(), why);
    }

    void file_name_takes_the_format_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("result");
        QTest::newRow("suffix of another format") << "/tmp/clip_h264.avi" << 2 << "/tmp/clip_MJPEG.avi";
        QTest::newRow("no extension") << "/tmp/clip" << 0 << "/tmp/clip_H264.mp4";
        QTest::newRow("wrong extension") << "/tmp/x.avi" << 0 << "/tmp/x_H264.mp4";
        QTest::newRow("one suffix only") << "/tmp/a_VP9_raw.mp4" << 1 << "/tmp/a_VP9_H265.mp4";
        QTest::newRow("raw copy") << "/tmp/a b.mp4" << 4 << "/tmp/a b_RAW.ostrel";
    }
    void file_name_takes_the_format()
    {
        QFETCH(QString, path);
        QFETCH(int, format);
        auto dialog = popup();
        dialog->format_box()->setCurrentIndex(format);
        QTEST(dialog->apply_format_to_filename(path), "result");
    }

    // Refusals come in a fixed order, each with one message box.
    void refusals_data()
    {
        QTest::addColumn<QTime>("start");
        QTest::addColumn<QTime>("end");
        QTest::addColumn<int>("camera");
        QTest::addColumn<QString>("message");
        QTest::newRow("start before the first file") << QTime(9, 29, 59) << QTime(9, 30, 30) << 0
                                                     << "Heure de début d'exportation introuvable.";
        QTest::newRow("equal times") << QTime(9, 30, 10) << QTime(9, 30, 10) << 0 << "Période invalide.";
        QTest::newRow("end before start") << QTime(9, 31, 10) << QTime(9, 30, 10) << 0 << "Période invalide.";
        QTest::newRow("start after the last frame") << QTime(9, 31, 0) << QTime(9, 31, 30) << 1
                                                    << "Heure de début d'exportation introuvable.";
    }
    void refusals()
    {
        QFETCH(QTime, start);
        QFETCH(QTime, end);
        QFETCH(int, camera);
        QFETCH(QString, message);
        QTemporaryDir out;
        auto dialog = popup();
        dialog->camera_box()->setCurrentIndex(camera);
        dialog->start_box()->setTime(start);
        dialog->end_box()->setTime(end);
        dialog->file_box()->setText(out.filePath("x.avi"));
        DialogAnswerer answerer(20000);
        answerer.pressButton("OK");
        answerer.pressButton("OK");
        QSignalSpy errors(dialog.get(), &PopupExport::error);
        LogCapture logs;
        dialog->doExport();
        dialog->doExport();
        QCOMPARE(errors.count(), 2);
        QVERIFY(answerer.waitForDialogs(2, 20000));
        QCOMPARE(answerer.seen().size(), 2);
        QCOMPARE(answerer.seen().first().title, QStringLiteral("Erreur de paramétrage"));
        QCOMPARE(answerer.seen().first().text, message);
        QVERIFY(logs.contains("[INFO] KWPlayer Popup Export ::Export error "));
        // The name is adjusted even when the request is refused; nothing is written.
        QCOMPARE(dialog->file_box()->text(), out.filePath("x_H264.mp4"));
        QVERIFY(dialog->get_export_path().isEmpty());
        QVERIFY(QDir(out.path()).isEmpty());
    }

    void files_of_a_time_data()
    {
        QTest::addColumn<QString>("time");
        QTest::addColumn<bool>("begin");
        QTest::addColumn<int>("file");
        QTest::newRow("inside the first") << "093010" << true << 0;
        QTest::newRow("inside the last") << "093110" << true << 1;
        QTest::newRow("before the first") << "092959" << true << -1;
        QTest::newRow("end long after the last frame") << "120000" << false << 1;
    }
    void files_of_a_time()
    {
        QFETCH(QString, time);
        QFETCH(bool, begin);
        QFETCH(int, file);
        auto dialog = popup();
        // A request settles the camera's files, even one refused afterwards.
        dialog->start_box()->setTime(QTime(9, 0));
        DialogAnswerer answerer(20000);
        answerer.pressButton("OK");
        dialog->doExport();
        QCOMPARE(dialog->selected_camera(), 3);
        QCOMPARE(dialog->selected_files().size(), 2);
        const QString expected = file < 0 ? QString() : QFileInfo(m_day->videoFiles(3).at(file)).completeBaseName();
        QCOMPARE(dialog->find_file_for_time(time, begin), expected);
    }

    // H.264 with XL and no burnt-in time: the row joins the downloads panel,
    // runs the export and ends under "Réussis".
    void export_is_handed_to_the_downloads_panel()
    {
        QTemporaryDir out;
        // The dialog goes by itself once the export it handed over has ended.
        QPointer<PopupExport> dialog = popup().release();
        dialog->show();
        dialog->start_box()->setTime(QTime(9, 30, 50));
        dialog->end_box()->setTime(QTime(9, 31, 10));
        dialog->burn_in_box()->setChecked(false);
        dialog->burn_in_size_box()->setCurrentText("XL");
        dialog->file_box()->setText(out.filePath("export.avi"));
        LogCapture logs;
        QTest::mouseClick(dialog->export_box(), Qt::LeftButton);
        const QString output = out.filePath("export_H264.mp4");
        QCOMPARE(dialog->get_export_path(), output);
        QVERIFY(!dialog->isVisible());
        Download_presentation *panel = downloads_panel();
        QVERIFY(panel);
        QVERIFY(waitUntil([&] { return !panel->successful_rows().isEmpty() || !panel->failed_rows().isEmpty(); },
                          120000));
        QCOMPARE(panel->successful_rows().size(), 1);
        QCOMPARE(panel->successful_rows().first()->fileName(), output);
        const ProbeInfo info = MediaFixtures::probe(output, true);
        QCOMPARE(info.codec, QStringLiteral("h264"));
        // Twenty seconds across the two files, at five pictures a second.
        QVERIFY2(info.frames >= 95 && info.frames <= 105, qPrintable(QString::number(info.frames)));
        QVERIFY(logs.contains("[INFO] KWPlayer Popup Export ::Create Exporter"));
        QVERIFY(waitUntil([&] { return dialog.isNull(); }, 20000));
    }

    // A minute need not begin on a key picture (here one every 7 pictures:
    // 12:01:00.000 follows the key picture of 12:00:58.800): the dialog
    // hands the minute before to the export, which starts at the very
    // picture asked for.
    void a_start_early_in_a_minute_is_exported_from_it()
    {
        QTemporaryDir recorded;
        RecordingFixture fx(recorded.path());
        RecordingRecipe recipe;
        recipe.gop = 7;
        QVERIFY2(fx.build(recipe), qPrintable(fx.error()));
        QTemporaryDir out;
        const DialogExport asked = export_from_dialog(fx, QTime(12, 1, 0), QTime(12, 1, 10), out.filePath("early.mp4"));
        const QPointer<PopupExport> &dialog = asked.dialog;
        const QString &output = asked.output;
        QVERIFY(!output.isEmpty());
        QVERIFY2(asked.row && !asked.row->isInError(), qPrintable(asked.row ? asked.row->status_text() : QString()));
        // [12:01:00, 12:01:10): the picture at the end is the next range's.
        QCOMPARE(MediaFixtures::probe(output, true).frames, 50);
        const auto decoded = MediaFixtures::decodeBgra(output, 1);
        QVERIFY(decoded.isValid());
        const auto same = MediaFixtures::compareBgra(decoded.frames.first(), fx.reference(300), 40, 0.02);
        QVERIFY2(same.matches, qPrintable(same.why));
        QVERIFY(waitUntil([&] { return dialog.isNull(); }, 20000));
    }

    // The same start with the minute before's index cut short (its last
    // key picture gone): the export starts at the minute's own first key
    // picture, and the row kept under "Réussis" says so, as the exporter's
    // row did, where the user can read it whole.
    void a_late_start_is_told_on_the_row_kept_under_successes()
    {
        QTemporaryDir recorded;
        RecordingFixture fx(recorded.path());
        RecordingRecipe recipe;
        recipe.gop = 7;
        QVERIFY2(fx.build(recipe), qPrintable(fx.error()));
        QVERIFY(RecordingFixture::cutIndex(fx.seekFiles().first(), 150));
        QTemporaryDir out;
        const DialogExport asked = export_from_dialog(fx, QTime(12, 1, 0), QTime(12, 1, 10), out.filePath("late.mp4"));
        const QPointer<PopupExport> &dialog = asked.dialog;
        const QString &output = asked.output;
        QVERIFY(!output.isEmpty());
        Presentation_Interface *kept = asked.row;
        QVERIFY(kept && downloads_panel()->successful_rows().contains(kept));
        const QString told = QStringLiteral("Exportation terminée. Elle commence à 12:01:00.200, non à 12:01:00.000 : "
                                            "les premières images ne peuvent pas être décodées, aucune image clé "
                                            "lisible ne les précède dans les enregistrements.");
        QCOMPARE(kept->status_text(), told);
        // A row squeezes a text longer than its width in the middle, the
        // times with it: the whole text is its tooltip.
        QCOMPARE(kept->downloadInfoLabel->toolTip(), told);
        QCOMPARE(MediaFixtures::probe(output, true).frames, 49);
        QVERIFY(waitUntil([&] { return dialog.isNull(); }, 20000));
    }

    // A name already taken (an export of the same start, of another
    // length) is never replaced without a save dialog's consent: the export
    // takes a free name, and its row names and opens that one.
    void a_taken_name_gets_a_free_one_and_the_row_says_it()
    {
        QTemporaryDir out;
        const QString taken = out.filePath("export_H264.mp4");
        {
            QFile earlier(taken);
            QVERIFY(earlier.open(QIODevice::WriteOnly) && earlier.write("the first export") == 16);
        }
        QPointer<PopupExport> dialog = popup().release();
        dialog->show();
        dialog->start_box()->setTime(QTime(9, 30, 50));
        dialog->end_box()->setTime(QTime(9, 31, 0));
        dialog->file_box()->setText(taken);
        QTest::mouseClick(dialog->export_box(), Qt::LeftButton);
        Download_presentation *panel = downloads_panel();
        QVERIFY(panel);
        const QString used = out.filePath("export_H264 (2).mp4");
        QVERIFY(waitUntil([&] {
            for (auto *row : panel->successful_rows())
                if (row->fileName() == used)
                    return true;
            return !panel->failed_rows().isEmpty();
        }, 120000));
        QVERIFY(panel->failed_rows().isEmpty());
        QFile earlier(taken);
        QVERIFY(earlier.open(QIODevice::ReadOnly));
        QCOMPARE(earlier.readAll(), QByteArray("the first export"));
        QVERIFY(MediaFixtures::probe(used, true).frames >= 50);
        QVERIFY(waitUntil([&] { return dialog.isNull(); }, 20000));
    }

    void raw_copy_reports_to_the_dialog()
    {
        QTemporaryDir out;
        auto dialog = popup();
        dialog->format_box()->setCurrentIndex(4);
        dialog->file_box()->setText(out.filePath("copy"));
        QSignalSpy values(dialog.get(), &PopupExport::valueChanged);
        QSignalSpy ending(dialog.get(), &PopupExport::endingsignal);
        dialog->doExport();
        QCOMPARE(dialog->get_export_path(), out.path());
        QVERIFY(ending.wait(60000));
        QVERIFY(!values.isEmpty());
        QCOMPARE(values.last().first().toInt(), 100);
        const QStringList copied = copied_names(out.path());
        // A raw copy cannot cut between key pictures: it holds the whole
        // minute the start (09:30:05) falls in, from its first key picture.
        QVERIFY2(copied.contains("3_20240501_093000.kwvideo"), qPrintable(copied.join(',')));
        QVERIFY(copied.contains("3_20240501_093000.kwseek"));
    }

    // The outcome of a raw copy reaches the one who asked for it: the
    // player's owner says it ended, or says it failed and why.
    void a_raw_copy_tells_its_owner_how_it_ended_data()
    {
        QTest::addColumn<bool>("already_there"); // every target is there before: no copy is made
        QTest::addColumn<QString>("shown");
        QTest::newRow("copied") << false << "Votre exportation est terminée.";
        QTest::newRow("nothing could be copied") << true << "Votre exportation a échoué : %1 fichier(s) non copié(s).";
    }
    void a_raw_copy_tells_its_owner_how_it_ended()
    {
        QFETCH(bool, already_there);
        QFETCH(QString, shown);
        QTemporaryDir out;
        if (already_there) {
            auto first = popup();
            first->format_box()->setCurrentIndex(4);
            first->file_box()->setText(out.filePath("copy"));
            QSignalSpy ending(first.get(), &PopupExport::endingsignal);
            first->doExport();
            QVERIFY(ending.wait(60000));
        }
        // Each minute the copy would make, when already there with other
        // bytes, is one it fails (the same bytes would count as copied); a
        // description there with other bytes is another export's, and this
        // copy's goes beside it.
        int before = 0;
        for (QDirIterator it(out.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            QFile other(it.next());
            QVERIFY(other.open(QIODevice::Append) && other.write("+") == 1);
            if (!other.fileName().endsWith(".kwnfo"))
                ++before;
        }
        QCOMPARE(before > 0, already_there);
        QPointer<PopupExport> dialog = popup().release();
        const QList<DialogAnswerer::Seen> seen = raw_copy_told(dialog, out.path());
        if (already_there)
            shown = shown.arg(before);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().text, shown);
        QCOMPARE(seen.first().title, QString(already_there ? "Erreur" : "Information"));
        // The dialog went with the end of its copy; the box with its answer,
        // given while the answerer is still there to give it.
        QVERIFY(waitUntil([&] { return dialog.isNull() && message_boxes().isEmpty(); }, 10000));
    }

    // A minute need not begin on a key picture (here one every 7 s from
    // 12:00:00: 12:01:00 follows 12:00:56, and the minute's first is at
    // 12:01:03). A raw copy from the start of a minute also holds the minute
    // before, so that its start can be played; without it, the owner says
    // plainly that its first seconds cannot be.
    // The minute before is copied only when it can lead up to the start: its
    // data as whole as its index, and its index not cut short.
    void a_raw_copy_holds_the_key_picture_its_start_follows_data()
    {
        QTest::addColumn<QTime>("start");
        // "whole", "missing", "data cut", "index cut"; ", gop 7": a key picture every 7 pictures, not 35
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("before_copied");
        QTest::addColumn<QString>("shown");
        const QString done = QStringLiteral("Votre exportation est terminée.");
        const QString late = done + "\nSes premières secondes, jusqu'à 12:01:03, ne peuvent pas être lues : aucune "
                                    "image clé lisible ne les précède dans les enregistrements.";
        QTest::newRow("from a minute's start") << QTime(12, 1, 0) << "whole" << true << done;
        QTest::newRow("from a key picture") << QTime(12, 1, 3) << "whole" << false << done;
        QTest::newRow("the minute before missing") << QTime(12, 1, 0) << "missing" << false << late;
        // Its last key picture (12:00:56) readable, the pictures after it cut.
        QTest::newRow("the minute before's data cut after its last key picture")
            << QTime(12, 1, 0) << "data cut" << false << late;
        QTest::newRow("the minute before's index cut to its first 150 lines")
            << QTime(12, 1, 0) << "index cut" << false << late;
        // A key picture every 1.4 s: the minute's first is 12:01:00.200, a
        // fifth of a second after the second asked for, which its picture
        // of 12:01:00.000 (no key picture) needs the minute before to play.
        const QString late_in_second = done + "\nSes premières secondes, jusqu'à 12:01:00.200, ne peuvent pas être "
                                              "lues : aucune image clé lisible ne les précède dans les enregistrements.";
        QTest::newRow("a key picture within the second asked for") << QTime(12, 1, 0) << "whole, gop 7" << true << done;
        QTest::newRow("a key picture within the second asked for, the minute before missing")
            << QTime(12, 1, 0) << "missing, gop 7" << false << late_in_second;
    }
    void a_raw_copy_holds_the_key_picture_its_start_follows()
    {
        QFETCH(QTime, start);
        QFETCH(QString, before);
        QFETCH(bool, before_copied);
        QFETCH(QString, shown);
        QTemporaryDir recorded;
        RecordingFixture fx(recorded.path());
        RecordingRecipe recipe;
        recipe.gop = before.endsWith(", gop 7") ? 7 : 35;
        before.remove(", gop 7");
        QVERIFY2(fx.build(recipe), qPrintable(fx.error()));
        QStringList videos = fx.videoFiles();
        if (before == "missing") {
            QVERIFY(QFile::remove(videos.first()) && QFile::remove(fx.seekFiles().first()));
            videos.removeFirst();
        } else if (before == "data cut") {
            const auto lines = fx.lines("1");
            QVERIFY(lines.size() > 290 && lines.at(280).key);
            QFile data(videos.first());
            QVERIFY(data.resize(lines.at(290).offset));
        } else if (before == "index cut") {
            QVERIFY(RecordingFixture::cutIndex(fx.seekFiles().first(), 150));
        }
        QTemporaryDir out;
        QPointer<PopupExport> dialog =
            new PopupExport(infos(videos), 1, QStringLiteral("1"), QString(), fx.dayFolder(QDate(2024, 5, 1)),
                            QStringLiteral("2024-05-01 12:01:00.000"));
        dialog->start_box()->setTime(start);
        dialog->end_box()->setTime(QTime(12, 1, 10));
        const QList<DialogAnswerer::Seen> seen = raw_copy_told(dialog, out.path());
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().text, shown);
        const QStringList copied = copied_names(out.path());
        QVERIFY2(copied.contains("1_20240501_120100.kwvideo"), qPrintable(copied.join(',')));
        QCOMPARE(copied.contains("1_20240501_120000.kwvideo"), before_copied);
        QCOMPARE(copied.contains("1_20240501_120000.kwseek"), before_copied);
        QVERIFY(waitUntil([&] { return dialog.isNull() && message_boxes().isEmpty(); }, 10000));
    }

    // A raw copy from a day's midnight follows the key picture of the day
    // before's last minute (one every 6 s from 23:58:04: 00:00:00 follows
    // 23:59:58, the day's own first is 00:00:04), which the day's files do
    // not hold: it is copied too, from the day before's folder, or the box
    // says up to when the copy cannot be played.
    void a_raw_copy_from_midnight_holds_the_day_befores_last_minute_data()
    {
        QTest::addColumn<bool>("data_cut");
        QTest::newRow("the day before's last minute whole") << false;
        QTest::newRow("its data cut after its last key picture") << true;
    }
    void a_raw_copy_from_midnight_holds_the_day_befores_last_minute()
    {
        QFETCH(bool, data_cut);
        QTemporaryDir recorded;
        RecordingFixture fx(recorded.path());
        QVERIFY2(fx.build(RecordingFixture::acrossMidnight()), qPrintable(fx.error()));
        const QStringList day = fx.videoFilesOf(QDate(2024, 5, 1));
        const QStringList before = fx.videoFilesOf(QDate(2024, 4, 30));
        const QString last_before = before.isEmpty() ? QString() : before.last();
        QCOMPARE(day.size(), 2);
        QVERIFY(last_before.endsWith("1_20240430_235900.kwvideo"));
        if (data_cut) {
            // Cut inside the picture after 23:59:58's key picture.
            qint64 cut = -1;
            for (const RecordedLine &line : fx.lines("1"))
                if (line.time == "20240430235958200")
                    cut = line.offset + 1;
            QVERIFY(cut > 0);
            QFile data(last_before);
            QVERIFY(data.resize(cut));
        }
        QTemporaryDir out;
        QPointer<PopupExport> dialog =
            new PopupExport(infos(day), 1, QStringLiteral("1"), QString(), fx.dayFolder(QDate(2024, 5, 1)),
                            QStringLiteral("2024-05-01 00:00:00.000"));
        dialog->start_box()->setTime(QTime(0, 0, 0));
        dialog->end_box()->setTime(QTime(0, 0, 10));
        const QList<DialogAnswerer::Seen> seen = raw_copy_told(dialog, out.path());
        QCOMPARE(seen.size(), 1);
        const QString done = QStringLiteral("Votre exportation est terminée.");
        QCOMPARE(seen.first().text,
                 data_cut ? done + "\nSes premières secondes, jusqu'à 00:00:04, ne peuvent pas être lues : aucune "
                                   "image clé lisible ne les précède dans les enregistrements."
                          : done);
        const QStringList copied = copied_names(out.path());
        QVERIFY2(copied.contains("1_20240501_000000.kwvideo"), qPrintable(copied.join(',')));
        QCOMPARE(copied.contains("1_20240430_235900.kwvideo"), !data_cut);
        QCOMPARE(copied.contains("1_20240430_235900.kwseek"), !data_cut);
        QVERIFY(waitUntil([&] { return dialog.isNull() && message_boxes().isEmpty(); }, 10000));
    }

    void folder_button_remembers_the_folder()
    {
        QTemporaryDir out;
        auto dialog = popup();
        dialog->format_box()->setCurrentIndex(3);
        DialogAnswerer answerer(20000);
        answerer.chooseFile(out.filePath("my clip.mp4"));
        dialog->findChild<QToolButton *>("folder_button")->click();
        QCOMPARE(dialog->file_box()->text(), out.filePath("my clip_VP9.webm"));
        QCOMPARE(QSettings("Ostrel", "KWPlayer").value("export/lastDir").toString(), out.path());
        dialog->format_box()->setCurrentIndex(0);
        QCOMPARE(dialog->file_box()->text(), out.filePath("EntréeNord_2024-05-01_093005_H264.mp4"));
        // A later dialog starts in the remembered folder.
        QVERIFY(popup()->file_box()->text().startsWith(out.path() + "/"));
        QSettings("Ostrel", "KWPlayer").remove("export/lastDir");
    }

    // The end box's last second, 23:59:59, is the end of the day: ten
    // seconds from 23:59:50 hold the day's last second too (50 pictures).
    // Last: its row stays in the panel the rows above count.
    void a_days_last_second_is_exported()
    {
        QTemporaryDir recorded;
        RecordingFixture fx(recorded.path());
        RecordingRecipe recipe;
        recipe.minutes = 1;
        recipe.start = QDateTime(QDate(2024, 5, 1), QTime(23, 59, 0));
        QVERIFY2(fx.build(recipe), qPrintable(fx.error()));
        QTemporaryDir out;
        const DialogExport asked = export_from_dialog(fx, QTime(23, 59, 50), QTime(23, 59, 59), out.filePath("last.mp4"));
        const QPointer<PopupExport> &dialog = asked.dialog;
        const QString &output = asked.output;
        QVERIFY(!output.isEmpty());
        Presentation_Interface *row = asked.row;
        QVERIFY(row);
        QVERIFY2(!row->isInError(), qPrintable(row->status_text()));
        const ProbeInfo info = MediaFixtures::probe(output, true);
        QCOMPARE(info.frames, 50);
        QVERIFY2(qAbs(info.duration - 10.0) < 0.01, qPrintable(QString::number(info.duration)));
        QVERIFY(waitUntil([&] { return dialog.isNull(); }, 20000));
    }
};

OSTREL_TEST(TestPopupExport)
#include "tst_popup_export.moc"
