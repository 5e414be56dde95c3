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
        QVERIFY(web.waitForJs("window.answer === '42'", 10000));
        QVERIFY(web.consoleMessages().contains("ready"));
        QCOMPARE(server.requests("/api").first().queryValue("n"), QString("1"));
        QVERIFY(!web.waitForJs("window.never", 200));
    }
};

OSTREL_TEST(TestWebPageHarness)
#include "tst_webpage.moc"
