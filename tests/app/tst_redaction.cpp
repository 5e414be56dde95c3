#include "app/Log.h"
#include "app/LogRedaction.h"
#include "support/LogCapture.h"
#include "support/TestRegistry.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

QString b64url(const QByteArray &text)
{
    return QString::fromLatin1(text.toBase64(QByteArray::Base64UrlEncoding));
}

} // namespace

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
        // Names are read as the server decodes them.
        QTest::newRow("percent-encoded key name") << "https://127.0.0.5/index.php?ke%79=abc123&page=2"
                                                  << "https://127.0.0.5/index.php?key=***&page=2";
        QTest::newRow("percent-encoded session name") << "https://127.0.0.5/x.php?PHPSESSI%44=s3ss"
                                                      << "https://127.0.0.5/x.php?PHPSESSID=***";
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
        QTest::newRow("percent-encoded names in free text")
            << "GET /a?ke%79=k1&PHPSESSI%44=s2&x%5Fid=3" << "GET /a?ke%79=***&PHPSESSI%44=***&x%5Fid=3";
        QTest::newRow("json members in free text")
            << "reply {\"user\":\"op\",\"password\":\"pw1\",\"pin\":1234,\"session_id\":98765,\"token\":null}"
            << "reply {\"user\":\"op\",\"password\":\"***\",\"pin\":\"***\",\"session_id\":\"***\",\"token\":null}";
        QTest::newRow("json members as a quoted message writes them")
            << "\"reply {\\\"user\\\":\\\"op\\\",\\\"x-auth-token\\\":\\\"tk2\\\"}\""
            << "\"reply {\\\"user\\\":\\\"op\\\",\\\"x-auth-token\\\":\\\"***\\\"}\"";
    }

    void form_bodies_and_free_text()
    {
        QFETCH(QString, text);
        QFETCH(QString, logged);
        QCOMPARE(LogRedaction::redact_text(text), logged);
    }

    // Once a name is a secret's, nothing of its value is left: a value runs
    // to the next '&' or blank whatever it holds, a JSON value of any type
    // goes whole, and header lines lose their credentials.
    void secret_values_leave_nothing_behind_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");
        QTest::newRow("comma inside a value") << "GET /a?key=k1,k2&page=2" << "GET /a?key=***&page=2";
        QTest::newRow("semicolon inside a value") << "sid=ab;cd next" << "sid=*** next";
        QTest::newRow("quote inside a value") << "token=ab'cd' done" << "token=*** done";
        QTest::newRow("pair behind a plain value") << "a=b,key=c d" << "a=b,key=*** d";
        QTest::newRow("pin pair") << "login pin=1234&user=op" << "login pin=***&user=op";
        QTest::newRow("pincode pair") << "kwpincode=98 76" << "kwpincode=*** 76";
        QTest::newRow("words holding pin stay") << "shipping=3 spinner=on mapping=a" << "shipping=3 spinner=on mapping=a";
        QTest::newRow("array under a secret name")
            << "reply {\"credentials\":[\"s3cret\",\"other\"],\"n\":1}" << "reply {\"credentials\":\"***\",\"n\":1}";
        QTest::newRow("object under a secret name")
            << "{\"session\":{\"id\":\"s1\",\"list\":[1,{\"x\":\"]\"}]},\"user\":\"op\"}"
            << "{\"session\":\"***\",\"user\":\"op\"}";
        QTest::newRow("boolean and number under a secret name") << "{\"pin\":true,\"apikey\":-12.5e3}"
                                                                << "{\"pin\":\"***\",\"apikey\":\"***\"}";
        QTest::newRow("string with escaped quotes") << "{\"password\":\"a\\\"b,c\",\"u\":1}"
                                                    << "{\"password\":\"***\",\"u\":1}";
        QTest::newRow("array never closed") << "{\"token\":[\"abc\", \"def\"" << "{\"token\":\"***\"";
        QTest::newRow("array in a quoted message")
            << "\"{\\\"credentials\\\":[\\\"s3cret\\\"],\\\"u\\\":1}\"" << "\"{\\\"credentials\\\":\\\"***\\\",\\\"u\\\":1}\"";
        QTest::newRow("bearer header") << "Authorization: Bearer eyJhbGciOi.x.y" << "Authorization: ***";
        QTest::newRow("headers on their lines")
            << "Host: 127.0.0.5\r\nCookie: PHPSESSID=s3ss; lang=fr\r\nAccept: */*"
            << "Host: 127.0.0.5\r\nCookie: *** lang=fr\r\nAccept: */*";
        QTest::newRow("a function named before its colon is no header")
            << "[ERROR] ONVIF :: defaultVideoSourceToken: no valid VideoSourceToken available for imaging"
            << "[ERROR] ONVIF :: defaultVideoSourceToken: no valid VideoSourceToken available for imaging";
        QTest::newRow("log separators are not headers") << "[INFO] Tab view :: session :: opened"
                                                        << "[INFO] Tab view :: session :: opened";
        QTest::newRow("camelCase header names")
            << "sessionId: s3ss\r\napiKey: k3y\r\nauthToken: t0k\r\nHost: 127.0.0.5"
            << "sessionId: ***\r\napiKey: ***\r\nauthToken: ***\r\nHost: 127.0.0.5";
        QTest::newRow("camelCase header named in a log line's details")
            << "[INFO] Store :: reply headers :: sessionId: s3ss" << "[INFO] Store :: reply headers :: sessionId: ***";
        QTest::newRow("blanks around the equals sign") << "login password = pw1 user = op"
                                                       << "login password = *** user = op";
        QTest::newRow("a blank before the equals sign only") << "apikey =k3y" << "apikey =***";
        QTest::newRow("encoded pair in a carried address")
            << "GET /bin/kwredirect.php?REDIRECTION=%2Fmain.php%3FPHPSESSID%3Ds3ss%26page%3D2"
            << "GET /bin/kwredirect.php?REDIRECTION=%2Fmain.php%3FPHPSESSID%3D***%26page%3D2";
    }
    void secret_values_leave_nothing_behind()
    {
        QFETCH(QString, text);
        QFETCH(QString, logged);
        QCOMPARE(LogRedaction::redact_text(text), logged);
    }

    // A page's script can send half of a character written as two (a lone
    // surrogate): the secrets around it are masked all the same, in free
    // text, in a log line, in a message's members and in shown text.
    void a_lone_surrogate_hides_no_secret_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QString>("secret");
        const QString high(QChar(0xD800));
        const QString low(QChar(0xDC00));
        const QString shown(QChar(QChar::ReplacementCharacter));
        QTest::newRow("pair after a high half") << high + " password=s3cret" << shown + " password=***" << "s3cret";
        QTest::newRow("user info before a low half")
            << "rtsp://admin:s3cret@127.0.0.7/s " + low << "rtsp://admin:***@127.0.0.7/s " + shown << "s3cret";
        QTest::newRow("header after two high halves")
            << high + high + "\r\nAuthorization: Bearer t0k3n" << shown + shown + "\r\nAuthorization: ***" << "t0k3n";
        // A whole character written as two stays as it is.
        QTest::newRow("a whole pair stays") << QString::fromUtf8("\xF0\x9F\x93\xB9 key=k3y")
                                            << QString::fromUtf8("\xF0\x9F\x93\xB9 key=***") << "k3y";
    }
    void a_lone_surrogate_hides_no_secret()
    {
        QFETCH(QString, text);
        QFETCH(QString, logged);
        QFETCH(QString, secret);
        QCOMPARE(LogRedaction::redact_text(text), logged);
        QVERIFY(!LogRedaction::redact_shown_text(text).contains(secret));
        QVERIFY(!LogRedaction::redact_user_text(text).contains(secret));
        ostrel::test::LogCapture captured;
        log("[INFO] Page :: " + text);
        QVERIFY2(!captured.lines().join('\n').contains(secret), qPrintable(captured.lines().join('\n')));
        // A member's value, and a member whose name holds the half.
        const QJsonObject message{{QStringLiteral("note"), text},
                                  {QStringLiteral("password") + QString(QChar(0xD800)), QStringLiteral("pw-") + secret}};
        const QString json = LogRedaction::redact_json_text(message);
        QVERIFY2(!json.contains(secret), qPrintable(json));
    }

    // The one log path masks by itself: call sites that log raw replies or
    // URLs cannot leak them, and ordinary lines pass unchanged.
    void log_itself_never_writes_a_secret_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");
        QTest::newRow("ordinary line") << "[INFO] Main Window :: closeEvent :: register geometry :: 0x0x800x600x1"
                                       << "[INFO] Main Window :: closeEvent :: register geometry :: 0x0x800x600x1";
        QTest::newRow("url with a key") << "[INFO] Connection test :: url :: https://127.0.0.5/index.php?key=abc123"
                                        << "[INFO] Connection test :: url :: https://127.0.0.5/index.php?key=***";
        QTest::newRow("raw json reply")
            << "[INFO] Connection test :: reply :: {\"ostrel_err\":\"\",\"session_id\":\"s3ss\",\"kwappkey\":\"0123\"}"
            << "[INFO] Connection test :: reply :: {\"ostrel_err\":\"\",\"session_id\":\"***\",\"kwappkey\":\"***\"}";
        QTest::newRow("password in user info") << "[INFO] Live :: open rtsp://admin:hunter2@127.0.0.7/s"
                                               << "[INFO] Live :: open rtsp://admin:***@127.0.0.7/s";
        // No '=', quote or '@' in these: the header form alone must be seen.
        QTest::newRow("bearer header") << "[INFO] Store :: request header Authorization: Bearer t0k3n"
                                       << "[INFO] Store :: request header Authorization: ***";
        QTest::newRow("separators only") << "[INFO] Store :: token :: refreshed"
                                         << "[INFO] Store :: token :: refreshed";
        QTest::newRow("camelCase header line") << "sessionId: s3ss" << "sessionId: ***";
        QTest::newRow("function named in its place")
            << "[ERROR] ONVIF :: defaultVideoSourceToken: no valid VideoSourceToken available"
            << "[ERROR] ONVIF :: defaultVideoSourceToken: no valid VideoSourceToken available";
        QTest::newRow("password with blanks") << "[INFO] Login :: password = pw1" << "[INFO] Login :: password = ***";
        QTest::newRow("session behind an encoded equals sign only")
            << "[INFO] Tab :: open /x%3FPHPSESSID%3Ds3ss" << "[INFO] Tab :: open /x%3FPHPSESSID%3D***";
        // A header logged right after the component sits where a function's
        // name does; its single-word value still goes.
        QTest::newRow("camelCase header in the function's place")
            << "[INFO] Store :: sessionId: s3ss" << "[INFO] Store :: sessionId: ***";
        QTest::newRow("camelCase headers from the function's place on")
            << "[INFO] Store :: apiKey: k3y\r\nauthToken: t0k" << "[INFO] Store :: apiKey: ***\r\nauthToken: ***";
        QTest::newRow("camelCase header with a scheme word in the function's place")
            << "[INFO] Store :: authToken: Bearer t0k3n" << "[INFO] Store :: authToken: ***";
        QTest::newRow("camelCase header with no blank in the function's place")
            << "[INFO] Tab :: x\n[INFO] Store :: sessionId:s3ss" << "[INFO] Tab :: x\n[INFO] Store :: sessionId:***";
        // Only the value goes: the rest of the line stays for diagnostics.
        QTest::newRow("camelCase header in the function's place, more words after")
            << "[INFO] Store :: accessToken: X expires 3600" << "[INFO] Store :: accessToken: *** expires 3600";
        QTest::newRow("header value only, the line goes on")
            << "[INFO] Store :: request header Authorization: Bearer t0k3n sent to 127.0.0.5"
            << "[INFO] Store :: request header Authorization: *** sent to 127.0.0.5";
        QTest::newRow("a quoted header value goes whole") << "[INFO] Store :: header apiKey: \"k3y two\" kept"
                                                          << "[INFO] Store :: header apiKey: *** kept";
        QTest::newRow("a quoted pair value goes whole") << "[INFO] Login :: password= \"two X\" user=op"
                                                        << "[INFO] Login :: password= \"***\" user=op";
        QTest::newRow("session behind a doubly encoded equals sign")
            << "[INFO] Tab :: open /r?to=%2Fr%253Fnext%253D%25252Fx%25253FPHPSESSID%25253Ds3ss%252526a%25253D1"
            << "[INFO] Tab :: open /r?to=%2Fr%253Fnext%253D%25252Fx%25253FPHPSESSID%25253D***%252526a%25253D1";
        QTest::newRow("session behind a twice encoded equals sign")
            << "[INFO] Tab :: open /x%253FPHPSESSID%253Ds3ss%2526page%253D2"
            << "[INFO] Tab :: open /x%253FPHPSESSID%253D***%2526page%253D2";
        QTest::newRow("a pin behind a twice encoded question mark")
            << "[INFO] Tab :: open /x%253Fpin%253D1234" << "[INFO] Tab :: open /x%253Fpin%253D***";
        QTest::newRow("a pair inside a JSON string ends at its quote")
            << "[INFO] Ws :: {\"tab_url\":\"/i.php?key=k3y\",\"tab_title\":\"Vue\"}"
            << "[INFO] Ws :: {\"tab_url\":\"/i.php?key=***\",\"tab_title\":\"Vue\"}";
        // Base64 documents that decode to a secret go whole; ones that hold
        // none (or hold it masked already) stay.
        QTest::newRow("url-safe Base64 document holding a key")
            << "[INFO] Ws :: app_position=" + b64url("{\"tab_url\":\"/index.php?key=USERKEY42\"}")
            << "[INFO] Ws :: app_position=***";
        QTest::newRow("percent-encoded Base64 of an account holding Base64 of a password")
            << "[INFO] Ws :: doc " + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(
                   QByteArray("nonce=1|user_login=op|user_password=" + QByteArray("pw-s3cret").toBase64()).toBase64())))
            << "[INFO] Ws :: doc ***";
        QTest::newRow("Base64 holding a Base64 session document")
            << "[INFO] Ws :: v=" + QString::fromLatin1(
                   QByteArray("{\"a\":\"" + QByteArray("/m.php?PHPSESSID=s3ss1234").toBase64() + "\"}").toBase64())
            << "[INFO] Ws :: v=***";
        QTest::newRow("Base64 document at the end of a path")
            << "[INFO] Ws :: GET /bin/x/" + QString::fromLatin1(QByteArray("/index.php?key=USERKEY42&a=1").toBase64())
            << "[INFO] Ws :: GET ***";
        QTest::newRow("Base64 of a masked document stays")
            << "[INFO] Ws :: app_position=" + b64url("{\"tab_url\":\"/index.php?key=***\"}")
            << "[INFO] Ws :: app_position=" + b64url("{\"tab_url\":\"/index.php?key=***\"}");
        QTest::newRow("Base64 of ordinary text stays") << "[INFO] Ws :: " + b64url("/index.php?page=2&view=grid")
                                                       << "[INFO] Ws :: " + b64url("/index.php?page=2&view=grid");
        QTest::newRow("paths and hashes stay")
            << "[INFO] Dl :: /home/op/.ostrel/downloads/cam3-20260101.mp4 sha 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"
            << "[INFO] Dl :: /home/op/.ostrel/downloads/cam3-20260101.mp4 sha 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    }
    void log_itself_never_writes_a_secret()
    {
        QFETCH(QString, text);
        QFETCH(QString, logged);
        ostrel::test::LogCapture captured;
        log(text);
        QCOMPARE(captured.lines(), QStringList{logged});
    }

    // What is shown on screen (titles, the address field) masks the
    // session in every form an address or a page writes it, and leaves
    // ordinary texts as they are.
    void shown_texts_mask_the_session_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("session pair") << "/bin/kwredirect.php?PHPSESSID=s3ss&REDIRECTION=/main.php"
                                      << "/bin/kwredirect.php?PHPSESSID=***&REDIRECTION=/main.php";
        QTest::newRow("encoded equals sign") << "/x.php?a=1&PHPSESSID%3Ds3ss" << "/x.php?a=1&PHPSESSID%3D***";
        QTest::newRow("lower-case encoding, carried address")
            << "/r.php?to=%2Fmain.php%3fPHPSESSID%3ds3ss%26page%3d2" << "/r.php?to=%2Fmain.php%3fPHPSESSID%3d***%26page%3d2";
        QTest::newRow("header form") << "PHPSESSID: s3ss" << "PHPSESSID: ***";
        QTest::newRow("header form inside a title") << "Erreur PHPSESSID: s3ss expirée" << "Erreur PHPSESSID: *** expirée";
        QTest::newRow("address with a port") << "https://127.0.0.5:8443/index.php" << "https://127.0.0.5:8443/index.php";
        QTest::newRow("ordinary title") << "Vidéo : caméra 3 (12:30)" << "Vidéo : caméra 3 (12:30)";
        QTest::newRow("encoded pair of nothing secret") << "/r.php?to=%2Fa.php%3Fpage%3D2" << "/r.php?to=%2Fa.php%3Fpage%3D2";
    }
    void shown_texts_mask_the_session()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(LogRedaction::redact_shown_text(text), shown);
    }

    // A failed request told to the user: the reason in French and the host,
    // nothing of the path, the query or the user info.
    void shown_network_errors_name_the_host_and_the_reason_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        QTest::newRow("HTTP status, port and token")
            << int(QNetworkReply::ContentNotFoundError) << 404 << "https://store.example:8443/p/c.zip?token=b841a168"
            << "store.example:8443 a répondu HTTP 404 (introuvable)";
        QTest::newRow("status not in the list") << int(QNetworkReply::UnknownContentError) << 418
                                                << "https://store.example/x" << "store.example a répondu HTTP 418 (requête refusée)";
        QTest::newRow("server error without a status") << int(QNetworkReply::InternalServerError) << 0
                                                       << "https://store.example/x" << "erreur du serveur store.example";
        QTest::newRow("refused, credentials in the address")
            << int(QNetworkReply::ConnectionRefusedError) << 0 << "https://op:pw@127.0.0.9/crash?key=k"
            << "connexion refusée par 127.0.0.9";
        QTest::newRow("cut") << int(QNetworkReply::RemoteHostClosedError) << 0 << "https://127.0.0.9:4433/p"
                             << "connexion coupée par 127.0.0.9:4433";
        QTest::newRow("no answer") << int(QNetworkReply::TimeoutError) << 0 << "https://127.0.0.9/p"
                                   << "pas de réponse de 127.0.0.9";
        QTest::newRow("IPv6 host") << int(QNetworkReply::SslHandshakeFailedError) << 0 << "https://[::1]:8443/p"
                                   << "connexion sécurisée avec [::1]:8443 impossible";
        QTest::newRow("no host") << int(QNetworkReply::HostNotFoundError) << 0 << "" << "serveur introuvable";
    }
    void shown_network_errors_name_the_host_and_the_reason()
    {
        QFETCH(int, error);
        QFETCH(int, status);
        QFETCH(QString, url);
        QFETCH(QString, shown);
        QCOMPARE(LogRedaction::shown_network_error(QNetworkReply::NetworkError(error), status, QUrl(url)), shown);
    }

    // A library's text bound for the user: each address down to its host.
    void user_texts_reduce_addresses_to_their_host_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("Qt's transfer error")
            << "Error transferring https://127.0.0.9:4433/c-3.6.0-22DID.zip?token=b841a168 - server replied: Not Found"
            << "Error transferring 127.0.0.9:4433 - server replied: Not Found";
        QTest::newRow("credentials and two addresses")
            << "de https://op:pw@a.example/x vers http://b.example:81/y?sid=1" << "de a.example vers b.example:81";
        QTest::newRow("a secret pair outside an address") << "échec, token=abc" << "échec, token=***";
        QTest::newRow("ordinary text") << "Vidéo : caméra 3 (12:30)" << "Vidéo : caméra 3 (12:30)";
    }
    void user_texts_reduce_addresses_to_their_host()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(LogRedaction::redact_user_text(text), shown);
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
