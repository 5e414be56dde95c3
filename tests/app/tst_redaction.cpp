#include "app/LogRedaction.h"
#include "support/TestRegistry.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class TestLogRedaction : public QObject
{
    Q_OBJECT
private slots:
    void urls_keep_their_place_but_lose_secret_values_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("logged");
        QTest::newRow("user key") << "https://127.0.0.5:443/index.php?key=abc123"
                                  << "https://127.0.0.5:443/index.php?key=***";
        QTest::newRow("session hand-over") << "https://127.0.0.5/bin/kwredirect.php?PHPSESSID=s3ss&REDIRECTION=/main.php"
                                           << "https://127.0.0.5/bin/kwredirect.php?PHPSESSID=***&REDIRECTION=/main.php";
        QTest::newRow("token and plain values") << "http://127.0.0.5/live?x-auth-token=t0k&idcam=4&stream_token=zz"
                                                << "http://127.0.0.5/live?x-auth-token=***&idcam=4&stream_token=***";
        QTest::newRow("password in user info") << "rtsp://admin:hunter2@127.0.0.7:554/stream"
                                               << "rtsp://admin:***@127.0.0.7:554/stream";
        QTest::newRow("manual favourite account") << "https://127.0.0.5/index.php?kwaccount64=dXNlcnxwdw=="
                                                  << "https://127.0.0.5/index.php?kwaccount64=***";
        QTest::newRow("nothing secret") << "https://127.0.0.5/importation?page=2"
                                        << "https://127.0.0.5/importation?page=2";
        QTest::newRow("no query") << "https://127.0.0.5:8443" << "https://127.0.0.5:8443";
    }

    void urls_keep_their_place_but_lose_secret_values()
    {
        QFETCH(QString, url);
        QFETCH(QString, logged);
        QCOMPARE(LogRedaction::redact_url(url), logged);
        QCOMPARE(LogRedaction::redact_url(QUrl(url)), logged);
    }

    void form_bodies_and_free_text_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");
        QTest::newRow("form post") << "kwctrl=apicheck&kwappkey=0123456789abcdef&user=op"
                                   << "kwctrl=apicheck&kwappkey=***&user=op";
        QTest::newRow("url inside an error text")
            << "Error transferring https://127.0.0.5/x.php?sid=42&key=k - server replied: Not Found"
            << "Error transferring https://127.0.0.5/x.php?sid=***&key=*** - server replied: Not Found";
        QTest::newRow("password pair") << "login failed for user=op password=pw" << "login failed for user=op password=***";
        QTest::newRow("plain text") << "connection refused" << "connection refused";
    }

    void form_bodies_and_free_text()
    {
        QFETCH(QString, text);
        QFETCH(QString, logged);
        QCOMPARE(LogRedaction::redact_text(text), logged);
    }

    void json_keeps_its_shape_but_masks_secret_members()
    {
        const QByteArray json = R"({"mesg_type":"login","user":"op","password":"pw","session":{"id":"s1"},)"
                                R"("list":[{"token":"t"},{"name":"cam"}],"url":"https://127.0.0.5/?key=k","n":3})";
        const QJsonObject out = QJsonDocument::fromJson(LogRedaction::redact_json_text(json).toUtf8()).object();
        QCOMPARE(out.value("mesg_type").toString(), QStringLiteral("login"));
        QCOMPARE(out.value("user").toString(), QStringLiteral("op"));
        QCOMPARE(out.value("password").toString(), QStringLiteral("***"));
        QCOMPARE(out.value("session").toString(), QStringLiteral("***"));
        QCOMPARE(out.value("list").toArray().at(0).toObject().value("token").toString(), QStringLiteral("***"));
        QCOMPARE(out.value("list").toArray().at(1).toObject().value("name").toString(), QStringLiteral("cam"));
        QCOMPARE(out.value("url").toString(), QStringLiteral("https://127.0.0.5/?key=***"));
        QCOMPARE(out.value("n").toInt(), 3);
    }

    void text_that_is_not_json_is_still_masked()
    {
        QCOMPARE(LogRedaction::redact_json_text("not json key=abc"), QStringLiteral("not json key=***"));
    }
};

OSTREL_TEST(TestLogRedaction)
#include "tst_redaction.moc"
