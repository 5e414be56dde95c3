// libFuzzer target for the messages a page sends the client. The input is
// read as the web channel delivers it: a JSON object (one message), a JSON
// array of objects (a page speaking several times in a row, so a message
// meets the windows, sound and joystick an earlier one made), else a plain
// string. Each message goes to the bridge of a real web view: a tab of a
// main window showing a page of a loopback server the user connected to,
// with the page's session read. The dispatch and every handler run as in
// the program. The same text also goes through the page-message readers:
// the live-video load (with its zone shapes), the overlay and snapshot
// fields, and the workspaces document ("@UUID@" in the input stands for
// this computer's own id, so the fuzzer reaches a workspace that applies
// here).
//
// Nothing leaves the machine: the fuzzer refuses every connection outside
// loopback and every host-name lookup (LoopbackOnly.cpp), the web engine's
// requests to other hosts go to a closed loopback proxy, and the offscreen
// platform opens no outside browser. Dialogs are cancelled as they open,
// and the download options are answered with the scratch folder.
#include "FuzzSupport.h"

#include "app/BrowserApplication.h"
#include "app/JSONparser.h"
#include "bridge/JsInterface.h"
#include "bridge/PluginController.h"
#include "bridge/VideoPlugin.h"
#include "browser/MainWindow.h"
#include "browser/TabWidget.h"
#include "browser/UserWorkspace.h"
#include "browser/WebView.h"
#include "canvas/Shape.h"
#include "../support/BridgePage.h"
#include "../support/CheckedServer.h"
#include "../support/TestHttpServer.h"

#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

#include <cstdio>

namespace fuzz {
bool loopback_only(); // LoopbackOnly.cpp
}

namespace {

const QString kSession = QStringLiteral("S-FUZZ-1");
// Enough for a page's load, moves and commands in a row; each video window
// is a decoding thread, so not hundreds of them per input.
constexpr int kMostMessages = 8;

// Any dialog a handler opens (file choice, question) is cancelled as soon as
// it shows: the handler then goes on as when the user cancels.
class DialogCanceller : public QObject
{
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *dialog = qobject_cast<QDialog *>(watched)) {
                if (dialog->isModal() || dialog->testAttribute(Qt::WA_ShowModal)) {
                    QPointer<QDialog> guard(dialog);
                    QTimer::singleShot(0, dialog, [guard] {
                        if (guard)
                            guard->reject();
                    });
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

struct Client
{
    ostrel::test::TestHttpServer *server = nullptr;
    QPointer<MainWindow> window;
    QPointer<WebView> view;
    QUrl page;
};

[[noreturn]] void give_up(const char *what)
{
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

// The view showing the server's page, opened again when a message took it
// elsewhere (set_url_to_window on its own tab) or a load began.
WebView *bridge_view(Client &client)
{
    if (client.view && client.view->url() == client.page && client.view->session_known()
        && client.view->get_session_id() == kSession)
        return client.view;
    if (client.view)
        ostrel::test::closeBridgeTab(client.window, client.view);
    client.view = ostrel::test::openSessionTab(client.window, client.page, kSession);
    if (!client.view)
        give_up("the bridge page did not open");
    return client.view;
}

Client &client()
{
    static Client *made = nullptr;
    if (made)
        return *made;
    if (!fuzz::loopback_only())
        give_up("connections are not kept on loopback");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Requests to any host but loopback go to a closed port of this machine.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --proxy-server=http://127.0.0.1:9");
    qputenv("SDL_AUDIODRIVER", "dummy");
    qputenv("SDL_VIDEODRIVER", "dummy");
    qputenv("QT_QUICK_BACKEND", "software");
    Http_singleton::instance()->set_debug_level(1);
    // OSTREL_FUZZ_LOG=1 shows the program's log, to see where an input went.
    if (!qEnvironmentVariableIsSet("OSTREL_FUZZ_LOG"))
        qInstallMessageHandler(fuzz::quiet_handler);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static BrowserApplication *app = new BrowserApplication(argc, argv);
    (void)app;
    qApp->installEventFilter(new DialogCanceller);
    JsInterface::set_download_options_asker([](JsInterface *, JsInterface::DownloadChoice *choice) {
        QDir().mkpath(fuzz::scratch());
        choice->folder = fuzz::scratch();
        return true;
    });

    made = new Client;
    made->server = new ostrel::test::TestHttpServer;
    if (!made->server->listen())
        give_up("no loopback server");
    if (!ostrel::test::passConnectionCheck(*made->server))
        give_up("the connection check did not pass");
    made->server->on("GET", "/page", ostrel::test::HttpReply::html(ostrel::test::bridgePage("Fuzz", kSession.toUtf8(), "page")));
    made->page = made->server->url(QStringLiteral("/page"));
    made->window = BrowserApplication::instance()->newMainWindow(true);
    if (!made->window)
        give_up("no main window");
    bridge_view(*made);
    return *made;
}

// What one input leaves goes before the next: windows, sound, joystick,
// other tabs and windows, and the work they queued.
void reset(Client &client)
{
    if (client.view)
        client.view->unload_all_plugins();
    for (MainWindow *other : BrowserApplication::instance()->mainWindows()) {
        if (other && other != client.window) {
            other->setAttribute(Qt::WA_DeleteOnClose);
            other->close();
        }
    }
    if (client.window && client.window->tab_widget()) {
        TabWidget *tabs = client.window->tab_widget();
        for (int i = tabs->count() - 1; i > 0; --i)
            if (tabs->web_view_at(i) != client.view)
                tabs->closeTab(i);
    }
    fuzz::settle();
}

void read_alone(const QString &text, const QJsonObject &message)
{
    // The bridge of a page whose view is gone: dispatch and logging only.
    JsInterface orphan(nullptr);
    orphan.mesg(message);

    JSONparser parser;
    (void)parser.get_mesg_type(message);
    if (VideoPlugin *plugin = parser.create_video_plugin(message, QStringLiteral("S-1"))) {
        const QList<Shape *> shapes =
            parser.parse_kwshapes(JSONparser::read_text(message, QStringLiteral("kwshapes")), 10, 20, 640, 360);
        qDeleteAll(shapes);
        delete plugin;
    }
    (void)parser.get_overlay_video_id(message);
    (void)parser.get_snapshot_type(message);
    (void)parser.get_snapshot_upload_uri(message);
    (void)parser.get_snapshot_video_id(message);
    delete parser.parse_user_workspace(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Client &c = client();
    static const QString ownUuid = UserWorkspace::computer_app_uuid();
    QString text = QString::fromUtf8(fuzz::bytes(data, size));
    text.replace(QLatin1String("@UUID@"), ownUuid);

    JsInterface *bridge = bridge_view(c)->js_interface_object();
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    QList<QJsonObject> messages;
    if (document.isObject())
        messages.append(document.object());
    else if (document.isArray()) {
        for (const QJsonValue &value : document.array())
            if (messages.size() < kMostMessages)
                messages.append(value.toObject());
    } else
        bridge->mesg(text);
    for (const QJsonObject &message : messages) {
        bridge->mesg(message);
        fuzz::settle();
        if (!c.view)
            break;
    }
    reset(c);
    read_alone(text, messages.isEmpty() ? QJsonObject() : messages.first());
    return 0;
}
