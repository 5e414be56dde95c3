/*
 * Drives a connection page against loopback HTTP and TLS servers and checks what it emits, shows,
 * logs and stores when it connects. Most tests follow one path: start a server, write a favourites
 * store, build the page, attach the spies, then click a card or call a connect method and wait for
 * a signal. The order matters: the store is written before the page is built, and spies, log
 * capture and dialog answers are in place before the action they observe. The last two tests need
 * no server, because they hand the page results directly.
 */
#include "PageFixture.h"

#include "connection/ConnectionTest.h"
#include "connection/FavorisModel.h"
#include "connection/FavorisTableView.h"
#include "connection/MainConnectionWidget.h"
#include "connection/ServeurConnectionWidget.h"
#include "settings/NetworkRavevuManager.h"
#include "settings/Settings.h"
#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/TestCertificates.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

using namespace pagetest;
using ostrel::test::DialogAnswerer;
using ostrel::test::HttpReply;
using ostrel::test::LogCapture;
using ostrel::test::TestCertificates;
using ostrel::test::TestHttpServer;
using ostrel::test::waitUntil;

namespace {
// Path the page posts to first. The tests register replies per method and path, so the request
// counts for this path and the next one show which step the page reached.
const QString kCheck = QStringLiteral("/bin/kwservercheck.php");
// Path tried once when the first one answers 404. It is not tried after a timeout, nor after a
// refused certificate.
const QString kFallback = QStringLiteral("/cgi-bin/kwapictrl");

// What the page reports to the main window and its busy state.
struct PageOutcomes
{
    // The connection signal has a three-argument and a five-argument form, so qOverload is needed
    // to name which one each spy listens to. A spy records only what is emitted after its
    // construction, hence it is built before the page is asked to connect.
    explicit PageOutcomes(MainConnectionWidget &page)
        : connected3(&page, qOverload<QString, QString, bool>(&MainConnectionWidget::connection))
        , connected5(&page, qOverload<QString, QString, bool, QString, bool>(&MainConnectionWidget::connection))
        , stopped(&page, &MainConnectionWidget::stopConnect)
    {
    }
    // Sums successes and failures, so a wait on it ends whichever way the attempt goes. A total of
    // 1 also proves that no second signal came with the first.
    int total() const { return connected3.count() + connected5.count() + stopped.count(); }
    QSignalSpy connected3, connected5, stopped;
};

QString base_of(const TestHttpServer &server)
{
    return server.urlString().chopped(1); // without the trailing "/"
}

void click_first_card(MainConnectionWidget &page)
{
    // The table is looked up by an empty name, which matches the empty fifth field of the
    // favourites stored by the tests that click. Each of those stores holds a single favourite, so
    // cell 0,0 is its card.
    FavorisTableView *table = table_of(page, QString());
    click(table, cell_centre(table, 0, 0));
}
} // namespace

// Connecting a favourite against loopback servers: the check, its one
// fallback, the failures, and the certificate question over a real TLS
// handshake with what a saved answer stores.
class TestFavorisConnect : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this slot before the test of the same name and repeats that test once per row.
    // The part of the outcome before the colon selects the expected signal; the part after it
    // names the path that answers.
    void a_click_tests_the_favourite_then_falls_back_once_data()
    {
        QTest::addColumn<int>("checkStatus");
        QTest::addColumn<int>("fallbackStatus");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("outcome"); // c3 | c5 | error
        QTest::newRow("first path answers") << 200 << 404 << QByteArray(R"({"state":"ready"})") << "c3:check";
        QTest::newRow("fallback answers") << 404 << 200 << QByteArray(R"({"state":"ready"})") << "c3:fallback";
        QTest::newRow("fallback answers with a vpn domain") << 404 << 200
                                                            << QByteArray(R"({"vpn_domain":"d.example","kwappprotection":"1"})")
                                                            << "c5:fallback";
        QTest::newRow("neither answers") << 404 << 404 << QByteArray() << "error";
    }

    void a_click_tests_the_favourite_then_falls_back_once()
    {
        QFETCH(int, checkStatus);
        QFETCH(int, fallbackStatus);
        QFETCH(QByteArray, reply);
        QFETCH(QString, outcome);
        TestHttpServer server;
        QVERIFY(server.listen());
        // The row's body is sent only with status 200, so a 404 arrives empty and the page cannot
        // take a usable answer from a failing path.
        server.on("POST", kCheck, HttpReply::withStatus(checkStatus, checkStatus == 200 ? reply : QByteArray(), "application/json"));
        server.on("POST", kFallback, HttpReply::withStatus(fallbackStatus, fallbackStatus == 200 ? reply : QByteArray(), "application/json"));
        const QString stored = base_of(server) + "/index.php?key=0123456789abcdef0123456789abcdef";

        Deployment home;
        home.write_store(store_text({{0, "Quai", "127.0.0.1", stored, "", 0}}));
        auto page = make_page(800, 600);
        PageOutcomes outcomes(*page);
        LogCapture logs;
        click_first_card(*page);
        // Read before any waiting: the busy text and the selection are already set when the click
        // returns, not when the server answers.
        QCOMPARE(page->error_text(), QStringLiteral("Connexion en cours ..."));
        QCOMPARE(page->selected_favorite_key(), QStringLiteral("0-127.0.0.1-admin"));
        QCOMPARE(page->selected_favorite_id(), QStringLiteral("0"));
        QVERIFY(waitUntil([&] { return outcomes.total() > 0; }, 20000));
        // The outcome signal alone does not end the check. Waiting until the test is idle means
        // the request counts below are final.
        QVERIFY(waitUntil([&] { return !page->favorite_connection_test()->is_running(); }, 20000));

        QCOMPARE(server.requests(kCheck).count(), 1);
        // A 200 on the first path must leave the fallback untouched, while a 404 must lead to
        // exactly one request there. With statuses 404 and 404 the page therefore stops after two
        // requests in total.
        QCOMPARE(server.requests(kFallback).count(), checkStatus == 200 ? 0 : 1);
        if (outcomes.connected3.count() + outcomes.connected5.count() > 0) {
            QCOMPARE(outcomes.total(), 1);
            QSignalSpy &spy = outcome.startsWith("c5") ? outcomes.connected5 : outcomes.connected3;
            QCOMPARE(spy.count(), 1);
            // The first argument is the bare server address and the second the stored address in
            // full, key included. The key has to survive here even though it is kept out of the
            // log.
            QCOMPARE(spy.first().at(0).toString(), base_of(server));
            QCOMPARE(spy.first().at(1).toString(), stored);
            if (outcome.startsWith("c5")) {
                // Arguments 3 and 4 exist only in the five-argument form. They carry the reply's
                // vpn_domain and its kwappprotection, where "1" arrives as true.
                QCOMPARE(spy.first().at(3).toString(), QStringLiteral("d.example"));
                QCOMPARE(spy.first().at(4).toBool(), true);
            }
            QCOMPARE(page->error_text(), QString());
        } else {
            QCOMPARE(outcome, QStringLiteral("error"));
            QCOMPARE(outcomes.stopped.count(), 1);
            QCOMPARE(page->error_text(), QStringLiteral("Connexion impossible."));
        }
        // The favourite's key never reaches the log.
        QVERIFY(logs.contains("[INFO] Main connection page :: connect favoris " + base_of(server) + "/index.php"));
        // The stored key is this 16-character run written twice, so searching for one run also
        // catches a key that was logged only in half.
        QVERIFY(!logs.contains("0123456789abcdef"));
    }

    void a_silent_server_ends_in_the_error_text()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        // The request is taken but not answered, so neither a status nor a body can end the check.
        server.on("POST", kCheck, HttpReply::stalled());
        Deployment home;
        home.write_store(store_text({{0, "Quai", "127.0.0.1", base_of(server) + "/index.php", "", 0}}));
        auto page = make_page(800, 600);
        PageOutcomes outcomes(*page);
        // The page's own test waits 15 s: ended here the way its timer does.
        click_first_card(*page);
        // The request must have arrived before the timeout is triggered; otherwise the test would
        // cover a connection still being set up instead of a server that stays silent.
        QVERIFY(server.waitForRequests(kCheck, 1, 5000));
        page->favorite_connection_test()->timeout();
        QVERIFY(waitUntil([&] { return outcomes.stopped.count() > 0; }, 5000));
        QCOMPARE(page->error_text(), QStringLiteral("Connexion impossible."));
        // A timeout ends the attempt at once, unlike a 404, which moves on to the second path.
        QCOMPARE(server.requests(kFallback).count(), 0);
    }

    // Each value is the label of the button to press, and the test body also compares it to choose
    // its expectations.
    void the_certificate_question_and_its_answers_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("Oui") << "Oui";
        QTest::newRow("Non") << "Non";
        QTest::newRow("Oui et sauvegarder") << "Oui et sauvegarder";
    }

    void the_certificate_question_and_its_answers()
    {
        QFETCH(QString, answer);
        const ostrel::test::TestCert &cert = TestCertificates::instance().selfSigned();
        QVERIFY(!cert.isNull());
        TestHttpServer server;
        // Passing a certificate chain and key makes this server speak TLS, which the https check
        // on the stored address confirms.
        QVERIFY(server.listen(QHostAddress::LocalHost, cert.chainPath, cert.keyPath));
        // The 404 forces a second request to the same host. As one question in total is expected,
        // this also proves that an accepted certificate is not asked about again for the fallback.
        server.on("POST", kCheck, HttpReply::notFound());
        server.on("POST", kFallback, HttpReply::json(R"({"state":"ready"})"));
        const QString stored = base_of(server) + "/index.php?key=0123456789abcdef0123456789abcdef";
        QVERIFY(stored.startsWith("https://127.0.0.1:"));

        Deployment home;
        home.write_store(store_text({{0, "Quai", "127.0.0.1", stored, "", 0}}));
        auto page = make_page(800, 600);
        PageOutcomes outcomes(*page);
        DialogAnswerer answerer;
        // The answer is set up before the click because the question appears while the wait below
        // is running, when the test can no longer act itself.
        answerer.pressButton(answer);
        click_first_card(*page);
        QVERIFY(waitUntil([&] { return outcomes.total() > 0; }, 20000));
        QVERIFY(waitUntil([&] { return !page->favorite_connection_test()->is_running(); }, 20000));

        QCOMPARE(answerer.count(), 1);
        QStringList buttons = answerer.seen().first().buttons; // in the style's layout order
        // Button order depends on the platform style, so the labels are sorted before they are
        // compared.
        buttons.sort();
        QCOMPARE(buttons, QStringList({"Non", "Oui", "Oui et sauvegarder"}));
        // The question has to show the certificate's SHA-256 fingerprint, so that the user can
        // compare it before accepting.
        QVERIFY(answerer.seen().first().text.contains(QString::fromLatin1(cert.sha256)));
        const favtest::IniText file = home.read_store();
        const QString expiryKey = QStringLiteral("0-127.0.0.1-admin/serv_ssl_expiration_date");
        const QString fingerprintKey = QStringLiteral("0-127.0.0.1-admin/serv_ssl_fingerprint");
        if (answer == QLatin1String("Non")) {
            QCOMPARE(outcomes.connected3.count(), 0);
            QCOMPARE(outcomes.stopped.count(), 1);
            QCOMPARE(page->error_text(), QStringLiteral("Echec de connexion sécurisée"));
            QCOMPARE(server.requests(kCheck).count(), 0); // refused before any request reached it
            QVERIFY(!file.has("favoris", expiryKey));
            return;
        }
        QCOMPARE(outcomes.connected3.count(), 1);
        QCOMPARE(outcomes.connected3.first().at(0).toString(), base_of(server));
        QCOMPARE(outcomes.connected3.first().at(1).toString(), stored);
        QCOMPARE(server.requests(kFallback).count(), 1);
        const bool saved = answer == QLatin1String("Oui et sauvegarder");
        // Covers both accepting answers: after "Oui" the entry must be absent, after "Oui et
        // sauvegarder" it must be present.
        QCOMPARE(file.has("favoris", expiryKey), saved);
        if (saved) {
            QCOMPARE(file.value("favoris", expiryKey), NetworkRavevuManager::expiry_text(cert.certificate));
            QCOMPARE(file.value("favoris", fingerprintKey), QString::fromLatin1(cert.sha256));
        }

        // A "Oui" holds while the page lives. On the next page the question
        // comes again, unless the certificate was saved with the favourite.
        page.reset();
        // The old page is destroyed first because a plain assignment would build the new page
        // while the old one still lived. The store in the deployment is kept, so only what was
        // saved there carries over.
        page = make_page(800, 600);
        PageOutcomes next(*page);
        DialogAnswerer second;
        second.pressButton("Oui");
        click_first_card(*page);
        QVERIFY(waitUntil([&] { return next.connected3.count() > 0; }, 20000));
        QVERIFY(waitUntil([&] { return !page->favorite_connection_test()->is_running(); }, 20000));
        // An answer is prepared in both cases, but it is used only if the question appears: no
        // times after a save, once after a plain "Oui".
        QCOMPARE(second.count(), saved ? 0 : 1);
        QCOMPARE(next.connected3.count(), 1);
    }

    void automatic_connection_takes_the_first_marked_favourite_with_an_address()
    {
        TestHttpServer first, second;
        QVERIFY(first.listen());
        QVERIFY(second.listen());
        for (TestHttpServer *server : {&first, &second})
            server->on("POST", kCheck, HttpReply::json(R"({"state":"ready"})"));
        Deployment home;
        // Row 0 is marked but has no address, row 1 has an address but is not marked, and rows 2
        // and 3 qualify. Row 2 must win as the first of them. The spaces around its address must
        // be gone from the emitted one.
        home.write_store(store_text({
            {0, "Sans adresse", "127.0.0.1", "", "", 0, "admin", "serv_auto_connect=true"},
            {1, "Pas marqué", "127.0.0.1", base_of(second) + "/index.php", "", 1, "admin", "serv_auto_connect=false"},
            {2, "Premier", "127.0.0.1", " " + base_of(first) + "/index.php ", "Nord", 0, "admin", "serv_auto_connect=true"},
            {3, "Second", "127.0.0.1", base_of(second) + "/index.php", "", 2, "admin", "serv_auto_connect=true"},
        }, {{"Nord", ""}}));
        auto page = make_page(800, 600);
        PageOutcomes outcomes(*page);
        page->auto_connect_favoris();
        QCOMPARE(page->error_text(), QStringLiteral("Connexion en cours ..."));
        QVERIFY(waitUntil([&] { return outcomes.total() > 0; }, 20000));
        QVERIFY(waitUntil([&] { return !page->favorite_connection_test()->is_running(); }, 20000));
        QCOMPARE(outcomes.connected3.count(), 1);
        QCOMPARE(outcomes.connected3.first().at(1).toString(), base_of(first) + "/index.php");
        // Rows 1 and 3 both point to the second server, so no request there shows that neither was
        // tried, not even alongside the chosen one.
        QCOMPARE(second.requests().count(), 0);
        // An automatic connection selects no favourite, unlike a click. Saving a certificate
        // relies on that selection, as the later tests show.
        QCOMPARE(page->selected_favorite_key(), QString());
    }

    void automatic_connection_without_a_marked_favourite_only_logs()
    {
        Deployment home;
        // The favourite has a usable address and lacks only the mark, so the mark alone decides
        // that nothing starts.
        home.write_store(store_text({{0, "Quai", "127.0.0.2", "https://127.0.0.2/index.php", "", 0, "admin",
                                      "serv_auto_connect=false"}}));
        auto page = make_page(800, 600);
        PageOutcomes outcomes(*page);
        LogCapture logs;
        page->auto_connect_favoris();
        // There is no wait here: the warning is logged before the call returns, and no check is
        // left running.
        QVERIFY(logs.contains("[WARN] auto connect favoris :: none found"));
        QCOMPARE(page->error_text(), QString());
        QVERIFY(!page->favorite_connection_test()->is_running());
        QCOMPARE(outcomes.total(), 0);
    }

    void a_certificate_saved_during_the_automatic_connection_is_not_stored()
    {
        const ostrel::test::TestCert &cert = TestCertificates::instance().selfSigned();
        TestHttpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, cert.chainPath, cert.keyPath));
        server.on("POST", kCheck, HttpReply::json(R"({"state":"ready"})"));
        Deployment home;
        home.write_store(store_text({{0, "Quai", "127.0.0.1", base_of(server) + "/index.php", "", 0, "admin",
                                      "serv_auto_connect=true"}}));
        auto page = make_page(800, 600);
        PageOutcomes outcomes(*page);
        DialogAnswerer answerer;
        answerer.pressButton("Oui et sauvegarder");
        LogCapture logs;
        page->auto_connect_favoris();
        QVERIFY(waitUntil([&] { return outcomes.total() > 0; }, 20000));
        QCOMPARE(outcomes.connected3.count(), 1);
        // The connection succeeds, but with no selected favourite there is no entry to write the
        // certificate to, so the page logs this and stores nothing.
        QVERIFY(logs.contains("[INFO] Main connection page :: do register ssl warning :: selected favoris is null"));
        QVERIFY(!home.read_store().has("favoris", "0-127.0.0.1-admin/serv_ssl_expiration_date"));
    }

    void a_certificate_saved_for_another_address_never_goes_into_the_last_clicked_favourite()
    {
        TestHttpServer favourite;
        // This server uses plain HTTP, so the click raises no certificate question and the only
        // one in this test comes from the second server.
        QVERIFY(favourite.listen());
        favourite.on("POST", kCheck, HttpReply::json(R"({"state":"ready"})"));
        const ostrel::test::TestCert &cert = TestCertificates::instance().selfSigned();
        TestHttpServer scanned;
        QVERIFY(scanned.listen(QHostAddress::LocalHost, cert.chainPath, cert.keyPath));
        scanned.on("POST", kCheck, HttpReply::json(R"({"state":"ready"})"));

        Deployment home;
        home.write_store(store_text({{0, "Quai", "127.0.0.1", base_of(favourite) + "/index.php", "", 0}}));
        auto page = make_page(800, 600);
        PageOutcomes outcomes(*page);
        click_first_card(*page);
        QVERIFY(waitUntil([&] { return outcomes.total() == 1; }, 20000));
        // Makes sure a favourite really is selected before the next step. Without it the final
        // checks would pass even if the page never had an entry to write to by mistake.
        QVERIFY(!page->selected_favorite_key().isEmpty());

        DialogAnswerer answerer;
        answerer.pressButton("Oui et sauvegarder");
        LogCapture logs;
        // Connecting to a typed address must drop the earlier selection. If it stayed, the
        // certificate of this server would be saved under the favourite clicked before.
        page->connect_address(base_of(scanned) + "/", true);
        QVERIFY(waitUntil([&] { return outcomes.total() == 2; }, 20000));
        // The spy has been counting since the click, so 2 means one success for the favourite and
        // one for this address.
        QCOMPARE(outcomes.connected3.count(), 2);
        QCOMPARE(answerer.count(), 1);
        QVERIFY(logs.waitFor("[INFO] Main connection page :: do register ssl warning :: selected favoris is null"));
        QVERIFY(page->selected_favorite_key().isEmpty());
        const favtest::IniText file = home.read_store();
        QVERIFY(!file.has("favoris", QStringLiteral("0-127.0.0.1-admin/serv_ssl_expiration_date")));
        QVERIFY(!file.has("favoris", QStringLiteral("0-127.0.0.1-admin/serv_ssl_fingerprint")));
    }

    void a_band_success_with_parameters_opens_the_server_once()
    {
        Deployment home;
        auto page = make_page(800, 600);
        PageOutcomes outcomes(*page);
        page->display_hidden_textbox();
        // With parameters filled in, a success may be reported both without and with them; the
        // page must still emit a single connection.
        page->server_band()->getParamsLine()->setText(QStringLiteral("mode=1"));
        page->server_band()->serverWidget(QStringLiteral("https://127.0.0.9:443"),
                                          QStringLiteral("https://127.0.0.9:443/index.php"), false);
        // Runs the event loop briefly so that a late second signal would be counted too.
        ostrel::test::spin(50);
        QCOMPARE(outcomes.connected3.count(), 1);
        QCOMPARE(outcomes.connected3.first().at(1).toString(), QStringLiteral("https://127.0.0.9:443/index.php"));
    }

    void one_success_of_the_band_makes_one_connection_request()
    {
        Deployment home;
        auto page = make_page(800, 600);
        PageOutcomes outcomes(*page);
        const QString server = QStringLiteral("https://127.0.0.9:443");
        const QString url = server + QStringLiteral("/index.php");
        // The band reports a success, then the same with its parameters text.
        page->connect_url(server, url, false);
        page->connect_url(server, url, QStringLiteral("p=1"), false);
        page->connect_url(server, url, false, QStringLiteral("d.example"), true);
        page->connect_url(server, url, QStringLiteral("p=1"), false, QStringLiteral("d.example"), true);
        // Four reports arrive without a return to the event loop and count as one success. The
        // first decides the form, so the three-argument signal fires once and the later reports
        // with a domain are dropped.
        QCOMPARE(outcomes.connected3.count(), 1);
        QCOMPARE(outcomes.connected5.count(), 0);
        ostrel::test::spin(50);
        // A later action is a new request.
        page->connect_url(server, url, false, QStringLiteral("d.example"), true);
        // After the event loop has run, reports are accepted again. This time the first one
        // carries a domain, so the five-argument signal fires and the parameters report that
        // follows is absorbed.
        page->connect_url(server, url, QStringLiteral("p=1"), false, QStringLiteral("d.example"), true);
        QCOMPARE(outcomes.connected5.count(), 1);
        QCOMPARE(outcomes.connected5.first().at(3).toString(), QStringLiteral("d.example"));
        // A parameters report alone still connects.
        ostrel::test::spin(50);
        // No plain report comes before this one, so it must connect by itself. Its true flag has
        // to come out as the third argument, where the earlier calls passed false.
        page->connect_url(server, url, QStringLiteral("p=1"), true);
        QCOMPARE(outcomes.connected3.count(), 2);
        QCOMPARE(outcomes.connected3.last().at(2).toBool(), true);
    }
};

// The class is declared in a .cpp file with Q_OBJECT, so its moc output has to be included here,
// after the class definition, for the test slots to be found and linked.
OSTREL_TEST(TestFavorisConnect)
#include "tst_favoris_connect.moc"
