/*
 * Turns the web engine's asynchronous signals and callbacks into calls that wait up to a time
 * limit and return a value. A page subclass gathers console text and certificate errors while
 * those waits run, and the accessors hand out what it has gathered so far. Loads wait for
 * loadFinished, scripts for their callback, and waitForJs repeats script runs until a condition
 * holds.
 */
#include "support/WebPageTester.h"

#include "support/TestEnv.h"

#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <QDeadlineTimer>

#include <memory>

namespace ostrel::test {

class WebPageTester::Page : public QWebEnginePage
{
public:
    Page(QWebEngineProfile *profile, QObject *parent)
        : QWebEnginePage(profile, parent)
    {
        // Recorded before the decision, so accepted errors appear in certificateErrors() as well
        // as refused ones.
        connect(this, &QWebEnginePage::certificateError, this, [this](QWebEngineCertificateError error) {
            certificateErrors << error.url().toString() + ' ' + error.description();
            if (acceptCertificates)
                error.acceptCertificate();
            else
                error.rejectCertificate();
        });
    }
    QStringList console;
    QStringList certificateErrors;
    bool acceptCertificates = false;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &message, int, const QString &) override
    {
        console << message;
    }
};

WebPageTester::WebPageTester(QWebEngineProfile *profile)
{
    if (!profile) {
        m_ownProfile = std::make_unique<QWebEngineProfile>();
        profile = m_ownProfile.get();
    }
    m_view = std::make_unique<QWebEngineView>();
    // The view is the page's QObject parent, so m_page is a plain pointer that dies with m_view.
    m_page = new Page(profile, m_view.get());
    m_view->setPage(m_page);
    m_view->resize(800, 600);
    m_view->show();
}

WebPageTester::~WebPageTester()
{
    // The page must go before its profile.
    m_view.reset();
    m_ownProfile.reset();
}

QWebEngineView *WebPageTester::view() const
{
    return m_view.get();
}

QWebEnginePage *WebPageTester::page() const
{
    return m_page;
}

bool WebPageTester::load(const QUrl &url, int timeoutMs)
{
    // -1 is no answer yet, 0 a failed load, 1 a good one; a time-out leaves -1, which also returns
    // false. Connected before the load starts, so that a quick finish is not missed.
    auto result = std::make_shared<int>(-1);
    const auto connection = QObject::connect(m_page, &QWebEnginePage::loadFinished, m_page,
                                             [result](bool ok) { *result = ok ? 1 : 0; });
    m_page->load(url);
    waitUntil([&] { return *result >= 0; }, timeoutMs);
    QObject::disconnect(connection);
    return *result == 1;
}

bool WebPageTester::setHtml(const QString &html, const QUrl &baseUrl, int timeoutMs)
{
    auto result = std::make_shared<int>(-1);
    const auto connection = QObject::connect(m_page, &QWebEnginePage::loadFinished, m_page,
                                             [result](bool ok) { *result = ok ? 1 : 0; });
    m_page->setHtml(html, baseUrl);
    waitUntil([&] { return *result >= 0; }, timeoutMs);
    QObject::disconnect(connection);
    return *result == 1;
}

QVariant WebPageTester::runJs(QWebEnginePage *page, const QString &script, int timeoutMs, bool *ok)
{
    // Shared with the callback: it may come after we gave up waiting.
    struct Result
    {
        bool done = false;
        QVariant value;
    };
    auto result = std::make_shared<Result>();
    page->runJavaScript(script, [result](const QVariant &v) {
        result->value = v;
        result->done = true;
    });
    const bool done = waitUntil([&] { return result->done; }, timeoutMs);
    // Tells a time-out from a script that yields undefined, since both return an invalid QVariant.
    if (ok)
        *ok = done;
    return done ? result->value : QVariant();
}

QVariant WebPageTester::runJs(const QString &script, int timeoutMs, bool *ok)
{
    return runJs(m_page, script, timeoutMs, ok);
}

bool WebPageTester::waitForJs(const QString &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // A condition that throws, say on an element not there yet, counts as false and is tried
    // again; !! reduces any value to a boolean. It sits inside return (...), so it must be an
    // expression, not statements.
    const QString script = QStringLiteral("!!(function(){ try { return (%1); } catch (e) { return false; } })()").arg(condition);
    while (!deadline.hasExpired()) {
        bool ok = false;
        // Each run gets only the time left, at least 1 ms: with 300 ms remaining, a script that
        // never answers ends the wait after about 300 ms.
        const QVariant v = runJs(script, int(qMax<qint64>(1, deadline.remainingTime())), &ok);
        if (ok && v.toBool())
            return true;
        spin(20);
    }
    return false;
}

QStringList WebPageTester::consoleMessages() const
{
    return m_page->console;
}

void WebPageTester::setAcceptCertificateErrors(bool accept)
{
    // Read when an error arrives, so it must be set before the load it is meant for.
    m_page->acceptCertificates = accept;
}

QStringList WebPageTester::certificateErrors() const
{
    return m_page->certificateErrors;
}

} // namespace ostrel::test
