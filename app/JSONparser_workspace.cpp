// The two workspace documents of JSONparser: the one the client writes when
// it saves its windows, and the server's list it reads back after a login.

#include "app/JSONparser.h"

#include "app/Log.h"
#include "app/LogRedaction.h"
#include "browser/UserWorkspace.h"

#include <QJsonDocument>

namespace {

// A missing key, a string such as "3", a JSON true and a fraction such as 2.5 all give -1. The
// caller therefore cannot tell an absent value from a -1 that was really sent.
int int_or_minus_one(const QJsonValue &value)
{
    return value.isDouble() ? value.toInt(-1) : -1;
}

// Redacts in two passes: the JSON pass works on the UTF-8 bytes, then the plain-text pass runs
// over its result.
QString for_log(const QString &json)
{
    return LogRedaction::redact_text(LogRedaction::redact_json_text(json.toUtf8()));
}

} // namespace

// Builds the document from the inside out, tabs then windows then root. The root's user_name,
// window_count and windows are the keys parse_user_workspace looks for inside "app_position". Tabs
// are written with their URL alone, so a tab read back from such an entry gets the id -1.
QString JSONparser::create_user_workspace_json(const UserWorkspace *workspace) const
{
    if (!workspace)
        return QStringLiteral("{}");
    // QJsonObject keeps its keys sorted, which is the order the server reads.
    QJsonObject root;
    root.insert(QStringLiteral("app_id"), workspace->get_app_id());
    root.insert(QStringLiteral("user_name"), workspace->get_user_name());
    const QList<UserWorkspace_Window *> windows = workspace->get_windows();
    // The count is written even when it is 0, while the "windows" key is then left out altogether;
    // "tab_count" and "tabs" follow the same rule.
    root.insert(QStringLiteral("window_count"), int(windows.size()));
    if (!windows.isEmpty()) {
        QJsonArray list;
        for (const UserWorkspace_Window *window : windows) {
            QJsonObject entry;
            entry.insert(QStringLiteral("maximized"), window->get_maximized());
            // The order is fixed as x, y, width, height, because the reader picks the values by
            // index.
            entry.insert(QStringLiteral("position"), QJsonArray{window->get_x(), window->get_y(), window->get_width(),
                                                                window->get_height()});
            const QList<UserWorkspace_Tab *> tabs = window->get_tabs();
            entry.insert(QStringLiteral("tab_count"), int(tabs.size()));
            if (!tabs.isEmpty()) {
                QJsonArray tab_list;
                for (const UserWorkspace_Tab *tab : tabs)
                    tab_list.append(QJsonObject{{QStringLiteral("tab_url"), tab->get_tab_url()}});
                entry.insert(QStringLiteral("tabs"), tab_list);
            }
            entry.insert(QStringLiteral("window_id"), window->get_window_id());
            // Qt's JSON classes are values and this stores a copy, so the entry must be complete
            // by now: a key inserted afterwards would not reach the list.
            list.append(entry);
        }
        root.insert(QStringLiteral("windows"), list);
    }
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

// Gives null for empty text and when no entry carries this computer's id. Text without a
// "workspaces" array ends the same way, since it yields no entries to search. A match always gives
// a workspace, even one with no windows.
UserWorkspace *JSONparser::parse_user_workspace(const QString &json) const
{
    if (json.isEmpty())
        return nullptr;
    log("[INFO] JSON Parser :: parse_user_workspace ::" + for_log(json));
    const QJsonArray entries = parse(json).value(QLatin1String("workspaces")).toArray();
    log("[INFO] JSON Parser :: parse_user_workspace ::" + QString::number(entries.size()));
    const QString own_uuid = UserWorkspace::computer_app_uuid();
    QJsonObject match;
    bool found = false;
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        const QString uuid = entry.value(QLatin1String("app_uuid")).toString();
        log("[INFO] JSON Parser :: parse_user_workspace :: user_id        " + uuid);
        log("[INFO] JSON Parser :: parse_user_workspace :: user_id_md5    " + own_uuid);
        if (uuid == own_uuid) {
            match = entry;
            found = true;
            // The first match wins; later entries with the same id are ignored.
            break;
        }
    }
    if (!found)
        return nullptr;
    log("[INFO] JSON Parser :: parse_user_workspace :: UUID OK");
    log("[INFO] JSON Parser :: parse_user_workspace ::app_position    "
        + for_log(match.value(QLatin1String("app_position")).toString()));
    const QJsonObject position = match.value(QLatin1String("app_position")).toObject();
    const QString user_name = position.value(QLatin1String("user_name")).toString();
    const int window_count = int_or_minus_one(position.value(QLatin1String("window_count")));
    log("[INFO] JSON Parser :: parse_user_workspace ::user_name       " + user_name);
    log("[INFO] JSON Parser :: parse_user_workspace ::windows_count   " + QString::number(window_count));
    // The count is handed over as sent, without comparing it to the array: a "window_count" of 3
    // with two windows passes 3 here and appends two.
    auto *workspace = new UserWorkspace(match.value(QLatin1String("app_uuid")).toString(), user_name, window_count);

    const QJsonArray windows = position.value(QLatin1String("windows")).toArray();
    // The array alone decides how many windows are made. An element that is not an object still
    // makes one, with -1 in each number and no tabs.
    for (const QJsonValue &value : windows) {
        const QJsonObject window = value.toObject();
        const int window_id = int_or_minus_one(window.value(QLatin1String("window_id")));
        const int tab_count = int_or_minus_one(window.value(QLatin1String("tab_count")));
        const int maximized = int_or_minus_one(window.value(QLatin1String("maximized")));
        const QJsonArray place = window.value(QLatin1String("position")).toArray();
        // With fewer than four elements the whole place stays -1: [10, 20, 800] keeps none of its
        // numbers. With four, each is judged alone: [10, "20", 800, 600] gives 10, -1, 800, 600.
        int x = -1, y = -1, width = -1, height = -1;
        if (place.size() >= 4) {
            x = int_or_minus_one(place.at(0));
            y = int_or_minus_one(place.at(1));
            width = int_or_minus_one(place.at(2));
            height = int_or_minus_one(place.at(3));
        }
        log("[INFO] JSON Parser :: parse_user_workspace ::window_id      " + QString::number(window_id));
        log("[INFO] JSON Parser :: parse_user_workspace ::tab_count      " + QString::number(tab_count));
        log(QStringLiteral("[INFO] JSON Parser :: parse_user_workspace ::position       %1x%2x%3x%4")
                .arg(x).arg(y).arg(width).arg(height));
        auto *record = new UserWorkspace_Window(window_id, x, y, width, height, maximized);
        const QJsonArray tabs = window.value(QLatin1String("tabs")).toArray();
        for (const QJsonValue &tab_value : tabs) {
            const QJsonObject tab = tab_value.toObject();
            const int tab_id = int_or_minus_one(tab.value(QLatin1String("tab_id")));
            const QString tab_url = tab.value(QLatin1String("tab_url")).toString();
            log("[INFO] JSON Parser :: parse_user_workspace :: tab_id     " + QString::number(tab_id));
            // Only the logged copy is redacted; the tab record below keeps the URL as received.
            log("[INFO] JSON Parser :: parse_user_workspace ::tab_url     " + LogRedaction::redact_text(tab_url));
            record->append_tab(new UserWorkspace_Tab(tab_id, tab_url));
        }
        log("[INFO] JSON Parser :: parse_user_workspace :: append windows");
        workspace->append_window(record);
        log("[INFO] JSON Parser :: parse_user_workspace :: list size " + QString::number(workspace->get_windows().size()));
    }
    return workspace;
}
