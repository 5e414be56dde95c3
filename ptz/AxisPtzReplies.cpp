// The Axis driver's probe and the handling of every reply.
#include "ptz/AxisPtz.h"

#include "app/Log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

const QString kAxis = QStringLiteral("AXIS");

bool contains_any(const QString &text, std::initializer_list<const char *> words)
{
    for (const char *w : words)
        if (text.contains(QLatin1String(w), Qt::CaseInsensitive))
            return true;
    return false;
}

// Six significant digits for the log lines, so 12.3456789 is written as 12.3457.
QString number_text(double v)
{
    return QString::number(v, 'g', 6);
}

} // namespace

// Clears the three results of a probe but leaves probe_retried alone: retry_or_end_probe comes
// back through here, and a reset flag would let an unanswered camera be asked without end.
void AxisPtz::start_probe()
{
    probe_done = optics_supported = ptz_cgi_supported = false;
    if (verbose)
        log("[INFO] AXIS :: start probe :: get optics capabilities");
    send_optics(probe_command_name(QStringLiteral("OpticsGetCapabilities")), QStringLiteral("getCapabilities"),
                QJsonObject());
}

void AxisPtz::query_position()
{
    // handle_response picks the follow-up by this name once "Probe:" is cut off, so the text must
    // stay the same in both places. The query moves nothing, hence PtzMotion::none().
    current_command = probe_command_name(QStringLiteral("PtzQueryPosition"));
    send_get_request(base_url() + "/axis-cgi/com/ptz.cgi?query=position", PtzMotion::none());
}

// A probe step answered by nothing usable (an authentication page, an empty
// reply, a transfer failure without text) is asked once more; a second such
// answer ends the probe without PTZ, so no command stays parked for ever.
void AxisPtz::retry_or_end_probe(const QString &name)
{
    // One flag serves both probe steps. The places that pass from the optics step to the ptz.cgi
    // step reset it, so each step has its own second try, which makes four probe requests at the
    // most.
    if (!probe_retried) {
        probe_retried = true;
        log("[WARN] AXIS :: probe :: no usable answer to " + name + ", asking once more");
        if (name.compare(QLatin1String("PtzQueryPosition"), Qt::CaseInsensitive) == 0)
            query_position();
        else
            start_probe();
        return;
    }
    log("[WARN] AXIS :: probe :: no usable answer to " + name + ", ready without PTZ");
    // Both flags go up before the calls below. With probe_done set, a late probe reply no longer
    // counts as probing and cannot start another retry.
    ready = probe_done = true;
    announce_capabilities();
    flush_pending();
}

// Tells the probe's result once. The optics capability reply calls it again after the probe has
// ended, and capabilities_announced silences that call. The support flags must therefore be final
// before the first call. Optics is named ahead of ptz.cgi, and with neither flag set the status is
// -1.
void AxisPtz::announce_capabilities()
{
    if (capabilities_announced)
        return;
    capabilities_announced = true;
    if (optics_supported)
        emit status_message(1, QStringLiteral("Capabilities"), QStringLiteral("AXIS capabilities: OPTICS (zoom)"), kAxis);
    else if (ptz_cgi_supported)
        emit status_message(1, QStringLiteral("Capabilities"), get_supported_commands(), kAxis);
    else
        emit status_message(-1, QStringLiteral("Capabilities"), QStringLiteral("no PTZ/optics"), kAxis);
}

void AxisPtz::on_request_finished_ex(int status, QString command, QString response)
{
    handle_response(status, command, response);
}

// Sorts a reply by a fixed order of tests: transport failure, web page, empty text, probe answer,
// failed status, and last the command's name. Each test relies on the earlier ones having
// returned, so the JSON and preset parsers get only non-empty text that is no web page and came
// with status 1.
void AxisPtz::handle_response(int status, const QString &command, const QString &response)
{
    // The prefix has six characters, so "Probe:PtzQueryPosition" leaves "PtzQueryPosition". A name
    // without the prefix is kept whole.
    const bool probe_named = command.startsWith(QLatin1String("Probe:"), Qt::CaseInsensitive);
    const QString name = probe_named ? command.mid(6) : command;
    // Only the probe's own two steps can leave the driver waiting.
    const bool probing = probe_enabled && probe_named && !probe_done;
    if (verbose)
        log("[INFO] AXIS :: handle_response :: status=" + QString::number(status) + " cmd=" + command
            + " resp=" + response);

    // A negative status that still carries text goes on to the tests below, because the text may
    // be a login page that tells more than "Transport error".
    if (status < 0 && response.isEmpty()) {
        log("[ERROR] AXIS :: transport error for " + name);
        emit status_message(-2, name, QStringLiteral("Transport error"), kAxis);
        if (probing)
            retry_or_end_probe(name);
        return;
    }

    if (is_web_page(response)) {
        // Must come before the ptz.cgi fallback. A login page does not show whether
        // opticscontrol.cgi exists, so the same step is asked again instead of moving on to the
        // other interface.
        if (contains_any(response, {"401 Unauthorized", "<h1>Unauthorized</h1>", "wrong credentials",
                                    "credentials required", "not authorized"})) {
            log("[ERROR] AXIS :: unauthorized HTML response for " + name);
            emit status_message(-2, QStringLiteral("Auth"), QStringLiteral("401 Unauthorized"), kAxis);
            if (probing)
                retry_or_end_probe(name);
            else
                flush_pending();
            return;
        }
        // Any other web page in answer to the optics step means that this interface is missing.
        // The retry flag is cleared because the ptz.cgi step starts afresh with its own second
        // try.
        if (probing && name == QLatin1String("OpticsGetCapabilities")) {
            log("[WARN] AXIS :: opticscontrol probe returned HTML/404 -> fallback to ptz.cgi probe");
            probe_retried = false;
            query_position();
            return;
        }
        log("[ERROR] AXIS :: HTML error response for " + name);
        // A command's page was told already as the request's refusal.
        if (probe_named)
            emit status_message(-2, name, QStringLiteral("HTTP/HTML error response"), kAxis);
        if (probing)
            retry_or_end_probe(name);
        else
            flush_pending();
        return;
    }

    // An empty body has nothing to parse, so the status alone decides. Setting and removing a
    // preset report success here; an empty reply to GotoPreset or a move ends in the last branch
    // without a message.
    if (response.isEmpty()) {
        if (status == 1 && name.compare(QLatin1String("SetPreset"), Qt::CaseInsensitive) == 0) {
            emit status_message(1, QStringLiteral("SetPreset"), QStringLiteral("AXIS preset set OK"), kAxis);
            flush_pending();
        } else if (status == 1 && name.compare(QLatin1String("RemovePreset"), Qt::CaseInsensitive) == 0) {
            emit status_message(1, QStringLiteral("RemovePreset"), QStringLiteral("AXIS preset remove OK"), kAxis);
            flush_pending();
        } else if (probing) {
            retry_or_end_probe(name);
        } else {
            // Cameras answer a move with an empty 204: the parked command
            // must not wait for some later reply.
            flush_pending();
        }
        return;
    }

    if (probe_enabled && probe_named) {
        if (name == QLatin1String("OpticsGetCapabilities")) {
            // Status 1 is not enough: the text must be a JSON object with a "data" object and no
            // error. Any other text leads to the ptz.cgi step, just as a missing page does.
            if (status == 1 && parse_axis_json_reply(response).ok) {
                // The flags are set before the announcement, which reads optics_supported.
                // ptz_cgi_supported keeps the false that start_probe gave it, since ptz.cgi is not
                // queried on this path.
                ready = probe_done = optics_supported = true;
                log("[INFO] AXIS :: probe :: opticscontrol supported");
                announce_capabilities();
                get_optics_capabilities();
                get_optics();
                flush_pending();
            } else {
                probe_retried = false;
                query_position();
            }
            return;
        }
        if (name == QLatin1String("PtzQueryPosition")) {
            // A success status can still carry a refusal in its text. Either word, in any case and
            // at any place, leaves ptz_cgi_supported false.
            if (status == 1 && contains_any(response, {"Error", "404"})) {
                log("[WARN] AXIS :: probe :: ptz.cgi returned error-like text");
            } else if (status == 1) {
                ptz_cgi_supported = true;
                log("[INFO] AXIS :: probe :: ptz.cgi supported");
            } else {
                log("[WARN] AXIS :: probe :: no opticscontrol / no ptz.cgi");
            }
            // All three outcomes end the probe, and only the support flag differs. There is no
            // retry here, because the camera did answer with text.
            ready = probe_done = true;
            announce_capabilities();
            flush_pending();
            return;
        }
    }

    // A failed request with plain text emits nothing from here; it only gives the parked command
    // its turn.
    if (status != 1) {
        flush_pending();
        return;
    }
    // Names outside the "Optics" group all go to the preset handler, which also serves as the
    // default for replies to moves.
    if (name.startsWith(QLatin1String("Optics"), Qt::CaseInsensitive)) {
        handle_optics_reply(name, response);
        return;
    }
    handle_preset_reply(name, response);
}

// Reads the first element of data.optics and ignores the rest. When the array is missing, empty or
// does not start with an object, "first" stays empty, the contains() tests fail and the stored
// values are kept.
void AxisPtz::handle_optics_reply(const QString &name, const QString &response)
{
    const JsonReply reply = parse_axis_json_reply(response);
    if (!reply.ok) {
        log("[ERROR] AXIS OPTICS :: " + name + " failed :: " + reply.error);
        emit status_message(-2, name, "AXIS optics failed: " + reply.error, kAxis);
        flush_pending();
        return;
    }
    QJsonObject first;
    const QJsonValue optics = reply.data.value(QLatin1String("optics"));
    if (optics.isArray() && !optics.toArray().isEmpty() && optics.toArray().first().isObject())
        first = optics.toArray().first().toObject();
    if (name == QLatin1String("OpticsGetCapabilities2")) {
        if (first.contains(QLatin1String("maxMagnification"))) {
            max_magnification = first.value(QLatin1String("maxMagnification")).toDouble(0.0);
            log("[INFO] AXIS OPTICS :: maxMagnification=" + number_text(max_magnification));
        }
        announce_capabilities();
        flush_pending();
    } else if (name == QLatin1String("OpticsGetOptics")) {
        if (first.contains(QLatin1String("magnification"))) {
            // A value that is not a number reads as 0.0 and is then clamped. magnification_known
            // is set only when the reply had the member, while the log line below prints the
            // stored value either way.
            current_magnification = clamp_magnification(first.value(QLatin1String("magnification")).toDouble(0.0));
            magnification_known = true;
        }
        log("[INFO] AXIS OPTICS :: current magnification=" + number_text(current_magnification));
        flush_pending();
    } else if (name == QLatin1String("OpticsSetMagnification")) {
        // The read-back's reply replays the parked command.
        get_optics();
    } else {
        flush_pending();
    }
}

// Replies that match no preset name, such as text sent back for a move, fall through to
// flush_pending() without a message.
void AxisPtz::handle_preset_reply(const QString &name, const QString &response)
{
    const auto is = [&](const char *n) { return name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0; };
    QString error;
    if (is("ListPresets")) {
        // A refusal emits only the status message. A good reply without preset lines still emits
        // presetsListed, with an empty list and a count of 0.
        if (is_error_like_reply(response, &error)) {
            emit status_message(-2, QStringLiteral("ListPresets"), error, kAxis);
        } else {
            const QList<PresetInfo> presets = parse_preset_list(response);
            emit presetsListed(presets, QString());
            emit status_message(1, QStringLiteral("ListPresets"),
                                QStringLiteral("AXIS presets listed (%1)").arg(presets.size()), kAxis);
        }
    } else if (is("GotoPreset") || is("SetPreset") || is("RemovePreset")) {
        // Names are compared without regard to case, so "gotopreset" is reported to listeners in
        // this one spelling.
        const QString action = is("GotoPreset") ? QStringLiteral("GotoPreset")
            : is("SetPreset")                   ? QStringLiteral("SetPreset")
                                                : QStringLiteral("RemovePreset");
        if (is_error_like_reply(response, &error)) {
            emit status_message(-2, action, error, kAxis);
        } else {
            const QString message = is("GotoPreset") ? QStringLiteral("AXIS preset goto OK")
                : is("SetPreset")                    ? QStringLiteral("AXIS preset set OK")
                                                     : QStringLiteral("AXIS preset remove OK");
            emit status_message(1, action, message, kAxis);
        }
    }
    // Comes after the messages, so the result of this command is emitted before the parked one is
    // replayed.
    flush_pending();
}

// Gives ok only for a JSON object with a "data" object and no error. The error is tested first, so
// a reply with both members fails. {"error":null,"data":{}} passes, {"data":[]} gives "No data
// field", and an array at the top level gives "Invalid JSON".
AxisPtz::JsonReply AxisPtz::parse_axis_json_reply(const QString &text)
{
    JsonReply out;
    QJsonParseError parse_error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parse_error);
    if (parse_error.error != QJsonParseError::NoError || !doc.isObject()) {
        out.error = QStringLiteral("Invalid JSON");
        return out;
    }
    const QJsonObject root = doc.object();
    if (root.contains(QLatin1String("error"))) {
        const QJsonValue error = root.value(QLatin1String("error"));
        // The camera's own message is used when there is one. An error that is a string or number
        // gets the fixed text, and null counts as no error.
        if (error.isObject()) {
            const QString message = error.toObject().value(QLatin1String("message")).toString();
            out.error = message.isEmpty() ? QStringLiteral("Axis JSON error") : message;
            return out;
        }
        if (!error.isNull()) {
            out.error = QStringLiteral("Axis JSON error");
            return out;
        }
    }
    if (!root.value(QLatin1String("data")).isObject()) {
        out.error = QStringLiteral("No data field");
        return out;
    }
    out.ok = true;
    out.data = root.value(QLatin1String("data")).toObject();
    return out;
}

// ptz.cgi tells a refusal in the text of a success status ("Error: ..."),
// and the JSON interfaces in an "error" member.
bool AxisPtz::reply_taken(const QString &response)
{
    if (is_error_like_reply(response, nullptr))
        return false;
    // Text that is no JSON object, such as a preset list or an empty reply, counts as taken. For
    // an object, the "error" member must be null or absent; QJsonObject::value() returns Undefined
    // for an absent one.
    const QJsonDocument doc = QJsonDocument::fromJson(response.toUtf8());
    return !doc.isObject() || doc.object().value(QLatin1String("error")).isNull()
        || doc.object().value(QLatin1String("error")).isUndefined();
}

// Checks each line, so an error below good lines is still found. The caller receives the whole
// trimmed reply, not just the matching line, and may pass nullptr when only the answer matters. An
// empty reply is no error.
bool AxisPtz::is_error_like_reply(const QString &text, QString *error)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n]+"));
    for (const QString &raw : t.split(breaks, Qt::SkipEmptyParts)) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("Error"), Qt::CaseInsensitive)
            || line.compare(QLatin1String("NG"), Qt::CaseInsensitive) == 0
            || line.startsWith(QLatin1String("NG:"), Qt::CaseInsensitive)) {
            if (error)
                *error = t;
            return true;
        }
    }
    return false;
}

// Keeps the lines of the form presetposnoN=name in the order of the reply and skips others.
// "presetposno3=Door" gives token "3" and name "Door". The first "=" splits, so a name may contain
// further ones, and "presetposno4=" gives an empty name.
QList<NativePTZInterface::PresetInfo> AxisPtz::parse_preset_list(const QString &text)
{
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n]+"));
    static const QRegularExpression entry(QStringLiteral("^presetposno(\\d+)=(.*)$"),
                                          QRegularExpression::CaseInsensitiveOption);
    QList<PresetInfo> out;
    for (const QString &raw : text.split(breaks, Qt::SkipEmptyParts)) {
        // Trimmed first, because the pattern is anchored at the line start and leading blanks
        // would prevent a match.
        const QRegularExpressionMatch m = entry.match(raw.trimmed());
        if (m.hasMatch())
            out.append({m.captured(1).trimmed(), m.captured(2).trimmed(), QString()});
    }
    return out;
}
