#include "DownloadsPanel.h"

#include "app/BrowserApplication.h"
#include "browser/MainWindow.h"
#include "browser/TabWidget.h"
#include "canvas/Canvas.h"
#include "downloads/Centralwidget_kwdownload.h"
#include "downloads/Download_presentation.h"
#include "export/PopupExport.h"
#include "qmlplayer/KWPlayerInferfaceController.h"
#include "qmlplayer/KW_Player_qmlpresentation.h"
#include "support/DialogAnswerer.h"
#include "support/RecordingDay.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QtTest>

#include <memory>

using namespace ostrel::test;

// Two main windows, an export asked in the first one's player: its row and
// its end are the first window's. The export dialog is modal, so no main
// window is active while it is open, and the newest window (the second,
// showing its live view) took the row and switched to a downloads tab.
class TestExportWindow : public QObject
{
    Q_OBJECT
private slots:
    void an_export_shows_in_the_window_it_was_asked_in()
    {
        BrowserApplication *app = BrowserApplication::instance();
        TempHome home;
        QTemporaryDir recorded;
        RecordingDay day(recorded.path());
        RecordingDaySpec plan;
        plan.cameras = {{3, "Entrée Nord", {QTime(9, 30)}}};
        plan.video.minutes = 1;
        plan.buildIndex = false;
        QVERIFY2(day.build(plan), qPrintable(day.error()));

        QPointer<MainWindow> first = app->newMainWindow(true);
        QPointer<MainWindow> second = app->newMainWindow(true);
        QVERIFY(first && second && first != second);
        first->display_kwplayer_new_version();
        auto *player = first->findChild<KW_Player_qmlpresentation *>();
        QVERIFY(player);
        const int second_tab = second->tab_widget()->currentIndex();
        const QWidget *second_page = second->tab_widget()->currentWidget();

        // As the player's export button opens it: over the day's files, its
        // canvas naming the window.
        KWPlayerInferfaceController *controller = player->get_controller();
        QFileInfoList videos;
        for (const QString &file : day.videoFiles(3))
            videos << QFileInfo(file);
        controller->set_day_lists(videos, {}, {}, {}, {});
        QPointer<PopupExport> dialog = controller->open_export_dialog(3, QStringLiteral("1"), day.dayFolder(),
                                                                      QStringLiteral("2024-05-01 09:30:05.000"),
                                                                      player->get_canvas());
        QVERIFY(dialog);
        QVERIFY(dialog->isModal() && dialog->isVisible());
        // A box the export would open is answered, and fails the row below.
        DialogAnswerer answerer(scaled(20000));
        QTemporaryDir out;
        dialog->start_box()->setTime(QTime(9, 30, 10));
        dialog->end_box()->setTime(QTime(9, 30, 20));
        dialog->file_box()->setText(out.filePath("window.mp4"));
        QTest::mouseClick(dialog->export_box(), Qt::LeftButton);
        const QString output = dialog->get_export_path();
        QVERIFY(!output.isEmpty());

        Download_presentation *panel = nullptr;
        QVERIFY2(waitUntil([&] { return (panel = downloads_panel_of(first)) != nullptr; }, scaled(10000)),
                 downloads_panel_of(second) ? "the row went to the other window" : "no row anywhere");
        QVERIFY(waitUntil([&] { return !panel->successful_rows().isEmpty() || !panel->failed_rows().isEmpty(); },
                          scaled(120000)));
        QCOMPARE(panel->successful_rows().size(), 1);
        QCOMPARE(panel->successful_rows().first()->fileName(), output);
        QVERIFY(qobject_cast<Centralwidget_kwdownload *>(first->tab_widget()->currentWidget()));
        // The other window's live view stays as it was.
        QVERIFY(!downloads_panel_of(second));
        QCOMPARE(second->tab_widget()->currentIndex(), second_tab);
        QCOMPARE(second->tab_widget()->currentWidget(), second_page);
        QVERIFY(waitUntil([&] { return dialog.isNull(); }, scaled(20000)));

        first->close();
        second->close();
        QTRY_VERIFY_WITH_TIMEOUT(!first && !second, scaled(10000));
    }
};

OSTREL_TEST(TestExportWindow)
#include "tst_export_window.moc"
