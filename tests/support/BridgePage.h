#pragma once

// A server page that speaks to the client over the web channel, in a tab of
// a real main window: the page keeps every message the client sends it in
// window.received, turns window.ready once the channel is up, and send(m)
// posts one message to the client.
//
//   m_server.on("GET", "/page", HttpReply::html(ostrel::test::bridgePage("Audio", "S-1", "audio")));
//   m_window = BrowserApplication::instance()->newMainWindow(true);
//   m_view = ostrel::test::openBridgeTab(m_window, m_server.url("/page"));   // init()
//   QVERIFY(ostrel::test::sendToClient(m_view, {{"mesg_type", "audio_stream_playing"}}));
//   QJsonArray got = ostrel::test::receivedFromClient(m_view);
//   QVERIFY(ostrel::test::closeBridgeTab(m_window, m_view));                  // cleanup()
//
// Pages of several sessions: serve bridgePage("page", "SESS-A", "page") and
// open it with openSessionTab(window, url, "SESS-A"), which also waits until
// the view has taken the page's session.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>

class MainWindow;
class WebView;

namespace ostrel::test {

// The page, titled, publishing a session with the given id, with the body's
// style and text.
QByteArray bridgePage(const QByteArray &title, const QByteArray &sessionId, const QByteArray &bodyText,
                      const QByteArray &bodyStyle = {});

// A new tab of the window loading the page; null when its channel is not up
// within the time-out.
WebView *openBridgeTab(MainWindow *window, const QUrl &page, int timeoutMs = 30000);
// The same, ready once the view also holds the page's session id.
WebView *openSessionTab(MainWindow *window, const QUrl &page, const QString &session, int timeoutMs = 30000);
// Closes the view's tab and waits for the view to be gone; true when there
// was none.
bool closeBridgeTab(MainWindow *window, QPointer<WebView> &view, int timeoutMs = 10000);

// Script run in the view's page (bounded wait).
QVariant pageJs(WebView *view, const QString &script);
// The page sends one message to the client; false when the page could not.
bool sendToClient(WebView *view, const QJsonObject &message);
// A page's log writes a few messages of one type in a row whole, with what
// their handlers say, then about one a second: a row that looks for the
// line of its own message waits out the turns the rows before it took.
void waitForPageLogTurn();
// What the client sent the page, in order.
QJsonArray receivedFromClient(WebView *view);
// Only the messages of one "mesg_type", in order.
QList<QJsonObject> receivedOfType(WebView *view, const QString &type);
// Forgets what the client sent so far.
void clearReceived(WebView *view);

} // namespace ostrel::test
