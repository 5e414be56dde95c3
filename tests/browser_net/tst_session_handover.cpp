/*
 * Checks how the address of the server's hand-over page is built and when it may be used.
 * redirection_of turns the target's path and query into Base64, handover_text puts that and the
 * session id into a query, and destination returns either this address or the plain target with a
 * reason. The tests decode the query with php_query_value, as the receiving page would, so
 * escaping mistakes show up as changed values. The functions are static calls on text and
 * addresses, so the tests need no server and may run in any order.
 */
#include "PhpQuery.h"

#include "browser/SessionHandover.h"
#include "support/TestRegistry.h"

#include <QtTest>

using browsernet::php_query_value;

// The hand-over address as the server's hand-over page reads it.
class TestSessionHandoverAddress : public QObject
{
    Q_OBJECT
private slots:
    void server_reads_the_target_back_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("expected"); // the text the server decodes from REDIRECTION
        QTest::newRow("path and query") << "https://127.0.0.1:8443/main.php?section=live" << "/main.php?section=live";
        QTest::newRow("no query, no question mark") << "https://127.0.0.1:8443/main.php" << "/main.php";
        // A lone "?" gives the same result as no query at all, so the server never receives a path
        // with a dangling question mark.
        QTest::newRow("empty query, no question mark") << "https://127.0.0.1:8443/main.php?" << "/main.php";
        // The path is sent decoded, as UTF-8 text inside the Base64: "%C3%A9" becomes "é" and
        // "%20" a space.
        QTest::newRow("escaped path is decoded") << "https://127.0.0.1:8443/cam%C3%A9ra%20ouest/live.php" << QString::fromUtf8("/caméra ouest/live.php");
        QTest::newRow("fragment dropped") << "https://127.0.0.1:8443/a.php?x=1#top" << "/a.php?x=1";
        // "?>>" encodes to Base64 with "+" and "/" and padding: each must survive the query.
        QTest::newRow("base64 plus and slash") << "https://127.0.0.1:8443/p?>>>???" << "/p?>>>???";
    }
    void server_reads_the_target_back()
    {
        QFETCH(QString, target);
        QFETCH(QString, expected);
        // handover_text returns text that is already encoded, so it is parsed once here and then
        // read back in its encoded form, the one that would be sent.
        const QUrl url = QUrl(SessionHandover::handover_text("https://127.0.0.1:8443", "s3ss10n", QUrl(target)),
                              QUrl::TolerantMode);
        QVERIFY(url.isValid());
        QCOMPARE(url.toString(QUrl::RemoveQuery), QString("https://127.0.0.1:8443/bin/kwredirect.php"));
        // What goes on the wire.
        const QString query = QString::fromLatin1(url.query(QUrl::FullyEncoded).toLatin1());
        QVERIFY(query.startsWith("PHPSESSID=s3ss10n&REDIRECTION="));
        QCOMPARE(php_query_value(query, "PHPSESSID"), QString("s3ss10n"));
        const QString redirection = php_query_value(query, "REDIRECTION");
        // Compares the Base64 text before decoding it. A "+" left unescaped in the query would be
        // read as a space, and this is where it would show.
        QCOMPARE(redirection, SessionHandover::redirection_of(QUrl(target)));
        // Strict decoding gives an empty result on a character outside the alphabet, while the
        // default mode would skip it and could hide the damage.
        QCOMPARE(QString::fromUtf8(QByteArray::fromBase64(redirection.toLatin1(), QByteArray::AbortOnBase64DecodingErrors)),
                 expected);
    }

    void base64_is_the_standard_padded_form()
    {
        QCOMPARE(SessionHandover::redirection_of(QUrl("http://h/main.php?section=live")),
                 QString::fromLatin1(QByteArray("/main.php?section=live").toBase64()));
        // Nine bytes give twelve characters without padding, and "/ab" gives four from three. "/a"
        // has just two bytes, so its text "L2E=" ends with one padding sign, which must be kept.
        QCOMPARE(SessionHandover::redirection_of(QUrl("http://h/main.php")), QString("L21haW4ucGhw"));
        QCOMPARE(SessionHandover::redirection_of(QUrl("http://h/ab")), QString("L2Fi"));
        QCOMPARE(SessionHandover::redirection_of(QUrl("http://h/a")), QString("L2E="));
    }

    // The session id contains "&" and "=", which must be escaped. The one "&" left is the
    // separator written by the function itself, and decoding gives the whole id back as a single
    // value.
    void session_value_cannot_add_query_items()
    {
        const QUrl url(SessionHandover::handover_text("http://127.0.0.1:80", "x&REDIRECTION=Lw==", QUrl("http://127.0.0.1/a")),
                       QUrl::TolerantMode);
        const QString query = url.query(QUrl::FullyEncoded);
        QCOMPARE(query.count('&'), 1);
        QCOMPARE(php_query_value(query, "PHPSESSID"), QString("x&REDIRECTION=Lw=="));
    }

    void same_server_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("same");
        QTest::newRow("same everything") << "https://127.0.0.1:8443" << "https://127.0.0.1:8443/x" << true;
        // The base always names its port while a target may leave it out, so the scheme's default
        // has to be filled in before comparing: 443 for https, 80 for http.
        QTest::newRow("implied 443") << "https://127.0.0.1:443" << "https://127.0.0.1/x" << true;
        QTest::newRow("implied 80") << "http://127.0.0.1:80" << "http://127.0.0.1/x" << true;
        // A target with neither scheme nor host is relative to the current server and therefore
        // counts as the same one.
        QTest::newRow("path only") << "https://127.0.0.1:8443" << "/main.php?a=1" << true;
        QTest::newRow("other port") << "https://127.0.0.1:8443" << "https://127.0.0.1:9443/x" << false;
        QTest::newRow("other host") << "https://127.0.0.1:8443" << "https://127.0.0.2:8443/x" << false;
        QTest::newRow("other scheme") << "https://127.0.0.1:443" << "http://127.0.0.1:443/x" << false;
        // The base is a prefix of this target's text, so comparing by prefix would accept it. The
        // hosts have to be compared as parsed.
        QTest::newRow("look-alike host") << "https://127.0.0.1:443" << "https://127.0.0.1.evil.invalid/x" << false;
        QTest::newRow("user info trick") << "https://127.0.0.1:443" << "https://127.0.0.1@127.0.0.9/x" << false;
    }
    void same_server()
    {
        QFETCH(QString, base);
        QFETCH(QString, target);
        QTEST(SessionHandover::same_server(base, QUrl(target)), "same");
    }

    // The session id may leave only when both the base and the id are present and the target is on
    // that base. A missing base and a missing id share one reason, and a refused hand-over still
    // gives a usable address: the target unchanged.
    void destination_hands_over_only_a_known_session_to_its_server_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("session");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("handover");
        QTest::addColumn<QString>("reason");
        QTest::newRow("own server") << "https://127.0.0.1:8443" << "abc" << "https://127.0.0.1:8443/m.php" << true << "";
        QTest::newRow("another server") << "https://127.0.0.1:8443" << "abc" << "https://127.0.0.2:8443/m.php" << false << "another server";
        QTest::newRow("no session id") << "https://127.0.0.1:8443" << "" << "https://127.0.0.1:8443/m.php" << false << "no session values";
        QTest::newRow("no server values") << "" << "abc" << "https://127.0.0.1:8443/m.php" << false << "no session values";
    }
    void destination_hands_over_only_a_known_session_to_its_server()
    {
        QFETCH(QString, base);
        QFETCH(QString, session);
        QFETCH(QString, target);
        QFETCH(bool, handover);
        const SessionHandover::Destination d = SessionHandover::destination(base, session, QUrl(target));
        QCOMPARE(d.handover, handover);
        QTEST(d.reason, "reason");
        if (!handover)
            QCOMPARE(d.url, QUrl(target));
        else
            QVERIFY(d.url.toString().startsWith(base + "/bin/kwredirect.php?PHPSESSID=" + session + "&REDIRECTION="));
    }

    void server_base_needs_every_piece()
    {
        QCOMPARE(SessionHandover::server_base("https", "127.0.0.1", "8443"), QString("https://127.0.0.1:8443"));
        QVERIFY(SessionHandover::server_base("", "127.0.0.1", "8443").isEmpty());
        QVERIFY(SessionHandover::server_base("https", "", "8443").isEmpty());
        QVERIFY(SessionHandover::server_base("https", "127.0.0.1", "").isEmpty());
    }
};

OSTREL_TEST(TestSessionHandoverAddress)
#include "tst_session_handover.moc"
