/*
 * Checks the web page tester against pages from a local test server, first over plain HTTP, then
 * over TLS with a test certificate. Routes are set before a page loads, because the first page's
 * script fetches /api as soon as it runs. Results are read back by running scripts, from the
 * console messages and from the server's record of requests.
 */
#include "support/TestCertificates.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"
#include "support/WebPageTester.h"

#include <QtTest>

using namespace ostrel::test;

class TestWebPageHarness : public QObject
{
    Q_OBJECT
private slots:
    void page_served_by_the_test_server_runs_scripts()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/", HttpReply::html(
            "<html><body><p id=x>Bonjour</p><script>"
            "console.log('ready');"
            "fetch('/api?n=1').then(r => r.text()).then(t => { window.answer = t; });"
            "</script></body></html>"));
        server.on("GET", "/api", HttpReply::ok("42"));

        WebPageTester web;
        QVERIFY(web.load(server.url("/")));
        QCOMPARE(web.runJs("document.getElementById('x').textContent").toString(), QString("Bonjour"));
        QCOMPARE(web.runJs("[1, 'a', true]").toList().size(), 3);
        // The page's load does not wait for the fetch, so its answer is polled for. Once it is
        // there, /api has been requested, and first() below has an entry to take.
        QVERIFY(web.waitForJs("window.answer === '42'", 10000));
        QVERIFY(web.consoleMessages().contains("ready"));
        QCOMPARE(server.requests("/api").first().queryValue("n"), QString("1"));
        QVERIFY(!web.waitForJs("window.never", 200));
    }

    void https_pages_need_their_certificate_errors_accepted()
    {
        TestHttpServer server;
        const TestCert &cert = TestCertificates::instance().server();
        QVERIFY(server.listen(QHostAddress::LocalHost, cert.chainPath, cert.keyPath));
        server.on("GET", "/", HttpReply::html("<title>secure</title>"));
        {
            WebPageTester strict;
            QVERIFY(!strict.load(server.url("/"), 15000));
            QCOMPARE(strict.certificateErrors().size(), 1);
            // The connection is refused at the TLS handshake, before an HTTP request is sent.
            QCOMPARE(server.requestCount("/"), 0);
        }
        WebPageTester lenient;
        lenient.setAcceptCertificateErrors(true);
        QVERIFY(lenient.load(server.url("/"), 15000));
        QCOMPARE(lenient.runJs("document.title").toString(), QString("secure"));
        QVERIFY(lenient.certificateErrors().first().startsWith(server.url("/").toString()));
    }
};

OSTREL_TEST(TestWebPageHarness)
#include "tst_webpage.moc"
