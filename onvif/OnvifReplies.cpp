// Replies of the camera driver: the initialisation sequence, the replies of
// moves, presets and focus commands, and the probe cache.
#include "onvif/Onvif.h"

#include "app/Log.h"
#include "onvif/DomParser.h"
#include "onvif/OnvifNamespaces.h"
#include "onvif/Onvif_preset_token.h"
#include "onvif/Onvif_ptz.h"
#include "onvif/SoapFault.h"

#include <QJsonValue>
#include <QTimer>

#include <utility>

using namespace OnvifNamespaces;

namespace {

// Keeps a failure report from going out with no text when the reply held no readable fault.
QString or_not_supported(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("not supported") : text;
}

// Tells a camera that lacks an operation from one that refused it. The raw body is searched as
// well as the parsed fault, so a word such as "ActionNotSupported" counts wherever the camera put
// it, in any letter case.
bool is_missing_operation(const SoapFault &fault, const QString &body)
{
    for (const char *word : {"ActionNotSupported", "OperationNotSupported", "NoSuchService"}) {
        if (fault.mentions(QLatin1String(word)) || body.contains(QLatin1String(word), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

// Ends the start-up as failed and settles the one command that may be waiting for it. The flags
// change before the early return, so they hold whether or not a command was waiting. Callers may
// emit their own report after this call: the waiting command's failure is queued and still comes
// later.
void Onvif::fail_sequence(const QString &why)
{
    // Step 9 has no case in handle_sequence, so no late reply can move the sequence on from here.
    init_step = 9;
    init_running = false;
    ready = false;
    if (!pending_request)
        return;
    // The command given during the start-up was answered "accepted": it now
    // gets the start-up's failure instead of waiting for ever, once the
    // start-up's own report has gone.
    const QString command = std::exchange(pending_request, std::nullopt)->key;
    // These belong to the dropped command; left in place they would outlive it and could mix with
    // the next one that is deferred.
    pending_preset_action.clear();
    pending_preset_arg.clear();
    pending_profile_token.clear();
    const QString fault = why.isEmpty() ? QStringLiteral("initialisation failed") : why;
    log("[ERROR] ONVIF :: " + command + " dropped: initialisation failed :: " + fault);
    // The lambda holds its own copies of the command and fault texts because it runs from the
    // event loop, after this function has returned. Passing this object as the context also
    // cancels the call if the driver is destroyed first.
    QMetaObject::invokeMethod(this, [this, command, fault] {
        emit status_message(-2, command, fault, driver_name);
        emit send_request_finished(-1);
    }, Qt::QueuedConnection);
}

// Closes a start-up that went through to its last step. All the flags are set before the signal,
// so a slot that calls back into the driver already finds it ready, and the deferred command is
// released last, after the "Init" report.
void Onvif::become_ready()
{
    profiles_ready = true;
    ptz_ready = true;
    ready = true;
    init_running = false;
    init_step = 8;
    emit status_message(1, QStringLiteral("Init"), get_supported_commands(), driver_name);
    flushPendingRequest();
}

void Onvif::handle_response(int status, QString received, QString response)
{
    // Both forms are needed: command, without the tag, is what the handlers compare and report,
    // while received still shows whether the request was a start-up probe.
    const QString command = stripProbeTag(received);
    if (verbose) {
        log(QStringLiteral("[INFO] ONVIF :: handle_response :: status=%1 cmd=%2").arg(status).arg(received));
        log(response);
    }
    const bool is_move = command.startsWith(QLatin1String("PTZ:"), Qt::CaseInsensitive);
    // -1: the transfer failed. An HTTP error status (-2) still carries the
    // camera's SOAP answer, read below like any other.
    const bool transport_error = status == -1;
    // Moves are left out here because they must pass through handle_move_reply, which clears the
    // in-flight state and sends the final verdict.
    if (transport_error && !is_move && !response.trimmed().isEmpty()) {
        // No answer came (time-out, refused connection...): the error text is
        // no reply, and says what happened. The base has reported it already
        // unless the request was one of the start-up's probes.
        log("[ERROR] ONVIF :: transport error for " + command + " :: " + response);
        const QString text = response.trimmed();
        // A camera that cannot be reached at the first step has no PTZ here.
        const bool unreachable = init_running && command == QLatin1String("GetSystemDateAndTime");
        if (is_probe_command(received) || unreachable)
            emit status_message(unreachable ? -99 : -2, command, text, driver_name);
        // A single lost request ends the start-up, since each step is only asked for by the reply
        // to the one before.
        if (init_running)
            fail_sequence(text);
        // Without this the listing would still count as wanted, and the next GetPresets reply
        // handled by name would be sent out as a preset list instead of leading on to GetStatus.
        if (command == QLatin1String("GetPresets")) {
            presets_requested = false;
            presets_profile_token.clear();
        }
        forget_request(command);
        return;
    }
    // What gets this far is a move, or a failure whose text is empty or blank. A blank text on a
    // command that is no move falls through to the empty-response check below.
    if (transport_error) {
        if (response.isEmpty()) {
            log("[ERROR] ONVIF :: transport error for " + command);
            reject_reply(status, command, QStringLiteral("Transport error / timeout"), is_move);
            return;
        }
        if (!response.trimmed().isEmpty())
            log("[ERROR] ONVIF :: transport error for " + command + " :: " + response);
        // A move that never reached the camera failed, whatever the error text
        // says; the base has reported its text already.
        if (is_move) {
            handle_move_reply(status, command, response, true);
            return;
        }
    }
    if (response.trimmed().isEmpty()) {
        log("[ERROR] ONVIF :: empty response for " + command);
        reject_reply(status, command, QStringLiteral("Empty response"), is_move);
        return;
    }
    // Must come before the handlers: several of them, such as the focus and preset ones, take
    // whatever is no SOAP fault as success, so an error page would be reported as a command that
    // worked.
    if (is_web_page(response)) {
        log("[ERROR] ONVIF :: non-SOAP/HTML response for " + command);
        log("[ERROR] ONVIF :: raw response :: " + response);
        reject_reply(status, command, QStringLiteral("HTTP/HTML error (not ONVIF SOAP)"), is_move);
        return;
    }
    // An HTTP error status with a body that is no SOAP fault is a refusal
    // all the same, never an answer to read as a success.
    if (status == -2 && !parseSoapFault(response).is_fault) {
        // The body is not understood, so the status number is the only reason left to report, for
        // example "HTTP 404".
        const QString text = QStringLiteral("HTTP %1").arg(last_http_status);
        log("[ERROR] ONVIF :: " + text + " for " + command);
        reject_reply(status, command, text, is_move);
        return;
    }
    // While authentication is awaited, a probe's reply also tells whether the credentials were
    // accepted. A reply without a fault settles that and goes on to its normal handler; a fault
    // ends the start-up, except for the missing GetServices case below.
    if (wait_for_auth && received.startsWith(QLatin1String("Probe:"), Qt::CaseInsensitive)) {
        const SoapFault fault = parseSoapFault(response);
        if (!fault.is_fault) {
            auth_ready = true;
        } else {
            bool auth_fault = false;
            // The word found decides only how the failure is labelled: one of these reports it as
            // "Auth", any other fault under the name of the command. Both end the start-up.
            for (const char *word : {"NotAuthorized", "Unauthorized", "InvalidSecurity", "Security", "Authentication", "PasswordDigest"}) {
                if (fault.mentions(QLatin1String(word))) {
                    auth_fault = true;
                    break;
                }
            }
            if (auth_fault) {
                log("[ERROR] ONVIF :: probe/auth fault on " + command + " :: " + faultText(fault));
                auth_ready = false;
                fail_sequence(faultText(fault));
                emit status_message(-2, QStringLiteral("Auth"), faultText(fault), driver_name);
                return;
            }
            // A camera without GetServices can still be started through GetCapabilities. The reply
            // is let through with auth_ready untouched, and handle_services_reply then sends the
            // replacement request.
            if (command == QLatin1String("GetServices") && is_missing_operation(fault, response)) {
                if (verbose)
                    log("[WARN] ONVIF :: probe non-fatal fault on " + command + " -> allow fallback :: " + faultText(fault));
            } else {
                log("[ERROR] ONVIF :: probe fault on " + command + " :: " + faultText(fault));
                auth_ready = false;
                fail_sequence(faultText(fault));
                emit status_message(-2, command, faultText(fault), driver_name);
                return;
            }
        }
    }
    // Moves are taken out before the choice below, so a move answered during the start-up gets its
    // verdict without disturbing the sequence.
    if (is_move) {
        handle_move_reply(status, command, response, false);
        return;
    }
    // Replies count as sequence steps only while the start-up runs. After it, the same commands
    // are handled by name, where a failure does not undo the ready state.
    if (wait_for_auth && init_running)
        handle_sequence(command, response);
    else
        handle_by_name(command, response);
}

// The driver's verdict on a move, after the base's own report. An unusable
// reply (transport error, empty, HTML) has been reported already and is a
// failure; either way the stop after a click still goes out.
void Onvif::handle_move_reply(int status, const QString &command, const QString &response, bool unusable)
{
    Q_UNUSED(status);
    // Cleared before any return, so a failed move does not leave the driver believing that one is
    // still under way.
    ptz_in_flight = false;
    if (click_stop_pending) {
        click_stop_pending = false;
        QTimer::singleShot(300, this, &Onvif::stop_false_clic);
    }
    int result = 1;
    if (ptz_config) {
        // Results sent are 1 for an ordinary move, 2 for a zero move and -1 for a failure. A fault
        // overrides the 2, so a refused zero move is reported as -1. The flags describe only the
        // move just answered and are reset even when it failed, or the next reply would be
        // misjudged.
        if (ptz_config->get_zero_move_sent()) {
            ptz_config->set_zero_move_sent(false);
            result = 2;
        }
        ptz_config->set_zoom_move_sent(false);
        ptz_config->set_zoom_limit_move_sent(false);
    }
    // Tested after the resets above but before parsing: callers may pass an empty response here,
    // which would show no fault and end as a success.
    if (unusable) {
        emit send_request_finished(-1);
        return;
    }
    const SoapFault fault = parseSoapFault(response);
    if (fault.is_fault) {
        log("[ERROR] ONVIF :: PTZ fault on " + command);
        log("[ERROR] ONVIF :: PTZ fault message " + faultText(fault));
        emit status_message(-2, command, QStringLiteral("PTZ command failed"), driver_name);
        result = -1;
    }
    emit send_request_finished(result);
}

// A reply that is no answer, reported with its text. A sequence step that
// gets one has failed: waiting on would leave every later command deferred
// for ever.
void Onvif::reject_reply(int status, const QString &command, const QString &text, bool is_move)
{
    // For a move two signals result: this status with the reason, then the -1 sent by
    // handle_move_reply. During the start-up the status also goes out before the failure of the
    // deferred command, which fail_sequence queues.
    emit status_message(-2, command, text, driver_name);
    if (init_running)
        fail_sequence(text);
    if (is_move)
        handle_move_reply(status, command, QString(), true);
    forget_request(command);
}

// A request that got no usable reply, or none at all, is asked again the next
// time it is needed.
void Onvif::forget_request(const QString &command)
{
    // The flag is released only while the options are unknown. Once they are known, a lost repeat
    // of the request gives no cause to ask again.
    if (command == QLatin1String("Focus:GetMoveOptions") && !focus_options_known)
        focus_options_requested = false;
}

// A replaced request never gets a reply, so handle_response will not run for it. Forgetting it
// here is what allows the focus options to be asked for again.
void Onvif::request_dropped(const QString &received)
{
    const QString command = stripProbeTag(received);
    if (verbose)
        log("[INFO] ONVIF :: request replaced before it ran :: " + command);
    forget_request(command);
}

// A failed reply during the start-up sequence ends it with the camera's own
// fault text; outside it the command is only reported as not supported.
void Onvif::report_reply_fault(int code, const QString &command, const QString &fault, bool sequence)
{
    if (sequence) {
        fail_sequence(or_not_supported(fault));
        emit status_message(code, command, or_not_supported(fault), driver_name);
    } else {
        emit status_message(code, command, QStringLiteral("not supported"), driver_name);
    }
}

// The clock is the first step of discovery, and its reply decides how much more is needed: with a
// loaded probe cache the driver becomes ready at once, otherwise the services are asked for. A
// reply without a readable time is a failure, with code -99 as for a camera that cannot be
// reached.
void Onvif::handle_clock_reply(const QString &command, const QString &body, bool sequence)
{
    const QString clock = parser->getUTCDateTime(body);
    if (clock.isEmpty()) {
        const QString fault = faultText(parseSoapFault(body));
        log("[ERROR] ONVIF :: GetSystemDateAndTime failed :: " + fault);
        report_reply_fault(-99, command, fault, sequence);
        return;
    }
    log("[INFO] ONVIF :: datetime :: " + clock);
    // The camera's time is kept with the local moments at which it was read, as it means little
    // later without them. The three must be set together.
    camera_time = clock;
    camera_time_local = QDateTime::currentDateTime();
    camera_time_read_at = std::chrono::system_clock::now();
    if (!cache_loaded) {
        // The step moves on before the request is sent, because handle_sequence accepts the
        // GetServices reply only at step 2.
        if (sequence)
            init_step = 2;
        get_onvif_action(deviceServiceUrl(), QStringLiteral("GetServices"));
        return;
    }
    // The cached state is applied before the report, since the flush that follows needs a driver
    // that is already ready.
    applyCachedStateAsReady();
    emit status_message(1, QStringLiteral("Init"), get_supported_commands(), driver_name);
    flushPendingRequest();
}

// Serves GetServices and its substitute GetCapabilities, in or out of the start-up. Both fill the
// same namespace-to-address table, from which the media service is chosen before the profiles are
// requested.
void Onvif::handle_services_reply(const QString &command, const QString &body, bool capabilities, bool sequence)
{
    if (capabilities) {
        services_dictionnary = parser->getCapabilities(body);
        // The device entry is always written, whatever the reply listed. The table is therefore
        // never empty on this path, and an unusable GetCapabilities reply shows up below as a
        // missing media service.
        services_dictionnary.insert(device(), proto + "://" + ip + ":" + port + "/onvif/device_service");
    } else {
        services_dictionnary = parser->getServices(body);
        if (services_dictionnary.isEmpty()) {
            if (sequence)
                log("[ERROR] ONVIF :: GetServices full response :: " + body);
            // Any namespace prefix: cameras name the fault ter:, env: or none.
            if (is_missing_operation(parseSoapFault(body), body)) {
                // init_step is left at 2 on purpose of the sequence: that step accepts the replies
                // of both commands.
                get_onvif_action(deviceServiceUrl(), QStringLiteral("GetCapabilities"));
                return;
            }
            const QString fault = faultText(parseSoapFault(body));
            log("[ERROR] ONVIF :: GetServices error :: " + fault);
            report_reply_fault(-1, command, fault, sequence);
            return;
        }
    }
    media_flavor = supportedMediaFlavor();
    if (media_flavor == 0) {
        if (sequence) {
            log(capabilities ? "[ERROR] ONVIF :: no media service found after GetCapabilities"
                             : "[ERROR] ONVIF :: no media service found after GetServices");
            fail_sequence(QStringLiteral("No Media1/Media2 service found"));
        }
        emit status_message(-1, command, QStringLiteral("No Media1/Media2 service found"), driver_name);
        return;
    }
    // Each start-up gets a fresh right to one fallback from Media2 to Media1.
    if (sequence)
        media2_fallback_done = false;
    else if (capabilities)
        log("[INFO] ONVIF :: media service selected :: " + mediaFlavorName());
    requestProfiles();
}

// Picks the next request from what the profiles contain: the video source if it is unknown, then
// GetNodes when a node token is present. Without a node, Media1 is a failure, while Media2 goes on
// to the presets, or ends without PTZ if that service is not advertised.
void Onvif::handle_profiles_reply(const QString &command, const QString &body, bool sequence)
{
    ptz_config = parser->getProfiles(body);
    if (!ptz_config || ptz_config->get_profile_tokens().isEmpty()) {
        // The flag is set before asking again, so a camera whose Media1 profiles fail too ends in
        // the error below instead of looping.
        if (shouldFallbackToMedia1(body) && !media2_fallback_done) {
            media2_fallback_done = true;
            media_flavor = 1;
            log("[WARN] ONVIF :: Media2 GetProfiles failed -> fallback to Media1");
            requestProfiles();
            return;
        }
        const QString fault = faultText(parseSoapFault(body));
        log("[ERROR] ONVIF :: GetProfiles error :: " + fault);
        report_reply_fault(-1, command, fault, sequence);
        return;
    }
    profiles_ready = true;
    // The return matters: step 4 makes the choice between GetNodes and GetPresets itself once the
    // GetVideoSources reply is in. With no Media1 service to ask, the start-up goes on without the
    // token.
    if (sequence && !hasVideoSourceToken()) {
        if (hasMedia1Service()) {
            init_step = 4;
            requestVideoSourcesIfNeeded();
            return;
        }
        if (verbose)
            log("[WARN] ONVIF :: no VideoSourceToken resolved and no Media1 service available");
    }
    const QStringList nodes = ptz_config->get_node_tokens();
    const QString profile = ptz_config->get_profile_tokens().first();
    if (!nodes.isEmpty()) {
        if (sequence)
            init_step = 5;
        action(QStringLiteral("GetNodes"), nodes.first());
        return;
    }
    if (media_flavor != 2) {
        if (sequence) {
            log("[ERROR] ONVIF :: no node token in profiles");
            fail_sequence(QStringLiteral("No node token"));
            emit status_message(-1, QStringLiteral("GetNodes"), QStringLiteral("No node token"), driver_name);
        } else {
            emit status_message(-1, QStringLiteral("GetNodes"), QStringLiteral("not supported"), driver_name);
        }
        return;
    }
    // A camera without PTZ is still a usable device: it becomes ready with ptz_ready false, and
    // the deferred command is flushed as in a normal start-up.
    if (!has_ptz_service()) {
        if (sequence)
            log("[WARN] ONVIF :: Media2 profiles found but PTZ service not advertised -> marking device as initialized without PTZ");
        profiles_ready = true;
        ptz_ready = false;
        ready = true;
        if (sequence) {
            init_running = false;
            init_step = 8;
        }
        emit status_message(1, QStringLiteral("Init"), get_supported_commands(), driver_name);
        flushPendingRequest();
        return;
    }
    if (sequence) {
        log("[WARN] ONVIF :: no node token in Media2 GetProfiles -> skipping GetNodes and continuing with presets/status");
        init_step = 6;
    }
    action(QStringLiteral("GetPresets"), profile);
}

// Runs the start-up one reply at a time. The steps are 1 clock, 2 services or capabilities, 3
// profiles, 4 video sources, 5 nodes, 6 presets and 7 status; 8 means ready and 9 failed. A reply
// that does not belong to the current step is ignored, so a late or repeated one cannot advance
// it. init_step must therefore be set before the next request is sent.
void Onvif::handle_sequence(const QString &command, const QString &body)
{
    // Copied before the cases below replace ptz_config with the result of parsing the new reply,
    // so the tests on profiles speak of what was known before this reply.
    const QStringList profiles = ptz_config ? ptz_config->get_profile_tokens() : QStringList();
    switch (init_step) {
    case 1:
        if (command == QLatin1String("GetSystemDateAndTime"))
            handle_clock_reply(command, body, true);
        break;
    case 2:
        if (command == QLatin1String("GetServices"))
            handle_services_reply(command, body, false, true);
        else if (command == QLatin1String("GetCapabilities"))
            handle_services_reply(command, body, true, true);
        break;
    case 3:
        if (command == QLatin1String("GetProfiles"))
            handle_profiles_reply(command, body, true);
        break;
    case 4:
        if (command != QLatin1String("GetVideoSources"))
            break;
        parseAndStoreVideoSourceToken(body);
        // Only a warning: the start-up does not depend on this token, and continues with the nodes
        // or the presets.
        if (!hasVideoSourceToken())
            log("[WARN] ONVIF :: unable to resolve VideoSourceToken after GetVideoSources");
        if (ptz_config && !ptz_config->get_node_tokens().isEmpty()) {
            init_step = 5;
            action(QStringLiteral("GetNodes"), ptz_config->get_node_tokens().first());
        } else if (!profiles.isEmpty()) {
            init_step = 6;
            action(QStringLiteral("GetPresets"), profiles.first());
        } else {
            log("[ERROR] ONVIF :: VideoSources step: no profiles available after GetProfiles");
            fail_sequence(QStringLiteral("No profiles available after VideoSources resolution"));
            emit status_message(-1, QStringLiteral("GetProfiles"), QStringLiteral("No profiles available after VideoSources resolution"), driver_name);
        }
        break;
    case 5:
        if (command != QLatin1String("GetNodes"))
            break;
        ptz_config = parser->getSupportedPTZSpaces(body);
        if (!profiles.isEmpty()) {
            init_step = 6;
            action(QStringLiteral("GetPresets"), profiles.first());
        } else {
            const QString fault = faultText(parseSoapFault(body));
            log("[ERROR] ONVIF :: GetNodes error :: " + fault);
            fail_sequence(or_not_supported(faultText(parseSoapFault(body))));
            emit status_message(0, command, or_not_supported(fault), driver_name);
        }
        break;
    case 6:
        if (command != QLatin1String("GetPresets"))
            break;
        ptz_config = parser->getPresets(body);
        // The profiles are needed as well as the parsed presets, because GetStatus is asked for
        // the first of them.
        if (!ptz_config || profiles.isEmpty()) {
            const QString fault = faultText(parseSoapFault(body));
            log("[ERROR] ONVIF :: GetPresets error :: " + fault);
            fail_sequence(or_not_supported(faultText(parseSoapFault(body))));
            emit status_message(0, command, or_not_supported(fault), driver_name);
        } else {
            init_step = 7;
            action(QStringLiteral("GetStatus"), profiles.first());
        }
        break;
    case 7:
        if (command != QLatin1String("GetStatus"))
            break;
        // The start-up completes here whatever position the reply held; it is the last step and
        // asks for nothing more.
        ptz_config = parser->getPTZStatus(body);
        become_ready();
        break;
    default:
        break;
    }
}

// Handles replies outside the start-up. Discovery commands still chain, each good reply asking for
// the next one from the clock to GetStatus, which ends by marking the driver ready. Preset and
// focus commands end with a report of their own and ask for nothing.
void Onvif::handle_by_name(const QString &command, const QString &body)
{
    current_action = command;
    const QStringList profiles = ptz_config ? ptz_config->get_profile_tokens() : QStringList();
    // Shared verdict of the focus commands: a SOAP fault is reported as -1 with the camera's text,
    // anything else as 1. Replies that are empty or web pages were turned away in handle_response.
    auto reply_of_command = [&](const char *label) {
        const SoapFault fault = parseSoapFault(body);
        if (fault.is_fault) {
            log(QStringLiteral("[ERROR] ONVIF :: %1 fault :: ").arg(QLatin1String(label)) + faultText(fault));
            emit status_message(-1, command, faultText(fault), driver_name);
        } else {
            if (verbose)
                log(QStringLiteral("[INFO] ONVIF :: %1 OK :: ").arg(QLatin1String(label)) + command);
            emit status_message(1, command, QString(), driver_name);
        }
    };

    if (command == QLatin1String("GetSystemDateAndTime")) {
        handle_clock_reply(command, body, false);
    } else if (command == QLatin1String("GetCapabilities")) {
        handle_services_reply(command, body, true, false);
    } else if (command == QLatin1String("GetServices")) {
        handle_services_reply(command, body, false, false);
    } else if (command == QLatin1String("GetProfiles")) {
        handle_profiles_reply(command, body, false);
    } else if (command == QLatin1String("GetVideoEncoderConfiguration")) {
        if (!profiles.isEmpty())
            action(QStringLiteral("GetVideoEncoderConfigurationOptions"), parser->encoderTokens().value(profiles.first()));
    } else if (command == QLatin1String("GetNodes")) {
        ptz_config = parser->getSupportedPTZSpaces(body);
        if (!profiles.isEmpty()) {
            action(QStringLiteral("GetPresets"), profiles.first());
        } else {
            log("[ERROR] ONVIF :: GetNodes error :: " + faultText(parseSoapFault(body)));
            emit status_message(0, command, QStringLiteral("not supported"), driver_name);
        }
    } else if (command == QLatin1String("GetPresets")) {
        ptz_config = parser->getPresets(body);
        if (!ptz_config) {
            log("[ERROR] ONVIF :: GetPresets parse error :: " + faultText(parseSoapFault(body)));
            // The same command serves two purposes. presets_requested marks a listing that
            // somebody asked for, which ends in presetsListed; otherwise it is a link of the
            // discovery chain and leads to GetStatus.
            emit status_message(0, command, QStringLiteral("not supported"), driver_name);
        } else if (presets_requested) {
            emit_preset_list();
        } else if (profiles.isEmpty()) {
            log("[ERROR] ONVIF :: GetPresets error :: " + faultText(parseSoapFault(body)));
            emit status_message(0, command, QStringLiteral("not supported"), driver_name);
        } else {
            action(QStringLiteral("GetStatus"), profiles.first());
        }
    } else if (command == QLatin1String("GetStatus")) {
        ptz_config = parser->getPTZStatus(body);
        profiles_ready = true;
        ptz_ready = true;
        ready = true;
        emit status_message(1, command, get_supported_commands(), driver_name);
        flushPendingRequest();
    } else if (command == QLatin1String("Preset:GotoPreset") || command == QLatin1String("Preset:SetPreset")
               || command == QLatin1String("Preset:RemovePreset")) {
        const SoapFault fault = parseSoapFault(body);
        if (fault.is_fault) {
            log("[ERROR] ONVIF :: preset fault on " + command + " :: " + faultText(fault));
            emit status_message(-1, command, faultText(fault), driver_name);
        } else {
            if (verbose)
                log("[INFO] ONVIF :: preset command OK :: " + command);
            emit status_message(1, command, QString(), driver_name);
        }
    } else if (command.startsWith(QLatin1String("Focus:Continuous:"), Qt::CaseInsensitive)) {
        reply_of_command("Focus Continuous");
    } else if (command.startsWith(QLatin1String("Focus:Step:"), Qt::CaseInsensitive)) {
        reply_of_command("Focus Step");
    } else if (command.startsWith(QLatin1String("Focus:SetMode:"), Qt::CaseInsensitive)) {
        // Tested first because reply_of_command would count this body as a success if it holds no
        // SOAP fault.
        if (body.contains(QLatin1String("404 Not Found"), Qt::CaseInsensitive)) {
            log("[ERROR] ONVIF :: Focus SetMode HTTP 404 error :: " + command);
            log("[ERROR] ONVIF :: raw response :: " + body);
            emit status_message(-1, command, QStringLiteral("HTTP error (404 / not ONVIF imaging)"), driver_name);
        } else {
            reply_of_command("Focus SetMode");
        }
    } else if (command == QLatin1String("Focus:Stop")) {
        reply_of_command("Focus Stop");
    } else if (command == QLatin1String("Focus:GetMoveOptions")) {
        parseFocusMoveOptions(body);
    } else if (command == QLatin1String("Focus:GetStatus")) {
        const SoapFault fault = parseSoapFault(body);
        if (fault.is_fault) {
            log("[ERROR] ONVIF :: Focus GetStatus fault :: " + faultText(fault));
            emit status_message(-1, command, faultText(fault), driver_name);
        } else {
            if (verbose)
                log("[INFO] ONVIF :: Focus GetStatus OK");
            emit status_message(1, command, QString(), driver_name);
        }
    } else if (verbose) {
        log("[WARN] ONVIF :: unhandled command " + command);
    }
}

// Answers a preset listing. ptz_config must not be null, which the GetPresets branch checks before
// calling. An empty list is still sent, so the requester gets an answer when the camera has no
// presets.
void Onvif::emit_preset_list()
{
    QList<NativePTZInterface::PresetInfo> list;
    for (Onvif_preset_token *p : ptz_config->get_presets()) {
        if (p)
            list.append({p->get_token(), p->get_name(), QString()});
    }
    // The profile named in the request wins; the first known profile stands in when none was
    // given.
    QString token = presets_profile_token;
    if (token.isEmpty() && !ptz_config->get_profile_tokens().isEmpty())
        token = ptz_config->get_profile_tokens().first();
    // The request is closed before the signal, so a slot that asks for a new listing straight away
    // does not have its request wiped out. The token was copied above for the same reason.
    presets_requested = false;
    presets_profile_token.clear();
    emit presetsListed(list, token);
}

// ---- Probe cache ----------------------------------------------------------

QJsonObject Onvif::exportProbeCache() const
{
    // An empty object means there is nothing worth storing. Services and a profile token are both
    // required, as loadProbeCache refuses a cache that lacks either.
    if (services_dictionnary.isEmpty())
        return QJsonObject();
    const QString profile = first_profile_token();
    if (profile.isEmpty())
        return QJsonObject();
    // The source tied to this profile is preferred to the driver's general one. It may stay
    // unknown, in which case the key is left out and the cache remains loadable.
    QString source = parser ? parser->sourceTokens().value(profile) : QString();
    if (source.isEmpty())
        source = video_source_token;
    QJsonObject services;
    for (auto it = services_dictionnary.cbegin(); it != services_dictionnary.cend(); ++it)
        services.insert(it.key(), it.value());
    QJsonObject defaults{{"profile_token", profile}, {"media_flavor", mediaFlavorKey()}};
    if (!source.isEmpty())
        defaults.insert(QStringLiteral("video_source_token"), source);
    // Only the upper end of each continuous range is kept: a pan range of -1 to 1 is stored as
    // x_max 1. Without a ptz_config the driver's present limits are written, so values loaded from
    // a cache survive a new export.
    const QJsonObject limits{
        {"x_max", double(ptz_config ? ptz_config->get_continuous_pan_range().second : x_max)},
        {"y_max", double(ptz_config ? ptz_config->get_continuous_tilt_range().second : y_max)},
        {"z_max", double(ptz_config ? ptz_config->get_continuous_zoom_range().second : z_max)},
    };
    const QJsonObject onvif{{"services_dictionnary", services}, {"defaults", defaults}, {"limits", limits}};
    // The format number, driver and target are what validateProbeCache compares, so a change to
    // them here needs the same change there.
    return QJsonObject{
        {"cache_format", 1},
        {"created_utc", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {"driver", "onvif"},
        {"target", QJsonObject{{"proto", proto}, {"ip", ip}, {"port", port}, {"user", user}}},
        {"data", QJsonObject{{"onvif", onvif}}},
    };
}

bool Onvif::validateProbeCache(const QJsonObject &cache, QString &error) const
{
    // toInt(-1) yields -1 for a missing, textual or fractional value, so only the number 1 passes.
    if (cache.value(QLatin1String("cache_format")).toInt(-1) != 1 || !cache.value(QLatin1String("cache_format")).isDouble()) {
        error = QStringLiteral("Invalid cache_format (expected 1)");
        return false;
    }
    if (cache.value(QLatin1String("driver")).toString().compare(QLatin1String("onvif"), Qt::CaseInsensitive) != 0) {
        error = QStringLiteral("Cache driver mismatch (expected onvif)");
        return false;
    }
    const QJsonObject target = cache.value(QLatin1String("target")).toObject();
    // toString gives an empty text for a missing key or a value that is no string. A port stored
    // as the number 80 therefore does not match "80". Letter case is ignored for all four keys,
    // the user name included.
    auto same = [&target](const char *key, const QString &mine) {
        return target.value(QLatin1String(key)).toString().compare(mine, Qt::CaseInsensitive) == 0;
    };
    if (!same("proto", proto) || !same("ip", ip) || !same("port", port) || !same("user", user)) {
        error = QStringLiteral("Cache target mismatch (proto/ip/port/user)");
        return false;
    }
    return true;
}

// Restores what discovery would have found, without contacting the camera. It does not make the
// driver ready: that waits for a clock reply, when handle_clock_reply sees cache_loaded and calls
// applyCachedStateAsReady.
bool Onvif::loadProbeCache(const QJsonObject &cache, QString &error)
{
    error.clear();
    if (!validateProbeCache(cache, error))
        return false;
    const QJsonObject onvif = cache.value(QLatin1String("data")).toObject().value(QLatin1String("onvif")).toObject();
    if (onvif.isEmpty()) {
        error = QStringLiteral("Missing data.onvif");
        return false;
    }
    const QJsonObject services = onvif.value(QLatin1String("services_dictionnary")).toObject();
    if (services.isEmpty()) {
        error = QStringLiteral("Missing data.onvif.services_dictionnary");
        return false;
    }
    // The table is replaced, not merged, so no address from an earlier discovery remains beside
    // the cached ones.
    services_dictionnary.clear();
    for (auto it = services.constBegin(); it != services.constEnd(); ++it)
        services_dictionnary.insert(it.key(), it.value().toString());
    if (!services_dictionnary.contains(device()))
        services_dictionnary.insert(device(), proto + "://" + ip + ":" + port + "/onvif/device_service");
    const QJsonObject defaults = onvif.value(QLatin1String("defaults")).toObject();
    profile_token = defaults.value(QLatin1String("profile_token")).toString();
    video_source_token = defaults.value(QLatin1String("video_source_token")).toString();
    const QString flavor = defaults.value(QLatin1String("media_flavor")).toString();
    if (!flavor.isEmpty())
        setMediaFlavorFromKey(flavor);
    if (profile_token.isEmpty()) {
        error = QStringLiteral("Missing data.onvif.defaults.profile_token");
        return false;
    }
    if (video_source_token.isEmpty() && verbose)
        log("[INFO] ONVIF :: probe cache: no video_source_token stored (focus/imaging commands may be unavailable until runtime resolution)");
    // A single missing limit becomes 1.0, while a missing limits object leaves all three as they
    // were.
    const QJsonObject limits = onvif.value(QLatin1String("limits")).toObject();
    if (!limits.isEmpty()) {
        x_max = float(limits.value(QLatin1String("x_max")).toDouble(1.0));
        y_max = float(limits.value(QLatin1String("y_max")).toDouble(1.0));
        z_max = float(limits.value(QLatin1String("z_max")).toDouble(1.0));
    }
    // Set only after the last check, so a refused cache does not by itself make the clock reply
    // skip discovery.
    cache_loaded = true;
    // Reached with 0 when no flavor was stored or the stored key set none; the cached services
    // then decide.
    if (media_flavor == 0)
        media_flavor = supportedMediaFlavor();
    if (verbose)
        log("[INFO] ONVIF :: probe cache loaded. profile=" + profile_token + " media=" + mediaFlavorName());
    return true;
}

// Puts the driver in the state a full start-up ends in, authentication included, on the strength
// of the cache. It sends no signal and flushes nothing; the caller does both afterwards.
void Onvif::applyCachedStateAsReady()
{
    init_running = false;
    auth_ready = true;
    ready = true;
    init_step = 8;
    profiles_ready = true;
    ptz_ready = true;
    set_ptz_available(true);
    if (media_flavor == 0)
        media_flavor = supportedMediaFlavor();
    if (verbose)
        log("[INFO] ONVIF :: applyCachedStateAsReady :: media=" + mediaFlavorName());
}
