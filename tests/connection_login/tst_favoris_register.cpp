/*
 * Runs FavorisRegister against a local test server and checks what it sends, what it asks the user
 * and what ends up in the settings store. An exchange begins with a system version request;
 * depending on its reply and on the credentials given, a user key request follows, then a prompt,
 * then the stored favourite. The registration deletes itself when it is done, so the tests hold it
 * through a QPointer and wait for that before they look at results. Server handlers and dialog
 * answers have to be set up before the exchange starts, because both are used while the test is
 * waiting.
 */
#include "FavoritesFixture.h"
#include "LoginFixture.h"

#include "app/Http_singleton.h"
#include "connection/FavorisRegister.h"
#include "settings/Settings.h"
#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/LogDecoding.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

using namespace ostrel::test;
using favtest::StoreDir;

namespace {
const QString kControl = QStringLiteral("/cgi-bin/kwapictrl");

// The one favourite of the store, or an empty record.
FavorisInfo only_favourite()
{
    // Two or more keys also give the empty record, so a duplicate favourite fails the caller's URL
    // or name comparison instead of passing on whichever key comes first.
    Settings store;
    const QStringList keys = store.get_favoris_keys();
    return keys.size() == 1 ? store.get_favoris(keys.first()) : FavorisInfo();
}

// Opens the settings anew on each call, so the count reflects what the registration has just
// written. The cast gives QCOMPARE an int on both sides when the count is compared with 0 or 1.
int favourite_count()
{
    return int(Settings().get_favoris_keys().size());
}

// Waits until the registration has ended itself.
bool ended(const QPointer<FavorisRegister> &registration, int timeoutMs = 15000)
{
    // A QPointer turns null when its object is destroyed, so this waits for the deletion itself
    // and not for a signal. After a true result the registration must not be dereferenced; false
    // means the time ran out with the object still alive.
    return waitUntil([&] { return registration.isNull(); }, timeoutMs);
}
} // namespace

// Qt Test runs each private slot as a test; a slot whose name ends in _data fills the table for
// the slot of the same name, which then runs once per row and reads its values with QFETCH.
class TestFavorisRegister : public QObject
{
    Q_OBJECT
private slots:
    void server_base_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("base");
        // The port is joined to the host with a colon even when it is the usual one for the
        // scheme, as 443 is for https.
        QTest::newRow("port added") << "https" << "127.0.0.5" << "443" << "https://127.0.0.5:443";
        // The port text inside the host is not the host's port.
        QTest::newRow("port inside host") << "http" << "127.0.0.80" << "80" << "http://127.0.0.80:80";
        // The host already ends in ":8443", so the port is not added a second time.
        QTest::newRow("host names the port") << "https" << "127.0.0.5:8443" << "8443" << "https://127.0.0.5:8443";
        // "8443" ends in the text "443", but the host does not end in ":443", so the port still
        // counts as absent and is appended. Comparing without the colon would drop it.
        QTest::newRow("host names another port") << "https" << "127.0.0.5:8443" << "443"
                                                 << "https://127.0.0.5:8443:443";
        // With an empty port no colon is left hanging after the host.
        QTest::newRow("no port") << "http" << "127.0.0.5" << "" << "http://127.0.0.5";
    }
    void server_base()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, base);
        QCOMPARE(FavorisRegister::server_base(scheme, host, port), base);
        // A stack object works here because no exchange is started, so nothing makes the
        // registration delete itself. The other tests need new for that reason.
        FavorisRegister registration(scheme, host, port, "s", QString(), QString(), QString());
        QCOMPARE(registration.url_server(), base);
    }

    // The whole exchange on the server's side: both requests, their form
    // bodies (percent-encoded values), headers, the prompt and what is stored.
    void user_key_registration_end_to_end_data()
    {
        QTest::addColumn<QString>("vpnDomain");
        QTest::addColumn<QByteArray>("bodyTail");
        // Without a domain the body has no kwvpndomain field at all, not an empty one.
        QTest::newRow("no vpn domain") << QString() << QByteArray();
        // The domain holds "&" and "=" on purpose: unescaped, it would add a second kwctrl field
        // to the form. Encoded, "&" becomes %26 and "=" becomes %3D, and the text stays one value.
        QTest::newRow("vpn domain") << "v.example&kwctrl=x" << QByteArray("&kwvpndomain=v.example%26kwctrl%3Dx");
    }
    void user_key_registration_end_to_end()
    {
        QFETCH(QString, vpnDomain);
        QFETCH(QByteArray, bodyTail);
        StoreDir dir;
        LogCapture logs;
        TestHttpServer server;
        QVERIFY(server.listen());
        // The handler serves both requests at one path: the first JSON text answers the system
        // version request, the second the user key request.
        server.onHandler("POST", kControl, [](const HttpRequest &r) {
            return logintest::control_reply(r, R"({"systemversion":"5.2.1","systemos":"Debian"})",
                                            R"({"userkey":"UK-77f3","userlogin":"opérateur"})");
        });
        // The prompt opens while ended() is waiting, so its answer has to be prepared before the
        // exchange starts.
        DialogAnswerer answerer;
        answerer.enterText("Entrée nord");

        // A space, an ampersand and an equals sign in the session show whether the key field is
        // encoded as well: "se ss&key=2" has to arrive as "se%20ss%26key%3D2".
        const QString session = "se ss&key=2";
        QPointer<FavorisRegister> registration =
            new FavorisRegister("http", "127.0.0.1", QString::number(server.port()), session, vpnDomain, "", "");
        // The spy is attached before the exchange starts so that it misses no signal. It keeps
        // what it recorded after the registration is gone, which is why the count can be read
        // after ended().
        QSignalSpy reloads(registration.data(), &FavorisRegister::reload_favoris);
        registration->get_favorite_informations();
        QVERIFY(ended(registration));
        QCOMPARE(reloads.count(), 1);

        const QList<HttpRequest> requests = server.requests(kControl);
        QCOMPARE(requests.size(), 2);
        // The order of the fields is part of the comparison: the session key, then kwctrl, then
        // the domain if there is one. The second request differs from the first in its kwctrl
        // value alone.
        QCOMPARE(requests.at(0).body, "key=se%20ss%26key%3D2&kwctrl=systemversion" + bodyTail);
        QCOMPARE(requests.at(1).body, "key=se%20ss%26key%3D2&kwctrl=getuserkey" + bodyTail);
        for (const HttpRequest &r : requests) {
            QCOMPARE(r.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
            QCOMPARE(r.header("connection").toLower(), QByteArray("keep-alive"));
            // The User-Agent key is recomputed from the time it names.
            const QString agent = QString::fromLatin1(r.header("user-agent"));
            // The moment of sending can't be known beforehand, so the 14 digits are read back from
            // the header. Without a match the capture is empty, and the next check then fails and
            // prints the whole header.
            const QString time = QRegularExpression("ravevu_time (\\d{14})").match(agent).captured(1);
            QVERIFY2(!time.isEmpty(), qPrintable(agent));
            QCOMPARE(agent, Http_singleton::instance()->build_user_agent(time, QString(), false));
        }

        const QString address = "127.0.0.1:" + QString::number(server.port());
        QCOMPARE(answerer.count(), 1);
        const DialogAnswerer::Seen prompt = answerer.seen().first();
        QCOMPARE(prompt.title, QStringLiteral("Nouvelle connexion."));
        QCOMPARE(prompt.label, QStringLiteral("Souhaitez vous l'enregistrer en favoris ?"));
        // No host name was passed in, so the prompt starts with host and port. The name typed by
        // the user replaces it as hostname below, while ip keeps the address.
        QCOMPARE(prompt.inputValue, address);

        const FavorisInfo stored = only_favourite();
        QCOMPARE(stored.hostname, QStringLiteral("Entrée nord"));
        QCOMPARE(stored.ip, address);
        QCOMPARE(stored.login, QStringLiteral("opérateur"));
        QCOMPARE(stored.url, "http://" + address + "/index.php?key=UK-77f3");
        // The user key travels in the URL, so no password is kept beside it.
        QVERIFY(stored.password.isEmpty());
        // Neither the key nor the session reaches the log or the file in clear.
        QVERIFY(!logs.contains("UK-77f3"));
        QVERIFY(!logs.contains("se ss"));
        // The session goes into the request body percent-encoded, so that spelling is searched for
        // as well as the plain one.
        QVERIFY(!logs.contains("se%20ss"));
        // Nor once any Base64 or percent-encoded value in the log is decoded.
        const QStringList found = ostrel::test::secretsInLog(logs.lines(), {"UK-77f3", "se ss"});
        QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
        QVERIFY(logs.contains("[INFO] Favoris Register :: Version + 5.2.1"));
        // The logged parameters begin at "&kwctrl", which leaves out the key field carrying the
        // session. The domain is logged in its encoded form.
        QVERIFY(logs.contains("[INFO] Favoris Register :: params + &kwctrl=getuserkey" + QString::fromLatin1(bodyTail)));
        // The URL read back above contains the key in clear, yet the bytes on disk do not, so the
        // store writes it in another form.
        QVERIFY(!dir.bytes().contains("UK-77f3"));
    }

    // What a user-key reply leads to.
    void user_key_replies_data()
    {
        // The rows add up to this order: a key together with a non-empty text login gives the key
        // URL; failing that, the word ostrel_err in the reply gives the plain index page; failing
        // both, nothing is proposed.
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("proposed");
        QTest::addColumn<QString>("urlTail");
        QTest::addColumn<QString>("login");
        QTest::newRow("key and login") << QByteArray(R"({"userkey":"K1","userlogin":"op"})") << true
                                       << "/index.php?key=K1" << "op";
        QTest::newRow("key without login") << QByteArray(R"({"userkey":"K1","userlogin":""})") << false << "" << "";
        QTest::newRow("key, login missing") << QByteArray(R"({"userkey":"K1"})") << false << "" << "";
        // The number 5 is not converted to "5"; it counts as no login, so the key is not used.
        QTest::newRow("key, login not text") << QByteArray(R"({"userkey":"K1","userlogin":5})") << false << "" << "";
        QTest::newRow("server error") << QByteArray(R"({"ostrel_err":"no key for this session"})") << true
                                      << "/index.php" << "";
        // The key is unusable without a login, so the error word decides and K1 is left out of the
        // URL.
        QTest::newRow("key without login but an error word")
            << QByteArray(R"({"userkey":"K1","ostrel_err":"partial"})") << true << "/index.php" << "";
        QTest::newRow("not json") << QByteArray("<html>maintenance</html>") << false << "" << "";
        QTest::newRow("empty") << QByteArray() << false << "" << "";
        // The explicit length keeps the bytes after the NUL: 2 for "{}", 1 for the NUL and 10 for
        // the word make 13. Built from a plain C string, the array would stop at "{}" and the row
        // would prove nothing.
        QTest::newRow("text after a NUL is not read") << QByteArray("{}\0ostrel_err", 13) << false << "" << "";
    }
    void user_key_replies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, proposed);
        QFETCH(QString, urlTail);
        QFETCH(QString, login);
        StoreDir dir;
        TestHttpServer server;
        QVERIFY(server.listen());
        // The empty object as version reply carries none of the fields that mark an empty hub, so
        // the exchange goes on to the user key. The reply is captured by value, which gives the
        // handler its own copy.
        server.onHandler("POST", kControl, [reply](const HttpRequest &r) {
            return logintest::control_reply(r, "{}", reply);
        });
        DialogAnswerer answerer(1000);
        answerer.accept();
        QPointer<FavorisRegister> registration =
            new FavorisRegister("http", "127.0.0.1", QString::number(server.port()), "s1", "", "", "");
        registration->get_favorite_informations();
        QVERIFY(ended(registration));
        // Both requests are made in every row, and an unusable reply does not lead to a third one.
        QCOMPARE(server.requestCount(kControl), 2);
        QCOMPARE(answerer.count(), proposed ? 1 : 0);
        QCOMPARE(favourite_count(), proposed ? 1 : 0);
        if (!proposed)
            return;
        const QString base = "http://127.0.0.1:" + QString::number(server.port());
        const FavorisInfo stored = only_favourite();
        QCOMPARE(stored.url, base + urlTail);
        QCOMPARE(stored.login, login);
        QCOMPARE(stored.hostname, base.mid(7));
    }

    // A "404 - Not Found" user-key reply is asked again, once.
    void not_found_is_asked_again_once_data()
    {
        QTest::addColumn<bool>("secondAnswers");
        QTest::newRow("keeps answering 404") << false;
        QTest::newRow("answers the second time") << true;
    }
    void not_found_is_asked_again_once()
    {
        QFETCH(bool, secondAnswers);
        StoreDir dir;
        TestHttpServer server;
        QVERIFY(server.listen());
        // The handler shares ownership of the counter, so it stays valid for as long as the
        // handler exists. It is atomic so that the handler and the test body may use it from
        // different threads.
        auto userkeys = std::make_shared<std::atomic<int>>(0);
        server.onHandler("POST", kControl, [userkeys, secondAnswers](const HttpRequest &r) {
            // Version requests are answered before the counter is touched, so it counts user key
            // requests alone.
            if (r.body.contains("kwctrl=systemversion"))
                return HttpReply::json("{}");
            // The increment stands left of "||" so that it runs for each user key request. The
            // first brings it to 1 and gets the 404; the second brings it to 2 and gets the key
            // when secondAnswers is set, otherwise another 404.
            if (++*userkeys == 1 || !secondAnswers)
                return HttpReply::html("<html><body><h1>404 - Not Found</h1></body></html>", 404);
            return HttpReply::json(R"({"userkey":"K2","userlogin":"op"})");
        });
        DialogAnswerer answerer(1000);
        answerer.enterText("Quai");
        QPointer<FavorisRegister> registration =
            new FavorisRegister("http", "127.0.0.1", QString::number(server.port()), "s1", "", "", "");
        registration->get_favorite_informations();
        // Ended means deleted: it asks nothing more, and the server counted each request before answering it.
        QVERIFY(ended(registration));
        // Two is expected in both rows: one repeat after the first 404, and no further one when
        // the repeat fails too.
        QCOMPARE(userkeys->load(), 2);
        QCOMPARE(favourite_count(), secondAnswers ? 1 : 0);
        if (secondAnswers)
            QVERIFY(only_favourite().url.endsWith("/index.php?key=K2"));
    }

    // Page credentials and an empty hub are kept without a user key, with the
    // server's page as their URL (never an empty one).
    void kept_without_a_user_key_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("pass64");
        QTest::addColumn<QByteArray>("systemversion");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("page credentials") << "op" << "cDRzcw==" << QByteArray(R"({"systemversion":"5"})")
                                          << "[INFO] Favoris Register :: register HUB with login / pwd";
        // With no login and no password it is the version reply that decides: its kwvpndomainname
        // and www-index fields make this an empty hub.
        QTest::newRow("empty hub") << "" << "" << QByteArray(R"({"kwvpndomainname":"hub.example","www-index":"1"})")
                                   << "[INFO] Favoris Register :: register empty HUB";
    }
    void kept_without_a_user_key()
    {
        QFETCH(QString, login);
        QFETCH(QString, pass64);
        QFETCH(QByteArray, systemversion);
        QFETCH(QString, logLine);
        StoreDir dir;
        LogCapture logs;
        TestHttpServer server;
        QVERIFY(server.listen());
        // The handler would hand out a valid key if asked, so a needless second request would show
        // up in the request count and in the stored URL.
        server.onHandler("POST", kControl, [systemversion](const HttpRequest &r) {
            return logintest::control_reply(r, systemversion, R"({"userkey":"K","userlogin":"x"})");
        });
        DialogAnswerer answerer;
        answerer.enterText("Hub");
        QPointer<FavorisRegister> registration =
            new FavorisRegister("http", "127.0.0.1", QString::number(server.port()), "s1", "", login, pass64);
        registration->get_favorite_informations();
        QVERIFY(ended(registration));
        QCOMPARE(server.requestCount(kControl), 1);
        QVERIFY(server.requests(kControl).first().body.contains("kwctrl=systemversion"));
        QVERIFY(logs.contains(logLine));
        const FavorisInfo stored = only_favourite();
        QCOMPARE(stored.hostname, QStringLiteral("Hub"));
        QCOMPARE(stored.url, "http://127.0.0.1:" + QString::number(server.port()) + "/index.php");
        QCOMPARE(stored.login, login);
        // The password is handed over in its Base64 form and comes back from the store in that
        // same form.
        QCOMPARE(stored.password, pass64);
        // The empty hub row has no password, and searching for an empty text would match any log
        // line.
        if (!pass64.isEmpty())
            QVERIFY(!logs.contains(pass64));
    }

    // A session auto key: no request, the key in the URL, the host name proposed.
    void auto_key_registration_data()
    {
        QTest::addColumn<QString>("hostname");
        QTest::addColumn<QString>("proposed");
        // The host name goes into the prompt when there is one; otherwise host and port are
        // proposed, as in the user key case.
        QTest::newRow("host name") << "Dépôt Est" << "Dépôt Est";
        QTest::newRow("no host name") << "" << "127.0.0.4:8443";
    }
    void auto_key_registration()
    {
        QFETCH(QString, hostname);
        QFETCH(QString, proposed);
        StoreDir dir;
        LogCapture logs;
        DialogAnswerer answerer;
        answerer.accept();
        // This constructor form takes the key, the host name and the login after the domain. No
        // server is started at the address, since the exchange is skipped.
        QPointer<FavorisRegister> registration =
            new FavorisRegister("https", "127.0.0.4", "8443", "s1", "", "AK-901", hostname, "gardien");
        QSignalSpy reloads(registration.data(), &FavorisRegister::reload_favoris);
        // The empty arguments leave the values from the constructor in force: the stored record
        // has the login "gardien" and the key AK-901.
        registration->ask_register_favorite(QString(), QString());
        QVERIFY(ended(registration, 5000));
        QCOMPARE(reloads.count(), 1);
        QCOMPARE(answerer.seen().first().inputValue, proposed);
        const FavorisInfo stored = only_favourite();
        QCOMPARE(stored.hostname, proposed);
        QCOMPARE(stored.ip, QStringLiteral("127.0.0.4:8443"));
        QCOMPARE(stored.login, QStringLiteral("gardien"));
        QCOMPARE(stored.url, QStringLiteral("https://127.0.0.4:8443/index.php?key=AK-901"));
        QVERIFY(!logs.contains("AK-901"));
    }

    void prompt_answers_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("name");
        QTest::newRow("cancelled") << false << QString();
        // An accepted empty name is stored as it is; the proposed "Nom" does not come back in its
        // place.
        QTest::newRow("empty name kept") << true << QString();
    }
    void prompt_answers()
    {
        QFETCH(bool, accept);
        QFETCH(QString, name);
        StoreDir dir;
        DialogAnswerer answerer;
        if (accept)
            answerer.enterText(name);
        else
            answerer.reject();
        QPointer<FavorisRegister> registration =
            new FavorisRegister("https", "127.0.0.4", "443", "s1", "", "AK", "Nom", "op");
        QSignalSpy reloads(registration.data(), &FavorisRegister::reload_favoris);
        registration->ask_register_favorite();
        QVERIFY(ended(registration, 5000));
        // Cancelling stores nothing and announces nothing, but the registration still has to end,
        // which the wait above checks.
        QCOMPARE(reloads.count(), accept ? 1 : 0);
        QCOMPARE(favourite_count(), accept ? 1 : 0);
        if (accept)
            QCOMPARE(only_favourite().hostname, name);
    }

    // The certificate policy decides: a server the built-in authority trusts
    // answers over HTTPS.
    void trusted_https_server()
    {
        StoreDir dir;
        logintest::TrustedServer server;
        QVERIFY(server.started());
        server.onHandler("POST", kControl, [](const HttpRequest &r) {
            return logintest::control_reply(r, "{}", R"({"userkey":"K3","userlogin":"op"})");
        });
        DialogAnswerer answerer;
        answerer.accept();
        QPointer<FavorisRegister> registration =
            new FavorisRegister("https", "127.0.0.1", server.portText(), "s1", "", "", "");
        registration->get_favorite_informations();
        QVERIFY(ended(registration));
        QCOMPARE(server.requestCount(kControl), 2);
        // The last request is the one for the user key, so the key itself was fetched over the
        // encrypted connection.
        QVERIFY(server.requests(kControl).last().secure);
        QCOMPARE(only_favourite().url, "https://127.0.0.1:" + server.portText() + "/index.php?key=K3");
    }

    // An unreachable server proposes nothing and the registration still ends.
    void unreachable_server_ends_quietly()
    {
        StoreDir dir;
        // Listening yields a free port, and leaving the inner block destroys the server. The port
        // is then known but has no listener, so the connection is refused.
        quint16 port = 0;
        {
            TestHttpServer gone;
            QVERIFY(gone.listen());
            port = gone.port();
        }
        DialogAnswerer answerer(1000);
        QPointer<FavorisRegister> registration =
            new FavorisRegister("http", "127.0.0.1", QString::number(port), "s1", "", "", "");
        registration->get_favorite_informations();
        QVERIFY(ended(registration));
        // Without any reply there is neither a key nor an error word to act on, so the user is not
        // asked.
        QCOMPARE(answerer.count(), 0);
        QCOMPARE(favourite_count(), 0);
    }
};

// The class uses Q_OBJECT inside a .cpp, so its moc file has to be included here, after the full
// class definition.
OSTREL_TEST(TestFavorisRegister)
#include "tst_favoris_register.moc"
