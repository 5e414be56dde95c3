// The page's joystick and keypad: its link is the view's JoystickPlugin.
#include "bridge/JsInterface.h"

#include "app/JSONparser.h"
#include "app/Log.h"
#include "bridge/PluginController.h"
#include "browser/WebView.h"
#include "ptz/JoystickPlugin.h"
#include "ptz/KWJoystick.h"

#include <QJsonArray>

namespace {

QString text_or(const QJsonObject &message, const char *key, const QString &fallback = QString())
{
    return JSONparser::read_text(message, QLatin1String(key), fallback);
}

// A Base64 password replaces the clear one only when it decodes to text.
void take_base64(const QJsonObject &message, const char *key, QString *password)
{
    // A missing or empty item leaves *password as the caller read it from the clear field.
    const QString encoded = text_or(message, key);
    if (encoded.isEmpty())
        return;
    // The decoded bytes are read as UTF-8: "aGk=" becomes "hi". An empty result is not taken over,
    // so an unusable value cannot blank out a clear password.
    const QString decoded = QString::fromUtf8(QByteArray::fromBase64(encoded.toLatin1()));
    if (!decoded.isEmpty())
        *password = decoded;
}

} // namespace

// Returns the view's plugin and creates it on first need. The signal is connected only on
// creation, so repeated calls do not make the page receive messages twice. The view is used
// without a test here: callers must have checked it.
JoystickPlugin *JsInterface::ensure_joystick_plugin()
{
    PluginController *registry = view->get_plugin_controller();
    if (JoystickPlugin *existing = registry->joystick_plugin())
        return existing;
    auto *plugin = new JoystickPlugin(view);
    registry->set_joystick_plugin(plugin);
    connect(plugin, SIGNAL(send_mesg(QJsonObject)), this, SLOT(recv_mesg_from_cpp(QJsonObject)));
    return plugin;
}

// Runs one action on the plugin: "check", "load", "unload" or "update". An empty or unknown action
// is answered with an error state, so the page is not left waiting.
void JsInterface::handle_joystick_control(const QJsonObject &message, JSONparser &)
{
    say("[INFO] JSInterface :: joystick_control");
    const QString action = text_or(message, "action");
    const QString type = QStringLiteral("joystick_control");
    if (action.isEmpty()) {
        say("[ERROR] JSInterface :: Unknown action ");
        send_state(type, QStringLiteral("error : empty action"));
        return;
    }
    say("[INFO] JSInterface :: joystick_control :: action " + action);
    if (!view)
        return;
    PluginController *registry = view->get_plugin_controller();
    // The defaults 0 and -1 both fail the "greater than zero" tests below. A value missing from
    // the message therefore leaves the plugin's own setting alone.
    const double sensibility = JSONparser::read_number(message, QStringLiteral("joystick_sensibility"), 0);
    const double dead_zone = JSONparser::read_number(message, QStringLiteral("joystick_deadzone"), -1);
    const QString dead_zone_line = "[INFO] JSInterface :: joystick_control :: set deadzone "
                                   + QString::number(dead_zone, 'g', 6);

    // Creates the plugin if needed but does not start a joystick. When the plugin has no
    // KWJoystick yet, no reply is sent from here.
    if (action == QLatin1String("check")) {
        JoystickPlugin *plugin = ensure_joystick_plugin();
        if (KWJoystick *joystick = plugin->joystick())
            joystick->send_current_joystick(QStringLiteral("check"));
        return;
    }
    if (action == QLatin1String("load")) {
        // Loading starts from nothing: the former plugin is destroyed first, because
        // ensure_joystick_plugin would otherwise return it together with its earlier settings.
        registry->destroy_joystick_plugin();
        JoystickPlugin *plugin = ensure_joystick_plugin();
        const QString event_url = text_or(message, "joystick_uri");
        const QString onvif_proto = text_or(message, "onvif_proto", QStringLiteral("http"));
        const QString onvif_ip = text_or(message, "onvif_ip");
        // Ports and channel are read as numbers and passed on as text, so a missing one arrives as
        // "-1", not as an empty text.
        const QString onvif_port = QString::number(JSONparser::read_int(message, QStringLiteral("onvif_port"), -1));
        const QString onvif_user = text_or(message, "onvif_user");
        QString onvif_password = text_or(message, "onvif_password");
        const double onvif_speed = JSONparser::read_number(message, QStringLiteral("onvif_ptz_speed_ratio"), 0);
        const double onvif_zoom = JSONparser::read_number(message, QStringLiteral("onvif_ptz_zoomspeed_ratio"), 0);
        const QString direct_proto = text_or(message, "direct_ptz_proto", QStringLiteral("http"));
        const QString direct_ip = text_or(message, "direct_ptz_ip");
        const QString direct_port = QString::number(JSONparser::read_int(message, QStringLiteral("direct_ptz_port"), -1));
        const QString direct_user = text_or(message, "direct_ptz_user");
        QString direct_password = text_or(message, "direct_ptz_password");
        const QString driver = text_or(message, "direct_ptz_driver").toLower();
        const double direct_speed = JSONparser::read_number(message, QStringLiteral("direct_ptz_speed_ratio"), 0);
        const double direct_zoom = JSONparser::read_number(message, QStringLiteral("direct_ptz_zoomspeed_ratio"), 0);
        const QString channel = QString::number(JSONparser::read_int(message, QStringLiteral("direct_ptz_channel"), -1));
        // Done after the clear passwords are read, so a Base64 value takes precedence when both
        // are sent.
        take_base64(message, "onvif_password64", &onvif_password);
        take_base64(message, "direct_ptz_password64", &direct_password);
        // The joystick needs somewhere to send its movements: a direct driver or an event URL.
        // Either one is enough.
        if (driver.isEmpty() && event_url.isEmpty()) {
            send_state(type, QStringLiteral("error : no event url"));
            return;
        }
        plugin->set_event_url(event_url);
        if (sensibility > 0) {
            say("[INFO] JSInterface :: joystick_control :: set_sensibility");
            plugin->set_sensibility(sensibility);
        }
        if (dead_zone > 0) {
            say(dead_zone_line);
            plugin->set_deadzone(dead_zone);
        }
        // The two camera links are independent, and each is set only if its address was given.
        // "onvif" is a fixed driver name, while the direct link uses the driver named by the page,
        // in lower case. Both receive the same channel.
        if (!onvif_ip.isEmpty())
            plugin->set_ptz_params(QStringLiteral("onvif"), onvif_proto, onvif_ip, onvif_port, onvif_user,
                                   onvif_password, onvif_speed, onvif_zoom, channel);
        if (!direct_ip.isEmpty())
            plugin->set_ptz_params(driver, direct_proto, direct_ip, direct_port, direct_user, direct_password,
                                   direct_speed, direct_zoom, channel);
        // Comes last, so that the event URL, sensibility, dead zone and camera links are already
        // in place when the joystick starts.
        plugin->create_and_start_kwjoystick();
        return;
    }
    if (action == QLatin1String("unload")) {
        // The state goes out after the plugin is gone, and through send_state, because the plugin
        // can no longer signal for itself.
        registry->destroy_joystick_plugin();
        send_state(type, QStringLiteral("joystick unload"));
        return;
    }
    if (action == QLatin1String("update")) {
        // Reads the registry directly instead of calling ensure_joystick_plugin: an update adjusts
        // a loaded joystick and must not create one. Without a plugin it ends silently.
        JoystickPlugin *plugin = registry->joystick_plugin();
        if (!plugin)
            return;
        if (sensibility > 0)
            plugin->set_sensibility(sensibility);
        if (dead_zone > 0) {
            say(dead_zone_line);
            plugin->set_deadzone(dead_zone);
        }
        return;
    }
    say("[ERROR] JSInterface :: Unknown action " + action);
    send_state(type, QStringLiteral("error : unknown action"));
}

// Handles a keypad through the same plugin as the joystick. "load" starts it, "list" reports the
// devices, and other actions are ignored without a reply.
void JsInterface::handle_external_keypad(const QJsonObject &message, JSONparser &)
{
    say("[INFO] JSInterface :: external_keypad");
    const QString action = text_or(message, "action");
    if (action.isEmpty())
        return;
    say("[INFO] JSInterface :: external_keypad :: action " + action);
    if (!view)
        return;
    if (action == QLatin1String("load")) {
        // Unlike the joystick's "load", this keeps an existing plugin with its settings and passes
        // no camera or event address.
        ensure_joystick_plugin()->create_and_start_kwjoystick();
        return;
    }
    if (action != QLatin1String("list"))
        return;
    QJsonArray list;
    JoystickPlugin *plugin = view->get_plugin_controller()->joystick_plugin();
    // A missing plugin or joystick counts as zero devices. The loop is then skipped, so the null
    // pointer is never used, and the page still receives an answer with an empty list.
    KWJoystick *joystick = plugin ? plugin->joystick() : nullptr;
    const int count = joystick ? joystick->joystick_count() : 0;
    for (int i = 0; i < count; ++i)
        list.append(QJsonObject{{QStringLiteral("name"), joystick->joystick_name(i)},
                                {QStringLiteral("device_uuid"), joystick->joystick_uuid(i)},
                                {QStringLiteral("state"), QStringLiteral("loaded")}});
    // Calls the slot directly, so this reply takes the same way to the page as the messages the
    // plugin signals itself.
    recv_mesg_from_cpp(QJsonObject{{QStringLiteral("mesg_type"), QStringLiteral("external_keypad")},
                                   {QStringLiteral("action"), QStringLiteral("list")},
                                   {QStringLiteral("external_keypad_list"), list}});
}
