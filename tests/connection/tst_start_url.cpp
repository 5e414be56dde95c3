/*
 * Starts the real program as a separate process with a loopback address in --url, and judges it
 * from outside: by the requests that reach the test server and by the text the process writes.
 * Program prepares the configuration in a temporary home, launches the process, gathers its output
 * and kills it when the test leaves. Each test builds home, server and Program in that order, so
 * the process is gone before the server and the home it uses are taken down.
 */
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

using namespace ostrel::test;

namespace {

const QString kCheck = QStringLiteral("/bin/kwservercheck.php");
const QString kFallback = QStringLiteral("/cgi-bin/kwapictrl");

// The server's page: publishes its session, talks to the client over the web
// channel as the server's application does.
const QByteArray kPage =
    "<html><head><title>Accueil</title>\n"
    "<script src=\"qrc:///qtwebchannel/qwebchannel.js\"></script>\n"
    "<script>\n"
    "var kwusersession = JSON.stringify({sessionid: 's3cr3t-session', user_login: 'operateur', server_port: '99999'});\n"
    "new QWebChannel(qt.webChannelTransport, function (channel) {\n"
    "  channel.objects.JsInterface.mesg({mesg_type: 'no_such_type', password: 'hidden-pw'});\n"
    "  channel.objects.JsInterface.mesg('bonjour du serveur');\n"
    "});\n"
    "</script></head><body>ok</body></html>";

// The program, started as an operator would, against a loopback server.
class Program
{
public:
    // The folder has to exist before the file, since opening a QFile creates no folders. The file
    // is closed when the constructor returns, so the settings are on disk before start() launches
    // the process.
    explicit Program(TempHome &home)
    {
        QDir().mkpath(home.external());
        // Offscreen runs need the software scene graph for the web view.
        QFile config(home.external("config.conf"));
        config.open(QIODevice::WriteOnly);
        config.write("[hardware_decode]\nhardware_decoder=Software\n");
        process.setWorkingDirectory(home.workDir());
        // Standard error is read together with standard output, so a log line is found whichever
        // of the two it was written to.
        process.setProcessChannelMode(QProcess::MergedChannels);
    }
    // Runs also when a QVERIFY left the test early, so no program stays behind with its server
    // gone.
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    void start(const QString &url)
    {
        process.start(programPath(), {"--url=" + url, "--disable_autoupdate", "--debug"});
    }
    QString output()
    {
        // readAll() empties the process's buffer, so the pieces are gathered in text: a line seen
        // once can be searched for again, and one split over two reads is still found whole.
        text += QString::fromUtf8(process.readAll());
        return text;
    }
    bool waitForOutput(const QString &needle, int timeoutMs)
    {
        return waitUntil([&] { return output().contains(needle); }, timeoutMs);
    }
    QProcess process;
    QString text;
};

} // namespace

class TestStartUrl : public QObject
{
    Q_OBJECT
private slots:
    void a_checked_server_opens_in_a_web_tab()
    {
        TempHome home;
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("POST", kCheck, HttpReply::json(R"({"state":"ready"})"));
        server.on("GET", "/index.php", HttpReply::html(kPage));
        Program program(home);
        program.start(server.urlString("/index.php"));
        QVERIFY(server.waitForRequests(kCheck, 1, 20000));
        const HttpRequest check = server.requests(kCheck).first();
        QVERIFY(QRegularExpression("^key=[0-9a-f]{32}&kwctrl=apicheck$").match(QString::fromUtf8(check.body)).hasMatch());
        // The anchored pattern fixes the whole header: a time of 14 digits, a nonce of 10 and a
        // key of 64 hexadecimal digits, in this order and with nothing after the bracket.
        QVERIFY(QRegularExpression("^OSTREL-DEDIZA-3\\.4\\.6_22DID \\(OS [^;]+; ravevu_time \\d{14}; nonce [0-9a-f]{10}; "
                                   "ravevu_key [0-9a-f]{64}\\)$")
                    .match(QString::fromLatin1(check.header("user-agent"))).hasMatch());
        QVERIFY(server.waitForRequests("/index.php", 1, 20000));
        QCOMPARE(server.requestCount(kFallback), 0);

        // The page's session values are read, and its channel reaches the client.
        QVERIFY2(program.waitForOutput("loadFinished :: get user login operateur", 20000), qPrintable(program.output()));
        // The page sent this message together with a password; the type is named in the log while
        // the password must not be, which is tested below.
        QVERIFY(program.waitForOutput("[ERROR] JSInterface :: Unknown type no_such_type", 10000));
        QVERIFY(program.waitForOutput("[INFO] JSInterface :: MESG value (string) bonjour du serveur", 10000));
        // A port that is no port is not taken from the page.
        QVERIFY(program.waitForOutput("get server_port " + QString::number(server.port()), 10000));
        // Tested last: by now the lines about the session and the message have been written,
        // whereas earlier an empty output would pass.
        QVERIFY(!program.output().contains("s3cr3t-session"));
        QVERIFY(!program.output().contains("hidden-pw"));
    }

    void a_refused_first_path_falls_back_once()
    {
        TempHome home;
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("POST", kCheck, HttpReply::notFound());
        server.on("POST", kFallback, HttpReply::json(R"({"state":"ready"})"));
        server.on("GET", "/index.php", HttpReply::html("<html><title>x</title></html>"));
        Program program(home);
        program.start(server.urlString("/index.php"));
        // The page is requested only after the checks are over, so both counts below are final
        // once this request has come.
        QVERIFY(server.waitForRequests("/index.php", 1, 30000));
        QCOMPARE(server.requestCount(kCheck), 1);
        QCOMPARE(server.requestCount(kFallback), 1);
        QVERIFY(!program.output().contains("connection failed"));
    }

    void a_silent_server_ends_in_the_time_out_error()
    {
        TempHome home;
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("POST", kCheck, HttpReply::stalled());
        Program program(home);
        program.start(server.urlString("/index.php"));
        QVERIFY(server.waitForRequests(kCheck, 1, 20000));
        // The check's bound is 15 s; the window reports the failure then.
        QVERIFY2(program.waitForOutput("[WARN] Main Window :: connection failed", 40000), qPrintable(program.output().right(2000)));
        // After a time-out neither the page nor the fallback path may be asked.
        QCOMPARE(server.requestCount("/index.php"), 0);
        QCOMPARE(server.requestCount(kFallback), 0);
    }
};

OSTREL_TEST(TestStartUrl)
#include "tst_start_url.moc"
