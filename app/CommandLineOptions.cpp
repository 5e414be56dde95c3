/*
 * Turns the command line into a set of options and later writes them to the shared state. parse()
 * touches no state: it fills a CommandLineOptions object and collects its messages, leaving their
 * output to the caller. apply_to() then passes on only what was given. Full screen, the start URL
 * and the kiosk size are not written there, so the caller reads them from the object.
 */
#include "app/CommandLineOptions.h"

#include "app/Http_singleton.h"

namespace {

QString value_of(QString argument, const QString &removal)
{
    return argument.remove(removal);
}

// The whole text must be a decimal number: "80a" or an empty text gives no value, which callers
// can tell apart from a real 0.
std::optional<int> to_int(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

CommandLineOptions CommandLineOptions::parse(const QStringList &arguments, const QString &versionText)
{
    CommandLineOptions o;
    auto info = [&o](const QString &text) { o.messages.push_back({text, false}); };

    // Each argument serves one option, the first in this chain that it contains. When an option is
    // repeated, the later argument generally overrides the earlier.
    for (const QString &arg : arguments) {
        if (arg.contains(QLatin1String("--fullscreen"))) {
            o.fullscreen = true;
            info(QStringLiteral("[INFO] Application :: parameters :: set fullscreen"));
        } else if (arg.contains(QLatin1String("--url"))) {
            o.start_url = value_of(arg, QStringLiteral("--url="));
            info(QStringLiteral("[INFO] Application :: parameters :: connect url :: ") + *o.start_url);
        } else if (arg.contains(QLatin1String("--debug"))) {
            o.debug = true;
        } else if (arg.contains(QLatin1String("--remote-debug-port="))) {
            const std::optional<int> port = to_int(value_of(arg, QStringLiteral("--remote-debug-port=")));
            // Only 1 to 65535 is accepted: 0, 70000 and "abc" all end in the warning branch.
            if (port && *port >= 1 && *port <= 65535) {
                o.remote_debug_port = *port;
                info(QStringLiteral("[INFO] Application :: parameters :: remote debugging enabled on 127.0.0.1:")
                     + QString::number(*port));
            } else {
                // Said disabled, so disabled: an earlier valid port goes too.
                o.remote_debug_port.reset();
                info(QStringLiteral("[WARN] Application :: parameters :: invalid --remote-debug-port value, remote debugging disabled"));
            }
        } else if (arg.contains(QLatin1String("--streamingport"))) {
            const QString value = value_of(arg, QStringLiteral("--streamingport="));
            if (!value.isEmpty())
                o.streaming_port = value;
        } else if (arg.contains(QLatin1String("--kiosk="))) {
            o.fullscreen = true;
            o.kiosk = true;
            // Kiosk mode turns GPU decoding off, but a --gpu-decode placed after it turns it on
            // again; placed before, it is overridden here.
            o.gpu_decode = false;
            o.start_url = value_of(arg, QStringLiteral("--kiosk="));
        } else if (arg.contains(QLatin1String("--cameras_limit"))) {
            // A value that is not a number is skipped, so an earlier limit or the state's own one
            // stays.
            if (const std::optional<int> limit = to_int(value_of(arg, QStringLiteral("--cameras_limit="))))
                o.cameras_limit = *limit;
        } else if (arg.contains(QLatin1String("--gpu-decode"))) {
            o.gpu_decode = true;
        } else if (arg.contains(QLatin1String("--size="))) {
            const QString value = value_of(arg, QStringLiteral("--size="));
            if (value.contains(QLatin1Char('x'))) {
                const QStringList parts = value.split(QLatin1Char('x'));
                // "1280x720" gives 1280 and 720; "1280x" gives 1280 and 0. value() returns an
                // empty text for a missing part, so no index is out of range.
                o.kiosk_width = to_int(parts.value(0)).value_or(0);
                o.kiosk_height = to_int(parts.value(1)).value_or(0);
            }
        } else if (arg.contains(QLatin1String("--user_path="))) {
            o.user_path = value_of(arg, QStringLiteral("--user_path="));
        } else if (arg.contains(QLatin1String("--version"))) {
            o.messages.push_back({versionText, true});
        } else if (arg.contains(QLatin1String("--external_path="))) {
            o.external_path = value_of(arg, QStringLiteral("--external_path="));
        } else if (arg.contains(QLatin1String("--disable_autoupdate"))) {
            o.disable_autoupdate = true;
        } else if (arg.contains(QLatin1String("--packet_type="))) {
            o.packet_type = value_of(arg, QStringLiteral("--packet_type="));
            if (o.packet_type->contains(QLatin1String("rpm")) || o.packet_type->contains(QLatin1String("deb"))) {
                info(QStringLiteral("[INFO] Application :: parameters :: set app standalone to FALSE"));
                o.not_standalone = true;
            }
        }
    }
    return o;
}

// Options that were not given are skipped, so the state keeps its own defaults. The plain flags
// work in one direction only: without --disable_autoupdate, for instance, the update setting is
// left as it is, not switched on.
void CommandLineOptions::apply_to(Http_singleton *state) const
{
    if (debug)
        state->set_debug_level(1);
    if (remote_debug_port)
        state->set_remote_debug_port(*remote_debug_port);
    if (streaming_port)
        state->set_streaming_port(*streaming_port);
    if (kiosk)
        state->set_kiosk(true);
    if (gpu_decode)
        state->set_gpu_decode(*gpu_decode);
    if (cameras_limit)
        state->set_cameras_limit(*cameras_limit);
    if (user_path)
        state->set_user_path(*user_path);
    if (external_path)
        state->set_external_path(*external_path);
    if (disable_autoupdate)
        state->set_autoupdate(false);
    if (packet_type)
        state->set_packet_type(*packet_type);
    if (not_standalone)
        state->set_standalone(false);
}
