#include "bridge/JsInterface.h"

#include "app/BrowserApplication.h"
#include "app/JSONparser.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "app/ServerOrigin.h"
#include "bridge/PageMessageLog.h"
#include "bridge/PluginController.h"
#include "bridge/VideoPlugin.h"
#include "browser/MainWindow.h"
#include "browser/TabWidget.h"
#include "browser/WebView.h"
#include "canvas/Canvas.h"
#include "canvas/WindowStacking.h"
#include "live/PlaybackStartTime.h"

#include <QJsonArray>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QJsonDocument>
#include <QMainWindow>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace {

QString g6(double value)
{
    return QString::number(value, 'g', 6);
}

} // namespace

// Dispatch order is the order the page protocol fixes: the first equal name wins.
// Messages that hand the session on, or make the client use it (streams, camera
// commands, snapshots, downloads, audio, hand-overs), are taken only from the
// connected server's page; the others only move or remove what that page made.
const JsInterface::Route JsInterface::routes[] = {
    {"video_overlay_load", &JsInterface::handle_video_overlay_load, true},
    {"video_overlay_unload", &JsInterface::handle_video_overlay_unload, false},
    {"video_overlay_hide", &JsInterface::handle_video_overlay_hide, false},
    {"video_overlay_show", &JsInterface::handle_video_overlay_show, false},
    {"video_overlay_snapshot", &JsInterface::handle_video_overlay_snapshot, true},
    {"raw_video_download", &JsInterface::handle_raw_video_download, true},
    {"archive_download", &JsInterface::handle_archive_download, true},
    {"kwdata_direct_download", &JsInterface::handle_kwdata_direct_download, true},
    {"video_export", &JsInterface::handle_video_export, true},
    {"get_browsers_list", &JsInterface::handle_get_browsers_list, false},
    {"http_redirection", &JsInterface::handle_http_redirection, true},
    {"video_control", &JsInterface::handle_video_control, true},
    {"ptz_control", &JsInterface::handle_ptz_control, true},
    {"audio_play", &JsInterface::handle_audio_play, true},
    {"audio_stream_playing", &JsInterface::handle_audio_stream_playing, true},
    {"audio_recording", &JsInterface::handle_audio_recording, true},
    {"joystick_control", &JsInterface::handle_joystick_control, true},
    {"external_keypad", &JsInterface::handle_external_keypad, true},
    {"active_session_windows", &JsInterface::handle_active_session_windows, true},
    {"set_url_to_window", &JsInterface::handle_set_url_to_window, true},
    {"video_plugins_position", &JsInterface::handle_video_plugins_position, false},
};

namespace {
// The application's, which every main window's pages share; a page made
// without one paces alone.
std::shared_ptr<PlacementLoop> gui_placement_loop()
{
    BrowserApplication *application = BrowserApplication::instance();
    return application ? application->placement_loop() : std::make_shared<PlacementLoop>();
}
} // namespace

JsInterface::JsInterface(QObject *parent)
    : QObject(parent)
    , view(qobject_cast<WebView *>(parent))
    , pacer(PlacementPacer::steady_clock(), gui_placement_loop())
    , message_log(new PageMessageLog(this))
{
    ::log("[INFO] JsInterface :: construct");
    // Another page's step measured, the loop handed to this one: its step
    // comes from this page's own timer, not inside the other's.
    pacer.set_wake([this] {
        if (step_timer && pacer.in_pass())
            step_timer->start(0);
    });
}

QString JsInterface::json_for_log(const QJsonObject &message)
{
    return LogRedaction::redact_json_text(message);
}

void JsInterface::recv_mesg_from_cpp(QJsonObject message)
{
    emit signalmesg(message);
}

void JsInterface::hide_all_plugins()
{
    ::log("[INFO] JsInterface :: hide_all_plugins");
    // Positions the page sent before this came first.
    apply_placements();
    if (view)
        view->get_plugin_controller()->hide_all_plugins();
    // What waits still (the main window down) lands hidden: the page's last
    // word over each window is this one.
    ask_of_waiting(Asked::Hide);
}

void JsInterface::ask_of_waiting(Asked asked)
{
    for (Placement &placement : pending_placements)
        placement.asked = asked;
}

void JsInterface::show_all_plugins()
{
    ::log("[INFO] JsInterface :: show_all_plugins");
    // Positions the page sent before this came first.
    apply_placements();
    // Minimised or hidden, they come back with the main window.
    if (view)
        view->get_plugin_controller()->show_all_plugins(!view->is_hidden());
    ask_of_waiting(Asked::Show);
}

void JsInterface::log(QString str)
{
    // Rationed, cut and masked as the page's messages are: a page that logs
    // each step of an animation does not empty the log.
    message_log->page_log(str);
}

void JsInterface::say(const QString &line) const
{
    if (handling.said)
        message_log->line_of_type(handling.type, line);
}

void JsInterface::mesg(QString str)
{
    message_log->text(str);
}

void JsInterface::mesg(QJsonObject str)
{
    const QString type = JSONparser::read_text(str, QStringLiteral("mesg_type"));
    const bool known = std::any_of(std::begin(routes), std::end(routes),
                                   [&](const Route &route) { return type == QLatin1String(route.type); });
    const bool logged = message_log->message(type, str, known);
    if (type.isEmpty())
        return;
    // What the handler says of this message goes with it: in a flood, with
    // the few messages logged whole.
    // A dialog a handler opens lets the page's next messages in meanwhile:
    // the one it was opened for is the one handled again once it closes.
    const Handling outer = std::exchange(handling, Handling{known ? type : QString(), logged});
    const auto said_again = qScopeGuard([this, outer] { handling = outer; });
    JSONparser parser;
    for (const Route &route : routes) {
        if (type == QLatin1String(route.type)) {
            if (route.server_only && !(view && view->shows_connected_server())) {
                say("[WARN] JSInterface :: " + type + " :: sent by "
                    + (view ? ServerOrigin(view->url()).toString() : QString())
                    + ", not the connected server's page: dropped");
                return;
            }
            (this->*route.handler)(str, parser);
            return;
        }
    }
    // Said with the message it came in, and counted with it in a flood.
    say("[ERROR] JSInterface :: Unknown type " + type.left(256));
}

void JsInterface::not_served(const QJsonObject &message, JSONparser &)
{
    say("[WARN] JSInterface :: " + message.value(QLatin1String("mesg_type")).toString()
          + " :: not available in this build");
}

// ---- video windows over the page -------------------------------------------------

bool JsInterface::page_origin(QRect *main_geometry, int *tab_area_top) const
{
    auto *tabs = view ? qobject_cast<TabWidget *>(view->tab_widget()) : nullptr;
    auto *main = tabs ? qobject_cast<QMainWindow *>(tabs->main_window()) : nullptr;
    if (!main)
        return false;
    *main_geometry = main->geometry();
    int top = main_geometry->top();
    // The bars are those of the window the user works in, which need not be
    // the one holding this view.
    if (MainWindow *current = BrowserApplication::instance()->mainWindow()) {
        if (current->tab_widget())
            top += current->tab_widget()->tabBar()->height();
        QToolBar *bar = current->navigation_toolbar();
        if (bar && bar->isVisible())
            top += bar->height();
    }
    *tab_area_top = top;
    return true;
}

QString JsInterface::playback_url_at(const QString &url, const QString &reload_timestamp)
{
    if (!url.contains(QLatin1String("playback")) || reload_timestamp.isEmpty())
        return QString();
    return PlaybackStartTime::moved_to(url, reload_timestamp);
}

void JsInterface::handle_video_overlay_load(const QJsonObject &message, JSONparser &parser)
{
    if (!view)
        return;
    PluginController *registry = view->get_plugin_controller();
    VideoPlugin *plugin = parser.create_video_plugin(message, view->get_session_id());
    if (!plugin)
        return;
    const int id = plugin->video_id();
    if (registry->contains(id))
        view->unload_video_plugin(id);
    if (id == 666)
        registry->set_reload_timestamp(QString());

    connect(plugin, SIGNAL(send_mesg(QJsonObject)), this, SLOT(recv_mesg_from_cpp(QJsonObject)));
    connect(plugin, SIGNAL(send_hide_all_plugins()), this, SLOT(hide_all_plugins()));
    connect(plugin, SIGNAL(send_show_all_plugins()), this, SLOT(show_all_plugins()));

    say("[INFO] JSInterface :: video_overlay_load :: is reload timestamp exist : " + registry->reload_timestamp());
    say("[INFO] JSInterface :: video_overlay_load :: plugin url : " + LogRedaction::redact_url(plugin->url()));
    const QString moved = playback_url_at(plugin->url(), registry->reload_timestamp());
    if (!moved.isEmpty()) {
        say("[INFO] JSInterface :: video_overlay_load :: plugin set new url : " + LogRedaction::redact_url(moved));
        plugin->set_url(moved);
    }

    QRect main;
    int top = 0;
    if (!page_origin(&main, &top)) {
        // Nothing would ever own or remove a window that cannot be placed.
        say("[WARN] JSInterface :: video_overlay_load :: no tab widget or main window, plugin dropped");
        delete plugin;
        return;
    }
    plugin->create_display(view, QRect(QPoint(main.left(), top), QPoint(main.right(), main.bottom())), false,
                           nullptr, [this](const QString &line) { say(line); });
    // Its sizes, shows and hides at each layout change or resize are said
    // under the page's budget, as its positions are.
    if (Canvas *canvas = plugin->canvas())
        canvas->set_window_lines([page_log = QPointer<PageMessageLog>(message_log)](const QString &line) {
            if (page_log)
                page_log->line_of_type(QStringLiteral("video window"), line);
        });
    if (view->is_hidden())
        say("[INFO] JSInterface :: video_overlay_load :: parent not visible, do not show plugin");
    else
        plugin->show_display();
    registry->add_plugin(id, plugin);
}

void JsInterface::handle_video_overlay_unload(const QJsonObject &message, JSONparser &parser)
{
    if (!view)
        return;
    const int id = parser.get_overlay_video_id(message);
    if (id >= 0)
        view->unload_video_plugin(id);
    else if (id == -1)
        view->destroy_all_video_plugins();
}

void JsInterface::hide_or_show(const QJsonObject &message, JSONparser &parser, bool show)
{
    if (!view)
        return;
    PluginController *registry = view->get_plugin_controller();
    const int id = parser.get_overlay_video_id(message);
    QList<int> ids;
    if (id >= 0)
        ids << id;
    else if (id == -1)
        ids = registry->plugin_ids();
    for (int each : std::as_const(ids)) {
        VideoPlugin *plugin = registry->find_plugin(each);
        if (!plugin)
            continue;
        plugin->set_hidden_by_page(!show);
        // After the positions sent before it, in the same pass. A window the
        // page shows while the main window is minimised or hidden comes back
        // with the main window.
        if (Canvas *canvas = plugin->canvas())
            pending_for(canvas, each).asked = show ? Asked::Show : Asked::Hide;
        else if (!show)
            plugin->hide_display();
    }
    schedule_placement_pass();
}

void JsInterface::handle_video_overlay_hide(const QJsonObject &message, JSONparser &parser)
{
    hide_or_show(message, parser, false);
}

void JsInterface::handle_video_overlay_show(const QJsonObject &message, JSONparser &parser)
{
    hide_or_show(message, parser, true);
}

void JsInterface::handle_video_overlay_snapshot(const QJsonObject &message, JSONparser &parser)
{
    say("[INFO] JSInterface :: type video_overlay_snapshot");
    const QString type = parser.get_snapshot_type(message);
    const int id = parser.get_snapshot_video_id(message);
    const QString path = parser.get_snapshot_upload_uri(message);
    say("[INFO] JSInterface :: type video_overlay_snapshot : " + type + " // video_id " + QString::number(id)
          + " // upload uri : " + LogRedaction::redact_url(path));
    PluginController *registry = view ? view->get_plugin_controller() : nullptr;
    if (!registry || !registry->contains(id)) {
        say("[ERROR] JSInterface :: snapshot :: plugin not found :: " + QString::number(id));
        return;
    }
    VideoPlugin *plugin = registry->find_plugin(id);
    // Only to the tab's own server, at a path of it: the page cannot name
    // another host or smuggle one in with "//host" or "http://host".
    // Without a path the picture is taken and nothing is uploaded.
    QString upload;
    if (!path.isEmpty()) {
        const QUrl target = ServerOrigin::fromText(server_base()).resolved(path);
        if (!target.isValid()) {
            say("[ERROR] JSInterface :: snapshot :: upload path refused :: " + LogRedaction::redact_url(path));
            return;
        }
        upload = target.toString();
    }
    if (type == QLatin1String("full"))
        plugin->emit_snapshot_full(view->get_session_id(), upload);
    else
        plugin->emit_snapshot(view->get_session_id(), upload);
}

// ---- placement, pause and camera control -------------------------------------------

void JsInterface::handle_video_plugins_position(const QJsonObject &message, JSONparser &)
{
    // The page now places the video windows itself; moves stop shifting them.
    if (view)
        view->set_plugins_position_received(true);
    if (!view)
        return;
    const QJsonArray entries = message.value(QLatin1String("video_plugins")).toArray();
    PluginController *registry = view->get_plugin_controller();
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        Placement placement;
        placement.id = JSONparser::read_int(entry, QStringLiteral("id"), -1);
        placement.height = JSONparser::read_page_number(entry, QStringLiteral("height"), -1);
        placement.width = JSONparser::read_page_number(entry, QStringLiteral("width"), -1);
        placement.left = JSONparser::read_page_number(entry, QStringLiteral("left"), -1);
        placement.top = JSONparser::read_page_number(entry, QStringLiteral("top"), -1);
        message_log->position(placement.id, g6(placement.top) + "x" + g6(placement.left) + " - " + g6(placement.width)
                                                + "x" + g6(placement.height));
        // The window first: a position for nothing is not kept. The window
        // itself is kept, not its id: a later load of the same id makes
        // another window, which this position was not meant for.
        if (registry->is_empty())
            continue;
        VideoPlugin *plugin = registry->find_plugin(placement.id);
        placement.canvas = plugin ? dynamic_cast<Canvas *>(plugin->display()) : nullptr;
        if (!placement.canvas)
            continue;
        // A window keeps its turn: one moved again is not sent to the back.
        // Placed after a hide, it is shown where it is placed.
        Placement &kept = pending_for(placement.canvas, placement.id);
        kept = placement;
        kept.placed = true;
    }
    schedule_placement_pass();
}

JsInterface::Placement &JsInterface::pending_for(Canvas *canvas, int id)
{
    auto same = std::find_if(pending_placements.begin(), pending_placements.end(),
                             [&](const Placement &p) { return p.canvas == canvas; });
    if (same != pending_placements.end())
        return *same;
    Placement fresh;
    fresh.canvas = canvas;
    fresh.id = id;
    pending_placements.append(fresh);
    return pending_placements.last();
}

bool JsInterface::placement_waiting(const Canvas *canvas) const
{
    return std::any_of(pending_placements.begin(), pending_placements.end(),
                       [&](const Placement &p) { return p.canvas == canvas; });
}

void JsInterface::drop_places_before_resize()
{
    // Applied, they would show their windows at the tiles of the old size
    // before the page's answer for the new one: a pass under way when the
    // user resized showed four windows there half a second before the other
    // twelve came back. A show the page asked waits for that answer too:
    // the window is no longer the page's hidden one, and comes back placed.
    pending_placements.erase(std::remove_if(pending_placements.begin(), pending_placements.end(),
                                            [](const Placement &p) { return p.asked != Asked::Hide; }),
                             pending_placements.end());
    for (Placement &placement : pending_placements)
        placement.placed = false;
    // The pass under way ends here: left on, it went on with its count and
    // its waits (a rest, the page's round trip, another page's turn) for
    // the old places, took the page's answer for the new size as they came
    // and left the rest of that answer to a pass of its own, the videos
    // back in two goes 100 to 160 ms after the answer instead of at once.
    // What it kept the loop busy with still counts toward the next gap; the
    // loop's turn goes on to another page.
    if (pacer.in_pass() || (step_timer && step_timer->isActive())) {
        if (step_timer)
            step_timer->stop();
        pacer.pass_stopped();
        schedule_placement_pass();
    }
}

void JsInterface::schedule_placement_pass()
{
    // A pass under way takes the latest rectangle of each of its windows as
    // it reaches them; windows it placed already wait for the next one.
    if (pending_placements.isEmpty() || pacer.in_pass() || (placement_timer && placement_timer->isActive())
        || (step_timer && step_timer->isActive()))
        return;
    // Down, the windows keep what the page asked until the restore.
    if (view && view->is_hidden())
        return;
    if (!placement_timer) {
        placement_timer = new QTimer(this);
        placement_timer->setSingleShot(true);
        placement_timer->setTimerType(Qt::PreciseTimer); // its lateness is measured
        connect(placement_timer, &QTimer::timeout, this, [this] {
            pacer.pass_begins(int(pending_placements.size()));
            placement_step();
        });
    }
    placement_timer->start(int(pacer.pass_wait()));
}

void JsInterface::apply_placements()
{
    if (placement_timer)
        placement_timer->stop();
    if (pending_placements.isEmpty())
        return;
    const bool placed = place_windows(int(pending_placements.size()), -1) >= 0;
    // The pass under way, if any, is over.
    if (step_timer)
        step_timer->stop();
    if (placed) {
        pacer.end_pass();
    } else {
        pacer.pass_stopped();
    }
    schedule_placement_pass();
}

bool JsInterface::send_probe(quint64 id)
{
    QWebEnginePage *page = view ? view->page() : nullptr;
    if (!page)
        return false;
    // Out of the page's own scripts' world: the page sees nothing of it.
    // The step held for it comes from the loop, not from the answer: a page
    // going away answers what it still owes as it goes, and nothing is
    // placed or sent to it then.
    page->runJavaScript(QStringLiteral("0"), QWebEngineScript::ApplicationWorld,
                        [self = QPointer<JsInterface>(this), id](const QVariant &) {
                            if (self && self->pacer.probe_answered(id) && self->step_timer)
                                self->step_timer->start(0);
                        });
    return true;
}

void JsInterface::placement_step()
{
    if (!step_timer) {
        step_timer = new QTimer(this);
        step_timer->setSingleShot(true);
        step_timer->setTimerType(Qt::PreciseTimer);
        connect(step_timer, &QTimer::timeout, this, &JsInterface::placement_step);
    }
    const PlacementPacer::Step next =
        pacer.step([this](quint64 id) { return send_probe(id); }, !pending_placements.isEmpty());
    if (next.kind == PlacementPacer::Step::Wait) {
        step_timer->start(int(next.wait_ms));
        return;
    }
    if (next.kind == PlacementPacer::Step::End) {
        pacer.end_pass();
        schedule_placement_pass();
        return;
    }
    const int taken = place_windows(next.windows, pacer.step_aim_ms());
    if (taken < 0) {
        pacer.pass_stopped();
        schedule_placement_pass();
        return;
    }
    // Measured once the loop has gone round: after what this step left in
    // it, the page messages that came meanwhile and the web engine's own
    // work. A posted call would come before the web engine's timers and
    // sockets, which would then starve.
    pacer.placed(taken);
    step_timer->start(0);
}

int JsInterface::place_windows(int count, int budget_ms)
{
    // Windows closed while they waited have nothing left to place.
    pending_placements.erase(std::remove_if(pending_placements.begin(), pending_placements.end(),
                                            [](const Placement &p) { return p.canvas.isNull(); }),
                             pending_placements.end());
    if (pending_placements.isEmpty()) {
        // The windows that waited for a place went: the next ones start
        // without the back-off they built up.
        pacer.origin_known();
        return 0;
    }
    // Minimised or hidden: not a move, a size or a hide goes to a window
    // the window manager holds iconic with the main window (moved, openbox
    // maps the whole group again); all of it waits for the restore.
    if (view && view->is_hidden())
        return -1;
    QRect main;
    int y0 = 0;
    if (!view || !page_origin(&main, &y0)) {
        // Kept, so the last rectangle is applied once the view is in a
        // window again; tried again on a capped back-off, said once.
        if (pacer.origin_unknown())
            ::log("[WARN] JSInterface :: video_plugins_position :: no tab widget or main window, "
                  + QString::number(pending_placements.size()) + " windows wait for their place");
        return -1;
    }
    pacer.origin_known();
    QList<QWidget *> shown;
    QElapsedTimer placing;
    placing.start();
    int taken = 0;
    // A step also ends once it has kept the loop for its aim: on a starved
    // machine a window costs far more than it did at the last step.
    while (taken < count && !pending_placements.isEmpty() && (budget_ms < 0 || placing.elapsed() < budget_ms)) {
        const Placement placement = pending_placements.takeFirst();
        ++taken;
        Canvas *canvas = placement.canvas;
        if (!canvas)
            continue;
        VideoPlugin *plugin = view->get_plugin_controller()->find_plugin(placement.id);
        if (plugin && plugin->canvas() != canvas)
            plugin = nullptr;
        if (plugin && (placement.placed || placement.asked == Asked::Show))
            plugin->set_waiting_for_place(false);
        if (placement.placed)
            canvas->setGeometry(VideoPlugin::bounded_to_screens(QRect(int(main.left() + placement.left),
                                                                      int(y0 + placement.top), int(placement.width),
                                                                      int(placement.height))));
        if (placement.asked == Asked::Hide) {
            canvas->hide();
        } else if (placement.asked == Asked::Show) {
            if (!view->is_hidden() && !canvas->isVisible()) {
                canvas->show();
                shown << canvas;
            }
        } else if (!view->is_hidden() && !canvas->isVisible()) {
            // A page hiding and placing its windows again and again would
            // write a line each time: under its budget.
            message_log->line_of_type(QStringLiteral("video_plugins_position"),
                                      "[INFO] JSInterface :: video_plugins_position :: plugin "
                                          + QString::number(placement.id) + " shown where the page placed it");
            canvas->show();
            shown << canvas;
            // Placed, it is the page's to show again: it no longer waits
            // for the page's show.
            if (plugin)
                plugin->set_hidden_by_page(false);
        }
        // The picture takes the new size in this pass, not once the
        // window has kept it for a while.
        canvas->apply_size();
    }
    // The program's dialogs back over the windows shown, once for all.
    WindowStacking::raise_videos(shown);
    return taken;
}

void JsInterface::handle_video_control(const QJsonObject &message, JSONparser &)
{
    say("[INFO] JSInterface :: video_control");
    const QString control = JSONparser::read_text(message, QStringLiteral("control"));
    const int id = JSONparser::read_int(message, QStringLiteral("video_id"), -1);
    PluginController *registry = view ? view->get_plugin_controller() : nullptr;
    if (!registry || !registry->contains(id)) {
        say("[WARN] JSInterface :: video control :: id not found :: " + QString::number(id));
        return;
    }
    VideoPlugin *plugin = registry->find_plugin(id);
    auto *canvas = plugin ? dynamic_cast<Canvas *>(plugin->display()) : nullptr;
    if (!canvas || control.isEmpty())
        return;
    // The page has always sent the state the button shows, not the action:
    // "play" pauses and "pause" resumes.
    if (control == QLatin1String("play"))
        canvas->setPause();
    if (control == QLatin1String("pause"))
        canvas->setStart();
}

void JsInterface::handle_ptz_control(const QJsonObject &message, JSONparser &)
{
    say("[INFO] JSInterface :: ptz_control");
    const QString ptz = JSONparser::read_text(message, QStringLiteral("ptz"));
    const QString type = JSONparser::read_text(message, QStringLiteral("type"));
    const QString action = JSONparser::read_text(message, QStringLiteral("action"));
    const QString sensibility = JSONparser::read_text(message, QStringLiteral("sensibility"));
    const int id = JSONparser::read_int(message, QStringLiteral("plugin_id"), -1);
    PluginController *registry = view ? view->get_plugin_controller() : nullptr;
    if (!registry || registry->is_empty())
        return;
    VideoPlugin *plugin = id == -1 ? registry->first_plugin() : registry->find_plugin(id);
    auto *canvas = plugin ? dynamic_cast<Canvas *>(plugin->display()) : nullptr;
    if (!canvas)
        return;
    if (!type.isEmpty() && !ptz.isEmpty())
        canvas->pluginptz(ptz, type, sensibility);
    if (action == QLatin1String("update"))
        canvas->set_ptz_speeds(JSONparser::read_number(message, QStringLiteral("ptz_pantilt_speed"), 1.0),
                               JSONparser::read_number(message, QStringLiteral("ptz_zoom_speed"), 0.5));
}

void JsInterface::send_state(const QString &type, const QString &state)
{
    QJsonObject message;
    message.insert(QStringLiteral("mesg_type"), type);
    message.insert(QStringLiteral("state"), state);
    recv_mesg_from_cpp(message);
}

QString JsInterface::percent_encode(const QString &text)
{
    return QString::fromUtf8(QUrl::toPercentEncoding(text, QByteArray(), QByteArray()));
}

QString JsInterface::random_name()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString name;
    for (int i = 0; i < 6; ++i)
        name += QLatin1Char(alphabet[QRandomGenerator::global()->generate() % 62]);
    return name;
}

QString JsInterface::server_base() const
{
    if (!view)
        return QString();
    return view->get_server_proto() + "://" + view->get_server_address() + ":" + view->get_server_port();
}

QString JsInterface::session_id() const
{
    return view ? view->get_session_id() : QString();
}
