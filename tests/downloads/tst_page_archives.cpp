/*
 * Sends messages from a real page through the JsInterface bridge, then checks the listing request
 * that reaches a local server and the folder made for the job. One window and one page are opened
 * at the start and kept for the whole class, while init() clears requests and choices between
 * tests. The user's dialog is replaced by a callback that reads its answers from the members, so a
 * test sets those first, then calls send(), then looks at the request or the log. The served
 * listing holds no files, so the tests end at the request and the folder.
 */
#include "app/BrowserApplication.h"
#include "app/Digest.h"
#include "bridge/JsInterface.h"
#include "browser/MainWindow.h"
#include "browser/TabWidget.h"
#include "browser/WebView.h"
#include "downloads/DownloadManager.h"
#include "support/BridgePage.h"
#include "support/CheckedServer.h"
#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"
#include "support/WebPageTester.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QtTest>

#include <memory>

using namespace ostrel::test;

namespace {

// The session id holds an ampersand and a space on purpose: placed in a query without encoding, it
// would break the query into other items. The bridge object exists only once the channel's
// callback has run, so nothing may call send() before window.ready is true.
const QByteArray kPage = "<html><head><title>Archives</title>\n"
                         "<script src=\"qrc:///qtwebchannel/qwebchannel.js\"></script>\n"
                         "<script>\n"
                         "var kwusersession = JSON.stringify({sessionid: 'S&355 X', user_login: 'operateur'});\n"
                         "new QWebChannel(qt.webChannelTransport, function (channel) {\n"
                         "  window.bridge = channel.objects.JsInterface;\n"
                         "  window.ready = true;\n"
                         "});\n"
                         "function send(m) { window.bridge.mesg(m); return true; }\n"
                         "</script></head><body>archives</body></html>";

} // namespace

// The page asks for an archive or a camera's raw recordings: the listing
// request is built on the page's own server, every page value encoded, and
// the job's folder is one plain name in the folder the user chose.
class TestPageArchives : public QObject
{
    Q_OBJECT
    std::unique_ptr<TempHome> m_home;
    TestHttpServer m_server;
    // A QPointer turns null when its object is destroyed, which is how cleanupTestCase() knows
    // that the window is really gone.
    QPointer<MainWindow> m_window;
    QPointer<WebView> m_view;
    // This and the three members below are the answers of the replaced dialog. The folder is set
    // once for the class; init() puts the others back before each test.
    QString m_chosen;
    QList<JsInterface::PlayerPackage> m_packages;
    QStringList m_options;
    bool m_accept = true;

    // The JSON text is pasted into the script as an object literal. A true result means the page
    // has posted the message, not that the application has handled it, so callers wait for a
    // request or a log line. A failed check in here leaves only this helper; the calling test goes
    // on.
    void send(const QJsonObject &message)
    {
        const QString text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
        QVERIFY2(WebPageTester::runJs(m_view->page(), "send(" + text + ")", 10000).toBool(), qPrintable(text));
    }
    // The listing request the message led to.
    HttpRequest listing_request()
    {
        // The result of the wait is not checked. If no request arrives, the caller gets an empty
        // one and its own comparisons fail.
        waitUntil([&] { return m_server.requestCount("/cgi-bin/kwapictrl") > 0; }, 20000);
        const QList<HttpRequest> requests = m_server.requests("/cgi-bin/kwapictrl");
        return requests.isEmpty() ? HttpRequest() : requests.last();
    }

private slots:
    void initTestCase()
    {
        m_home = std::make_unique<TempHome>();
        m_chosen = m_home->root() + "/chosen";
        QVERIFY(QDir().mkpath(m_chosen));
        // The callback captures this object, so it must be removed before the object goes away.
        // Returning false stands for a user who cancels.
        JsInterface::set_download_options_asker([this](JsInterface *, JsInterface::DownloadChoice *choice) {
            choice->folder = m_chosen;
            choice->packages = m_packages;
            choice->options = m_options;
            return m_accept;
        });
        QVERIFY(m_server.listen());
        QVERIFY(passConnectionCheck(m_server));
        m_server.on("GET", "/page", HttpReply::html(kPage));
        m_server.on("GET", "/cgi-bin/kwapictrl", HttpReply::json("{\"kwdownload_nbfiles\":\"0\",\"kwdownload_datasize\":\"0\","
                                                                 "\"kwdownload_files\":[]}"));
        m_window = BrowserApplication::instance()->newMainWindow(true);
        QVERIFY(m_window);
        m_view = m_window->tab_widget()->createTab(false, QString(), false);
        m_view->load(m_server.url("/page"));
        // load() returns before the page has run, so the script is asked repeatedly until the
        // channel is set up.
        QVERIFY(waitUntil([&] { return WebPageTester::runJs(m_view->page(), "window.ready === true", 10000).toBool(); },
                          30000));
    }
    void init()
    {
        // listing_request() accepts the first count above zero, so a request left from an earlier
        // test or data row would be taken for the new one.
        m_server.clearRequests();
        m_packages.clear();
        m_options.clear();
        m_accept = true;
    }
    void cleanupTestCase()
    {
        JsInterface::set_download_options_asker({});
        // A package row may still be running on a loaded machine: closing
        // the window then asks whether to cancel it. Any other question left
        // over is refused after a while instead of blocking the run.
        DialogAnswerer answerer;
        answerer.pressButton("Oui", "Téléchargements actifs");
        if (m_window)
            m_window->close();
        // close() does not have to destroy the window at once. The temporary home is dropped only
        // afterwards, as the application may still use files in it.
        QVERIFY(waitUntil([&] { return m_window.isNull(); }, 20000));
        m_home.reset();
    }

    void an_archive_goes_into_a_folder_named_after_it_data()
    {
        QTest::addColumn<QString>("archive_id");
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << "A-17" << "A-17";
        // The expected name keeps no slash and no leading dots: "../../evil" would read
        // ".._.._evil" with its slashes replaced, and "_.._evil" without the dots in front.
        QTest::newRow("climbing out") << "../../evil" << "_.._evil";
        // An ampersand is fine in a folder name, so the name stays as it is; the same text in the
        // query must be encoded.
        QTest::newRow("with a query") << "7&kwctrl=delete" << "7&kwctrl=delete";
    }
    void an_archive_goes_into_a_folder_named_after_it()
    {
        QFETCH(QString, archive_id);
        QFETCH(QString, folder);
        LogCapture logs;
        send(QJsonObject{{"mesg_type", "archive_download"}, {"archive_id", archive_id}});
        const HttpRequest request = listing_request();
        QCOMPARE(request.queryValue("kwctrl"), QString("kwdownload"));
        QCOMPARE(request.queryValue("data_type"), QString("kwarchive"));
        // Decoded back, the values are what the page sent: no item was added.
        QCOMPARE(QUrl::fromPercentEncoding(request.queryValue("archive_id").toUtf8()), archive_id);
        QCOMPARE(QUrl::fromPercentEncoding(request.queryValue("key").toUtf8()), QString("S&355 X"));
        // The four items are kwctrl, data_type, archive_id and key. A raw ampersand in the archive
        // id or in the session id would raise the count.
        QCOMPARE(request.queryItems().queryItems().size(), 4);
        QVERIFY(QDir(m_chosen + "/" + folder).exists());
        QCOMPARE(QDir(m_home->root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).contains("evil"), false);
        QVERIFY(!logs.contains("S&355"));
    }

    void raw_video_requests_data()
    {
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<QString>("query"); // expected items after data_type, in order
        const QJsonObject base{{"mesg_type", "raw_video_download"}, {"destination_dir", "cam3"}};
        QJsonObject same_day = base;
        same_day["datetime_start"] = "20240105080000";
        same_day["datetime_end"] = "20240105093000";
        // The list is cleaned before use: the blank is trimmed, and the empty entry and the "x"
        // are dropped, which leaves 3,5.
        same_day["cameras_list"] = " 3,,5,x";
        // When both times fall on one day they are split: 20240105080000 becomes the date 20240105
        // and the start time 080000. A range that ends on another day keeps both full values.
        QTest::newRow("same day, camera list text")
            << same_day << "camlist=3,5&date=20240105&starttime=080000&endtime=093000&noalarms=0&onlyonvideoactivity=0";
        QJsonObject next_day = base;
        next_day["datetime_start"] = "20240105080000";
        next_day["datetime_end"] = "20240106093000";
        next_day["cameras_list"] = QJsonArray{3, "5"};
        // The camera list wins over the single camera: the 9 does not appear in the expected
        // query. The list itself mixes a number and a text, and both are accepted.
        next_day["cam_id"] = 9;
        next_day["is_alarms_export"] = 1;
        QTest::newRow("next day, camera array")
            << next_day
            << "camlist=3,5&datetimestart=20240105080000&datetimeend=20240106093000&noalarms=1&onlyonvideoactivity=0";
        QJsonObject extra = base;
        extra["datetime_start"] = "20240105080000";
        extra["datetime_end"] = "20240105090000";
        extra["cam_id"] = 4;
        // False is sent as 0, while the empty text and the null are left out. Names are encoded
        // like values. QJsonObject keeps its keys sorted, hence the order flag, n, x&y.
        extra["extra_params"] = QJsonObject{{"flag", false}, {"empty", ""}, {"none", QJsonValue()},
                                            {"x&y", "a b&c=d"}, {"n", 2.5}};
        QTest::newRow("one camera, extra parameters")
            << extra
            << "camid=4&date=20240105&starttime=080000&endtime=090000&noalarms=0&onlyonvideoactivity=0"
               "&flag=0&n=2.5&x%26y=a%20b%26c%3Dd";
    }
    void raw_video_requests()
    {
        QFETCH(QJsonObject, message);
        QFETCH(QString, query);
        send(message);
        const HttpRequest request = listing_request();
        const QString prefix = "key=S%26355%20X&kwctrl=kwdownload&data_type=kwrawvideo&";
        QVERIFY2(request.query.startsWith(prefix), qPrintable(request.query));
        // Compares the encoded text itself, so the order of the items and their encoding are
        // checked along with the values.
        QCOMPARE(request.query.mid(prefix.size()), query);
        QVERIFY(QDir(m_chosen + "/cam3").exists());
    }

    void refusals_send_nothing_data()
    {
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("line");
        // An empty line means that no log message is awaited, as a cancelled dialog is no error.
        QTest::newRow("cancelled") << QJsonObject{{"mesg_type", "archive_download"}, {"archive_id", "9"}} << false << "";
        QTest::newRow("no archive id") << QJsonObject{{"mesg_type", "archive_download"}} << true
                                       << "[ERROR] JSInterface :: kwarchive download :: directory null or empty";
        QTest::newRow("no camera") << QJsonObject{{"mesg_type", "raw_video_download"},
                                                  {"datetime_start", "20240105080000"},
                                                  {"datetime_end", "20240105090000"}}
                                   << true << "[ERROR] JSInterface :: rawvideo download :: params null or empty";
        QTest::newRow("no times") << QJsonObject{{"mesg_type", "raw_video_download"}, {"cam_id", 2}} << true
                                  << "[ERROR] JSInterface :: rawvideo download :: params null or empty";
    }
    void refusals_send_nothing()
    {
        QFETCH(QJsonObject, message);
        QFETCH(bool, accept);
        QFETCH(QString, line);
        m_accept = accept;
        if (!line.isEmpty())
            waitForPageLogTurn();
        LogCapture logs;
        send(message);
        if (!line.isEmpty())
            QVERIFY(logs.waitFor(line, 10000));
        // A later message is served: the refused one sent nothing before it.
        m_accept = true;
        send(QJsonObject{{"mesg_type", "archive_download"}, {"archive_id", "after"}});
        QVERIFY(waitUntil([&] { return m_server.requestCount("/cgi-bin/kwapictrl") >= 1; }, 20000));
        // A missing request can't be waited for, so a second, valid message marks the end. Had the
        // refused one sent something, the count would be 2 or the first archive id would not be
        // "after".
        QCOMPARE(m_server.requestCount("/cgi-bin/kwapictrl"), 1);
        QCOMPARE(m_server.requests("/cgi-bin/kwapictrl").first().queryValue("archive_id"), QString("after"));
    }

    void chosen_packages_are_logged_without_their_token()
    {
        m_packages = {{QUrl("https://127.0.0.1/store/player.zip?token=SECRET-T"), "player.zip", "x86_64",
                       Digest::hexHash("p"), "linux"}};
        m_options = {"player"};
        LogCapture logs;
        send(QJsonObject{{"mesg_type", "archive_download"}, {"archive_id", "pk"}});
        // Called only for its wait; the request itself is not examined here.
        listing_request();
        QVERIFY(logs.waitFor("DL:", 10000));
        QVERIFY(logs.contains("name= player.zip") || logs.contains("name=player.zip") || logs.contains("player.zip"));
        // This check means something only after the "DL:" line has been seen, since an empty log
        // would pass it too.
        QVERIFY(!logs.contains("SECRET-T"));
    }
};

OSTREL_TEST(TestPageArchives)
#include "tst_page_archives.moc"
