/*
 * Tests the question put to the user when certificate checking is on and the server's certificate
 * does not pass. A fetch from a loopback HTTPS server raises the message box, a DialogAnswerer
 * replies to it, and the test then compares the page, the signals, the log and the acceptances the
 * manager keeps. The answer has to be set before the fetch, because the fetch does not return
 * until the box is closed. The answerer's count runs on through a test, so an unchanged count
 * means that no question was asked.
 */
#include "app/BuiltinCertificateAuthority.h"
#include "settings/NetworkRavevuManager.h"
#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/TestCertificates.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"
#include "tests/settings/NetworkTestKit.h"

#include <QtTest>

#include <memory>

using namespace ostrel::test;

namespace {

// Returns null when the server cannot listen, so callers check before use. Port 0 lets the system
// pick a free port; a given port puts a different certificate on an address already used.
std::unique_ptr<TestHttpServer> https_server(const TestCert &cert, quint16 port = 0,
                                             const QHostAddress &address = QHostAddress::LocalHost)
{
    auto server = std::make_unique<TestHttpServer>();
    if (!server->listen(address, cert.chainPath, cert.keyPath, port))
        return nullptr;
    server->on("GET", "/", HttpReply::ok("in"));
    return server;
}

// A refused certificate and any other network failure both give false, which is why the tests also
// compare the number of questions or the signals.
bool fetch_ok(NetworkRavevuManager &manager, const TestHttpServer &server)
{
    std::unique_ptr<QNetworkReply> reply(get_and_wait(manager, server.url("/")));
    return reply->isFinished() && reply->error() == QNetworkReply::NoError && reply->readAll() == "in";
}

} // namespace

class TestTlsDialog : public QObject
{
    Q_OBJECT
    std::unique_ptr<TempHome> m_home;

private slots:
    void init() { m_home = std::make_unique<TempHome>(); }
    void cleanup()
    {
        BuiltinCertificateAuthority::restore();
        m_home.reset();
    }

    void the_user_decides_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("saveAllowed");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("registered");
        // The columns are independent inputs and results: saveAllowed by itself only adds the
        // third button, and nothing is registered unless that button is pressed.
        QTest::newRow("yes") << "Oui" << false << true << false;
        QTest::newRow("no") << "Non" << false << false << false;
        // An empty answer closes the box without a button, which must count as a refusal even
        // though saving was on offer.
        QTest::newRow("closed") << "" << true << false << false;
        QTest::newRow("yes with save offered") << "Oui" << true << true << false;
        QTest::newRow("yes and save") << "Oui et sauvegarder" << true << true << true;
    }

    void the_user_decides()
    {
        QFETCH(QString, answer);
        QFETCH(bool, saveAllowed);
        QFETCH(bool, accepted);
        QFETCH(bool, registered);

        const TestCert &cert = TestCertificates::instance().selfSigned();
        auto server = https_server(cert);
        QVERIFY(server);
        DialogAnswerer answerer;
        if (answer.isEmpty())
            answerer.reject();
        else
            answerer.pressButton(answer);
        LogCapture logs;
        NetworkRavevuManager manager;
        manager.set_ssl_check(true);
        manager.set_ssl_save_allowed(saveAllowed);
        // The signals fire inside the fetch below, so all five spies have to be in place first.
        QSignalSpy stopTimer(&manager, &NetworkRavevuManager::stop_timer);
        QSignalSpy fail(&manager, &NetworkRavevuManager::ssl_fail);
        QSignalSpy sslError(&manager, &NetworkRavevuManager::ssl_error);
        QSignalSpy save(&manager, &NetworkRavevuManager::register_ssl_warning);
        QSignalSpy saveCertificate(&manager, &NetworkRavevuManager::register_ssl_certificate);

        QCOMPARE(fetch_ok(manager, *server), accepted);
        QCOMPARE(answerer.count(), 1);
        const DialogAnswerer::Seen seen = answerer.last();
        QCOMPARE(seen.className, QStringLiteral("QMessageBox"));
        // The box lays buttons out by role, so compare the set.
        QStringList buttons = seen.buttons;
        // Sorted, the shorter "Oui" comes before "Oui et sauvegarder", the order in which the
        // expected lists are written.
        buttons.sort();
        QCOMPARE(buttons, saveAllowed ? (QStringList{"Non", "Oui", "Oui et sauvegarder"}) : (QStringList{"Non", "Oui"}));
        // Only the start and the end of the text are compared; the error lines between them come
        // from the TLS library and can vary.
        QVERIFY2(seen.text.startsWith(QStringLiteral("Erreurs SSL :\n\n")), qPrintable(seen.text));
        QVERIFY(seen.text.contains(QStringLiteral("\n\nSHA256 fingerprint: ") + QString::fromLatin1(cert.sha256)
                                   + QStringLiteral("\n\nVoulez vous tout de même vous connecter ?")));
        // stop_timer comes once whatever the answer is. ssl_error stays silent because it reports
        // errors nobody was asked about; a refusal by the user is told by ssl_fail instead.
        QCOMPARE(stopTimer.count(), 1);
        QCOMPARE(sslError.count(), 0);
        QCOMPARE(fail.count(), accepted ? 0 : 1);
        QCOMPARE(manager.get_ssl_accepted(), accepted);
        QCOMPARE(logs.contains(QStringLiteral("[INFO] Network controller :: sslErrors :: send ssl_fail")), !accepted);
        QVERIFY(logs.contains(QStringLiteral("[INFO] Network controller :: ssl errors :: reply Host :: ")
                              + server->hostPort()));
        QVERIFY(logs.contains(QStringLiteral("[INFO] Network controller :: ssl errors :: text errors :: ")));
        // Saving emits two signals: this one is checked for the expiry text, the other for the
        // expiry text and the fingerprint.
        QCOMPARE(save.count(), registered ? 1 : 0);
        if (registered)
            QCOMPARE(save.first().first().toString(), NetworkRavevuManager::expiry_text(cert.certificate));
        // What the favourite keeps so that the same certificate passes silently later.
        QCOMPARE(saveCertificate.count(), registered ? 1 : 0);
        // The guard is needed because first() must not be called on an empty spy. The two
        // arguments are the values that set_ssl_expiration_date() and set_ssl_fingerprint() take,
        // and tst_tls.cpp shows that together they let the certificate pass without a question.
        if (registered) {
            QCOMPARE(saveCertificate.first().at(0).toString(), NetworkRavevuManager::expiry_text(cert.certificate));
            QCOMPARE(saveCertificate.first().at(1).toString(), QString::fromLatin1(cert.sha256));
        }
    }

    // An acceptance names one certificate on one server; it never opens the
    // door to another server, nor to another certificate on the same one.
    void acceptance_covers_that_server_and_certificate_only()
    {
        TestCertificates &certs = TestCertificates::instance();
        auto first = https_server(certs.selfSigned());
        // Differs from the first server in both port and certificate, so the acceptance given to
        // the first must not cover it.
        auto other = https_server(certs.expired());
        QVERIFY(first && other);
        DialogAnswerer answerer;
        answerer.pressButton(QStringLiteral("Oui"));
        NetworkRavevuManager manager;
        manager.set_ssl_check(true);
        QVERIFY(fetch_ok(manager, *first));
        QCOMPARE(answerer.count(), 1);

        QVERIFY(fetch_ok(manager, *first)); // no second question
        QCOMPARE(answerer.count(), 1);

        answerer.pressButton(QStringLiteral("Non"));
        // Created after the accepted fetches, so the count of 1 belongs to this refusal alone.
        QSignalSpy fail(&manager, &NetworkRavevuManager::ssl_fail);
        QVERIFY(!fetch_ok(manager, *other));
        QCOMPARE(answerer.count(), 2);
        QCOMPARE(fail.count(), 1);

        // Carried to a new manager, as the connection page does between tests.
        NetworkRavevuManager next;
        next.set_ssl_check(true);
        // The acceptances travel as a value from one manager to the other, and the new manager
        // counts as accepted before it has made a request. The answerer is shared by both, so its
        // count staying at 2 shows that the new one did not ask.
        next.set_ssl_acceptances(manager.get_ssl_acceptances());
        QVERIFY(next.get_ssl_accepted());
        QVERIFY(fetch_ok(next, *first));
        QCOMPARE(answerer.count(), 2);

        // The same address now shows another certificate: asked again.
        const quint16 port = first->port();
        first.reset();
        auto swapped = https_server(certs.make(QStringLiteral("swapped"), CertRecipe{QStringLiteral("127.0.0.1"),
                                                                                   QStringLiteral("Other"),
                                                                                   {QStringLiteral("127.0.0.1")},
                                                                                   {},
                                                                                   QString()}),
                                    port);
        QVERIFY(swapped);
        answerer.pressButton(QStringLiteral("Non"));
        QVERIFY(!fetch_ok(next, *swapped));
        QCOMPARE(answerer.count(), 3);

        // Setting false drops the acceptances carried over. Setting true afterwards does not bring
        // them back, so the certificate accepted at the start is asked about again below.
        next.set_ssl_accepted(false);
        QVERIFY(!next.get_ssl_accepted());
        // A bare flag names no certificate: it accepts nothing.
        next.set_ssl_accepted(true);
        QVERIFY(!next.get_ssl_accepted());
        auto back = https_server(certs.selfSigned());
        QVERIFY(back);
        answerer.pressButton(QStringLiteral("Non"));
        QVERIFY(!fetch_ok(next, *back));
        QCOMPARE(answerer.count(), 4);
    }

    void checking_on_trusts_only_the_builtin_authority()
    {
        TestCertificates &certs = TestCertificates::instance();
        auto server = https_server(certs.server());
        QVERIFY(server);
        DialogAnswerer answerer;
        answerer.pressButton(QStringLiteral("Non"));
        NetworkRavevuManager manager;
        manager.set_ssl_check(true);
        QNetworkRequest base;
        QSslConfiguration own = QSslConfiguration::defaultConfiguration();
        // The request's own configuration trusts the very authority that issued the server's
        // certificate, while the built-in list is left as it is. A manager that honoured the
        // request's list would load the page without asking.
        own.setCaCertificates({certs.ca().certificate});
        base.setSslConfiguration(own);
        std::unique_ptr<QNetworkReply> reply(get_and_wait(manager, server->url("/"), 10000, base));
        QVERIFY(reply->error() != QNetworkReply::NoError);
        // The single question shows that the fetch failed over the certificate and not over
        // something like a lost connection.
        QCOMPARE(answerer.count(), 1);
    }
};

OSTREL_TEST(TestTlsDialog)
#include "tst_tls_dialog.moc"
