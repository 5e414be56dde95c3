/*
 * Groundwork for the browser tests. A ShellFolder redirects the application's external folder to a
 * temporary one for its lifetime, and startSuite() pairs it with a listening server. The load
 * helpers turn the view's loadFinished signal into a plain bool, and waitForJs() builds on runJs()
 * to poll a condition inside the page. The page builders return HTML as bytes, which a suite
 * registers on its server before loading it.
 */
#include "BrowserKit.h"

#include "app/Http_singleton.h"
#include "browser/WebView.h"
#include "browser/WindowPlaceWrite.h"
#include "support/CheckedServer.h"
#include "support/TestEnv.h"
#include "support/WebPageTester.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

namespace ostrel::test {

ShellFolder::ShellFolder()
    : m_previous(Http_singleton::instance()->get_external_path())
{
    // mkpath(".") makes sure the folder itself exists before its path is handed to the state
    // object.
    QDir(m_dir.path()).mkpath(QStringLiteral("."));
    // The old path was read in the initialiser list, before this call replaces it; the other order
    // would save the temporary path as the previous one.
    Http_singleton::instance()->set_external_path(m_dir.path() + QLatin1Char('/'));
}

ShellFolder::~ShellFolder()
{
    // A window's place is written on a thread of its own once it settles or
    // as the window closes: the folder goes after that write, not under it.
    if (!WindowPlaceWrite::wait_for_writes(QDeadlineTimer(30000)))
        qWarning("ShellFolder: a window's place write still running as its folder goes");
    // m_dir removes its folder when it is destroyed, after this body has run, so the state object
    // no longer points there by then.
    Http_singleton::instance()->set_external_path(m_previous);
}

void ShellFolder::writeConfig(const QByteArray &ini) const
{
    // Truncating makes each call replace the whole file: the text must hold all settings a test
    // needs, since nothing from an earlier call remains.
    QFile file(m_dir.filePath(QStringLiteral("config.conf")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(ini);
}

bool waitForLoad(WebView *view, int timeoutMs)
{
    // The spy hears only signals emitted from here on. Call this before the event loop has had a
    // chance to finish the load, or the wait runs to its time-out.
    QSignalSpy finished(view, &QWebEngineView::loadFinished);
    if (!waitUntil([&] { return finished.count() > 0; }, timeoutMs))
        return false;
    return finished.first().first().toBool();
}

bool loadAndWait(WebView *view, const QUrl &url, int timeoutMs)
{
    // The spy has to exist before load() is called, so that a quick loadFinished is not missed.
    QSignalSpy finished(view, &QWebEngineView::loadFinished);
    view->load(url);
    if (!waitUntil([&] { return finished.count() > 0; }, timeoutMs))
        return false;
    return finished.first().first().toBool();
}

QVariant runJs(WebView *view, const QString &script, int timeoutMs)
{
    return WebPageTester::runJs(view->page(), script, timeoutMs);
}

bool waitForJs(WebView *view, const QString &condition, int timeoutMs)
{
    // The condition is placed inside return (...), so it must be a single expression, not
    // statements. The catch makes a name not yet defined count as false, and !! reduces any truthy
    // value to a real boolean for toBool().
    const QString script =
        QStringLiteral("!!(function(){ try { return (%1); } catch (e) { return false; } })()").arg(condition);
    return waitUntil([&] { return runJs(view, script, 2000).toBool(); }, timeoutMs);
}

QByteArray titledPage(const QByteArray &title)
{
    return "<html><head><title>" + title + "</title></head><body>x</body></html>";
}

bool startSuite(std::unique_ptr<ShellFolder> &folder, std::unique_ptr<TestHttpServer> &server)
{
    folder = std::make_unique<ShellFolder>();
    server = std::make_unique<TestHttpServer>();
    // The connection check needs a listening server, so a failed listen() skips it and returns
    // false.
    return server->listen() && passConnectionCheck(*server);
}

QByteArray channelPage(const QByteArray &title, const QByteArray &head)
{
    // The signalmesg handler is connected before channelReady turns true, so a test that waits for
    // the flag loses no later message. Without a transport the flag stays false. The extra head
    // text comes last, so scripts in it find window.received already defined.
    return "<html><head><title>" + title + "</title>\n"
           "<script src=\"qrc:///qtwebchannel/qwebchannel.js\"></script>\n"
           "<script>\n"
           "window.received = [];\n"
           "window.channelReady = false;\n"
           "if (typeof qt !== 'undefined' && qt.webChannelTransport) {\n"
           "  new QWebChannel(qt.webChannelTransport, function (channel) {\n"
           "    window.channelObjects = Object.keys(channel.objects);\n"
           "    window.js = channel.objects.JsInterface;\n"
           "    window.js.signalmesg.connect(function (m) { window.received.push(m); });\n"
           "    window.channelReady = true;\n"
           "  });\n"
           "}\n"
           "</script>\n"
           + head + "</head><body style=\"height: 5000px\">page</body></html>";
}

} // namespace ostrel::test
