#include "connection/Scan.h"
#include "connection/ScanWidget.h"
#include "support/LogCapture.h"
#include "support/TestCertificates.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTableWidget>
#include <QSignalSpy>
#include <QtTest>

using ostrel::test::HttpReply;
using ostrel::test::TestCertificates;
using ostrel::test::TestHttpServer;

namespace {
const QString kPath = QStringLiteral("/cgi-bin/kwapictrl");

// Puts the product's probe settings back when a test ends.
struct TuningGuard
{
    Scan::Tuning saved = Scan::tuning();
    ~TuningGuard() { Scan::tuning() = saved; }
};

// A server the scan must find, on this machine however loaded, gets the time
// two busy cores need for the connection and the TLS handshake: the
// product's 250 ms is made for the hosts of a local network, not for a test
// sharing its cores. Every address that answers no TLS costs this much too.
void giveServersTheTimeOfALoadedMachine()
{
    Scan::tuning().connect_ms = 2000;
}

// How long a whole scan may take at the most with the current settings.
int scanBoundMs()
{
    const Scan::Tuning &t = Scan::tuning();
    return (t.last_host + 1) * (t.connect_ms + t.answer_ms) + 10000;
}
} // namespace

class TestScan : public QObject
{
    Q_OBJECT
private slots:
    void lists_only_tls_servers_that_answer_200()
    {
        const auto &cert = TestCertificates::instance().server();
        TestHttpServer found;
        QVERIFY(found.listen(QHostAddress("127.0.0.5"), cert.chainPath, cert.keyPath));
        found.on("HEAD", kPath, HttpReply::ok());
        const quint16 port = found.port();

        TestHttpServer other; // TLS, another status, "200 OK" only in a header
        QVERIFY(other.listen(QHostAddress("127.0.0.3"), cert.chainPath, cert.keyPath, port));
        HttpReply notFound = HttpReply::withStatus(404);
        notFound.headers.append(qMakePair(QByteArray("X-Note"), QByteArray("200 OK")));
        other.on("HEAD", kPath, notFound);

        TestHttpServer plain; // no TLS at all
        QVERIFY(plain.listen(QHostAddress("127.0.0.4"), port));
        plain.on("HEAD", kPath, HttpReply::ok());

        TestHttpServer silent; // completes the handshake, never answers
        QVERIFY(silent.listen(QHostAddress("127.0.0.2"), cert.chainPath, cert.keyPath, port));
        silent.on("HEAD", kPath, HttpReply::stalled());

        TuningGuard guard;
        giveServersTheTimeOfALoadedMachine();
        Scan::tuning().port = port;
        Scan::tuning().answer_ms = 2000; // the silent host costs this much, once
        Scan::tuning().last_host = 6;

        ostrel::test::LogCapture logs;
        QElapsedTimer clock;
        clock.start();
        Scan scan(QStringLiteral("127.0.0.37"), nullptr);
        QSignalSpy servers(&scan, &Scan::emit_ip);
        QSignalSpy finished(&scan, &Scan::finish);
        QVERIFY(finished.wait(scanBoundMs()));
        QCOMPARE(finished.size(), 1);
        QVERIFY(!scan.is_running());
        QCOMPARE(servers.size(), 1);
        QCOMPARE(servers.at(0).at(0).toString(), QStringLiteral("127.0.0.5"));
        QCOMPARE(servers.at(0).at(1).toString(), QString::number(port));
        QVERIFY(logs.contains("Scanner :: parsed + 127.0.0."));
        // The silent host was left after the answer limit, not waited on forever.
        QCOMPARE(silent.requests().size(), 1);
        QCOMPARE(found.requests().size(), 1);
        QCOMPARE(found.requests().first().method, QByteArray("HEAD"));
        QCOMPARE(found.requests().first().header("host"), QByteArray("127.0.0.5"));
    }

    void walks_zero_to_the_last_host_and_stops()
    {
        TuningGuard guard;
        Scan::tuning().port = TestHttpServer::unusedPort();
        Scan::tuning().last_host = 3;
        ostrel::test::LogCapture logs;
        Scan scan(QStringLiteral("127.0.0.200"), nullptr);
        QSignalSpy finished(&scan, &Scan::finish);
        QVERIFY(finished.wait(10000));
        // Each refused address is left at once, in order.
        const QStringList lines = logs.lines();
        QStringList probed;
        for (const QString &line : lines)
            if (line.contains(QLatin1String("Scanner :: Socket Error")))
                probed << line;
        QCOMPARE(probed.size(), 4);

        Scan stopped(QStringLiteral("127.0.0.9"), nullptr);
        QSignalSpy stoppedFinish(&stopped, &Scan::finish);
        stopped.stop();
        QCOMPARE(stoppedFinish.size(), 1);
        QVERIFY(!stopped.is_running());
    }

    void address_without_dot_finishes_after_construction()
    {
        Scan scan(QStringLiteral("nodots"), nullptr);
        QSignalSpy finished(&scan, &Scan::finish);
        QVERIFY(!scan.is_running());
        QCOMPARE(finished.size(), 0); // queued: a receiver connected now still hears it
        QVERIFY(finished.wait(2000));
    }
    void panel_lists_found_servers_and_opens_them()
    {
        const auto &cert = TestCertificates::instance().server();
        TestHttpServer found;
        QVERIFY(found.listen(QHostAddress("127.0.0.5"), cert.chainPath, cert.keyPath));
        found.on("HEAD", kPath, HttpReply::ok());
        TuningGuard guard;
        giveServersTheTimeOfALoadedMachine();
        Scan::tuning().port = found.port();
        Scan::tuning().last_host = 6;

        ScanWidget panel;
        // Only this machine's loopback network is ever scanned here.
        panel.interface_list()->clear();
        panel.interface_list()->addItem(QStringLiteral("lo - 127.0.0.1"), QStringLiteral("127.0.0.1"));
        panel.show();
        QSignalSpy opened(&panel, &ScanWidget::emit_ip);

        panel.start_button()->click();
        QVERIFY(!panel.start_button()->isEnabled());
        Scan *running = panel.current_scan();
        QVERIFY(running);
        panel.doScan(); // a running scan is left alone
        QCOMPARE(panel.current_scan(), running);
        QSignalSpy finished(running, &Scan::finish);
        QVERIFY(finished.wait(scanBoundMs()));
        QVERIFY(panel.start_button()->isEnabled());
        QCOMPARE(panel.server_table()->rowCount(), 1);
        QCOMPARE(panel.server_table()->item(0, 0)->text(), QStringLiteral("127.0.0.5"));
        QCOMPARE(panel.server_table()->item(0, 1)->text(), QString::number(found.port()));
        QVERIFY(!(panel.server_table()->item(0, 0)->flags() & Qt::ItemIsEditable));

        panel.insertRow(QStringLiteral("127.0.0.6"), QString());
        QCOMPARE(panel.server_table()->item(1, 1)->text(), QStringLiteral("443"));
        panel.openFileOfItem(1, 0);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.at(0).at(0).toString(), QStringLiteral("127.0.0.6"));
        QCOMPARE(opened.at(0).at(1).toString(), QStringLiteral("443"));

        panel.close();
        QCOMPARE(opened.size(), 2);
        QVERIFY(opened.at(1).at(0).toString().isEmpty());
        QVERIFY(opened.at(1).at(1).toString().isEmpty());
        QVERIFY(!panel.current_scan());
    }
};

OSTREL_TEST(TestScan)
#include "tst_scan.moc"
