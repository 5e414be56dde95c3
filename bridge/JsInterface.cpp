#include "bridge/JsInterface.h"

#include "app/JSONparser.h"
#include "app/Log.h"
#include "bridge/PluginController.h"
#include "browser/WebView.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUrl>

namespace {

QJsonObject without_passwords(QJsonObject object)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key().contains(QLatin1String("password"), Qt::CaseInsensitive))
            it.value() = QString();
        else if (it.value().isObject())
            it.value() = without_passwords(it.value().toObject());
    }
    return object;
}

} // namespace

// Dispatch order is the order the page protocol fixes: the first equal name wins.
const JsInterface::Route JsInterface::routes[] = {
    {"video_overlay_load", &JsInterface::not_served},
    {"video_overlay_unload", &JsInterface::not_served},
    {"video_overlay_hide", &JsInterface::not_served},
    {"video_overlay_show", &JsInterface::not_served},
    {"video_overlay_snapshot", &JsInterface::not_served},
    {"raw_video_download", &JsInterface::not_served},
    {"archive_download", &JsInterface::not_served},
    {"kwdata_direct_download", &JsInterface::not_served},
    {"video_export", &JsInterface::not_served},
    {"get_browsers_list", &JsInterface::not_served},
    {"http_redirection", &JsInterface::not_served},
    {"video_control", &JsInterface::not_served},
    {"ptz_control", &JsInterface::not_served},
    {"audio_play", &JsInterface::not_served},
    {"audio_stream_playing", &JsInterface::not_served},
    {"audio_recording", &JsInterface::not_served},
    {"joystick_control", &JsInterface::not_served},
    {"external_keypad", &JsInterface::not_served},
    {"active_session_windows", &JsInterface::not_served},
    {"set_url_to_window", &JsInterface::not_served},
    {"video_plugins_position", &JsInterface::handle_video_plugins_position},
};

JsInterface::JsInterface(QObject *parent)
    : QObject(parent)
    , view(qobject_cast<WebView *>(parent))
{
    ::log("[INFO] JsInterface :: construct");
}

QString JsInterface::json_for_log(const QJsonObject &message)
{
    return QString::fromUtf8(QJsonDocument(without_passwords(message)).toJson(QJsonDocument::Compact));
}

void JsInterface::recv_mesg_from_cpp(QJsonObject message)
{
    emit signalmesg(message);
}

void JsInterface::hide_all_plugins()
{
    ::log("[INFO] JsInterface :: hide_all_plugins");
    if (view)
        view->get_plugin_controller()->hide_all_plugins();
}

void JsInterface::show_all_plugins()
{
    ::log("[INFO] JsInterface :: show_all_plugins");
    if (view)
        view->get_plugin_controller()->show_all_plugins();
}

void JsInterface::log(QString str)
{
    ::log("[INFO] JSInterface :: LOG value (string) " + str);
}

void JsInterface::mesg(QString str)
{
    ::log("[INFO] JSInterface :: MESG value (string) " + str);
}

void JsInterface::mesg(QJsonObject str)
{
    ::log("[INFO] JSInterface :: MESG value (jsonobject) " + json_for_log(str));
    JSONparser parser;
    const QString type = parser.get_mesg_type(str);
    if (type.isEmpty())
        return;
    for (const Route &route : routes) {
        if (type == QLatin1String(route.type)) {
            (this->*route.handler)(str, parser);
            return;
        }
    }
    ::log("[ERROR] JSInterface :: Unknown type " + type);
}

void JsInterface::not_served(const QJsonObject &message, JSONparser &)
{
    ::log("[WARN] JSInterface :: " + message.value(QLatin1String("mesg_type")).toString()
          + " :: not available in this build");
}

void JsInterface::handle_video_plugins_position(const QJsonObject &, JSONparser &)
{
    // The page now places the video windows itself; moves stop shifting them.
    if (view)
        view->set_plugins_position_received(true);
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
