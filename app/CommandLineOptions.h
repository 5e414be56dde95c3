#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class Http_singleton;

// What the command line asks for. Each argument (the program's own path
// included) is matched against the options in a fixed order by a
// case-sensitive search anywhere in the argument; the first match applies.
// Later occurrences override earlier ones.
struct CommandLineOptions
{
    bool fullscreen = false;
    std::optional<QString> start_url;
    bool debug = false;
    std::optional<int> remote_debug_port;
    std::optional<QString> streaming_port;
    bool kiosk = false;
    std::optional<bool> gpu_decode;
    std::optional<int> cameras_limit;
    int kiosk_width = -1;
    int kiosk_height = -1;
    std::optional<QString> user_path;
    std::optional<QString> external_path;
    bool disable_autoupdate = false;
    std::optional<QString> packet_type;
    bool not_standalone = false;

    // Lines to report, in the order the arguments produced them. A `quoted`
    // entry is the version text, written as a debug message whatever the
    // debug level.
    struct Message
    {
        QString text;
        bool versionText = false;
    };
    std::vector<Message> messages;

    static CommandLineOptions parse(const QStringList &arguments, const QString &versionText);

    // Copies the state-object part into the state object.
    void apply_to(Http_singleton *state) const;
};
