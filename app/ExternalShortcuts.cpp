/*
 * Builds Shortcut objects from two sources, a JSON file and semicolon-separated strings, and
 * gathers them in m_shortcuts. get_shortcuts parses the file before it returns the list, so
 * entries added earlier through parse_shortcuts_list come first. The returned list is a copy
 * holding the same pointers, which stay valid until this object is destroyed.
 */
#include "app/ExternalShortcuts.h"

#include "app/Log.h"
#include "app/LogRedaction.h"
#include "app/Shortcut.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Relative, so both the file and the icons are looked up from the working directory.
const QString kExternal = QStringLiteral("external/");

// A key present with a value that is not a string stores empty text.
QString text_of(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString();
}

} // namespace

ExternalShortcuts::ExternalShortcuts()
    : QObject(nullptr)
{
}

ExternalShortcuts::~ExternalShortcuts()
{
    qDeleteAll(m_shortcuts);
}

QList<Shortcut *> ExternalShortcuts::get_shortcuts()
{
    parse_shortcuts_file();
    return m_shortcuts;
}

void ExternalShortcuts::parse_shortcuts_file()
{
    log("[INFO] ExternalShortcuts :: parse_shortcuts_file");
    QFile file(kExternal + QStringLiteral("shortcuts.conf"));
    // Without the file the list stays as it was, and get_shortcuts returns what it already held.
    if (!file.open(QIODevice::ReadOnly)) {
        log("[INFO] ExternalShortcuts :: parse_shortcuts_file :: failed");
        return;
    }
    const QByteArray data = file.readAll();
    file.close();
    log(QStringLiteral("[INFO] ExternalShortcuts :: parse_shortcuts_file :: data ") + LogRedaction::redact_json_text(data));

    // Text that does not parse, or has no such array, gives an empty list and adds no shortcut.
    const QJsonArray list = QJsonDocument::fromJson(data).object().value(QStringLiteral("shortcuts_list")).toArray();
    log(QStringLiteral("[INFO] ExternalShortcuts :: parse_shortcuts_file :: shortcut_array size ") + QString::number(list.size()));
    for (const QJsonValue &value : list) {
        const QJsonObject object = value.toObject();
        log(QStringLiteral("ExternalShortcuts:: name :: ") + text_of(object.value(QStringLiteral("name"))));
        auto *shortcut = new Shortcut;
        // An absent key leaves the field as the Shortcut constructor made it; a present one
        // overwrites it, even with empty text.
        if (object.contains(QStringLiteral("name")))
            shortcut->set_name(text_of(object.value(QStringLiteral("name"))));
        // "logo.png" is stored as "external/logo.png", without a test that the file is there.
        if (object.contains(QStringLiteral("icon")))
            shortcut->set_icon(kExternal + text_of(object.value(QStringLiteral("icon"))));
        if (object.contains(QStringLiteral("url")))
            shortcut->set_url(text_of(object.value(QStringLiteral("url"))));
        if (object.contains(QStringLiteral("type")))
            shortcut->set_type(text_of(object.value(QStringLiteral("type"))));
        if (object.contains(QStringLiteral("software")))
            shortcut->set_software(text_of(object.value(QStringLiteral("software"))));
        m_shortcuts.append(shortcut);
    }
}

void ExternalShortcuts::parse_shortcuts_list(const QStringList &entries)
{
    for (const QString &entry : entries) {
        const QStringList parts = entry.split(QLatin1Char(';'));
        auto *shortcut = new Shortcut;
        // Empty parts count: "a.png;Name;;web" has four and is taken, with an empty url. An entry
        // with fewer than four still adds a Shortcut, with none of its fields set here.
        if (parts.size() >= 4) {
            const QString icon = kExternal + parts.at(0);
            // An icon file that is not on disk is replaced by an image built into the program's
            // resources.
            shortcut->set_icon(QFile::exists(icon) ? icon : QStringLiteral(":/imgs/hyperlink.png"));
            shortcut->set_name(parts.at(1));
            shortcut->set_url(parts.at(2));
            shortcut->set_type(parts.at(3));
            if (parts.size() >= 5)
                shortcut->set_software(parts.at(4));
        }
        m_shortcuts.append(shortcut);
    }
}
