/*
 * Drives a camera over ONVIF SOAP: it builds signed envelopes, posts them to the service addresses
 * the camera announced, and reads faults, source tokens and focus ranges from the replies. The
 * constructor begins set-up by asking for the camera clock, because signatures carry a timestamp
 * that follows it; replies arrive through a signal and go to handle_response. A request that comes
 * before commands_ready() holds can be parked with defer(), and flushPendingRequest() replays it.
 * Services are looked up by namespace in services_dictionnary, and normalizeServiceUrl() turns
 * their addresses into ones on the configured host and port.
 */
#include "onvif/Onvif.h"

#include "app/Log.h"
#include "onvif/DomParser.h"
#include "onvif/OnvifNamespaces.h"
#include "onvif/Onvif_ptz.h"
#include "onvif/SoapFault.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>
#include <QXmlStreamReader>

using namespace OnvifNamespaces;

namespace {
// The quoted T and Z are literal text and convert nothing, so only times already in UTC may be
// formatted with this.
const char *const kTimeFormat = "yyyy-MM-dd'T'HH:mm:ss'Z'";
}

Onvif::Onvif(QString proto_, QString ip_, QString port_, QString user_, QString password_,
             QString speed_ratio_, QString zoom_speed_ratio_, QString channel_, bool wait_for_auth_,
             bool verbose_)
    : NativePTZInterface(std::move(proto_), std::move(ip_), std::move(port_), std::move(user_),
                         std::move(password_), std::move(speed_ratio_), std::move(zoom_speed_ratio_),
                         std::move(channel_), wait_for_auth_, verbose_)
{
    log("[INFO] ONVIF :: CREATE :: " + ip + ":" + port + " / " + user);
    driver_name = QStringLiteral("ONVIF");
    wait_for_auth = wait_for_auth_;
    parser = new DomParser;
    // Connected before the first request is sent, so that its reply cannot be missed. Passing this
    // as the context ends the connection together with the object.
    connect(this, &NativePTZInterface::send_request_finished_ex, this,
            [this](int status, QString command, QString response) { handle_response(status, command, response); });
    // Set before the request goes out, so the state already shows set-up at step 1 when the reply
    // is handled.
    init_running = true;
    init_step = 1;
    requestSystemDateAndTime();
}

Onvif::~Onvif()
{
    // Runs while the parser still exists, because the token look-ups used when building a stop
    // read ptz_config and the parser's source table.
    stop_before_going();
    delete parser;
    parser = nullptr;
    ptz_config = nullptr;
}

// ---- SOAP pieces ----------------------------------------------------------

QByteArray Onvif::buildSoapEnvelope(const QByteArray &header, const QByteArray &body)
{
    // Header and body are inserted as finished XML, so text inside them must be escaped
    // beforehand. The s prefix declared here is also the one that the security header's
    // mustUnderstand attribute relies on.
    return "<s:Envelope xmlns:s=\"" + soapEnvelope().toUtf8() + "\"><s:Header>" + header
        + "</s:Header><s:Body>" + body + "</s:Body></s:Envelope>";
}

// Builds a WS-Security UsernameToken with a password digest: Base64 of SHA-1 over nonce, creation
// time and password, in that order. The password itself does not appear in the header. An empty
// created_ means the computer's own UTC time.
QByteArray Onvif::buildSecurityHeader(const QString &user, const QString &password, const QString &created_)
{
    const QString created = created_.isEmpty()
        ? QDateTime::currentDateTimeUtc().toString(QLatin1String(kTimeFormat))
        : created_;
    QByteArray nonce(16, '\0');
    // Each round takes the top 8 bits of a 32-bit number from the system generator, giving 16
    // random bytes.
    for (int i = 0; i < 16; ++i)
        nonce[i] = char(QRandomGenerator::system()->generate() >> 24);
    // The same bytes are hashed and sent as Created, since the camera repeats the calculation from
    // what it receives. The hash takes the raw nonce, while the header carries it in Base64.
    const QByteArray createdUtf8 = created.toUtf8();
    const QByteArray digest = QCryptographicHash::hash(nonce + createdUtf8 + password.toUtf8(), QCryptographicHash::Sha1);
    return "<wsse:Security s:mustUnderstand=\"1\" xmlns:wsse=\"" + secext().toUtf8() + "\" xmlns:wsu=\""
        + utility().toUtf8() + "\"><wsse:UsernameToken><wsse:Username>" + xmlEscape(user).toUtf8()
        + "</wsse:Username><wsse:Password Type=\"" + passwordDigestType().toUtf8() + "\">"
        + digest.toBase64() + "</wsse:Password><wsse:Nonce EncodingType=\"" + base64EncodingType().toUtf8()
        + "\">" + nonce.toBase64() + "</wsse:Nonce><wsu:Created>" + createdUtf8
        + "</wsu:Created></wsse:UsernameToken></wsse:Security>";
}

// Moves the camera's clock reading forward by the time that has passed since it was taken:
// 09:05:02Z read 90 seconds ago becomes 09:06:32Z. Text of another shape or an impossible date
// gives an empty string, and the caller then has to choose another clock.
QString Onvif::adjustedCameraTime(const QString &cameraTime, const QDateTime &readAtLocal)
{
    // The camera's text is UTC: read as local time it would shift by the
    // offset, or vanish in the hour skipped at a clock change.
    const QString text = cameraTime.trimmed();
    // Position 10 must be T and position 19 must be Z, so fractions of a second and numeric
    // offsets are refused instead of being misread.
    if (text.size() != 20 || text.at(10) != QLatin1Char('T') || text.at(19) != QLatin1Char('Z'))
        return QString();
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(text.mid(11, 8), QStringLiteral("HH:mm:ss"));
    if (!date.isValid() || !time.isValid())
        return QString();
    const QDateTime parsed(date, time, QTimeZone::utc());
    // msecsTo compares points in time, so a local start and a UTC end can be mixed. Without a
    // valid start nothing is added and the camera's time is returned as it was.
    const qint64 elapsed = readAtLocal.isValid() ? readAtLocal.msecsTo(QDateTime::currentDateTimeUtc()) : 0;
    return parsed.addMSecs(elapsed).toString(QLatin1String(kTimeFormat));
}

// SOAP 1.2 carries the action as a parameter of the content type, not in a header of its own.
QString Onvif::soapActionContentType(const QString &action_)
{
    return "application/soap+xml; charset=utf-8; action=\"" + action_ + "\"";
}

QString Onvif::deviceServiceUrl() const
{
    return QStringLiteral("%1://%2:%3/onvif/device_service").arg(proto, ip, port);
}

// While authentication is awaited and no user command has gone out, names are marked as in
// "Probe:GetSystemDateAndTime", which keeps set-up traffic apart from what the user asked for.
// stripProbeTag() restores the plain name.
QString Onvif::tagProbeCommand(const QString &name) const
{
    if (wait_for_auth && !user_command_sent)
        return QStringLiteral("Probe:%1").arg(name);
    return name;
}

QString Onvif::stripProbeTag(const QString &name)
{
    // 6 is the length of "Probe:". A name without the tag comes back unchanged, so this may be
    // called on any command name.
    if (name.left(6).compare(QLatin1String("Probe:"), Qt::CaseInsensitive) == 0)
        return name.mid(6);
    return name;
}

// Goes through the input once, character by character, so the ampersand of an entity just written
// is not escaped again: a<b becomes a&lt;b.
QString Onvif::xmlEscape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&apos;"); break;
        default: out += c;
        }
    }
    return out;
}

// Gives a copy fit for logging in which the contents of Password and Nonce become ***; their tags
// and attributes, the user name and the creation time stay readable. The back-reference makes the
// closing tag match the opening one.
QString Onvif::redactedEnvelope(const QByteArray &envelope)
{
    static const QRegularExpression secret(QStringLiteral("(<wsse:(Password|Nonce)\\b[^>]*>)[^<]*(</wsse:\\2>)"));
    QString text = QString::fromUtf8(envelope);
    text.replace(secret, QStringLiteral("\\1***\\3"));
    return text;
}

// Gives "[code] reason (Detail: detail)", leaving out the code or detail part when it is empty. A
// reply without a fault gives an empty string.
QString Onvif::faultText(const SoapFault &fault)
{
    if (!fault.is_fault)
        return QString();
    QString text = fault.reason;
    if (!fault.code.isEmpty())
        text = QStringLiteral("[%1] %2").arg(fault.code, fault.reason);
    if (!fault.detail.isEmpty())
        text += QStringLiteral(" (Detail: %1)").arg(fault.detail);
    return text;
}

// Prefers the camera's own clock, since cameras commonly refuse a digest whose creation time is
// far from theirs. Falls back to the computer's UTC time when no reading was stored or it cannot
// be parsed.
QString Onvif::currentCreated() const
{
    if (!camera_time.isEmpty()) {
        const QString adjusted = adjustedCameraTime(camera_time, camera_time_local);
        if (!adjusted.isEmpty())
            return adjusted;
    }
    return QDateTime::currentDateTimeUtc().toString(QLatin1String(kTimeFormat));
}

// Each call makes a new nonce and timestamp, so build an envelope for each request instead of
// keeping one. The body must already be valid XML.
QByteArray Onvif::securedEnvelope(const QString &body) const
{
    return buildSoapEnvelope(buildSecurityHeader(user, password, currentCreated()), body.toUtf8());
}

void Onvif::post(const QString &url, const QByteArray &envelope, const QString &action_, PtzMotion motion)
{
    send_post_request(url, envelope, soapActionContentType(action_), PtzHeaders(), motion);
}

// ---- Service directory ----------------------------------------------------

bool Onvif::hasMedia1Service() const { return services_dictionnary.contains(media1()); }
bool Onvif::hasMedia2Service() const { return services_dictionnary.contains(media2()); }

// Tells what the camera offers, with 2 for Media2, 1 for Media1 and 0 for neither; Media2 wins
// when both are listed. The flavor actually in use is media_flavor, which this does not change.
int Onvif::supportedMediaFlavor() const
{
    if (hasMedia2Service())
        return 2;
    return hasMedia1Service() ? 1 : 0;
}

QString Onvif::mediaNamespace() const
{
    return media_flavor == 2 ? media2() : media_flavor == 1 ? media1() : QString();
}

QString Onvif::mediaFlavorName() const
{
    return media_flavor == 2 ? QStringLiteral("Media2") : media_flavor == 1 ? QStringLiteral("Media1") : QStringLiteral("Unknown");
}

QString Onvif::mediaFlavorKey() const
{
    return media_flavor == 2 ? QStringLiteral("media2") : media_flavor == 1 ? QStringLiteral("media1") : QStringLiteral("unknown");
}

// Reverses mediaFlavorKey(), ignoring letter case. Any other text, "unknown" included, gives 0,
// for which mediaNamespace() and mediaServiceUrl() return empty strings.
void Onvif::setMediaFlavorFromKey(const QString &key)
{
    if (key.compare(QLatin1String("media2"), Qt::CaseInsensitive) == 0)
        media_flavor = 2;
    else if (key.compare(QLatin1String("media1"), Qt::CaseInsensitive) == 0)
        media_flavor = 1;
    else
        media_flavor = 0;
}

// Going back needs all three: Media2 in use, Media1 listed by the camera, and a real SOAP fault in
// the reply. Once the flavor is 1 this is false, so the fallback cannot repeat.
bool Onvif::shouldFallbackToMedia1(const QString &reply) const
{
    return media_flavor == 2 && hasMedia1Service() && parseSoapFault(reply).is_fault;
}

// Takes the version 2.0 address if there is one, then version 1.0. With neither the result is
// empty.
QString Onvif::ptzServiceUrl() const
{
    QString address = services_dictionnary.value(ptz20());
    if (address.isEmpty())
        address = services_dictionnary.value(ptz10());
    return normalizeServiceUrl(address);
}

QString Onvif::mediaServiceUrl() const
{
    const QString ns_ = mediaNamespace();
    if (ns_.isEmpty())
        return QString();
    return normalizeServiceUrl(services_dictionnary.value(ns_));
}

QString Onvif::imagingServiceUrl() const
{
    QString address = services_dictionnary.value(imaging20());
    if (address.isEmpty())
        address = services_dictionnary.value(imaging10());
    // Unlike the PTZ and media look-ups, this one assumes a conventional path when nothing is
    // listed, so a non-empty result does not show that the camera has imaging; supportsImaging()
    // answers that.
    if (address.isEmpty())
        address = QStringLiteral("imaging_service");
    return normalizeServiceUrl(address);
}

// Accepts a full URL or a bare path. A camera may announce an address that cannot be reached from
// here, for example behind port forwarding, so one that differs from the configured scheme, host
// or port is moved there: an announced port 80 becomes 8080 if that is what was configured. Path,
// query and fragment are kept.
QString Onvif::normalizeServiceUrl(const QString &address) const
{
    const QString text = address.trimmed();
    if (text.isEmpty())
        return QString();
    if (!text.startsWith(QLatin1String("http"), Qt::CaseInsensitive))
        return serviceUrlFromPath(text);
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid())
        return serviceUrlFromPath(text);
    if (!shouldRewriteServiceUrl(url))
        return url.toString();
    QUrl rewritten(deviceServiceUrl(), QUrl::TolerantMode);
    // The path is read decoded and set as decoded, so a percent sign in it is not encoded a second
    // time.
    rewritten.setPath(url.path(QUrl::FullyDecoded), QUrl::DecodedMode);
    rewritten.setQuery(url.query());
    rewritten.setFragment(url.fragment());
    if (verbose)
        log(QStringLiteral("[INFO] ONVIF :: normalizeServiceUrl :: rewrite %1 -> %2").arg(url.toString(), rewritten.toString()));
    return rewritten.toString();
}

bool Onvif::shouldRewriteServiceUrl(const QUrl &url) const
{
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return false;
    const QUrl base(deviceServiceUrl(), QUrl::TolerantMode);
    if (!base.isValid())
        return false;
    // QUrl reports -1 when no port is written. Using the scheme's default makes an http address
    // without a port equal to a configured port 80, which avoids a needless rewrite.
    auto effective_port = [](const QUrl &u) {
        const int p = u.port();
        if (p > 0)
            return p;
        return u.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    };
    const bool same_host = url.host().trimmed().compare(base.host().trimmed(), Qt::CaseInsensitive) == 0;
    const bool same_scheme = url.scheme().compare(base.scheme(), Qt::CaseInsensitive) == 0;
    return !(same_host && same_scheme && effective_port(url) == effective_port(base));
}

// "/onvif/ptz_service", "onvif/ptz_service" and "ptz_service" all end as the same URL. The leading
// slash has to go first, or the test for "onvif/" would not match and the folder would appear
// twice.
QString Onvif::serviceUrlFromPath(const QString &path_) const
{
    QString path = path_.trimmed();
    if (path.isEmpty())
        return QString();
    if (path.startsWith(QLatin1String("http"), Qt::CaseInsensitive))
        return path;
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    if (path.startsWith(QLatin1String("onvif/"), Qt::CaseInsensitive))
        path.remove(0, 6);
    return proto + "://" + ip + ":" + port + "/onvif/" + path;
}

// ---- Readiness and the deferred command -----------------------------------

bool Onvif::commands_ready() const
{
    // auth_ready only counts when the object was told to wait for authentication; otherwise ready
    // is enough.
    return ready && (!wait_for_auth || auth_ready);
}

// True means the caller must drop the command. During the earlier steps of set-up it returns
// false, because a deferred command can still be sent later.
bool Onvif::refuse_after_failed_init(const QString &what)
{
    if (init_step != 9 || commands_ready())
        return false;
    // A command deferred after a failed initialisation would wait for ever;
    // the caller is told at once instead.
    log("[ERROR] ONVIF :: " + what + " refused: initialisation failed");
    return true;
}

// There is one slot, so a newer request replaces one that is still waiting.
void Onvif::defer(const PendingRequest &request)
{
    pending_request = request;
}

// Does nothing until both readiness conditions hold, so it can be called after any set-up step.
// The prefix of the key decides the route: PRESET:, FOCUS:, or otherwise a plain PTZ command.
void Onvif::flushPendingRequest()
{
    if (!pending_request || (wait_for_auth && !auth_ready) || !ready)
        return;
    // Copied and cleared before anything is sent, so a request deferred again by the calls below
    // is not wiped out afterwards.
    const PendingRequest request = *pending_request;
    pending_request.reset();
    if (verbose)
        log("[INFO] ONVIF :: flushing pending request: " + request.key);
    // From here on tagProbeCommand() no longer marks names as probes.
    user_command_sent = true;
    if (request.key.startsWith(QLatin1String("PRESET:"), Qt::CaseInsensitive)) {
        // Preset arguments wait in their own fields, not in the request. They are copied and
        // cleared first, so old values cannot leak into a later preset command.
        const QString a = pending_preset_action, p = pending_preset_arg, t = pending_profile_token;
        pending_preset_action.clear();
        pending_preset_arg.clear();
        pending_profile_token.clear();
        do_Preset(a, p, t);
        return;
    }
    if (request.key.startsWith(QLatin1String("FOCUS:"), Qt::CaseInsensitive)) {
        // The key reads FOCUS:operation:word. "FOCUS:Continuous:NEAR" gives operation Continuous
        // and word NEAR, and is sent as direction 1 with request.x as the amount; FAR is direction
        // 2. Operations such as Stop need no word. An unknown operation or word sends nothing, and
        // the request is already gone from the slot.
        const QStringList parts = request.key.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        if (parts.size() < 2)
            return;
        const QString op = parts.at(1);
        const QString word = parts.size() > 2 ? parts.at(2).toUpper() : QString();
        auto is = [&op](const char *name) { return op.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };
        if (is("SetMode")) {
            if (word == QLatin1String("AUTO"))
                sendFocusSetMode(1);
            else if (word == QLatin1String("MANUAL"))
                sendFocusSetMode(2);
        } else if (is("OnePush")) {
            sendFocusOnePush();
        } else if (is("Continuous")) {
            if (word == QLatin1String("NEAR"))
                sendFocusContinuous(1, request.x);
            else if (word == QLatin1String("FAR"))
                sendFocusContinuous(2, request.x);
        } else if (is("Step")) {
            if (word == QLatin1String("NEAR"))
                sendFocusStep(1, request.x);
            else if (word == QLatin1String("FAR"))
                sendFocusStep(2, request.x);
        } else if (is("GetStatus")) {
            sendFocusGetStatus();
        } else if (is("Stop")) {
            sendFocusStop();
        }
        return;
    }
    do_PTZ(request.key, request.zoom, request.width, request.height, request.channel, request.x,
           request.y, request.z, request.extra1, request.extra2);
}

bool Onvif::has_ptz_service() const
{
    return services_dictionnary.contains(ptz20()) || services_dictionnary.contains(ptz10());
}

bool Onvif::supportsImaging() const
{
    return services_dictionnary.contains(imaging20()) || services_dictionnary.contains(imaging10());
}

QString Onvif::get_supported_commands()
{
    return has_ptz_service() ? QStringLiteral("clic, joystick") : QStringLiteral("no-ptz");
}

void Onvif::send_teardown_stop()
{
    // Dropped first, so a waiting command cannot start a new movement after the stop.
    pending_request.reset();
    if (!commands_ready())
        return;
    // Pan, tilt and zoom stop in one request, the focus in another: each
    // axis still moving gets its stop, the pan's first.
    const PtzAxes moving = axes_that_may_move();
    if (moving & (PtzAxis::PanTilt | PtzAxis::Zoom)) {
        // Without a profile token the PTZ stop cannot be addressed and is left out, but the focus
        // stop below is still tried.
        const QString token = first_profile_token();
        if (!token.isEmpty())
            PTZ_action(QStringLiteral("STOP_PanTilt_ContinuousMove"), token, QStringLiteral("0"), QStringLiteral("0"),
                       QStringLiteral("0"));
    }
    if (moving & PtzAxis::Focus)
        sendFocusStop();
}

// A camera that took a request answers it with a SOAP reply: an empty body,
// a web page or a fault under a success status took nothing.
bool Onvif::reply_taken(const QString &response)
{
    if (response.trimmed().isEmpty() || is_web_page(response))
        return false;
    return !parseSoapFault(response).is_fault;
}

void Onvif::stop_false_clic()
{
    // Uses the channel of the last move, so the stop goes to the same channel that was set moving.
    do_PTZ(QStringLiteral("STOP_PanTilt_ContinuousMove"), false, -1, -1, last_move_channel, 0, 0, 0, -1, -1);
}

// Sent without a security header: ONVIF lets this request go unauthenticated, and the clock needed
// for a signature is what it fetches. The address is built from the fixed device path because the
// service table is not needed for it.
void Onvif::requestSystemDateAndTime()
{
    const QString address = serviceUrlFromPath(QStringLiteral("device_service"));
    const QString body = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<s:Envelope xmlns:s=\"%1\">\n"
        "  <s:Body>\n"
        "    <GetSystemDateAndTime xmlns=\"%2\"/>\n"
        "  </s:Body>\n"
        "</s:Envelope>").arg(soapEnvelope(), device());
    if (verbose) {
        log("[INFO] ONVIF :: GetSystemDateAndTime :: url=" + address);
        log(body);
    }
    // Stored before posting, so the name is in place when the reply comes.
    current_command = tagProbeCommand(QStringLiteral("GetSystemDateAndTime"));
    post(address, body.toUtf8(), OnvifNamespaces::action(device(), QStringLiteral("GetSystemDateAndTime")), PtzMotion::none());
}

// The first profile read from the camera goes before the stored profile_token. The result can be
// empty, which callers have to check.
QString Onvif::first_profile_token() const
{
    if (ptz_config && !ptz_config->get_profile_tokens().isEmpty())
        return ptz_config->get_profile_tokens().first();
    return profile_token;
}

// ---- Imaging source and focus range ---------------------------------------

QString Onvif::defaultVideoSourceToken() const
{
    // The source tied to the first profile comes first, as it belongs to the picture being
    // controlled. The token kept from a GetVideoSources reply is the fallback.
    const QString profile = first_profile_token();
    if (!profile.isEmpty() && parser) {
        const QString source = parser->sourceTokens().value(profile);
        if (!source.isEmpty())
            return source;
    }
    if (!video_source_token.isEmpty())
        return video_source_token;
    log("[ERROR] ONVIF :: defaultVideoSourceToken: no valid VideoSourceToken available for imaging");
    return QString();
}

// Makes the same checks in the same order as defaultVideoSourceToken(), but without logging an
// error, so it suits a mere test. Keep the two in step.
bool Onvif::hasVideoSourceToken() const
{
    const QString profile = first_profile_token();
    if (!profile.isEmpty() && parser && !parser->sourceTokens().value(profile).isEmpty())
        return true;
    return !video_source_token.isEmpty();
}

// Takes Min and Max only from Distance inside Relative, since other focus modes in the same reply
// have limits of their own. Nothing is stored until the whole reply has been read without an XML
// error and both values were found, so a bad reply leaves the earlier range in place.
void Onvif::parseFocusMoveOptions(const QString &reply)
{
    bool in_relative = false, in_distance = false, min_found = false, max_found = false;
    double min = 0, max = 0;
    QXmlStreamReader reader(reply);
    auto in_schema = [&reader] { return reader.namespaceUri().contains(QLatin1String("ver10/schema")); };
    auto is = [&reader](const char *name) { return reader.name().compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            if (is("Relative") && in_schema()) {
                in_relative = true;
            } else if (in_relative) {
                if (is("Distance") && in_schema()) {
                    in_distance = true;
                } else if (in_distance && (is("Min") || is("Max"))) {
                    const bool isMin = is("Min");
                    bool ok = false;
                    // Reads up to the closing tag of Min or Max, so the loop continues after it
                    // with in_distance unchanged. Text that is not a number is ignored and leaves
                    // that limit unfound.
                    const double v = reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed().toDouble(&ok);
                    if (ok) {
                        (isMin ? min : max) = v;
                        (isMin ? min_found : max_found) = true;
                    }
                }
            }
        } else if (reader.isEndElement()) {
            if (is("Distance") && in_schema())
                in_distance = false;
            else if (is("Relative") && in_schema())
                in_relative = false;
        }
    }
    if (reader.hasError()) {
        log("[WARN] ONVIF :: parseFocusMoveOptions XML error: " + reader.errorString());
        return;
    }
    if (min_found && max_found) {
        focus_options_known = true;
        focus_step_min = float(min);
        focus_step_max = float(max);
        if (verbose)
            log(QStringLiteral("[INFO] ONVIF :: Focus MoveOptions Relative/Distance: min=%1 max=%2")
                    .arg(double(focus_step_min), 0, 'f', 6).arg(double(focus_step_max), 0, 'f', 6));
    } else {
        log("[WARN] ONVIF :: GetMoveOptions: Relative/Distance Min/Max not found");
    }
}

// Collects the distinct tokens in document order and keeps the first. An XML error or an empty
// list leaves the previous video_source_token untouched.
void Onvif::parseAndStoreVideoSourceToken(const QString &body)
{
    QStringList tokens;
    QXmlStreamReader reader(body);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        const QStringView name = reader.name();
        if (name.compare(QLatin1String("VideoSources"), Qt::CaseInsensitive) != 0
            && name.compare(QLatin1String("VideoSource"), Qt::CaseInsensitive) != 0)
            continue;
        const QXmlStreamAttributes attrs = reader.attributes();
        if (!attrs.hasAttribute(QLatin1String("token")))
            continue;
        const QString token = attrs.value(QLatin1String("token")).toString().trimmed();
        // Skipping repeats means the warning about multiple tokens appears only when they really
        // differ.
        if (!token.isEmpty() && !tokens.contains(token))
            tokens.append(token);
    }
    if (reader.hasError()) {
        log("[WARN] ONVIF :: parseAndStoreVideoSourceToken XML error: " + reader.errorString());
        return;
    }
    if (tokens.isEmpty()) {
        log("[WARN] ONVIF :: GetVideoSources returned no VideoSource token");
        return;
    }
    video_source_token = tokens.first();
    if (tokens.size() > 1)
        log("[WARN] ONVIF :: multiple VideoSource tokens found, using first one: " + video_source_token);
    else if (verbose)
        log("[INFO] ONVIF :: resolved VideoSourceToken = " + video_source_token);
}
