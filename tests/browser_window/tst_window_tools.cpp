/*
 * Qt Test cases that drive the browser's main window and its helpers, from shortcut icons and the
 * links menu to special tabs, the search bar, resumed downloads and byte formatting. Tests that
 * depend on stored settings create a TempHome first, write the configuration or download log
 * there, and only then build a MainWindow, so that the window meets the prepared state. Results
 * are read back from toolbar actions, the tab widget, captured log lines or a file written by a
 * launched script. A slot ending in _data supplies the rows for the slot of the same name without
 * that suffix.
 */
#include "app/BrowserApplication.h"
#include "app/ExternalUrls.h"
#include "browser/DownloadManagerWidget.h"
#include "browser/DownloadWidget.h"
#include "browser/MainToolbar.h"
#include "browser/MainWindow.h"
#include "browser/TabWidget.h"
#include "downloads/Centralwidget_kwdownload.h"
#include "downloads/DownloadEncodeItem_Presentation.h"
#include "downloads/DownloadMultiItems_Presentation.h"
#include "downloads/Download_presentation.h"
#include "downloads/KWDownload_log.h"
#include "qmlplayer/Centralwidget_kwplayer.h"
#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QToolBar>
#include <QtTest>


using namespace ostrel::test;

namespace {

// QVERIFY returns from the function it stands in, so this helper has to return void. A failed open
// is recorded as a test failure but leaves only the helper, not the calling test. Existing content
// is replaced.
void writeFile(const QString &path, const QByteArray &content, bool executable = false)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    // Scripts that a shortcut launches need the owner's execute bit; the other permission bits are
    // kept.
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

// Compares the whole text, case included, and returns the first match in the bar's order. The
// result is null when nothing matches, which the links menu test uses to prove an entry absent.
QAction *actionNamed(QWidget *bar, const QString &text)
{
    for (QAction *action : bar->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

} // namespace

// Qt Test finds the cases through the meta-object, so they must stay private slots of a Q_OBJECT
// class.
class TestWindowTools : public QObject
{
    Q_OBJECT

private slots:
    void shortcut_types_are_read_by_their_first_word_data()
    {
        QTest::addColumn<QString>("type");
        // The kind travels as an int, so the enum needs no registration with Qt's meta-type
        // system. Each row must stream its values in the order of these columns.
        QTest::addColumn<int>("kind");
        using K = MainWindow::ShortcutKind;
        QTest::newRow("tab") << "tab" << int(K::Tab);
        // The word only has to occur within the type: "nouvel_onglet" contains "onglet" and gives
        // Tab.
        QTest::newRow("longer onglet") << "nouvel_onglet" << int(K::Tab);
        // Matching is case-sensitive, so "Tab" is no known word and gives None.
        QTest::newRow("capital Tab") << "Tab" << int(K::None);
        QTest::newRow("navigateur") << "navigateur" << int(K::Browser);
        QTest::newRow("iexplorer") << "iexplorer" << int(K::InternetExplorer);
        QTest::newRow("safari") << "safari" << int(K::Safari);
        QTest::newRow("software") << "software" << int(K::Program);
        QTest::newRow("logiciel") << "logiciel" << int(K::Program);
        // Both words occur here and "soft" stands first in the text, yet Tab is expected: the
        // priority between words decides, not their position.
        QTest::newRow("tab wins over soft") << "soft-tab" << int(K::Tab);
        QTest::newRow("empty") << "" << int(K::None);
    }

    void shortcut_types_are_read_by_their_first_word()
    {
        QFETCH(QString, type);
        QFETCH(int, kind);
        QCOMPARE(int(MainWindow::shortcut_kind(type)), kind);
    }

    void a_program_shortcut_gets_the_address_as_one_argument()
    {
        TempHome home;
        const QString argvFile = home.root() + "/argv.txt";
        const QString script = home.root() + "/record.sh";
        // The script appends one line per argument it receives, so the number of lines in the file
        // tells how the address was split.
        writeFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + argvFile.toUtf8() + "'; done\n", true);
        // The space, semicolon, ampersand and $(id) would each change the result if the address
        // passed through a shell or were split into words.
        const QByteArray url = "https://127.0.0.1:8443/a b.php?x=1;touch /tmp/never&y=$(id)";
        // Two entries share the name "Outil" but have different addresses. The action found first
        // must pass the first entry's address, not "second".
        writeFile(home.external("shortcuts.conf"),
                  "{\"shortcuts_list\":["
                  "{\"icon\":\"\",\"name\":\"Outil\",\"url\":\"" + url + "\",\"type\":\"software\",\"software\":\"" + script.toUtf8() + "\"},"
                  "{\"icon\":\"\",\"name\":\"Outil\",\"url\":\"second\",\"type\":\"software\",\"software\":\"" + script.toUtf8() + "\"},"
                  "{\"icon\":\"\",\"name\":\"Vide\",\"url\":\"x\",\"type\":\"soft\",\"software\":\"\"},"
                  "{\"icon\":\"\",\"name\":\"IE\",\"url\":\"x\",\"type\":\"iexplorer\",\"software\":\"\"}]}");
        MainWindow window;
        window.on_menuAlt_triggered();
        QAction *tool = actionNamed(window.icon_bar(), "Outil");
        QVERIFY(tool);
        LogCapture logs;
        tool->trigger();
        // The program runs as a separate process, and the shell creates the file before printf has
        // filled it. The first wait covers the start, the second the final newline, so a
        // half-written line is not compared.
        QVERIFY(waitUntil([&] { return QFile::exists(argvFile); }, 10000));
        QVERIFY(waitUntil([&] {
            QFile f(argvFile);
            return f.open(QIODevice::ReadOnly) && f.readAll().endsWith('\n');
        }, 5000));
        QFile recorded(argvFile);
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        // An exact match means a single argument. Split at the space, the file would hold a line
        // ending in "/a" and another starting with "b.php".
        QCOMPARE(recorded.readAll(), url + "\n");
        QVERIFY(!QFile::exists("/tmp/never"));

        actionNamed(window.icon_bar(), "IE")->trigger();
        QVERIFY(logs.contains("iexplorer :: not available on this system"));
    }

    void the_links_menu_follows_ext_conf()
    {
        TempHome home;
        {
            // This window is built while no ext.conf has been written, and the block destroys it
            // before the file appears. The second window then starts with the file in place.
            MainWindow window;
            window.on_menuAlt_triggered();
            QVERIFY(!actionNamed(window.icon_bar(), "Liens externes"));
        }
        const QStringList lines = ExternalUrls::encrypt_data({"https://127.0.0.1/a.php", "https://127.0.0.1/b.php"});
        // The file holds one encrypted address per line. The trailing newline must not count as a
        // further, empty entry, hence exactly two actions below.
        writeFile(home.external("ext.conf"), lines.join('\n').toUtf8() + "\n");
        MainWindow window;
        window.on_menuAlt_triggered();
        QAction *links = actionNamed(window.icon_bar(), "Liens externes");
        QVERIFY(links);
        QVERIFY(links->menu());
        QCOMPARE(links->menu()->actions().size(), 2);
        QCOMPARE(links->menu()->actions().at(1)->text(), QString("https://127.0.0.1/b.php"));
    }

    void special_tabs_are_made_once_and_found_again()
    {
        TempHome home;
        MainWindow window;
        window.setConnection(false);
        TabWidget *tabs = window.tab_widget();
        LogCapture logs;

        auto *first = new DownloadEncodeItem_Presentation(nullptr, "a.kwvideo");
        auto *second = new DownloadEncodeItem_Presentation(nullptr, "b.kwvideo");
        // The explicit list type selects the overload taking several items; the method is also
        // called here with a single item and with no argument.
        window.display_download_details(QList<Presentation_Interface *>{first, second});
        QCOMPARE(tabs->tabText(tabs->currentIndex()), QString("TELECHARGEMENTS"));
        auto *host = qobject_cast<Centralwidget_kwdownload *>(tabs->currentWidget());
        QVERIFY(host);
        QCOMPARE(host->panel()->rows().size(), 2);
        QCOMPARE(first->status_text(), QString("En attente..."));
        QCOMPARE(host->styleSheet(), QString("background-color:#333333;"));

        window.display_kw_transcode();
        // The new tab has become the current one, so its index can be taken here and used later to
        // close it.
        const int transcode = tabs->currentIndex();
        QCOMPARE(tabs->tabText(transcode), QString("TRANSMISSION VIDEO"));
        auto *third = new DownloadEncodeItem_Presentation(nullptr, "c.kwvideo");
        window.display_download_details(QList<Presentation_Interface *>{third});
        // The third item joins the existing panel, giving 2 + 1 = 3 rows, and the downloads tab
        // becomes current again.
        QCOMPARE(tabs->currentWidget(), static_cast<QWidget *>(host));
        QCOMPARE(host->panel()->rows().size(), 3);
        QVERIFY(logs.contains("[INFO] Main Window :: display_download_details :: item->get_filename() + c.kwvideo"));

        // Requests for tabs that exist change nothing, the current tab included.
        window.display_download_details();
        window.display_kw_transcode();
        QCOMPARE(tabs->currentWidget(), static_cast<QWidget *>(host));
        window.display_kwplayer_new_version();
        const int player = tabs->currentIndex();
        QVERIFY(qobject_cast<Centralwidget_kwplayer *>(tabs->currentWidget()));
        const int count = tabs->count();
        // The player tab was made by the other method, and this one must find it rather than add a
        // second.
        window.display_kwplayer();
        QCOMPARE(tabs->currentIndex(), player);
        QCOMPARE(tabs->count(), count);

        // A tab closed before the downloads tab: the downloads tab is still the one made current.
        tabs->setCurrentIndex(transcode);
        tabs->closeTab(transcode);
        // Closing may finish only after events have run, so the tab count is taken once the
        // transcode tab is really gone.
        QTRY_VERIFY(!tabs->has_transcode_tab());
        const int left = tabs->count();
        window.display_download_details(new DownloadMultiItems_Presentation({}, "/tmp/x"));
        QCOMPARE(tabs->currentWidget(), static_cast<QWidget *>(host));

        window.display_raw_download();
        QVERIFY(logs.contains("[INFO] Main Window :: display_raw_download"));
        QCOMPARE(tabs->count(), left);
    }

    void the_search_bar_never_opens_on_the_connection_page()
    {
        TempHome home;
        MainWindow window;
        window.setConnection(false);
        window.tab_widget()->setCurrentIndex(0);
        window.display_search_toolbar();
        QVERIFY(!window.search_field());
        // Any tab other than the one at index 0 would do; this one simply moves the current index
        // above 0.
        window.display_kw_transcode();
        QVERIFY(window.tab_widget()->currentIndex() > 0);
        QSignalSpy searched(&window, &MainWindow::set_search_text);
        window.display_search_toolbar();
        QVERIFY(window.search_field());
        QCOMPARE(window.search_toolbar()->windowTitle(), QString("Recherche"));
        QCOMPARE(window.toolBarArea(window.search_toolbar()), Qt::BottomToolBarArea);
        // Text set by the program does not search; typing does.
        window.search_field()->setText("ab");
        QCOMPARE(searched.count(), 0);
        // After setText the cursor stands at the end, so the key turns "ab" into "abc" and gives
        // exactly one signal.
        QTest::keyClick(window.search_field(), Qt::Key_C);
        QCOMPARE(searched.count(), 1);
        QCOMPARE(searched.last().first().toString(), QString("abc"));
        // The same call closes an open bar. It also emits an empty text, which ends the search; a
        // null and an empty QString compare equal.
        window.display_search_toolbar();
        QVERIFY(!window.search_field());
        QCOMPARE(searched.last().first().toString(), QString());
    }

    void downloads_left_by_the_previous_run_are_offered_once()
    {
        TempHome home;
        KWDownload_log::add("a.kwvideo", "100", "https://127.0.0.1/a", home.root() + "/a.kwvideo");
        KWDownload_log::add("b.kwvideo", "x", "https://127.0.0.1/b", home.root() + "/b.kwvideo");
        KWDownload_log::add("c.kwvideo", "50", "https://127.0.0.1/c", home.root() + "/c.kwvideo");
        // Of the three entries this one stops being pending, leaving a and b.
        KWDownload_log::set_downloading(home.root() + "/c.kwvideo", false);
        QCOMPARE(KWDownload_log::pending_files().size(), 2);

        BrowserApplication *app = BrowserApplication::instance();
        if (!app)
            QSKIP("needs the application object");
        // The flag lives on the application object and outlasts any window, so an earlier test may
        // have left it set.
        app->downloads_resumed = false;
        DialogAnswerer answerer;
        // The answer is prepared before the window is shown, because the dialog can open during
        // the show.
        answerer.pressButton("Ok");
        LogCapture logs;
        MainWindow window;
        window.setConnection(false);
        window.show();
        QVERIFY(answerer.waitForDialogs(1, 10000));
        QCOMPARE(answerer.seen().at(0).text, QString("Téléchargements détectés"));
        QVERIFY(logs.contains("[INFO] Main Window :: set full datasize 100"));
        auto *host = qobject_cast<Centralwidget_kwdownload *>(window.tab_widget()->currentWidget());
        QVERIFY(host);
        // Two files are pending but only one row appears: "x" is no number, so b gets no row,
        // while a's size of 100 is logged.
        QCOMPARE(host->panel()->rows().size(), 1);

        // The question is asked from the show itself: shown and exposed, the
        // second window has had its chance to ask.
        MainWindow second;
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        QCOMPARE(answerer.count(), 1);

        // Clearing finished entries must leave both pending ones in place; only the full clear
        // empties the list.
        KWDownload_log::clear_finished();
        QCOMPARE(KWDownload_log::pending_files().size(), 2);
        KWDownload_log::clear();
        QVERIFY(KWDownload_log::pending_files().isEmpty());
    }

    void byte_counts_read_in_their_unit_data()
    {
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QString>("text");
        // Expected texts are built with the default locale, so the test holds whatever decimal or
        // group separator the machine uses.
        const QLocale locale;
        QTest::newRow("1023") << 1023.0 << locale.toString(1023.0, 'g', QLocale::FloatingPointShortest) + " B";
        // 1536 / 1024 = 1.5, shown with two decimals; below 1024 the number is shown in its
        // shortest form.
        QTest::newRow("1536") << 1536.0 << locale.toString(1.5, 'f', 2) + " KiB";
        QTest::newRow("3 MiB") << 3.0 * 1024 * 1024 << locale.toString(3.0, 'f', 2) + " MiB";
        QTest::newRow("2 GiB") << 2.0 * 1024 * 1024 * 1024 << locale.toString(2.0, 'f', 2) + " GiB";
    }

    void byte_counts_read_in_their_unit()
    {
        QFETCH(double, bytes);
        QFETCH(QString, text);
        QCOMPARE(DownloadWidget::withUnit(bytes), text);
    }

    void the_download_list_starts_empty_and_hidden()
    {
        DownloadManagerWidget list;
        QCOMPARE(list.windowTitle(), QString("Downloads"));
        QCOMPARE(list.row_count(), 0);
        // The label is found by its object name, so renaming it in the widget breaks this lookup.
        auto *zero = list.findChild<QLabel *>("m_zeroItemsLabel");
        QVERIFY(zero);
        QCOMPARE(zero->text(), QString("No downloads"));
        QVERIFY(!list.isVisible());
    }
};

// The moc output included below must follow the class, since a Q_OBJECT class declared in a source
// file is compiled together with it.
OSTREL_TEST(TestWindowTools)
#include "tst_window_tools.moc"
