#pragma once

// A real page of the connected server in a tab of a main window: it opens
// the web channel, keeps what the client sends back and sends what the test
// asks. Its session id is the path's last part ("/page/SESS-A").

#include "app/BrowserApplication.h"
#include "browser/MainWindow.h"
#include "browser/TabWidget.h"
#include "browser/WebView.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/WebPageTester.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace ostrel::test {

inline QByteArray sessionPage(const QString &session)
{
    return "<html><head><title>page</title>\n"
           "<script src=\"qrc:///qtwebchannel/qwebchannel.js\"></script>\n<script>\n"
           "var kwusersession = JSON.stringify({sessionid: '"
           + session.toUtf8()
           + "', user_login: 'operateur'});\n"
             "window.received = [];\n"
             "new QWebChannel(qt.webChannelTransport, function (channel) {\n"
             "  window.bridge = channel.objects.JsInterface;\n"
             "  window.bridge.signalmesg.connect(function (m) { window.received.push(m); });\n"
             "  window.ready = true;\n"
             "});\n"
             "function send(m) { window.bridge.mesg(m); return true; }\n"
             "</script></head><body>page</body></html>";
}

// Opens the session's page in a new tab of the window; null on time-out.
inline WebView *openSessionTab(MainWindow *window, TestHttpServer &server, const QString &session)
{
    WebView *view = window->tab_widget()->createTab(false, QString(), false);
    if (!view)
        return nullptr;
    view->load(server.url("/page/" + session));
    QPointer<WebView> guard(view);
    const bool ready = waitUntil([&] {
        return guard && WebPageTester::runJs(guard->page(), "window.ready === true", 5000).toBool()
               && guard->get_session_id() == session;
    }, 30000);
    return ready ? view : nullptr;
}

inline QVariant js(WebView *view, const QString &script)
{
    return WebPageTester::runJs(view->page(), script, 10000);
}

inline bool sendFromPage(WebView *view, const QJsonObject &message)
{
    const QString text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
    return js(view, "send(" + text + ")").toBool();
}

inline QJsonArray receivedBy(WebView *view)
{
    return QJsonArray::fromVariantList(js(view, "window.received").toList());
}

inline void clearReceived(WebView *view)
{
    js(view, "window.received = []; true");
}

// The messages of one type the page got, in order.
inline QList<QJsonObject> receivedOfType(WebView *view, const QString &type)
{
    QList<QJsonObject> out;
    for (const QJsonValue &v : receivedBy(view))
        if (v.toObject().value("mesg_type").toString() == type)
            out << v.toObject();
    return out;
}

} // namespace ostrel::test
