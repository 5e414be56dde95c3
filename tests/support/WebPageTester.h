#pragma once

// Loads a page into an off-screen web view and runs JavaScript in it with a
// bounded wait, for tests of pages and of what pages say to the program.
//
//   TestHttpServer server; server.listen();
//   server.on("GET", "/", HttpReply::html("<p id=x>Bonjour</p>"));
//   ostrel::test::WebPageTester web;
//   QVERIFY(web.load(server.url("/")));
//   QCOMPARE(web.runJs("document.getElementById('x').textContent").toString(), "Bonjour");
//   QVERIFY(web.waitForJs("window.done === true", 5000));
//   QVERIFY(web.consoleMessages().contains("ready"));
//
// The page uses its own off-the-record profile unless one is given.
// HTTPS pages from the test server: setAcceptCertificateErrors(true).
// Needs the application object made by the tests' main (shared GL contexts).

#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <memory>

class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace ostrel::test {

class WebPageTester
{
public:
    explicit WebPageTester(QWebEngineProfile *profile = nullptr);
    ~WebPageTester();
    WebPageTester(const WebPageTester &) = delete;
    WebPageTester &operator=(const WebPageTester &) = delete;

    QWebEngineView *view() const;
    QWebEnginePage *page() const;

    // Waits for loadFinished; false on a failed load or the time-out.
    bool load(const QUrl &url, int timeoutMs = 20000);
    bool setHtml(const QString &html, const QUrl &baseUrl = QUrl(QStringLiteral("http://127.0.0.1/")),
                 int timeoutMs = 20000);

    // The script's value (numbers, strings, booleans, arrays, plain objects);
    // an invalid QVariant and *ok = false on the time-out.
    QVariant runJs(const QString &script, int timeoutMs = 10000, bool *ok = nullptr);
    static QVariant runJs(QWebEnginePage *page, const QString &script, int timeoutMs = 10000, bool *ok = nullptr);
    // Re-evaluates `condition` until it is truthy or the time-out.
    bool waitForJs(const QString &condition, int timeoutMs = 10000);

    QStringList consoleMessages() const;

    // Certificate errors of the pages loaded: refused unless told to accept
    // them (a test CA the web engine does not know, say). Each is recorded.
    void setAcceptCertificateErrors(bool accept);
    QStringList certificateErrors() const; // "<url> <description>"

private:
    class Page;
    std::unique_ptr<QWebEngineProfile> m_ownProfile;
    std::unique_ptr<QWebEngineView> m_view;
    Page *m_page = nullptr;
};

} // namespace ostrel::test
