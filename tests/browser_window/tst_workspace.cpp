/*
 * Follows a saved workspace, the record of the browser's windows and their tabs, through writing,
 * reading, restoring and saving on the server. JSONparser is checked in both directions: the
 * written text character by character, the read document value by value. The static helpers of
 * UserWorkspace_utility are checked on addresses alone, while its instances post a form to a local
 * TestHttpServer and report the reply in a dialog. Saving tests prepare the server, the dialog
 * answer and the log capture before sending, then wait for both request and dialog before reading
 * results.
 */
#include "app/JSONparser.h"
#include "browser/UserWorkspace.h"
#include "browser/UserWorkspace_utility.h"
#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/LogDecoding.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

using namespace ostrel::test;

namespace {

// This computer as the server knows it, computed here on its own.
QString ownUuid()
{
    // The digest is written as 32 lowercase hex digits. Tests below rely on that: the same id in
    // upper case must count as another computer.
    return QString::fromLatin1(QCryptographicHash::hash(QString::fromUtf8(QSysInfo::machineUniqueId()).toUtf8(),
                                                        QCryptographicHash::Md5)
                                   .toHex());
}

// The entries are inserted as they are, so a caller with several must supply the commas between
// them.
QString workspacesDocument(const QString &entries)
{
    return "{\"workspaces\":[" + entries + "]}";
}

// The position goes in without quotes, so a caller can pass a JSON object or, by adding quotes
// itself, a JSON string.
QString entry(const QString &uuid, const QString &position)
{
    return "{\"app_uuid\":\"" + uuid + "\",\"app_position\":" + position + "}";
}

} // namespace

class TestUserWorkspace : public QObject
{
    Q_OBJECT

private slots:
    void the_written_document_is_compact_with_keys_in_order()
    {
        JSONparser parser;
        // A null workspace still gives a valid, empty JSON object.
        QCOMPARE(parser.create_user_workspace_json(nullptr), QString("{}"));

        UserWorkspace workspace(QString(), QString(), 2);
        // The expected text shows the argument order: window id, x, y, width, height, maximized
        // flag.
        auto *first = new UserWorkspace_Window(0, 10, 40, 1600, 900, 0);
        first->append_tab(new UserWorkspace_Tab(1, "/main.php?section=liveview"));
        // Tab ids 1 and 3 do not reach the document: each tab is written with its address alone,
        // and tab_count is the number of tabs appended.
        first->append_tab(new UserWorkspace_Tab(3, "/index.php"));
        workspace.append_window(first);
        // One tab only (the connection page): no "tabs" member.
        workspace.append_window(new UserWorkspace_Window(1, -5, 0, 1700, 950, 1));
        // QJsonObject keeps its keys sorted, which gives the alphabetical order here. The
        // comparison is on the raw text, so a single added space or a renamed key fails it.
        QCOMPARE(parser.create_user_workspace_json(&workspace),
                 QString("{\"app_id\":\"\",\"user_name\":\"\",\"window_count\":2,\"windows\":["
                         "{\"maximized\":0,\"position\":[10,40,1600,900],\"tab_count\":2,\"tabs\":"
                         "[{\"tab_url\":\"/main.php?section=liveview\"},{\"tab_url\":\"/index.php\"}],\"window_id\":0},"
                         "{\"maximized\":1,\"position\":[-5,0,1700,950],\"tab_count\":0,\"window_id\":1}]}"));

        // Without windows the "windows" member is left out altogether, not written as an empty
        // array.
        UserWorkspace empty(QString(), QString(), 0);
        QCOMPARE(parser.create_user_workspace_json(&empty),
                 QString("{\"app_id\":\"\",\"user_name\":\"\",\"window_count\":0}"));
    }

    void the_read_document_gives_this_computers_first_workspace()
    {
        const QString own = ownUuid();
        // The first window announces a tab_count of 1 but lists two tabs, and its second tab has
        // no id. The second window has only three position values and neither tabs nor a maximized
        // flag.
        const QString position =
            "{\"user_name\":\"op\",\"window_count\":2,\"windows\":["
            "{\"window_id\":0,\"tab_count\":1,\"maximized\":1,\"position\":[1,2,1600,900],"
            "\"tabs\":[{\"tab_id\":1,\"tab_url\":\"/main.php\"},{\"tab_url\":\"/b\"}]},"
            "{\"window_id\":1,\"position\":[1,2,3]}]}";
        const QString other = "{\"user_name\":\"second\",\"windows\":[]}";
        // Three candidates in order: the uppercase id must be passed over, the first exact match
        // taken, and the later exact match ignored. The user name "op" rather than "second" proves
        // the choice.
        const QString document = workspacesDocument(entry(own.toUpper(), other) + "," + entry(own, position) + ","
                                                    + entry(own, other));
        JSONparser parser;
        // The parser returns a workspace that the caller must delete, or null; the unique_ptr
        // handles both.
        std::unique_ptr<UserWorkspace> workspace(parser.parse_user_workspace(document));
        QVERIFY(workspace);
        QCOMPARE(workspace->get_user_name(), QString("op"));
        // The position object holds no app_id, so the id has to come from the matching of the
        // entry.
        QCOMPARE(workspace->get_app_id(), own);
        QCOMPARE(workspace->get_window_count(), 2);
        const auto windows = workspace->get_windows();
        QCOMPARE(windows.size(), 2);
        QCOMPARE(windows[0]->get_maximized(), 1);
        QCOMPARE(windows[0]->get_width(), 1600);
        // The listed tabs count, not the announced tab_count of 1.
        QCOMPARE(windows[0]->get_tabs().size(), 2);
        QCOMPARE(windows[0]->get_tabs()[0]->get_tab_url(), QString("/main.php"));
        // A missing number reads as -1, which keeps it apart from a real 0.
        QCOMPARE(windows[0]->get_tabs()[1]->get_tab_id(), -1);
        // Three position values: all four unknown, and no maximized flag.
        QCOMPARE(windows[1]->get_x(), -1);
        QCOMPARE(windows[1]->get_height(), -1);
        QCOMPARE(windows[1]->get_maximized(), -1);
    }

    void documents_without_a_workspace_for_this_computer_give_none_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("windows");
        QTest::newRow("empty text") << QString() << false << 0;
        QTest::newRow("not json") << QString("{workspaces") << false << 0;
        QTest::newRow("no array") << QString("{\"workspaces\":3}") << false << 0;
        // The entry is well formed and has a window, so only the case of the id can make it fail
        // to match.
        QTest::newRow("uppercase uuid") << workspacesDocument(entry(ownUuid().toUpper(), "{\"windows\":[{}]}")) << false << 0;
        // Here the position is a JSON string that contains JSON. The entry still matches, so a
        // workspace comes back, but with no windows.
        QTest::newRow("position as text") << workspacesDocument(entry(ownUuid(), "\"{\\\"windows\\\":[]}\"")) << true << 0;
    }

    void documents_without_a_workspace_for_this_computer_give_none()
    {
        QFETCH(QString, document);
        QFETCH(bool, found);
        QFETCH(int, windows);
        JSONparser parser;
        std::unique_ptr<UserWorkspace> workspace(parser.parse_user_workspace(document));
        QCOMPARE(bool(workspace), found);
        // The window count means something only when a workspace was found; the 0 in the other
        // rows is a filler.
        if (workspace)
            QCOMPARE(int(workspace->get_windows().size()), windows);
    }

    void pages_of_the_server_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("same");
        // A default port must not act as a wildcard: 443 and 8443 are different servers.
        QTest::newRow("443 is not any port") << "https://127.0.0.1:443" << "https://127.0.0.1:8443/a" << false;
        QTest::newRow("80 is not any port") << "http://127.0.0.1:80" << "http://127.0.0.1:81/a" << false;
        // An address without a port stands for its scheme's default, so https without a port
        // equals 443 but, further down, not 8443.
        QTest::newRow("implied 443") << "https://127.0.0.1:443" << "https://127.0.0.1/a" << true;
        // Host names are case-insensitive, and QUrl turns them to lower case when parsing.
        QTest::newRow("host name case") << "https://Localhost:8443" << "https://localhost:8443/a" << true;
        QTest::newRow("equal ports") << "https://127.0.0.1:8443" << "https://127.0.0.1:8443/a" << true;
        QTest::newRow("no port against 8443") << "https://127.0.0.1:8443" << "https://127.0.0.1/a" << false;
        // Host and port agree here, so only the scheme tells the two apart.
        QTest::newRow("other scheme") << "https://127.0.0.1:443" << "http://127.0.0.1:443/a" << false;
        QTest::newRow("other host") << "https://127.0.0.1:443" << "https://127.0.0.2:443/a" << false;
    }

    void pages_of_the_server()
    {
        QFETCH(QString, server);
        QFETCH(QString, page);
        QFETCH(bool, same);
        QCOMPARE(UserWorkspace_utility::same_server(QUrl(server), QUrl(page)), same);
    }

    void a_page_is_kept_relative_to_its_server()
    {
        // Scheme, host and port are dropped, while the path and the whole query stay. This is the
        // form in which tabs are stored in a workspace.
        QCOMPARE(UserWorkspace_utility::relative_tab_url(QUrl("https://127.0.0.1:8443/main.php?section=liveview&idcam=3")),
                 QString("/main.php?section=liveview&idcam=3"));
        // With a fragment the host text does not occur: the whole address is kept.
        const QString withFragment = UserWorkspace_utility::relative_tab_url(QUrl("https://127.0.0.1:8443/a.php#top"));
        QVERIFY(withFragment.startsWith("https"));
        QVERIFY(withFragment.contains("127.0.0.1"));
    }

    void the_restore_address_carries_the_session_encoded()
    {
        const QString address = UserWorkspace_utility::restore_address("https://127.0.0.1:8443", "S+1", "/main.php?x=1");
        const QUrl url(address);
        QCOMPARE(url.path(), QString("/bin/kwredirect.php"));
        const QUrlQuery query(url);
        QCOMPARE(query.queryItemValue("PHPSESSID", QUrl::FullyDecoded), QString("S+1"));
        // The page to open travels as Base64 in REDIRECTION, so its own "?" and "=" cannot mix
        // with the outer query.
        QCOMPARE(QByteArray::fromBase64(query.queryItemValue("REDIRECTION", QUrl::FullyDecoded).toLatin1()),
                 QByteArray("/main.php?x=1"));
        // QUrlQuery leaves a plus sign as it is, while a server reading form data takes it for a
        // space. The decoded checks above would pass with a bare plus, so the raw address is
        // searched, Base64 included.
        QVERIFY(!address.contains('+'));
        // No session to carry: the page itself; no server: nothing.
        QCOMPARE(UserWorkspace_utility::restore_address("https://127.0.0.1:8443", QString(), "/a.php"),
                 QString("https://127.0.0.1:8443/a.php"));
        QVERIFY(UserWorkspace_utility::restore_address(QString(), "S", "/a.php").isEmpty());
    }

    void a_save_reaches_the_server_and_its_reply_is_told_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("informative");
        // Four outcomes: code 0 is success with no main text; another code shows the server's
        // message, or the number if that message is empty; a reply that is not JSON gives a
        // general error.
        QTest::newRow("saved") << QByteArray("{\"kwreturncode\":0}") << QString() << QString("Espace de travail enregistré.");
        QTest::newRow("code without message") << QByteArray("{\"kwreturncode\":5,\"kwerrmesg\":\"\"}") << QString("Attention")
                                              << QString("Erreur numéro : 5");
        QTest::newRow("server message") << QByteArray("{\"kwreturncode\":2,\"kwerrmesg\":\"Quota\"}") << QString("Attention")
                                        << QString("Erreur : Quota");
        QTest::newRow("not json") << QByteArray("<html>") << QString("Attention")
                                  << QString("Erreur lors de l'enregistrement de l'espace de travail");
    }

    void a_save_reaches_the_server_and_its_reply_is_told()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, text);
        QFETCH(QString, informative);
        TempHome home;
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("POST", "/config/bin/kwworkspace-json.php", HttpReply::json(reply));
        DialogAnswerer answerer;
        // The answer is set up before the request is sent, because the reply opens a dialog that
        // somebody has to close.
        answerer.accept();
        LogCapture logs;

        UserWorkspace_utility utility("http", "127.0.0.1", QString::number(server.port()));
        // The ampersand, spaces and plus are there to test the form encoding: left bare, the
        // ampersand would end the key at "SESSION".
        utility.send_save_request("SESSION&1", ownUuid(), "Debian 12 - poste a+b", "{\"window_count\":0}");
        QVERIFY(server.waitForRequests("/config/bin/kwworkspace-json.php", 1, 10000));
        // The request reaching the server does not mean its reply has been handled, so the dialog
        // is waited for separately.
        QVERIFY(answerer.waitForDialogs(1, 10000));
        QCOMPARE(answerer.seen().at(0).text, text);
        QCOMPARE(answerer.seen().at(0).informativeText, informative);

        const HttpRequest request = server.lastRequest();
        QCOMPARE(request.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
        QUrlQuery form(QString::fromLatin1(request.body));
        QCOMPARE(form.queryItemValue("key", QUrl::FullyDecoded), QString("SESSION&1"));
        QCOMPARE(form.queryItemValue("kwctrl"), QString("save"));
        QCOMPARE(form.queryItemValue("app_uuid"), ownUuid());
        QCOMPARE(form.queryItemValue("app_terminal", QUrl::FullyDecoded), QString("Debian 12 - poste a+b"));
        // The document is sent in URL-safe Base64, which uses "-" and "_" in place of "+" and "/";
        // decoding needs the same option.
        QCOMPARE(QByteArray::fromBase64(form.queryItemValue("app_position", QUrl::FullyDecoded).toLatin1(),
                                        QByteArray::Base64UrlEncoding),
                 QByteArray("{\"window_count\":0}"));
        // The field is left out when there is no value for it, not sent empty.
        QVERIFY(!form.hasQueryItem("kwvpndomain"));
        QVERIFY(!logs.contains("SESSION&1"));
    }

    // The document saved holds the pages' addresses, and those carry the
    // user's account (a hand-made favourite's kwaccount64, Base64 of a form
    // holding the Base64 of the password), user key, session or token: no
    // log line gives one back, however it is decoded.
    void a_saved_workspace_leaves_no_secret_in_the_log_data()
    {
        QTest::addColumn<QString>("tabUrl");
        QTest::addColumn<QString>("secret");
        // The password is Base64 inside a text that is encoded again as a whole, so it takes two
        // decodings to find it in a log line.
        const QByteArray account = "nonce=n0nce|user_login=op|user_password=" + QByteArray("Pa55-w0rd!").toBase64();
        QTest::newRow("hand-made favourite's account")
            << "/index.php?kwaccount64=" + QString::fromLatin1(account.toBase64()) << "Pa55-w0rd!";
        // The same account in the other Base64 alphabet, so that masking cannot depend on one
        // spelling.
        QTest::newRow("url-safe account") << "/index.php?kwaccount64="
                                                 + QString::fromLatin1(account.toBase64(QByteArray::Base64UrlEncoding))
                                          << "Pa55-w0rd!";
        QTest::newRow("registered favourite's key") << "/index.php?key=USERKEY4242&page=2" << "USERKEY4242";
        QTest::newRow("session") << "/main.php?PHPSESSID=SESS31337abc" << "SESS31337abc";
        QTest::newRow("token") << "/live/view.php?idcam=3&token=TOK987654" << "TOK987654";
        // The session hides in a percent-encoded address: one decoding turns %3D into "=" and
        // brings out PHPSESSID=SESS2468ace.
        QTest::newRow("session in a carried address")
            << "/bin/kwredirect.php?REDIRECTION=%2Fmain.php%3FPHPSESSID%3DSESS2468ace" << "SESS2468ace";
    }
    void a_saved_workspace_leaves_no_secret_in_the_log()
    {
        QFETCH(QString, tabUrl);
        QFETCH(QString, secret);
        TempHome home;
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("POST", "/config/bin/kwworkspace-json.php", HttpReply::json("{\"kwreturncode\":0}"));
        DialogAnswerer answerer;
        answerer.accept();
        LogCapture logs;

        QJsonObject tab{{"tab_url", tabUrl}, {"tab_title", "Vue"}};
        QJsonObject window{{"window_tabs", QJsonArray{tab}}};
        // The document is built with Qt's JSON classes so that the address is escaped properly,
        // and kept as text for the exact comparison below.
        const QString document = QString::fromUtf8(
            QJsonDocument(QJsonObject{{"window_count", 1}, {"windows", QJsonArray{window}}}).toJson(QJsonDocument::Compact));
        UserWorkspace_utility utility("http", "127.0.0.1", QString::number(server.port()));
        utility.send_save_request("SESSIONKEY777", ownUuid(), "poste 1", document);
        QVERIFY(server.waitForRequests("/config/bin/kwworkspace-json.php", 1, 10000));
        QVERIFY(answerer.waitForDialogs(1, 10000));

        // What was sent is whole; what was logged holds none of it.
        QUrlQuery form(QString::fromLatin1(server.lastRequest().body));
        // Secrets must be hidden in the log only. If masking touched the request too, the saved
        // tabs could not be restored, so the sent document has to match in full.
        QCOMPARE(QString::fromUtf8(QByteArray::fromBase64(form.queryItemValue("app_position", QUrl::FullyDecoded).toLatin1(),
                                                          QByteArray::Base64UrlEncoding)),
                 document);
        // Proves that the form variables were logged at all; otherwise a log without that line
        // would pass the search for secrets with nothing tested.
        QVERIFY(logs.contains("_post_variables"));
        // The session key of the request is searched for together with the row's secret, and
        // offending lines go into the failure message.
        const QStringList found = secretsInLog(logs.lines(), {secret, "SESSIONKEY777"});
        QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
    }

    void a_save_without_server_values_tells_the_error()
    {
        TempHome home;
        DialogAnswerer answerer;
        answerer.accept();
        // The capture must exist before the utility, because the warning comes from its
        // constructor.
        LogCapture logs;
        UserWorkspace_utility utility(QString(), "127.0.0.1", "80");
        QVERIFY(logs.contains("[WARN] UserWorkspace_utility :: url server failed to allocate"));
        // With no usable server address there is nothing to wait for on the server side. The user
        // must still be told, so the dialog is the only sign of the outcome.
        utility.save_user_workspace("S", ownUuid(), "t");
        QVERIFY(answerer.waitForDialogs(1, 15000));
        QCOMPARE(answerer.seen().at(0).informativeText, QString("Erreur lors de l'enregistrement de l'espace de travail"));
    }
};

OSTREL_TEST(TestUserWorkspace)
#include "tst_workspace.moc"
