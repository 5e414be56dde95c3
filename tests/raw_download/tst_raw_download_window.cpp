/*
 * Drives the download window through its own widgets against a loopback server: the form's texts,
 * the day table, the choice of folder, the queue and the rule of one window per server. OpenWindow
 * joins a manager, a requester and a window and can wait for the day list, after which a test
 * ticks boxes, clicks buttons and reads labels and progress rows. In the queue test the server
 * holds back each day's file list, so the test decides which download ends and when. Temporary
 * homes keep the folders that are created apart from the user's.
 */
#include "RawServer.h"
#include "browser/MainWindow.h"
#include "downloads/Raw_download.h"
#include "downloads/Raw_download_files.h"
#include "downloads/Raw_download_presentation.h"
#include "downloads/Raw_video_files.h"
#include "settings/NetworkRavevuManager.h"
#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QPointer>
#include <QtTest>

#include <memory>

using namespace ostrel::test;

namespace {

// An unreadable file gives the marker text, so it cannot be taken for an empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The requester and its window over a loopback server, as the main window opens them.
struct OpenWindow
{
    // The requester keeps a pointer to the manager, so the manager is declared first and destroyed
    // last.
    NetworkRavevuManager manager;
    std::unique_ptr<Raw_download> requester;
    std::unique_ptr<Raw_download_presentation> window;

    // Builds the window before the event loop runs, so it exists when the list arrives. With
    // waitForList false the constructor returns at once and the test can see the window before any
    // reply. The result of the wait is not checked here; a list that never came shows up in the
    // test's own comparisons.
    explicit OpenWindow(const QString &server, bool waitForList = true)
    {
        requester = std::make_unique<Raw_download>(&manager, RawServer::kKey, server);
        window = std::make_unique<Raw_download_presentation>(requester.get());
        QSignalSpy listed(requester.get(), &Raw_download::download_finished);
        window->show();
        if (waitForList)
            listed.wait(15000);
    }
    // The window was given a raw pointer to the requester and must go first. Default member
    // destruction would give the same order; the resets make it explicit.
    ~OpenWindow()
    {
        window.reset();
        requester.reset();
    }

    // Returns one column's texts from top to bottom. Column 0 holds the check box, 1 the date and
    // 2 the size.
    QStringList column(int column) const
    {
        QStringList texts;
        for (int row = 0; row < window->days_tableWidget->rowCount(); ++row)
            texts << window->days_tableWidget->item(row, column)->text();
        return texts;
    }
    // Checks the boxes of the given dates and leaves the others as they are, so boxes ticked
    // earlier stay ticked.
    void tick(const QStringList &days)
    {
        for (int row = 0; row < window->days_tableWidget->rowCount(); ++row)
            if (days.contains(window->days_tableWidget->item(row, 1)->text()))
                window->days_tableWidget->item(row, 0)->setCheckState(Qt::Checked);
    }
    // The progress rows, top to bottom.
    QList<QProgressBar *> bars() const
    {
        // Layout items without a widget are skipped, which leaves out the spacer at the end. Ended
        // rows stay in the layout, so an index keeps meaning the same row as later ones are added.
        QList<QProgressBar *> found;
        for (int i = 0; i < window->download_layout->count(); ++i)
            if (QWidget *row = window->download_layout->itemAt(i)->widget())
                found << row->findChild<QProgressBar *>();
        return found;
    }
    QStringList barTexts() const
    {
        QStringList texts;
        for (QProgressBar *bar : bars())
            texts << bar->format();
        return texts;
    }
};

} // namespace

// The slots share no state: each makes its own home, and its own server where one is needed.
class TestRawDownloadWindow : public QObject
{
    Q_OBJECT
private slots:
    void the_form_shows_its_texts_and_keeps_its_columns()
    {
        TempHome home;
        // Built without a requester, so the labels still hold the form's initial texts, such as
        // lbl_server_name, and no request is involved.
        Raw_download_presentation form;
        QCOMPARE(form.objectName(), QString("Raw_download_presentation"));
        QCOMPARE(form.windowTitle(), QString("Form"));
        const QList<QPair<QLabel *, QString>> labels{
            {form.label_2, "Informations serveur"}, {form.lbl_title_server, "Serveur "},
            {form.lbl_title_id, "ID système "},     {form.lbl_title_state, "Etat "},
            {form.lbl_days_list, "Jours disponibles"}, {form.label_5, "Téléchargements en cours"},
            {form.lbl_server_name, "lbl_server_name"}, {form.lbl_system_id, "lbl_system_id"},
            {form.lbl_server_state, "lbl_server_state"}, {form.lbl_export_directory, "lbl_export_directory"},
            {form.label, "Img"}};
        for (const auto &label : labels)
            QCOMPARE(label.first->text(), label.second);
        QCOMPARE(form.btn_sync_directory->text(), QString("Parcourir"));
        QCOMPARE(form.btn_exportation->text(), QString("Télécharger la sélection"));
        QVERIFY(!form.days_tableWidget->horizontalHeader()->isVisible());
        QVERIFY(!form.days_tableWidget->showGrid());
        // The spacer must stay the last item: it takes up the free height below the progress rows,
        // and new rows belong above it.
        QCOMPARE(form.download_layout->itemAt(form.download_layout->count() - 1)->spacerItem(), form.verticalSpacer);

        form.resize(1400, 800);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The left part has a fixed width of 400. Of the 1400 pixels about 1000 remain for the
        // right part, and the limit of 900 leaves room for margins and spacing.
        QCOMPARE(form.verticalWidget->width(), 400);
        QVERIFY(form.widget_8->width() > 900);
        QVERIFY(!form.grab().isNull());

        // A window with a name of its own keeps it.
        QWidget named;
        // setupUi() gives its default object name only to a widget that has none, so this name
        // must be set before the call.
        named.setObjectName("mine");
        Ui_Raw_download_presentation ui;
        ui.setupUi(&named);
        QCOMPARE(named.objectName(), QString("mine"));
    }

    void the_days_are_listed_in_order_with_their_sizes()
    {
        TempHome home;
        // The folder has to exist before the window opens, because the default export folder
        // depends on which download folders are found in the home.
        QVERIFY(QDir().mkpath(QDir::homePath() + "/Downloads"));
        RawServer site;
        // The days are added out of order, so the sorted column below shows that the window orders
        // them.
        site.addDay("2026-12-15", "2048", {});
        site.addDay("2026-12-01", "5242880", {});
        site.addDay("2026-12-09", "700", {});
        QVERIFY(site.start());
        OpenWindow open(site.server());
        Raw_download_presentation &w = *open.window;
        QCOMPARE(w.lbl_server_name->text(), site.server());
        QCOMPARE(w.lbl_system_id->text(), QString("SYS-42"));
        QCOMPARE(w.lbl_server_state->text(), QString("deviceok"));
        QCOMPARE(w.lbl_export_directory->text(), QDir::homePath() + "/Downloads/SYS-42");
        QCOMPARE(open.column(1), (QStringList{"2026-12-01", "2026-12-09", "2026-12-15"}));
        // Sizes follow the sorted dates. 5242880 / 1024 / 1024 gives 5,0 GB and 2048 / 1024 gives
        // 2,0 MB, while 700, being below 1024, is shown as 0,700 MB. The decimal sign is a comma.
        QCOMPARE(open.column(2), (QStringList{"5,0 GB", "0,700 MB", "2,0 MB"}));
        QCOMPARE(open.column(0), (QStringList{"", "", ""}));
        QCOMPARE(w.days_tableWidget->item(0, 0)->checkState(), Qt::Unchecked);
        QVERIFY(!(w.days_tableWidget->item(0, 1)->flags() & Qt::ItemIsEditable));
        QVERIFY(!w.days_tableWidget->verticalHeader()->isVisible());
        QVERIFY(w.btn_exportation->isEnabled());
        QVERIFY(w.btn_sync_directory->isEnabled());
        QVERIFY(!w.grab().isNull());
    }

    // The status has to contain deviceok in exactly this case: state:deviceok;disk:2 passes,
    // DEVICEOK and devicebusy do not.
    void only_a_ready_system_shows_its_days_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("shown");
        QTest::newRow("ready") << "deviceok" << true;
        QTest::newRow("ready among other text") << "state:deviceok;disk:2" << true;
        QTest::newRow("other case") << "DEVICEOK" << false;
        QTest::newRow("not ready") << "devicebusy" << false;
    }
    void only_a_ready_system_shows_its_days()
    {
        QFETCH(QString, status);
        QFETCH(bool, shown);
        TempHome home;
        RawServer site;
        site.site->status = status;
        // A day is served in every row, so an empty table can only come from the status. The
        // status text itself is shown in both cases.
        site.addDay("2026-12-15", "2048", {});
        QVERIFY(site.start());
        OpenWindow open(site.server());
        QCOMPARE(open.window->lbl_server_state->text(), status);
        QCOMPARE(open.window->days_tableWidget->rowCount(), shown ? 1 : 0);
        QCOMPARE(open.window->btn_exportation->isEnabled(), shown);
    }

    void a_day_list_that_cannot_be_had_says_why_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("state");
        QTest::newRow("unreachable") << "unreachable" << "Serveur injoignable.";
        QTest::newRow("html page") << "html" << "Le serveur a répondu par une page HTML.";
    }
    void a_day_list_that_cannot_be_had_says_why()
    {
        QFETCH(QString, kind);
        QFETCH(QString, state);
        TempHome home;
        RawServer site;
        site.site->htmlLists = true;
        QVERIFY(site.start());
        // Does not wait for the list, because the next two checks need the window as it is before
        // the answer.
        OpenWindow open(kind == "html" ? site.server() : RawServer::unreachable(), false);
        // The form's initial label texts must already be cleared here, otherwise lbl_server_state
        // would be shown as the state while the request runs.
        QCOMPARE(open.window->lbl_server_state->text(), QString());
        QCOMPARE(open.window->lbl_system_id->text(), QString());
        // The failure message takes the place of the server state; the table stays empty and both
        // buttons stay disabled.
        QVERIFY(QTest::qWaitFor([&] { return open.window->lbl_server_state->text() == state; }, 15000));
        QCOMPARE(open.window->days_tableWidget->rowCount(), 0);
        QVERIFY(!open.window->btn_exportation->isEnabled());
        QVERIFY(!open.window->btn_sync_directory->isEnabled());
    }

    void the_chosen_folder_becomes_the_system_s_own()
    {
        TempHome home;
        QTemporaryDir data;
        // Creates the system's folder in advance so that the second choice below can select it
        // directly.
        QVERIFY(QDir().mkpath(data.filePath("SYS-42")));
        RawServer site;
        site.addDay("2026-12-15", "1", {});
        QVERIFY(site.start());
        OpenWindow open(site.server());
        DialogAnswerer answerer;
        // The answer is set before the click, since click() opens the dialog and comes back only
        // once it has been answered.
        answerer.chooseFile(data.path());
        open.window->btn_sync_directory->click();
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.last().title, QString("Répertoire de sauvegarde"));
        QCOMPARE(open.window->lbl_export_directory->text(), data.path() + "/SYS-42");

        // Choosing a folder already named after the system must not add the name again: the result
        // is SYS-42, not SYS-42/SYS-42.
        answerer.chooseFile(data.filePath("SYS-42"));
        open.window->btn_sync_directory->click();
        QCOMPARE(open.window->lbl_export_directory->text(), data.path() + "/SYS-42");

        // A cancelled dialog is counted as the third one but leaves the folder unchanged.
        answerer.reject();
        open.window->btn_sync_directory->click();
        QCOMPARE(answerer.count(), 3);
        QCOMPARE(open.window->lbl_export_directory->text(), data.path() + "/SYS-42");
    }

    // With neither folder the home itself is used, and Downloads wins when both exist. The
    // expected path ends with a slash in each row.
    void the_default_folder_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << QStringList{} << "/";
        QTest::newRow("french") << QStringList{"Téléchargements"} << "/Téléchargements/";
        QTest::newRow("both") << QStringList{"Téléchargements", "Downloads"} << "/Downloads/";
    }
    void the_default_folder()
    {
        QFETCH(QStringList, folders);
        QFETCH(QString, expected);
        TempHome home;
        for (const QString &folder : folders)
            QVERIFY(QDir().mkpath(QDir::homePath() + "/" + folder));
        QCOMPARE(Raw_download_presentation::default_export_directory(), QDir::homePath() + expected);
    }

    // Follows five days through the queue: four are accepted, two run at once, one is stopped
    // while waiting, the others finish, and the stopped one is queued again at the end.
    void ticked_days_download_two_at_a_time_into_the_folder()
    {
        TempHome home;
        LogCapture logs;
        RawServer site;
        // The separators must not survive in the folder name: ../../SYS ends up as the single name
        // _.._SYS.
        site.site->systemId = "../../SYS";
        const QStringList days{"2026-12-01", "2026-12-02", "2026-12-03", "2026-12-04", "2026-12-05"};
        QHash<QString, QByteArray> content;
        QHash<QString, std::shared_ptr<TestHttpStream>> held;
        for (const QString &day : days) {
            // The last digit of the date is added to 204800, giving 204801 to 204805 bytes, so a
            // file stored under the wrong day would differ even in length.
            content.insert(day, RawServer::randomBytes(200 * 1024 + day.right(1).toInt()));
            site.addDay(day, "1000", {{day + "/cam1.kwvideo", content.value(day)}});
            held.insert(day, site.holdList(day));
        }
        QVERIFY(site.start());
        QTemporaryDir out;
        OpenWindow open(site.server());
        Raw_download_presentation &w = *open.window;
        // The identifier from the server names one folder, no more.
        QVERIFY(w.lbl_export_directory->text().endsWith("/_.._SYS"));
        w.lbl_export_directory->setText(out.filePath("system"));
        open.tick(days);
        // A partly ticked box does not count.
        w.days_tableWidget->item(4, 0)->setCheckState(Qt::PartiallyChecked);
        w.btn_exportation->click();
        QVERIFY(logs.contains("Download Presentation :: Do Export"));
        // The queue includes the days that are running: four are queued, and the first two of them
        // are also in the running list. Both are already set when click() returns.
        QCOMPARE(w.get_queued_days(), days.mid(0, 4));
        QCOMPARE(w.get_running_days(), days.mid(0, 2));
        QCOMPARE(open.barTexts(), (QStringList{"[2026-12-01] - Téléchargement en attente ...",
                                               "[2026-12-02] - Téléchargement en attente ...",
                                               "[2026-12-03] - Téléchargement en attente ...",
                                               "[2026-12-04] - Téléchargement en attente ..."}));
        QVERIFY(!w.grab().isNull());

        // A second click adds nothing for days already queued.
        w.btn_exportation->click();
        QCOMPARE(open.bars().size(), 4);

        // Stop on a waiting row: the day leaves the queue, its worker never starts.
        QPointer<Raw_download_files> waiting = w.worker_of("2026-12-04");
        // The bar's parent is the row widget, and the row's button is the stop button. Index 3 is
        // the fourth day, still waiting behind the two running ones.
        open.bars().at(3)->parentWidget()->findChild<QPushButton *>()->click();
        QCOMPARE(w.get_queued_days(), days.mid(0, 3));
        QCOMPARE(open.bars().at(3)->format(), QString("[2026-12-04] - Téléchargement arrété."));
        // The QPointer turns null once the worker is deleted. That may happen after the click has
        // returned, hence the wait.
        QVERIFY(waitUntil([&] { return waiting.isNull(); }, 5000));

        // Each end starts the next waiting day.
        QVERIFY(held.value("2026-12-02")->waitForClient(15000));
        QVERIFY(held.value("2026-12-01")->waitForClient(15000));
        // Checked after both running days have connected, so a third download started too early
        // would have had time to show.
        QCOMPARE(held.value("2026-12-03")->clientCount(), 0);
        // Ends the second day before the first. The free place goes to 2026-12-03 while 2026-12-01
        // keeps running, so the running list becomes the first and the third.
        held.value("2026-12-02")->push(RawServer::listOf({"2026-12-02/cam1.kwvideo"}));
        held.value("2026-12-02")->close();
        QVERIFY(QTest::qWaitFor([&] { return w.get_running_days() == QStringList({"2026-12-01", "2026-12-03"}); },
                                15000));
        QVERIFY(held.value("2026-12-03")->waitForClient(15000));
        for (const QString &day : {QString("2026-12-01"), QString("2026-12-03")}) {
            held.value(day)->push(RawServer::listOf({day + "/cam1.kwvideo"}));
            held.value(day)->close();
        }
        QVERIFY(QTest::qWaitFor([&] { return w.get_queued_days().isEmpty(); }, 20000));
        QCOMPARE(w.get_running_days(), QStringList());
        // Rows keep the order in which they were queued, not the order in which they ended, and
        // the stopped day keeps its own text.
        QCOMPARE(open.barTexts(), (QStringList{"[2026-12-01] - Téléchargement terminé.",
                                               "[2026-12-02] - Téléchargement terminé.",
                                               "[2026-12-03] - Téléchargement terminé.",
                                               "[2026-12-04] - Téléchargement arrété."}));
        for (const QString &day : days.mid(0, 3))
            QCOMPARE(readAll(out.filePath("system/" + day + "/cam1.kwvideo")), content.value(day));
        // A day stopped before its turn must not even leave an empty folder.
        QVERIFY(!QFileInfo::exists(out.filePath("system/2026-12-04")));
        QVERIFY(!logs.contains("K3y"));

        // An ended day still ticked is queued again, with a new row and a new worker.
        for (int row = 0; row < 3; ++row)
            w.days_tableWidget->item(row, 0)->setCheckState(Qt::Unchecked);
        // Only 2026-12-04 is fully checked now. 2026-12-05 still has its partly ticked box and is
        // left out again.
        w.btn_exportation->click();
        QCOMPARE(open.bars().size(), 5);
        QCOMPARE(w.get_running_days(), QStringList{"2026-12-04"});
        QVERIFY(held.value("2026-12-04")->waitForClient(15000));
        // An empty list means no file to fetch, and the day must still leave the queue.
        held.value("2026-12-04")->push(RawServer::listOf({}));
        held.value("2026-12-04")->close();
        QVERIFY(QTest::qWaitFor([&] { return w.get_queued_days().isEmpty(); }, 15000));
        // With zero files the row ends on the progress text, 0 of 0, rather than on the finished
        // text seen in the other rows.
        QCOMPARE(open.bars().at(4)->format(), QString("[2026-12-04] - Fichiers 0 sur 0. 0 min 0 sec restant 0 kb/s"));
    }

    // Asked again (the window went behind the main one), the server's open
    // window comes forward instead of a second one downloading the same days.
    void one_window_per_server_asked_again_is_the_same()
    {
        TempHome home;
        RawServer site;
        site.addDay("2026-12-01", "10", {});
        QVERIFY(site.start());
        RawServer other;
        QVERIFY(other.start());
        // The windows are watched through QPointer because they delete themselves after closing; a
        // plain pointer would dangle in the checks below.
        QPointer<Raw_download_presentation> first = Raw_download_presentation::open(site.server(), RawServer::kKey);
        QPointer<Raw_download_presentation> again = Raw_download_presentation::open(site.server(), RawServer::kKey);
        QPointer<Raw_download_presentation> elsewhere = Raw_download_presentation::open(other.server(), RawServer::kKey);
        QVERIFY(first);
        QCOMPARE(again.data(), first.data());
        QVERIFY(elsewhere && elsewhere.data() != first.data());
        // Three calls to open() must leave two visible windows, one per server. Hidden widgets and
        // windows of other types are not counted.
        int shown = 0;
        for (QWidget *widget : QApplication::topLevelWidgets())
            shown += qobject_cast<Raw_download_presentation *>(widget) && widget->isVisible() ? 1 : 0;
        QCOMPARE(shown, 2);
        // Once closed, asking again opens a new one.
        first->close();
        // The window is deleted later from the event loop, so the test waits for the pointer to
        // clear before it asks for a new one.
        QVERIFY(QTest::qWaitFor([&] { return first.isNull(); }, 5000));
        QPointer<Raw_download_presentation> reopened = Raw_download_presentation::open(site.server(), RawServer::kKey);
        QVERIFY(reopened);
        reopened->close();
        elsewhere->close();
        // Waits for both deletions so that no download window outlives the servers of this test.
        QVERIFY(QTest::qWaitFor([&] { return reopened.isNull() && elsewhere.isNull(); }, 5000));
    }

    void the_main_window_opens_nothing_without_a_connected_server()
    {
        TempHome home;
        LogCapture logs;
        MainWindow window;
        // Taken before the call, so that only windows created by display_raw_download() can fail
        // the loop at the end.
        const QWidgetList before = QApplication::topLevelWidgets();
        window.display_raw_download();
        QVERIFY(logs.contains("[INFO] Main Window :: display_raw_download"));
        QVERIFY(logs.contains("[WARN] Main Window :: display_raw_download :: no connected server"));
        // Each top-level widget must either have existed before or be something other than a
        // download window.
        for (QWidget *widget : QApplication::topLevelWidgets())
            QVERIFY(before.contains(widget) || !qobject_cast<Raw_download_presentation *>(widget));
    }
};

OSTREL_TEST(TestRawDownloadWindow)

#include "tst_raw_download_window.moc"
