/*
 * Checks the connection test that precedes a transmission, against servers run by the tests
 * themselves. A run first posts an apicheck to kwapictrl and, unless that fails, posts the
 * transmission key to kwrecimport; it must end in exactly one test_ok or test_error signal. The
 * tests set the replies, call run_check to drive one run to its end, and compare the Outcome it
 * returns with the requests the server recorded. Most share one server, which init() puts back to
 * successful answers, while the connection failure tests set up their own peers. Two further tests
 * read the captured log to make sure that keys and other secrets stay out of it.
 */
#include "transmission/KW_Transcode_test_connection.h"

#include "RecordImportServer.h"
#include "BuildSecrets.h"
#include "settings/NetworkRavevuManager.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LogDecoding.h"
#include "tests/support/SilentPeer.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestRegistry.h"

#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

using ostrel::test::HttpReply;

namespace {

// What one run reported. The defaults describe a run that gave no answer, and message and file are
// filled only by test_error, so they stay empty after a success.
struct Outcome
{
    bool ok = false;
    bool flag = false;
    QString message;
    QString file;
    // Counts both signals together, so a run that reports success and then an error gives 2 and
    // fails the callers' comparison with 1.
    int signals_seen = 0;
};

// Starts one run, waits until it is fully over and returns what it reported. The same check object
// may be passed again for a further run, as the percent-encoding test does.
Outcome run_check(KW_Transcode_test_connection &check, const QString &start = QString(),
                  const QString &file = QString())
{
    Outcome outcome;
    // The lambdas write into the local outcome by reference, so they must be disconnected before
    // this function returns.
    QObject::connect(&check, &KW_Transcode_test_connection::test_ok, &check, [&](bool flag) {
        outcome.ok = true;
        outcome.flag = flag;
        ++outcome.signals_seen;
    });
    QObject::connect(&check, &KW_Transcode_test_connection::test_error, &check,
                     [&](const QString &message, const QString &name) {
                         outcome.message = message;
                         outcome.file = name;
                         ++outcome.signals_seen;
                     });
    // Tests for null and not for empty: leaving out both arguments selects the plain check, while
    // an empty but non-null text would still go to test_connection_at.
    if (start.isNull() && file.isNull())
        check.test_connection();
    else
        check.test_connection_at(start, file);
    // If no signal comes in time, signals_seen stays 0 and the callers' comparison with 1 fails.
    ostrel::test::waitUntil([&] { return outcome.signals_seen > 0; }, 20000);
    // Exactly one answer per run: every reply of the run has ended and its
    // end has been delivered before the signals are counted.
    ostrel::test::waitUntil(
        [&] {
            // The search covers all descendants of the check, so replies owned by its network
            // managers count too. With no replies left the condition holds at once.
            for (const QNetworkReply *reply : check.findChildren<QNetworkReply *>())
                if (!reply->isFinished())
                    return false;
            return true;
        },
        20000);
    // A signal still waiting in the event queue is delivered now, while the lambdas are connected,
    // so a late second answer is counted.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // Without this, a second run on the same check would call the old lambdas as well, and they
    // would write into an Outcome that no longer exists.
    check.disconnect(&check);
    return outcome;
}

} // namespace

class TestPreflight : public QObject
{
    Q_OBJECT

    std::unique_ptr<ostrel::test::TempHome> m_home;
    // Started once, so its port stays the same for all tests; what changes between them is its
    // replies and its list of requests.
    RecordImportServer m_server;

private slots:
    void initTestCase()
    {
        // The temporary home is in place before the server starts and is kept until
        // cleanupTestCase() releases it.
        m_home = std::make_unique<ostrel::test::TempHome>();
        QVERIFY(m_server.start());
    }

    void cleanupTestCase() { m_home.reset(); }

    // QtTest calls this before every test and every data row. Both replies go back to success and
    // the recorded requests are dropped, so a row sets only what it changes and its request counts
    // start at zero.
    void init()
    {
        m_server.set_api_reply("{}");
        m_server.set_key_code("OK");
        m_server.http.clearRequests();
    }

    void server_codes_become_french_messages_data()
    {
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<QString>("message");
        const QList<QPair<const char *, const char *>> table = {
            {"ERR_SERVER_MAINTENANCE", "Serveur en mode maintenance"},
            {"ERR_APP_AUTH_FAILED", "Application non reconnue"},
            {"ERR_UNSECURE_CONNECTION", "Connexion non sécurisée (HTTPS obligatoire)"},
            {"ERR_NO_VIDEO_STORAGE", "Aucun volume de stockage configuré"},
            {"ERR_BAD_CGI_PARAMS", "Erreur d'envoi des paramètres de transmission"},
            {"ERR_AUTH_FAILED", "Erreur d'authentification, clé de transmission malformée"},
            {"ERR_UNKNOWN_FORMAT", "Format d'importation non reconnu"},
            {"ERR_FRAME_CORRUPTED", "Données transmises corrompues"},
            {"ERR_SYSTEM_FAILURE_DB", "Erreur système base de données"},
            {"ERR_FORBIDDEN_TRANSMIT_TERMINAL", "Application de transmission non autorisée"},
            {"ERR_DISABLED_TRANSMIT_TERMINAL", "Transmission de données désactivée"},
            {"ERR_UNKNOWN_TRANSMIT_CODE", "Erreur d'authentification, clé de transmission inconnue"},
            {"ERR_INVALID_TRANSMISSION_TIME_FUTUR", "Erreur de temps : date/heure d'importation trop récente"},
            {"ERR_INVALID_TIME_STORAGE",
             "Erreur de temps : date/heure d'importation hors quota de stockage du serveur"},
            {"ERR_INVALID_TRANSMISSION_TIME_PAST", "Erreur de temps : date/heure d'importation trop ancienne"},
            {"ERR_DATA_UPLOAD_FAILED", "Erreur d'importation des données"},
            {"ERR_FILE_IMPORT_FAILED", "Erreur d'importation des données dans le stockage du serveur"},
            {"ERR_NO_CAMERA_ASSOCIATED_ALARM",
             "Erreur d'importation des données, aucune caméra associée pour l'alarme"},
            {"ERR_INVALID_TIME_FUTUR", "Erreur de temps : date/heure d'importation située dans le futur"},
            {"ERR_INVALID_TIME_CAMERA",
             "Erreur de temps : date/heure d'importation antérieure aux paramètres de la caméra"},
            {"ERR_INVALID_STARTTIME_CAMERA", "Date/Heure d'importation située avant la période autorisée"},
            {"ERR_INVALID_ENDTIME_CAMERA", "Date/Heure d'importation située après la période autorisée"},
        };
        // A known code is shown as its French text followed by the code in brackets, for example
        // "Serveur en mode maintenance (ERR_SERVER_MAINTENANCE)".
        for (const auto &row : table)
            QTest::newRow(row.first) << QByteArray(row.first)
                                     << QString::fromUtf8(row.second) + " (" + row.first + ")";
        // Codes outside the table are shown as they are; the test for "OK"
        // is case-sensitive.
        QTest::newRow("unknown code") << QByteArray("ERR_SOMETHING_NEW") << "ERR_SOMETHING_NEW";
        QTest::newRow("lower-case ok") << QByteArray("ok") << "ok";
        // An empty code leaves nothing to show, so the general message takes its place.
        QTest::newRow("empty code") << QByteArray() << "ERREUR DE TRANSMISSION";
    }

    void server_codes_become_french_messages()
    {
        QFETCH(QByteArray, code);
        QFETCH(QString, message);
        m_server.set_key_code(code);
        KW_Transcode_test_connection check("127.0.0.1", m_server.port(), "K3Y");
        // Equals the number of rows in the table above. A code added to the check without a row
        // here makes this fail, so both have to change together.
        QCOMPARE(check.error_count(), 22);
        const Outcome outcome = run_check(check, "20240315100500", "/w/1_20240315_100500.kwseek");
        QCOMPARE(outcome.signals_seen, 1);
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.message, message);
        // The file name given at the start comes back unchanged with the error, which lets a
        // receiver tell which file the answer is about.
        QCOMPARE(outcome.file, QStringLiteral("/w/1_20240315_100500.kwseek"));
    }

    void answers_decide_the_outcome_data()
    {
        QTest::addColumn<QByteArray>("api_reply");
        QTest::addColumn<QByteArray>("key_code");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("flag");
        // The number of requests expected at kwrecimport: 0 where the apicheck already ends the
        // run, 1 where the key check follows.
        QTest::addColumn<int>("key_checks");
        QTest::newRow("plain ok") << QByteArray("{}") << QByteArray("OK") << true << false << 1;
        // "OK" need not be the whole code; finding it inside is enough, as in "KW_OK_IMPORT".
        QTest::newRow("ok inside a longer code") << QByteArray("{}") << QByteArray("KW_OK_IMPORT") << true << false << 1;
        QTest::newRow("connection type sets the flag")
            << QByteArray(R"({"connection_type":"relay"})") << QByteArray("OK") << true << true << 1;
        QTest::newRow("vpn domain sets the flag")
            << QByteArray(R"({"vpn_domain":"site.example"})") << QByteArray("OK") << true << true << 1;
        // "failed" or "failure" in ostrel_err ends the run, so the "OK" prepared for the key check
        // is never asked for.
        QTest::newRow("apicheck failed") << QByteArray(R"({"ostrel_err":"auth failed"})") << QByteArray("OK")
                                         << false << false << 0;
        QTest::newRow("apicheck failure") << QByteArray(R"({"ostrel_err":"failure"})") << QByteArray("OK") << false
                                          << false << 0;
        // Any other text names no failure: the key check decides.
        QTest::newRow("apicheck other text") << QByteArray(R"({"ostrel_err":"notice"})") << QByteArray("OK") << true
                                             << false << 1;
        // A reply that is not JSON names no error and sets no flag, so the run goes on to the key
        // check.
        QTest::newRow("apicheck not json") << QByteArray("<html>oops</html>") << QByteArray("OK") << true << false
                                           << 1;
    }

    void answers_decide_the_outcome()
    {
        QFETCH(QByteArray, api_reply);
        QFETCH(QByteArray, key_code);
        QFETCH(bool, ok);
        QFETCH(bool, flag);
        QFETCH(int, key_checks);
        m_server.set_api_reply(api_reply);
        m_server.set_key_code(key_code);
        KW_Transcode_test_connection check("127.0.0.1", m_server.port(), "K3Y");
        const Outcome outcome = run_check(check);
        QCOMPARE(outcome.signals_seen, 1);
        QCOMPARE(outcome.ok, ok);
        QCOMPARE(outcome.flag, flag);
        if (!ok)
            QCOMPARE(outcome.message, QStringLiteral("ERREUR DE TRANSMISSION"));
        // Shows where the run stopped, which the signal alone cannot tell: a failed apicheck must
        // not be followed by a request carrying the transmission key.
        QCOMPARE(m_server.http.requestCount("/cgi-bin/kwrecimport"), key_checks);
        // The key check itself goes the way the flag says.
        int vpn_managers = 0;
        for (const NetworkRavevuManager *manager : check.findChildren<NetworkRavevuManager *>())
            vpn_managers += manager->vpn_mode ? 1 : 0;
        QCOMPARE(vpn_managers, flag ? 1 : 0);
    }

    void unreachable_or_untrusted_servers_fail_the_check_data()
    {
        // Selects the kind of peer that the test below sets up; its if chain must know the word,
        // since an unknown one falls into the last branch, the 500 cases.
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("message");
        // Refused at once: said as such, not as any failure.
        QTest::newRow("nothing listens") << "closed" << "ERREUR DE TRANSMISSION : serveur injoignable";
        // A name that leads nowhere: said as such, and at once. Under the
        // reserved ".invalid" domain, with a label longer than a name may
        // have, the resolver refuses it before any query leaves the machine.
        QTest::newRow("unknown host") << "unknown host" << "ERREUR DE TRANSMISSION : adresse inconnue";
        QTest::newRow("self-signed certificate")
            << "self-signed" << QString::fromUtf8("ERREUR DE TRANSMISSION : certificat du serveur refusé");
        // A server at fault (or a proxy in its way) answering 500 to the
        // check, or to its key check: its status and reason are told, the
        // check being the only request such a server ever gets.
        QTest::newRow("http error status") << "status" << "ERREUR DE TRANSMISSION : HTTP 500 Internal Server Error";
        QTest::newRow("key check answered 500")
            << "key status" << "ERREUR DE TRANSMISSION : HTTP 500 Internal Server Error";
        // A server that accepts and never answers: the check ends on its own.
        QTest::newRow("silent peer") << "silent" << QString::fromUtf8("ERREUR DE TRANSMISSION : le serveur ne répond pas");
        QTest::newRow("key check never answered")
            << "silent key check" << QString::fromUtf8("ERREUR DE TRANSMISSION : le serveur ne répond pas");
    }

    void unreachable_or_untrusted_servers_fail_the_check()
    {
        QFETCH(QString, which);
        QFETCH(QString, message);
        // Both peers exist in every row but listen only where the row needs them. One that never
        // listens reports zero requests, so the count at the end works for all rows.
        ostrel::test::TestHttpServer other;
        ostrel::test::SilentPeer silent;
        QString port;
        if (which == "silent") {
            QVERIFY(silent.listen());
            port = QString::number(silent.port());
        } else if (which == "silent key check") {
            const auto &cert = ostrel::test::TestCertificates::instance().server();
            QVERIFY(other.listenTls(cert.chainPath, cert.keyPath));
            // The first request succeeds so that the run gets as far as the key check, where the
            // stalled reply leaves it waiting.
            other.on("POST", "/cgi-bin/kwapictrl", HttpReply::json("{}"));
            other.on("POST", "/cgi-bin/kwrecimport", HttpReply::stalled());
            port = QString::number(other.port());
        } else if (which == "closed" || which == "unknown host") {
            // Nothing listens on this port. For the unknown host the number has no effect, because
            // the name fails before a connection is tried.
            port = QString::number(ostrel::test::TestHttpServer::unusedPort());
        } else if (which == "self-signed") {
            const auto &cert = ostrel::test::TestCertificates::instance().selfSigned();
            QVERIFY(other.listenTls(cert.certPath, cert.keyPath));
            // Every request would be answered with success, so only the certificate can make this
            // run fail.
            other.setDefaultReply(HttpReply::json(R"({"KWRETURN_CODE":"OK"})"));
            port = QString::number(other.port());
        } else {
            const auto &cert = ostrel::test::TestCertificates::instance().server();
            QVERIFY(other.listenTls(cert.chainPath, cert.keyPath));
            // Decides which of the two requests gets the 500. The other is given a good answer, so
            // the failure has a single source.
            const bool key = which == "key status";
            other.on("POST", "/cgi-bin/kwapictrl", key ? HttpReply::json("{}") : HttpReply::withStatus(500));
            other.on("POST", "/cgi-bin/kwrecimport",
                     key ? HttpReply::withStatus(500) : HttpReply::json(R"({"KWRETURN_CODE":"OK"})"));
            port = QString::number(other.port());
        }
        // A host name label may have at most 63 characters; 64 goes one past that.
        const QString host = which == "unknown host" ? QString(64, QLatin1Char('a')) + ".invalid" : "127.0.0.1";
        KW_Transcode_test_connection check(host, port, "K3Y");
        // Short only where silence is the case; where the first request must
        // still pass (a handshake on two loaded cores), long enough for it.
        if (which == "silent")
            check.set_reply_timeout_ms(500);
        else if (which == "silent key check")
            check.set_reply_timeout_ms(4000);
        const Outcome outcome = run_check(check);
        QCOMPARE(outcome.signals_seen, 1);
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.message, message);
        // Proves that the check did reach the peer, so the failure comes from the silence and not
        // from a refused connection.
        if (which == "silent")
            QVERIFY(silent.connectionCount() >= 1);
        // Only the two rows that fail in the key check itself get as far as sending it. In the
        // others the run ends at or before its first request, so the count is 0.
        QCOMPARE(other.requestCount("/cgi-bin/kwrecimport"), which.startsWith("silent key") || which == "key status" ? 1 : 0);
    }

    // The transmission key the forms carry, and a secret in the server's
    // answers, reach the log in no form, also once its Base64 and
    // percent-encoded values are decoded.
    void no_secret_of_the_check_reaches_the_log_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("apiReply");
        QTest::addColumn<QByteArray>("keyCode");
        QTest::addColumn<QString>("secret");
        // The password is Base64 inside a text that is encoded again as a whole further down, so
        // it comes to light only after decoding twice.
        const QByteArray account = "nonce=n-5|user_login=op|user_password=" + QByteArray("Tr-Pw-61").toBase64();
        QTest::newRow("plain key") << "TK-plain-3301" << QByteArray("{}") << QByteArray("OK") << "TK-plain-3301";
        QTest::newRow("key that reads as Base64")
            << QString::fromLatin1(QByteArray("key=TK-inner-8812").toBase64()) << QByteArray("{}")
            << QByteArray("ERR_AUTH_FAILED") << "TK-inner-8812";
        // The error texts in this table avoid the words that end a run at the apicheck, because
        // the test expects the key check to be sent in every row.
        QTest::newRow("kwaccount64 in an unknown server error")
            << "TK-a" << "{\"ostrel_err\":\"kwaccount64=" + account.toBase64(QByteArray::Base64UrlEncoding) + "\"}"
            << QByteArray("OK") << "Tr-Pw-61";
        QTest::newRow("session in an unknown server error")
            << "TK-b" << QByteArray(R"({"ostrel_err":"lost PHPSESSID=ps-tr-44"})") << QByteArray("OK") << "ps-tr-44";
        QTest::newRow("token member of the answer")
            << "TK-c" << QByteArray(R"({"connection_type":"x","token":"tk-tr-27"})") << QByteArray("OK") << "tk-tr-27";
        // This code is not in the table of known ones, and such codes are shown as they stand, so
        // here the server's own text carries the secret.
        QTest::newRow("key in the key check's code")
            << "TK-d" << QByteArray("{}") << QByteArray("ERR key=UK-tr-90") << "UK-tr-90";
    }
    void no_secret_of_the_check_reaches_the_log()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, apiReply);
        QFETCH(QByteArray, keyCode);
        QFETCH(QString, secret);
        m_server.set_api_reply(apiReply);
        m_server.set_key_code(keyCode);
        // Set up before the check is built, so that lines logged during its construction are
        // captured too.
        ostrel::test::LogCapture logs;
        KW_Transcode_test_connection check("127.0.0.1", m_server.port(), key);
        const Outcome outcome = run_check(check, "20240315100500", "/w/a.kwseek");
        QCOMPARE(outcome.signals_seen, 1);
        QCOMPARE(m_server.http.requests("/cgi-bin/kwrecimport").size(), 1);
        // Guards against an empty pass: if nothing were captured or the response were not logged,
        // the search for secrets would find nothing and prove nothing.
        QVERIFY(logs.contains("Transcode Test Connect :: get response :: "));
        // Besides the row's secret, the whole transmission key and the application key are
        // searched for. In the Base64 row the first two differ: one is the encoded key, the other
        // the text inside it.
        const QStringList found = ostrel::test::secretsInLog(
            logs.lines(), {secret, key, QString::fromLatin1(BuildSecrets::applicationKey)});
        QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
    }

    void forms_are_percent_encoded_and_keep_the_key_out_of_the_log()
    {
        ostrel::test::LogCapture logs;
        // The key holds the characters that have a meaning in a form. Left as they are, "&" would
        // end the field early; encoded, "&" becomes %26, "=" becomes %3D and the space %20.
        KW_Transcode_test_connection check("127.0.0.1", m_server.port(), "K&Y=1 2");
        Outcome outcome = run_check(check, "20240315100500", "/w/a.kwseek");
        QVERIFY(outcome.ok);
        const QList<ostrel::test::HttpRequest> checks = m_server.http.requests("/cgi-bin/kwrecimport");
        QCOMPARE(checks.size(), 1);
        QCOMPARE(checks.first().body, QByteArray("key=K%26Y%3D1%202&action=checkkey&starttime=20240315100500"));
        const ostrel::test::HttpRequest api = m_server.http.requests("/cgi-bin/kwapictrl").first();
        // The apicheck carries a key of 32 lower-case hex digits in place of the transmission key,
        // which goes out only with the key check.
        QVERIFY(QRegularExpression("^key=[0-9a-f]{32}&kwctrl=apicheck$").match(QString::fromUtf8(api.body)).hasMatch());
        QCOMPARE(api.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
        QVERIFY(logs.contains("check_key :: params  action=checkkey&starttime=20240315100500"));
        // The key is looked for both as typed and as encoded, since the form text holds only the
        // encoded one.
        QVERIFY(!logs.contains("K&Y=1 2"));
        QVERIFY(!logs.contains("K%26Y"));

        // A plain check afterwards sends no start time but keeps the file name.
        m_server.http.clearRequests();
        // An error is needed here because the file name is reported only by test_error; after a
        // success outcome.file would be empty.
        m_server.set_key_code("ERR_AUTH_FAILED");
        outcome = run_check(check);
        QCOMPARE(m_server.http.requests("/cgi-bin/kwrecimport").first().body,
                 QByteArray("key=K%26Y%3D1%202&action=checkkey"));
        QCOMPARE(outcome.file, QStringLiteral("/w/a.kwseek"));
    }
};

OSTREL_TEST(TestPreflight)
#include "tst_preflight.moc"
