/*
 * Drives WebBrowsersCapabilities the way a page would, with positional texts or Base64 JSON, and
 * checks the dialogs, the requests and the folders that result. One server, one window and one
 * page tab are shared by all the tests. The capabilities object is built anew in each test and is
 * given no page, yet its requests must carry that page's session. Modal dialogs block the call
 * that opens them, so a DialogAnswerer is prepared before the call. init() then empties the
 * recorded requests and links, because the tests read the first entry or compare the whole list.
 */
#include "app/BrowserApplication.h"
#include "app/Http_singleton.h"
#include "bridge/OptionFileDialog.h"
#include "bridge/WebBrowsersCapabilities.h"
#include "browser/MainWindow.h"
#include "browser/TabWidget.h"
#include "browser/WebView.h"
#include "support/BridgePage.h"
#include "support/CheckedServer.h"
#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace ostrel::test;

namespace {

// Stands in for the desktop's link opener. QDesktopServices calls the slot by name for the schemes
// registered in initTestCase(), so links are recorded and no real browser starts.
class OpenedLinks : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

// Packs an object the way kwjsapi() takes its second argument: compact JSON, then Base64.
QString base64Json(const QJsonObject &object)
{
    return QString::fromLatin1(QJsonDocument(object).toJson(QJsonDocument::Compact).toBase64());
}

// A complete, valid export request. The data rows remove or change one key of it, so a refusal can
// be traced to that key.
QJsonObject exportParams()
{
    return {{"session_id", "SESS-C"}, {"start_time", "20240501093000"}, {"name", "Quai"},
            {"video_format", "H264_MP4"}, {"video_stream_id", "1"}, {"cam_name", "Entrée"},
            {"cam_id", 3}, {"pre_export", 0}, {"time_overlay", 1}, {"export_time", 60}};
}

} // namespace

// The older page-callable object: browsers, tabs, and downloads asked with
// positional texts, each ending in the download manager on the page's own
// server.
class TestBrowsersCapabilities : public QObject
{
    Q_OBJECT
    TempHome m_home;
    TestHttpServer m_server;
    // A QPointer turns null when the window is destroyed, which lets cleanupTestCase() test it
    // before closing.
    QPointer<MainWindow> m_window;
    QPointer<WebView> m_view;
    OpenedLinks m_links;
    QTemporaryDir m_target;

private slots:
    // The server has to listen and pass the connection check before the page is loaded from it,
    // and the tab has to exist before it can be made current.
    void initTestCase()
    {
        QVERIFY(m_server.listen());
        QVERIFY(passConnectionCheck(m_server));
        m_server.onHandler("GET", "/page/SESS-C", [](const HttpRequest &) { return HttpReply::html(bridgePage("page", "SESS-C", "page")); });
        // An empty object lists no file. The archive test counts on this to get its error dialog.
        m_server.on("GET", "/cgi-bin/kwapictrl", HttpReply::json("{}"));
        m_window = BrowserApplication::instance()->newMainWindow(true);
        QVERIFY(m_window);
        m_view = openSessionTab(m_window, m_server.url("/page/SESS-C"), "SESS-C");
        QVERIFY(m_view);
        m_window->tab_widget()->setCurrentWidget(m_view);
        m_window->show();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window, 5000));
        // "file" is taken over as well, so that a local address opened by mistake would land in
        // the recorded list and be noticed.
        QDesktopServices::setUrlHandler("https", &m_links, "open");
        QDesktopServices::setUrlHandler("file", &m_links, "open");
    }
    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("file");
        // The export row started above may still wait for its stream: the
        // close asks whether to cancel it, and the answer is yes.
        DialogAnswerer answerer;
        // Prepared before close(), because the question is asked from inside that call.
        answerer.pressButton(QStringLiteral("Oui"), QStringLiteral("Souhaitez-vous annuler les téléchargements actifs"));
        if (m_window)
            m_window->close();
    }
    void init()
    {
        // A row of the downloads panel brings its tab forward: the page's tab is the current one again.
        m_window->tab_widget()->setCurrentWidget(m_view);
        // Requests of an earlier test would otherwise be the ones that first() returns, and would
        // spoil the count of zero after a cancel.
        m_server.clearRequests();
        m_links.opened.clear();
    }

    void browsers_and_tabs()
    {
        WebBrowsersCapabilities capabilities;
        LogCapture logs;
        QCOMPARE(capabilities.get_browsers_list(), QStringLiteral("default"));
        QVERIFY(logs.contains("[INFO] WebBrowsersCapabilities :: get_browsers_list"));
        // The kiosk flag belongs to a singleton shared by the whole process, so it is put back
        // right after the check; in kiosk mode the list of browsers is empty.
        Http_singleton::instance()->set_kiosk(true);
        QCOMPARE(capabilities.get_browsers_list(), QString());
        Http_singleton::instance()->set_kiosk(false);

        QSignalSpy tabs(&capabilities, &WebBrowsersCapabilities::open_new_tab);
        capabilities.open_tab("https://127.0.0.1/aide");
        QCOMPARE(tabs.size(), 1);
        QCOMPARE(tabs.first().first().toString(), QStringLiteral("https://127.0.0.1/aide"));

        capabilities.open_browser("default", "https://127.0.0.1/doc");
        capabilities.open_browser("default", "file:///etc/passwd");
        capabilities.open_browser("iexplorer", "https://127.0.0.1/ie");
        // Three calls, one opened link. The file address is refused with an error, and a browser
        // name other than "default" does not go through the desktop's opener.
        QCOMPARE(m_links.opened, QList<QUrl>{QUrl("https://127.0.0.1/doc")});
        QVERIFY(logs.contains("[ERROR] WebBrowsersCapabilities :: open_browser :: not a web address, not opened"));

        // Every argument count the page may call with is there.
        int overloads = 0;
        // Starting at methodOffset() leaves out the inherited methods. The meta-object has a
        // separate entry for each argument count that can be called, also when the shorter forms
        // come from default arguments.
        const QMetaObject *meta = capabilities.metaObject();
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
            if (meta->method(i).name() == "kwdownload")
                ++overloads;
        QCOMPARE(overloads, 8);
    }

    // "result" is what kwjsapi() returns and "asked" is whether a folder dialog appears. A refused
    // request must be turned down before the user sees any dialog.
    void video_export_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QJsonObject>("params");
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("asked");
        QJsonObject noName = exportParams();
        noName.remove("name");
        QJsonObject badFormat = exportParams();
        badFormat["video_format"] = "GIF";
        QJsonObject negative = exportParams();
        negative["export_time"] = -1;
        QJsonObject hostile = exportParams();
        // A name that looks like a path is accepted, because it is made harmless later and not
        // refused.
        hostile["name"] = "../../.config/autostart/x";
        QTest::newRow("another type") << "video_snapshot" << exportParams() << false << false;
        QTest::newRow("no name") << "video_export" << noName << false << false;
        QTest::newRow("unknown format") << "video_export" << badFormat << false << false;
        QTest::newRow("negative number") << "video_export" << negative << false << false;
        QTest::newRow("export") << "video_export" << exportParams() << true << true;
        QTest::newRow("a name is only a name") << "video_export" << hostile << true << true;
    }
    void video_export()
    {
        QFETCH(QString, type);
        QFETCH(QJsonObject, params);
        QFETCH(bool, result);
        QFETCH(bool, asked);
        WebBrowsersCapabilities capabilities;
        LogCapture logs;
        DialogAnswerer answerer;
        // The dialog is cancelled, yet the valid rows still expect true: the return value tells
        // that the request was accepted, not that a file was chosen.
        answerer.reject();
        QCOMPARE(capabilities.kwjsapi(type, base64Json(params)), result);
        QCOMPARE(answerer.count(), asked ? 1 : 0);
        if (asked) {
            const DialogAnswerer::Seen seen = answerer.seen().first();
            QCOMPARE(seen.title, QStringLiteral("Choix du répertoire d'enregistrement"));
        }
        if (params.value("video_format") == "GIF")
            QVERIFY(logs.contains("[INFO] WebBrowsersCapabilities :: kwjsapi :: video format not valid"));
        if (type == "video_export") {
            QVERIFY(logs.contains("[INFO] WebBrowsersCapabilities :: kwjsapi :: type    :: video_export"));
            QVERIFY(logs.contains("\"cam_id\":3"));
        }
        // The session is one of the parameters sent, so logging them whole would show it, while
        // cam_id must still be logged.
        QVERIFY(!logs.contains("SESS-C"));
    }

    // A chosen file starts a download-and-encode row from the page's server.
    void video_export_chosen_file_starts_a_row()
    {
        WebBrowsersCapabilities capabilities;
        LogCapture logs;
        DialogAnswerer answerer;
        QString proposed;
        answerer.custom([&](QWidget *w) {
            auto *dialog = qobject_cast<QFileDialog *>(w);
            if (dialog)
                proposed = dialog->selectedFiles().value(0);
            // Every dialog is dismissed, also one of another type; left open, it would block
            // kwjsapi() for good.
            static_cast<QDialog *>(w)->reject();
        });
        QJsonObject hostile = exportParams();
        hostile["name"] = "../../x";
        QVERIFY(capabilities.kwjsapi("video_export", base64Json(hostile)));
        QVERIFY(answerer.waitForDialogs(1));
        // One plain name: no folder of the page's choosing.
        const QString name = QFileInfo(proposed).fileName();
        // The result matches slashes turned into underscores and leading dots removed: "../../x"
        // becomes ".._.._x", then "_.._x". After it come the camera number, the start time, six
        // varying characters and the format, with H264_MP4 giving "_H264.mp4".
        QVERIFY2(QRegularExpression("^_\\.\\._x_CAM3_20240501093000_[A-Z0-9]{6}_H264\\.mp4$").match(name).hasMatch(),
                 qPrintable(proposed));
        // The proposed folder stays the home directory, whatever the name contained.
        QCOMPARE(QFileInfo(proposed).absolutePath(), QDir(QDir::homePath()).absolutePath());

        answerer.chooseFile(m_target.filePath("quai.mp4"));
        QVERIFY(capabilities.kwjsapi("video_export", base64Json(exportParams())));
        // The row is started after the dialog closes, so its log line is waited for.
        QVERIFY(logs.waitFor("[INFO] DownloadManager :: download encode data", 5000));
    }

    // An archive: the export options dialog gives the folder, the archive
    // lands in one plain sub-folder, and the listing is asked of the page's
    // server with every value percent-encoded.
    void archive_download()
    {
        WebBrowsersCapabilities capabilities;
        capabilities.set_options_loader([] { return QList<ExportWithOptionsDialog::SelectedDownload>{}; });
        DialogAnswerer answerer;
        answerer.chooseFile(m_target.path());
        answerer.pressButton("Ok");
        LogCapture logs;
        // The id tries two things at once: to climb out of the chosen folder with "../", and to
        // add a second kwctrl parameter to the request.
        capabilities.kwdownload("kwarchive", "../arch&kwctrl=delete");
        QVERIFY(answerer.waitForDialogs(1));
        QCOMPARE(answerer.seen().first().title, QStringLiteral("Exporter — Choisir un dossier et des options"));
        QVERIFY(m_server.waitForRequests("/cgi-bin/kwapictrl", 1, 10000));
        const HttpRequest request = m_server.requests("/cgi-bin/kwapictrl").first();
        QCOMPARE(request.queryValue("key"), QStringLiteral("SESS-C"));
        QCOMPARE(request.queryValue("data_type"), QStringLiteral("kwarchive"));
        QCOMPARE(request.queryValue("archive_id"), QStringLiteral("../arch&kwctrl=delete"));
        // Without encoding, the id would be cut at '&' and the query would hold two kwctrl values,
        // "kwdownload" and "delete". The single value shows that it stayed inside archive_id.
        QCOMPARE(request.queryItems().allQueryItemValues("kwctrl"), QStringList{"kwdownload"});
        // The request carries the id unchanged, while the folder name is made plain: "../arch"
        // becomes ".._arch", then "_arch".
        QVERIFY(QFileInfo(m_target.filePath("_arch&kwctrl=delete")).isDir());
        QVERIFY(!QFileInfo(QDir(m_target.path()).filePath("../arch&kwctrl=delete")).exists());
        QVERIFY(!logs.contains("SESS-C"));
        // The stand-in server lists no file: the user is told, here and not
        // in a later test's dialogs.
        QVERIFY(answerer.waitForDialogs(2, 10000));
        QCOMPARE(answerer.seen().at(1).text, QStringLiteral("Erreur"));
    }

    void raw_video_download()
    {
        WebBrowsersCapabilities capabilities;
        DialogAnswerer answerer;
        QStringList options;
        answerer.custom([&](QWidget *w) {
            auto *dialog = qobject_cast<OptionFileDialog *>(w);
            // An unexpected dialog is noted and dismissed, so the test fails at the comparison of
            // the options and does not hang here.
            if (!dialog) {
                options << QStringLiteral("unexpected %1").arg(QString::fromLatin1(w->metaObject()->className()));
                static_cast<QDialog *>(w)->reject();
                return;
            }
            // The "1" records that there is no DVD box in the dialog a raw video download opens.
            options << dialog->software_box()->text() << QString::number(dialog->dvd_box() == nullptr);
            dialog->software_box()->setChecked(true);
            dialog->setDirectory(m_target.path());
            // QFileDialog makes accept() protected while QDialog has it public. The call through
            // the base class is allowed and, being virtual, still runs the file dialog's own
            // version.
            static_cast<QDialog *>(dialog)->accept();
        });
        capabilities.kwdownload("kwrawvideo", "3", "20240501", "080000", "093000", "1", "../jour");
        QVERIFY(answerer.waitForDialogs(1));
        QCOMPARE(options, QStringList({"Intégration du logiciel d'exploitation", "1"}));
        QVERIFY(m_server.waitForRequests("/cgi-bin/kwapictrl", 1, 10000));
        const QUrlQuery query = m_server.requests("/cgi-bin/kwapictrl").first().queryItems();
        // The whole query is compared, order included. The sixth argument arrives as noalarms=1,
        // and onlyonvideoactivity, which was not passed, goes out as 0.
        QCOMPARE(query.toString(QUrl::FullyDecoded),
                 QStringLiteral("key=SESS-C&kwctrl=kwdownload&data_type=kwrawvideo&camid=3&date=20240501"
                                "&starttime=080000&endtime=093000&noalarms=1&onlyonvideoactivity=0"));
        QVERIFY(QFileInfo(m_target.filePath("_jour")).isDir());

        // Cancelled: nothing asked.
        m_server.clearRequests();
        answerer.reject();
        capabilities.kwdownload("kwrawvideo", "3", "20240501", "080000", "093000", "1", "jour");
        // The count runs over the whole life of the answerer, so the second dialog is number two.
        QVERIFY(answerer.waitForDialogs(2));
        // An absent request cannot be waited for; the event loop gets 100 ms in which a wrong one
        // would show up.
        spin(100);
        QCOMPARE(m_server.requestCount("/cgi-bin/kwapictrl"), 0);
    }

    // With true as second argument the DVD rows exist, and the format list can be used once the
    // DVD box is ticked.
    void option_dialog_rows()
    {
        OptionFileDialog dialog(nullptr, true);
        QVERIFY(dialog.dvd_box() && dialog.dvd_format_box() && dialog.software_box());
        QCOMPARE(dialog.dvd_box()->text(), QStringLiteral("Format DVD"));
        QStringList formats;
        for (int i = 0; i < dialog.dvd_format_box()->count(); ++i)
            formats << dialog.dvd_format_box()->itemText(i);
        QCOMPARE(formats, QStringList({"DVD-5 — 4,7 Go", "DVD-9 — 8,5 Go", "DVD-10 — 9,4 Go", "DVD-18 — 17 Go"}));
        QVERIFY(!dialog.dvd_format_box()->isEnabled());
        dialog.dvd_box()->setChecked(true);
        QVERIFY(dialog.dvd_format_box()->isEnabled());
        QVERIFY(dialog.testOption(QFileDialog::DontResolveSymlinks));
    }
};

OSTREL_TEST(TestBrowsersCapabilities)
#include "tst_browsers_capabilities.moc"
