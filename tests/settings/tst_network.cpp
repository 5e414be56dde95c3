/*
 * Runs a NetworkRavevuManager against a local HTTP server and checks the headers it sends, the
 * folder of its disk cache, the proxy it reads from the default settings store, what it logs for a
 * failed reply and when it reports TLS errors. A test first arranges the process-wide state
 * (settings path, Http_singleton, built-in authority), then builds the manager and compares what
 * it did with what the server, the log or a signal spy saw. That state outlives a test, so init()
 * and cleanup() put it back around each one.
 */
#include "app/BuiltinCertificateAuthority.h"
#include "app/Http_singleton.h"
#include "settings/NetworkRavevuManager.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/TestCertificates.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"
#include "tests/settings/NetworkTestKit.h"

#include <QNetworkDiskCache>
#include <QNetworkProxy>
#include <QSettings>
#include <QLibraryInfo>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QTranslator>
#include <QtTest>

#include <memory>

using namespace ostrel::test;

class TestNetworkManager : public QObject
{
    Q_OBJECT
    std::unique_ptr<TempHome> m_home;

private slots:
    // Qt Test calls this before each test function, and for a data-driven one before each row, so
    // a row does not see the proxy or the cache folder of the row before.
    void init()
    {
        m_home = std::make_unique<TempHome>();
        QVERIFY(m_home->isValid());
        // The proxy store is the platform's default one: keep it inside the test home.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_home->configHome());
        // Comes after setPath(), which only affects handles created later. remove() takes the
        // proxy key with everything under it, so the manager starts from no stored proxy.
        QSettings().remove(QStringLiteral("proxy"));
    }
    void cleanup()
    {
        // The resets stand here rather than in the tests because a failed QVERIFY or QCOMPARE
        // returns from the test at once. The proxy group goes first, while the home that holds the
        // store still exists.
        QSettings().remove(QStringLiteral("proxy"));
        BuiltinCertificateAuthority::restore();
        Http_singleton::instance()->set_kiosk(false);
        Http_singleton::instance()->set_user_path(QString());
        m_home.reset();
    }

    // The request arrives with both headers already set to other values, so the test fails if the
    // manager only fills in missing ones.
    void every_request_carries_keep_alive_and_the_user_agent()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/a", HttpReply::ok("A"));
        NetworkRavevuManager manager;
        QNetworkRequest base;
        base.setRawHeader("User-Agent", "someone else");
        base.setRawHeader("Connection", "close");
        std::unique_ptr<QNetworkReply> reply(get_and_wait(manager, server.url("/a"), 10000, base));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("A"));
        const HttpRequest seen = server.lastRequest();
        QCOMPARE(seen.header("connection").toLower(), QByteArray("keep-alive"));
        QVERIFY2(seen.header("user-agent").startsWith("OSTREL-DEDIZA-3.4.6_22DID (OS "), seen.header("user-agent"));
        QVERIFY(seen.header("user-agent").contains("; ravevu_key "));
    }

    void cache_is_a_private_folder_of_the_user_data_folder()
    {
        NetworkRavevuManager manager;
        const QString expected = m_home->home() + QStringLiteral("/.DUZivera/cache");
        // Drops one trailing slash if there is one, so ".../cache/" and ".../cache" both compare
        // equal to the expected path.
        QCOMPARE(manager.disk_cache()->cacheDirectory().chopped(manager.disk_cache()->cacheDirectory().endsWith('/') ? 1 : 0),
                 expected);
        QCOMPARE(manager.disk_cache()->maximumCacheSize(), qint64(1) << 30);
        QCOMPARE(manager.cache(), manager.disk_cache());
        const QFileDevice::Permissions perms = QFile::permissions(expected);
        QVERIFY(perms & QFileDevice::ReadOwner);
        QVERIFY(!(perms & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeOther)));
    }

    // Kiosk mode stays on for the second manager while the user path is emptied, which shows that
    // the flag alone does not move the cache: without a path it falls back to the home folder.
    void kiosk_with_a_user_path_keeps_the_cache_there()
    {
        Http_singleton::instance()->set_kiosk(true);
        Http_singleton::instance()->set_user_path(m_home->path(QStringLiteral("kiosk")));
        NetworkRavevuManager manager;
        QVERIFY(manager.disk_cache()->cacheDirectory().startsWith(m_home->path(QStringLiteral("kiosk/cache"))));
        Http_singleton::instance()->set_user_path(QString());
        NetworkRavevuManager noUserPath;
        QVERIFY(noUserPath.disk_cache()->cacheDirectory().startsWith(m_home->home() + QStringLiteral("/.DUZivera/cache")));
    }

    // Each map is written key by key under the proxy group. For rows expecting DefaultProxy the
    // host, port and user columns are not compared, since no proxy was set on the manager.
    void proxy_from_the_default_store_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("user");
        QTest::newRow("no group") << QVariantMap{} << int(QNetworkProxy::DefaultProxy) << "" << 0 << "";
        QTest::newRow("disabled") << QVariantMap{{"enabled", false}, {"hostName", "127.0.0.9"}}
                                  << int(QNetworkProxy::DefaultProxy) << "" << 0 << "";
        QTest::newRow("enabled only") << QVariantMap{{"enabled", true}} << int(QNetworkProxy::Socks5Proxy) << "" << 1080
                                      << "";
        QTest::newRow("http") << QVariantMap{{"enabled", true}, {"type", 3}, {"hostName", "127.0.0.9"}, {"port", 3128},
                                             {"userName", "u"}, {"password", "p"}}
                              << int(QNetworkProxy::HttpProxy) << "127.0.0.9" << 3128 << "u";
        // The port is a 16-bit number: 70000 - 65536 = 4464. With no type stored the proxy is
        // SOCKS 5, as in the "enabled only" row.
        QTest::newRow("port wraps at 16 bits") << QVariantMap{{"enabled", true}, {"port", 70000}}
                                               << int(QNetworkProxy::Socks5Proxy) << "" << 4464 << "";
    }

    void proxy_from_the_default_store()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(int, type);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, user);
        {
            // The handle lives in its own block so that its values are written out before the
            // manager reads the store. An empty map writes nothing, which is the "no group" row.
            QSettings settings;
            settings.beginGroup(QStringLiteral("proxy"));
            for (auto it = stored.cbegin(); it != stored.cend(); ++it)
                settings.setValue(it.key(), it.value());
        }
        NetworkRavevuManager manager;
        QCOMPARE(int(manager.proxy().type()), type);
        if (type != int(QNetworkProxy::DefaultProxy)) {
            QCOMPARE(manager.proxy().hostName(), host);
            QCOMPARE(int(manager.proxy().port()), port);
            QCOMPARE(manager.proxy().user(), user);
        }
    }

    void failed_replies_are_logged_without_secrets()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/ok", HttpReply::ok("fine"));
        LogCapture logs;
        NetworkRavevuManager manager;
        std::unique_ptr<QNetworkReply> ok(get_and_wait(manager, server.url("/ok")));
        QCOMPARE(ok->error(), QNetworkReply::NoError);
        QVERIFY(!logs.contains(QStringLiteral("requestfinished")));

        // No reply is registered for this path, so the server answers 404. The query mixes two
        // secret values with an ordinary one to show which are masked.
        std::unique_ptr<QNetworkReply> missing(
            get_and_wait(manager, server.url("/index.php?key=0123secret&PHPSESSID=abcdef&page=2")));
        QCOMPARE(missing->error(), QNetworkReply::ContentNotFoundError);
        // Waits because the log line may come after the reply has ended. This text differs from
        // the URL line's ("requestfinished error string ::" against "requestfinished ::"), so the
        // count of one below covers the URL line alone.
        QVERIFY(logs.waitFor(QStringLiteral("[ERROR] NetworkController :: requestfinished error string :: ")));
        const QStringList urlLines = logs.matching(QStringLiteral("[ERROR] NetworkController :: requestfinished :: "));
        QCOMPARE(urlLines.size(), 1);
        QVERIFY2(urlLines.first().contains(QStringLiteral("/index.php?key=***&PHPSESSID=***&page=2")),
                 qPrintable(urlLines.first()));
        // Searches the whole log, not just the URL line: Qt puts the request's URL into its error
        // strings too.
        QVERIFY(!logs.contains(QStringLiteral("0123secret")));
        QVERIFY(!logs.contains(QStringLiteral("abcdef")));
    }

    // The program runs with Qt's French catalogue: a successful reply's
    // text is "Erreur inconnue" there, and still no error.
    void successful_replies_are_no_errors_in_french()
    {
        QTranslator french;
        QVERIFY(french.load(QLocale(QLocale::French, QLocale::France), QStringLiteral("qtbase"), QStringLiteral("_"),
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
        QCoreApplication::installTranslator(&french);
        // Declared after the translator, so it runs before french is destroyed, also when a failed
        // check leaves early.
        const auto uninstall = qScopeGuard([&] { QCoreApplication::removeTranslator(&french); });
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/ok", HttpReply::ok("fine"));
        server.on("GET", "/missing", HttpReply::notFound());
        LogCapture logs;
        NetworkRavevuManager manager;
        std::unique_ptr<QNetworkReply> ok(get_and_wait(manager, server.url("/ok")));
        QCOMPARE(ok->error(), QNetworkReply::NoError);
        // Proves the catalogue is in effect. If the text were still the English one, the rest
        // would pass without testing the French case.
        QVERIFY(ok->errorString() != QLatin1String("Unknown error"));
        // A failure after it, so the log is read once the manager saw both.
        std::unique_ptr<QNetworkReply> missing(get_and_wait(manager, server.url("/missing")));
        QCOMPARE(missing->error(), QNetworkReply::ContentNotFoundError);
        QVERIFY(logs.waitFor(QStringLiteral("[ERROR] NetworkController :: requestfinished error string :: ")));
        const QStringList errors = logs.matching(QStringLiteral("[ERROR] NetworkController :: requestfinished :: "));
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(QStringLiteral("/missing")), qPrintable(errors.first()));
    }

    // In the first row the request does not bring the test CA, so only the built-in authority can
    // make the connection succeed.
    void trust_follows_the_check_flag_data()
    {
        QTest::addColumn<bool>("sslCheck");
        QTest::addColumn<bool>("requestTrustsTestCa");
        QTest::addColumn<bool>("expectErrors");
        // Checking on: the built-in authority (here the test CA) is trusted.
        QTest::newRow("check on, built-in signed it") << true << false << false;
        // Checking off: the request keeps its own configuration.
        QTest::newRow("check off, request's own CA") << false << true << false;
        QTest::newRow("check off, platform CAs only") << false << false << true;
    }

    // (Checking on with a chain the built-in authority did not sign goes to
    // the user's dialog: see the certificate policy tests.)
    void trust_follows_the_check_flag()
    {
        QFETCH(bool, sslCheck);
        QFETCH(bool, requestTrustsTestCa);
        QFETCH(bool, expectErrors);

        TestCertificates &certs = TestCertificates::instance();
        TestHttpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, certs.server().chainPath, certs.server().keyPath));
        server.on("GET", "/", HttpReply::ok("secure"));
        BuiltinCertificateAuthority::replace({certs.ca().certificate});

        NetworkRavevuManager manager;
        manager.set_ssl_check(sslCheck);
        QSignalSpy sslError(&manager, &NetworkRavevuManager::ssl_error);
        QNetworkRequest base;
        // Starts from the default configuration with the platform's CAs. setCaCertificates()
        // replaces that list, so the request then trusts the test CA alone.
        QSslConfiguration own = QSslConfiguration::defaultConfiguration();
        if (requestTrustsTestCa)
            own.setCaCertificates({certs.ca().certificate});
        base.setSslConfiguration(own);

        std::unique_ptr<QNetworkReply> reply(get_and_wait(manager, server.url("/"), 10000, base));
        if (expectErrors) {
            // One ssl_error for the one request, and the reply fails as well: the error is
            // reported without being ignored.
            QCOMPARE(sslError.count(), 1);
            QVERIFY(reply->error() != QNetworkReply::NoError);
        } else {
            QCOMPARE(sslError.count(), 0);
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(reply->readAll(), QByteArray("secure"));
        }
    }
};

OSTREL_TEST(TestNetworkManager)
#include "tst_network.moc"
