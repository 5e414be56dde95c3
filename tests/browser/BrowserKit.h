#pragma once

// What the browser shell tests share: a throw-away settings folder, waiting
// for a view's load, running script in a view's page, and the server pages
// the tests load.
//
//   ostrel::test::ShellFolder folder;                 // settings go to a temp folder
//   TabWidget tabs;
//   WebView *view = tabs.createTab(false, {}, false);
//   QVERIFY(ostrel::test::loadAndWait(view, server.url("/page")));
//   QCOMPARE(ostrel::test::runJs(view, "document.title").toString(), "x");

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariant>

#include <memory>

#include "support/TestHttpServer.h"

class WebView;

namespace ostrel::test {

// Points the state object's external folder (config.conf, app.conf) at a
// temporary folder while alive, and puts the previous one back.
class ShellFolder
{
public:
    ShellFolder();
    ~ShellFolder();
    ShellFolder(const ShellFolder &) = delete;
    ShellFolder &operator=(const ShellFolder &) = delete;
    QString path() const { return m_dir.path(); }
    // Writes external/config.conf with the given INI text.
    void writeConfig(const QByteArray &ini) const;

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

// Loads the URL and waits for the view's loadFinished; false on a failed load
// or the time-out.
bool loadAndWait(WebView *view, const QUrl &url, int timeoutMs = 30000);
// Waits for the next loadFinished of a load already started.
bool waitForLoad(WebView *view, int timeoutMs = 30000);
QVariant runJs(WebView *view, const QString &script, int timeoutMs = 10000);
// Re-evaluates the condition in the page until it is truthy or the time-out.
bool waitForJs(WebView *view, const QString &condition, int timeoutMs = 10000);

// A page that opens the web channel and keeps what the client sends it in
// window.received; window.channelReady turns true once the channel is up.
// A plain page with the given title.
QByteArray titledPage(const QByteArray &title);
// The settings folder and the listening loopback server a suite shares; the
// server is the one the user connected to (it passed the connection check).
bool startSuite(std::unique_ptr<ShellFolder> &folder, std::unique_ptr<TestHttpServer> &server);
QByteArray channelPage(const QByteArray &title = "Canal", const QByteArray &head = {});

} // namespace ostrel::test
