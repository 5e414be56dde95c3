/*
 * Builds a test page whose script connects to the client through a QWebChannel, and drives it from
 * the test by running script in its tab. Once a tab is open, sending calls the page's send() and
 * reading or clearing works on its window.received array, both through pageJs(). The received
 * messages therefore live in the page, and loading it again starts with an empty list.
 */
#include "support/BridgePage.h"

#include "browser/MainWindow.h"
#include "browser/TabWidget.h"
#include "browser/WebView.h"
#include "bridge/PageMessageLog.h"
#include "support/TestEnv.h"
#include "support/WebPageTester.h"

#include <QJsonDocument>

namespace ostrel::test {

QByteArray bridgePage(const QByteArray &title, const QByteArray &sessionId, const QByteArray &bodyText,
                      const QByteArray &bodyStyle)
{
    // The attribute is left out when there is no style. It is wrapped in single quotes, so
    // bodyStyle must not contain one.
    const QByteArray style = bodyStyle.isEmpty() ? QByteArray() : " style='" + bodyStyle + "'";
    return "<html><head><title>" + title + "</title>\n"
           "<script src=\"qrc:///qtwebchannel/qwebchannel.js\"></script>\n"
           "<script>\n"
           "var kwusersession = JSON.stringify({sessionid: '" + sessionId + "', user_login: 'operateur'});\n"
           "window.received = [];\n"
           "new QWebChannel(qt.webChannelTransport, function (channel) {\n"
           "  window.bridge = channel.objects.JsInterface;\n"
           "  window.bridge.signalmesg.connect(function (m) { window.received.push(m); });\n"
           "  window.ready = true;\n"
           "});\n"
           "function send(m) { window.bridge.mesg(m); return true; }\n"
           "</script></head><body" + style + ">" + bodyText + "</body></html>";
}

namespace {

WebView *openTab(MainWindow *window, const QUrl &page, const QString &session, int timeoutMs)
{
    if (!window || !window->tab_widget())
        return nullptr;
    // Held in a QPointer because waiting runs the event loop, where the tab may be deleted; the
    // condition below tests the pointer again on each pass.
    QPointer<WebView> view = window->tab_widget()->createTab(false, QString(), false);
    if (!view)
        return nullptr;
    view->load(page);
    const bool ready = waitUntil([&] {
        return view && pageJs(view, "window.ready === true").toBool()
               && (session.isNull() || view->get_session_id() == session);
    }, timeoutMs);
    return ready ? view.data() : nullptr;
}

} // namespace

WebView *openBridgeTab(MainWindow *window, const QUrl &page, int timeoutMs)
{
    return openTab(window, page, QString(), timeoutMs);
}

WebView *openSessionTab(MainWindow *window, const QUrl &page, const QString &session, int timeoutMs)
{
    // In openTab() a null session means no session check, so null becomes an empty, non-null
    // string here and the view's id is still compared.
    return openTab(window, page, session.isNull() ? QStringLiteral("") : session, timeoutMs);
}

bool closeBridgeTab(MainWindow *window, QPointer<WebView> &view, int timeoutMs)
{
    if (!view)
        return true;
    if (window && window->tab_widget())
        window->tab_widget()->closeTab(window->tab_widget()->indexOf(view));
    // Without a window no close is requested, and this succeeds only if the view goes by itself in
    // time.
    return waitUntil([&] { return view.isNull(); }, timeoutMs);
}

QVariant pageJs(WebView *view, const QString &script)
{
    return view ? WebPageTester::runJs(view->page(), script, 10000) : QVariant();
}

bool sendToClient(WebView *view, const QJsonObject &message)
{
    // Compact JSON is also a valid script literal, so the object goes into the call unquoted, as
    // in send({"mesg_type":"x"}).
    const QString text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
    return pageJs(view, "send(" + text + ")").toBool();
}

QJsonArray receivedFromClient(WebView *view)
{
    return QJsonArray::fromVariantList(pageJs(view, "window.received").toList());
}

QList<QJsonObject> receivedOfType(WebView *view, const QString &type)
{
    QList<QJsonObject> out;
    for (const QJsonValue &v : receivedFromClient(view))
        if (v.toObject().value(QLatin1String("mesg_type")).toString() == type)
            out << v.toObject();
    return out;
}

void clearReceived(WebView *view)
{
    pageJs(view, "window.received = []; true");
}

void waitForPageLogTurn()
{
    QTest::qWait(PageMessageLog::kWholeRefillMs + 100);
}

} // namespace ostrel::test
