#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QLatin1String>

// The PTZ capability record of one camera of the server's camera list: a
// leading flag, then one flag per web PTZ command in the server's order.
struct PtzCapabilities
{
    bool enabled = true;
    bool home = false;
    bool left = false;
    bool right = false;
    bool upper = false;
    bool lower = false;
    bool upperleft = false;
    bool upperright = false;
    bool lowerleft = false;
    bool lowerright = false;
    bool zoomtele = false;
    bool zoomwide = false;
    bool zoomtelemax = false;
    bool zoomwidemax = false;
    bool zoomstop = false;
    bool pluginclic = false;
    bool pluginarea = false;
    bool pluginrightclic = false;
    bool pluginzoom = false;
};

// Sets the flag of every command the array names as a JSON string (exact,
// case-sensitive). Never clears a flag, never touches the leading flag.
inline void ptz_web_commands(PtzCapabilities &record, const QJsonArray &names)
{
    struct Command
    {
        const char *name;
        bool PtzCapabilities::*flag;
    };
    static const Command commands[] = {
        {"home", &PtzCapabilities::home},
        {"left", &PtzCapabilities::left},
        {"right", &PtzCapabilities::right},
        {"upper", &PtzCapabilities::upper},
        {"lower", &PtzCapabilities::lower},
        {"upperleft", &PtzCapabilities::upperleft},
        {"upperright", &PtzCapabilities::upperright},
        {"lowerleft", &PtzCapabilities::lowerleft},
        {"lowerright", &PtzCapabilities::lowerright},
        {"zoomtele", &PtzCapabilities::zoomtele},
        {"zoomwide", &PtzCapabilities::zoomwide},
        {"zoomtelemax", &PtzCapabilities::zoomtelemax},
        {"zoomwidemax", &PtzCapabilities::zoomwidemax},
        {"zoomstop", &PtzCapabilities::zoomstop},
        {"pluginclic", &PtzCapabilities::pluginclic},
        {"pluginarea", &PtzCapabilities::pluginarea},
        {"pluginrightclic", &PtzCapabilities::pluginrightclic},
        {"pluginzoom", &PtzCapabilities::pluginzoom},
    };
    for (const Command &command : commands) {
        for (const QJsonValue &value : names) {
            if (value.isString() && value.toString() == QLatin1String(command.name)) {
                record.*(command.flag) = true;
                break;
            }
        }
    }
}
