/*
 * Plays an ONVIF camera over a test HTTP server: SOAP requests come in, canned XML replies or
 * scripted failures go out. handle() takes each request, reads the operation from the content
 * type, checks the credentials, records the call, applies a scripted failure if there is one, and
 * otherwise lets answer() build the reply. The call list, failures, delays and refusal counter are
 * shared between that handler and the test's own calls, so they are used under m_lock. Script
 * failures and delays before the client sends the request they are meant for.
 */
#include "support/FakeOnvifCamera.h"

#include "support/TestEnv.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QMutexLocker>
#include <QProcess>
#include <QTemporaryFile>
#include <QRegularExpression>
#include <QTimeZone>

namespace ostrel::test {

namespace {

// envelope() binds these namespaces to prefixes and servicesReply() advertises them, so both must
// use the same constants for a client to match a service with its replies.
const QByteArray kDevice = "http://www.onvif.org/ver10/device/wsdl";
const QByteArray kMedia1 = "http://www.onvif.org/ver10/media/wsdl";
const QByteArray kMedia2 = "http://www.onvif.org/ver20/media/wsdl";
const QByteArray kPtz = "http://www.onvif.org/ver20/ptz/wsdl";
const QByteArray kImaging = "http://www.onvif.org/ver20/imaging/wsdl";
const QByteArray kSchema = "http://www.onvif.org/ver10/schema";

// Returns the text of the first element with this local name, whatever its prefix, or empty when
// there is none. The word boundary keeps "Username" from matching <wsse:UsernameToken>, which
// comes earlier and encloses it. Entities are not decoded.
QByteArray element(const QString &body, const QString &local)
{
    const QRegularExpression re(QStringLiteral("<(?:[A-Za-z0-9_]+:)?%1\\b[^>]*>([^<]*)</").arg(local));
    const auto m = re.match(body);
    return m.hasMatch() ? m.captured(1).toUtf8() : QByteArray();
}

// The operation is taken from the action parameter of the content type, not from the body. A
// request without it yields an empty operation, which answer() does not know.
QString action_of(const QByteArray &contentType)
{
    const QRegularExpression re(QStringLiteral("action=\"([^\"]*)\""));
    const auto m = re.match(QString::fromUtf8(contentType));
    return m.hasMatch() ? m.captured(1) : QString();
}

} // namespace

FakeOnvifCamera::FakeOnvifCamera()
    : FakeOnvifCamera(Options())
{
}

FakeOnvifCamera::FakeOnvifCamera(const Options &options)
    : m_options(options)
{
}

FakeOnvifCamera::~FakeOnvifCamera()
{
    // The handler captures this object, so the server is closed while the lock and the lists it
    // uses still exist.
    m_server.close();
}

bool FakeOnvifCamera::start(const QHostAddress &address)
{
    if (!m_server.listen(address))
        return false;
    // One handler serves the device, media, PTZ and imaging services alike: the operation picks
    // the reply, and handle() merely records the path.
    m_server.onHandler("POST", QStringLiteral("/onvif/"), [this](const HttpRequest &r) { return handle(r); }, true);
    return true;
}

QString FakeOnvifCamera::host() const { return m_server.address().toString(); }
QString FakeOnvifCamera::port() const { return QString::number(m_server.port()); }

// A new call replaces the earlier script for the operation. A positive count is used up by the
// requests, zero disables the failure, and a negative count fails without end. With times 2, the
// first two requests fail and the third is answered normally.
void FakeOnvifCamera::failOperation(const QString &operation, Failure failure, int times)
{
    QMutexLocker lock(&m_lock);
    m_failures.insert(operation, {failure, times});
}

// The delay applies to successful replies alone; faults and scripted failures go out without it.
// Setting 0 removes the delay.
void FakeOnvifCamera::delayOperation(const QString &operation, int delayMs)
{
    QMutexLocker lock(&m_lock);
    m_delays.insert(operation, delayMs);
}

QList<FakeOnvifCamera::Call> FakeOnvifCamera::calls() const
{
    QMutexLocker lock(&m_lock);
    return m_calls;
}

QStringList FakeOnvifCamera::operations() const
{
    QMutexLocker lock(&m_lock);
    QStringList ops;
    for (const Call &c : m_calls)
        ops.append(c.operation);
    return ops;
}

// Counts exact names, so "Move" does not include "ContinuousMove". The lock is taken inside
// operations(), which hands back a copy.
int FakeOnvifCamera::count(const QString &operation) const
{
    return int(operations().count(operation));
}

int FakeOnvifCamera::authFailures() const
{
    QMutexLocker lock(&m_lock);
    return m_authFailures;
}

// The refusal counter and the scripted failures and delays stay as they are; just the recorded
// calls go.
void FakeOnvifCamera::clearCalls()
{
    QMutexLocker lock(&m_lock);
    m_calls.clear();
}

// n is the total since the start or the last clearCalls(), not the number of further calls. A call
// is recorded before its reply is returned, so the client may still be waiting for the answer when
// this succeeds.
bool FakeOnvifCamera::waitForOperation(const QString &operation, int n, int timeoutMs) const
{
    return waitUntil([&] { return count(operation) >= n; }, timeoutMs);
}

// Declares every prefix that the reply fragments use, so answer() and the fault builder can write
// tds:, trt:, tr2:, tptz:, timg:, tt: and ter: without declaring them. A fragment with a new
// prefix needs it added here, or the XML is no longer namespace-correct.
QByteArray FakeOnvifCamera::envelope(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:tds=\"" + kDevice + "\" xmlns:trt=\"" + kMedia1 + "\" xmlns:tr2=\"" + kMedia2 + "\" xmlns:tptz=\"" + kPtz
        + "\" xmlns:timg=\"" + kImaging + "\" xmlns:tt=\"" + kSchema + "\" xmlns:ter=\"http://www.onvif.org/ver10/error\">"
           "<env:Body>" + body + "</env:Body></env:Envelope>";
}

// The subcode is a qualified name such as ter:NotAuthorized, whose prefix resolves through
// envelope().
QByteArray FakeOnvifCamera::soap12Fault(const QByteArray &subcode, const QByteArray &reason)
{
    return envelope("<env:Fault><env:Code><env:Value>env:Sender</env:Value><env:Subcode><env:Value>" + subcode
                    + "</env:Value></env:Subcode></env:Code><env:Reason><env:Text xml:lang=\"en\">" + reason
                    + "</env:Text></env:Reason></env:Fault>");
}

// SOAP 1.1 has another envelope namespace and an unqualified faultcode and faultstring, so this
// reply cannot go through envelope().
QByteArray FakeOnvifCamera::soap11Fault(const QByteArray &code, const QByteArray &reason)
{
    return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>" + code + "</faultcode><faultstring>" + reason
        + "</faultstring><detail>refused by the fake camera</detail></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// An empty result means the XML is well formed. No schema is given, so structure and values are
// not checked. A missing tool is reported as an error text, not as success.
QString FakeOnvifCamera::xmllintErrors(const QByteArray &xml)
{
    QTemporaryFile file;
    if (!file.open())
        return QStringLiteral("cannot write a temporary file");
    file.write(xml);
    // xmllint opens the file by name in another process, so the buffered bytes must be on disk
    // before it starts.
    file.flush();
    QProcess lint;
    lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), file.fileName()});
    if (!lint.waitForStarted(5000))
        return QStringLiteral("xmllint is missing");
    if (!lint.waitForFinished(10000))
        return QStringLiteral("xmllint did not finish");
    if (lint.exitStatus() == QProcess::NormalExit && lint.exitCode() == 0)
        return QString();
    return QString::fromUtf8(lint.readAllStandardError());
}

// Recomputes the WS-Security password digest from the request and compares it. The checks run in
// order: token present, user, digest, then clock, so the reason given is the first that fails.
// cameraNow is the camera's shifted time, not the real one.
bool FakeOnvifCamera::verifyDigest(const QByteArray &body, const QString &user, const QString &password,
                                   const QDateTime &cameraNow, qint64 toleranceSecs, QString *why)
{
    auto fail = [why](const char *reason) {
        if (why)
            *why = QLatin1String(reason);
        return false;
    };
    const QString text = QString::fromUtf8(body);
    const QByteArray username = element(text, QStringLiteral("Username"));
    const QByteArray digest = element(text, QStringLiteral("Password"));
    // The nonce enters the hash as raw bytes, so it is decoded from Base64 first, while Created is
    // hashed as the text that was sent.
    const QByteArray nonce = QByteArray::fromBase64(element(text, QStringLiteral("Nonce")));
    const QByteArray created = element(text, QStringLiteral("Created"));
    if (digest.isEmpty() || created.isEmpty())
        return fail("no UsernameToken");
    // The user name travels XML-escaped; compare it as the camera reads it.
    QString name = QString::fromUtf8(username);
    // The ampersand is decoded last: "&amp;lt;" must become the text "&lt;", and decoding it first
    // would turn it into "<".
    name.replace(QLatin1String("&lt;"), QLatin1String("<")).replace(QLatin1String("&gt;"), QLatin1String(">"))
        .replace(QLatin1String("&quot;"), QLatin1String("\"")).replace(QLatin1String("&apos;"), QLatin1String("'"))
        .replace(QLatin1String("&amp;"), QLatin1String("&"));
    if (name != user)
        return fail("unknown user");
    const QByteArray expected = QCryptographicHash::hash(nonce + created + password.toUtf8(), QCryptographicHash::Sha1).toBase64();
    if (expected != digest)
        return fail("bad PasswordDigest");
    QDateTime when = QDateTime::fromString(QString::fromLatin1(created), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
    // The quoted 'Z' in the format is a plain letter, so the parsed time counts as local. Setting
    // the zone keeps the clock reading and makes it UTC; without it the comparison would be off by
    // the machine's UTC offset.
    when.setTimeZone(QTimeZone::utc());
    // The window works both ways and includes its limit: with a tolerance of 60, a difference of
    // 60 seconds passes and 61 fails.
    if (!when.isValid() || qAbs(when.secsTo(cameraNow)) > toleranceSecs)
        return fail("Created outside the camera's clock window");
    return true;
}

// The order matters. A scripted failure wins over the credentials check, so a test gets it even
// from a request with a bad token, which still counts in the refusal counter.
HttpReply FakeOnvifCamera::handle(const HttpRequest &request)
{
    Call call;
    call.action = action_of(request.header("content-type"));
    // The last path segment is the operation: an action ending in "/ptz/wsdl/ContinuousMove" gives
    // "ContinuousMove".
    call.operation = call.action.section(QLatin1Char('/'), -1);
    call.path = request.path;
    call.body = request.body;
    call.contentType = request.header("content-type");
    const QDateTime cameraNow = QDateTime::currentDateTimeUtc().addSecs(m_options.clockSkewSecs);
    // The clock request is exempt from both kinds of authentication, because a client must learn
    // the camera's time before it can write a Created value that passes.
    const bool isClock = call.operation == QLatin1String("GetSystemDateAndTime");

    // This challenge is returned before anything is recorded: such a request appears neither in
    // calls() nor in authFailures(), and uses up no scripted failure.
    if (m_options.requireHttpDigest && !isClock
        && !HttpAuth::checkDigest(request, m_options.user.toUtf8(), m_options.password.toUtf8()))
        return HttpAuth::digestChallenge("fake-camera", QByteArray::number(QDateTime::currentMSecsSinceEpoch()));

    call.authenticated = verifyDigest(request.body, m_options.user, m_options.password, cameraNow,
                                      m_options.createdToleranceSecs);
    Failure failure = Failure::None;
    int delayMs = 0;
    {
        // Recording the call and using up one failure happen under the same lock, so each request
        // takes its own turn. The lock is released before the reply is built.
        QMutexLocker lock(&m_lock);
        m_calls.append(call);
        delayMs = m_delays.value(call.operation, 0);
        auto it = m_failures.find(call.operation);
        // Entries that reached 0 stay in the map but no longer apply, and negative counts are
        // never decremented.
        if (it != m_failures.end() && it->second != 0) {
            failure = it->first;
            if (it->second > 0)
                --it->second;
        }
        if (!isClock && !call.authenticated)
            ++m_authFailures;
    }
    switch (failure) {
    case Failure::Soap12ActionNotSupported:
        return HttpReply::withStatus(400, soap12Fault("ter:ActionNotSupported", "Action not supported"), "application/soap+xml");
    case Failure::Soap11Fault:
        return HttpReply::withStatus(500, soap11Fault("SOAP-ENV:Client", "Invalid args"), "text/xml");
    case Failure::NotAuthorized:
        return HttpReply::withStatus(400, soap12Fault("ter:NotAuthorized", "Sender not authorized"), "application/soap+xml");
    case Failure::HtmlPage:
        return HttpReply::html("<!DOCTYPE html><html><body><h1>404 Not Found</h1></body></html>", 404);
    case Failure::EmptyBody:
        return HttpReply::ok(QByteArray(), "application/soap+xml");
    case Failure::LoginPage:
        return HttpReply::html("<html><body><form action=\"/login\"><input name=\"user\"></form></body></html>");
    case Failure::Redirect:
        return HttpReply::redirect("/login.html");
    case Failure::CutConnection: {
        HttpReply cut = HttpReply::ok(QByteArray("never sent"), "application/soap+xml");
        cut.closeAfterBytes = 0;
        return cut;
    }
    case Failure::None:
        break;
    }
    // Reached when no failure was scripted; the refusal was already counted above under the lock.
    if (!isClock && !call.authenticated)
        return HttpReply::withStatus(400, soap12Fault("ter:NotAuthorized", "Sender not authorized"), "application/soap+xml");
    // An empty reply is the agreed sign for an operation the camera does not support, and it
    // becomes a fault here.
    const QByteArray reply = answer(call.operation, request.body);
    if (reply.isEmpty())
        return HttpReply::withStatus(400, soap12Fault("ter:ActionNotSupported", "Action not supported"), "application/soap+xml");
    HttpReply ok = HttpReply::ok(reply, "application/soap+xml; charset=utf-8");
    ok.delayMs = delayMs;
    return ok;
}

// Lists the device service in every case and the others according to the options. The advertised
// base is put before each path as configured, and is not derived from the address the server
// listens on.
QByteArray FakeOnvifCamera::servicesReply() const
{
    const QByteArray base = m_options.advertisedBase.toUtf8();
    auto service = [&](const QByteArray &ns, const QByteArray &path) {
        return "<tds:Service><tds:Namespace>" + ns + "</tds:Namespace><tds:XAddr>" + base + path
            + "</tds:XAddr><tds:Version><tt:Major>2</tt:Major><tt:Minor>0</tt:Minor></tds:Version></tds:Service>";
    };
    QByteArray services = service(kDevice, "/onvif/device_service");
    if (m_options.media1)
        services += service(kMedia1, "/onvif/media_service");
    if (m_options.media2)
        services += service(kMedia2, "/onvif/media2_service");
    if (m_options.ptz)
        services += service(kPtz, "/onvif/ptz_service");
    if (m_options.imaging)
        services += service(kImaging, "/onvif/imaging_service");
    return envelope("<tds:GetServicesResponse>" + services + "</tds:GetServicesResponse>");
}

// Media2 has no entry here even when enabled; a client finds it through GetServices.
QByteArray FakeOnvifCamera::capabilitiesReply() const
{
    const QByteArray base = m_options.advertisedBase.toUtf8();
    QByteArray caps = "<tt:Device><tt:XAddr>" + base + "/onvif/device_service</tt:XAddr></tt:Device>";
    if (m_options.media1)
        caps += "<tt:Media><tt:XAddr>" + base + "/onvif/media_service</tt:XAddr></tt:Media>";
    if (m_options.ptz)
        caps += "<tt:PTZ><tt:XAddr>" + base + "/onvif/ptz_service</tt:XAddr></tt:PTZ>";
    if (m_options.imaging)
        caps += "<tt:Imaging><tt:XAddr>" + base + "/onvif/imaging_service</tt:XAddr></tt:Imaging>";
    return envelope("<tds:GetCapabilitiesResponse><tds:Capabilities>" + caps + "</tds:Capabilities></tds:GetCapabilitiesResponse>");
}

QByteArray FakeOnvifCamera::answer(const QString &operation, const QByteArray &body) const
{
    const QString text = QString::fromUtf8(body);
    if (operation == QLatin1String("GetSystemDateAndTime")) {
        // Date and time come from one shifted value, so they agree across midnight: 23:30 with a
        // skew of 3600 seconds is reported as 00:30 on the next day.
        const QDateTime now = QDateTime::currentDateTimeUtc().addSecs(m_options.clockSkewSecs);
        const QDate d = now.date();
        const QTime t = now.time();
        return envelope("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:DateTimeType>NTP</tt:DateTimeType>"
                        "<tt:UTCDateTime><tt:Time><tt:Hour>" + QByteArray::number(t.hour()) + "</tt:Hour><tt:Minute>"
                        + QByteArray::number(t.minute()) + "</tt:Minute><tt:Second>" + QByteArray::number(t.second())
                        + "</tt:Second></tt:Time><tt:Date><tt:Year>" + QByteArray::number(d.year()) + "</tt:Year><tt:Month>"
                        + QByteArray::number(d.month()) + "</tt:Month><tt:Day>" + QByteArray::number(d.day())
                        + "</tt:Day></tt:Date></tt:UTCDateTime></tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>");
    }
    // With this option off the operation ends in an ActionNotSupported fault, while
    // GetCapabilities is still answered.
    if (operation == QLatin1String("GetServices"))
        return m_options.getServices ? servicesReply() : QByteArray();
    if (operation == QLatin1String("GetCapabilities"))
        return capabilitiesReply();
    if (operation == QLatin1String("GetProfiles")) {
        // Both media services have a GetProfiles operation. They are told apart by the literal
        // tr2: prefix in the request body, so a request with another prefix gets the Media1 reply.
        // The tokens prof1 and prof2 show which service answered.
        if (text.contains(QLatin1String("tr2:GetProfiles"))) {
            if (!m_options.media2)
                return QByteArray();
            return envelope("<tr2:GetProfilesResponse><tr2:Profiles token=\"prof2\" fixed=\"true\"><tr2:Name>main</tr2:Name>"
                            "<tr2:Configurations><tr2:VideoSource token=\"vsc2\"><tt:SourceToken>vs0</tt:SourceToken></tr2:VideoSource>"
                            "<tr2:PTZ token=\"ptzcfg\"><tt:NodeToken>node1</tt:NodeToken></tr2:PTZ></tr2:Configurations>"
                            "</tr2:Profiles></tr2:GetProfilesResponse>");
        }
        if (!m_options.media1)
            return QByteArray();
        // The tokens tie the replies together: vs0 is the source listed by GetVideoSources, and
        // node1 is the node described by GetNode. Change them in all of these replies at once.
        return envelope("<trt:GetProfilesResponse><trt:Profiles token=\"prof1\" fixed=\"true\"><tt:Name>main</tt:Name>"
                        "<tt:VideoSourceConfiguration token=\"vsc1\"><tt:SourceToken>vs0</tt:SourceToken></tt:VideoSourceConfiguration>"
                        "<tt:VideoEncoderConfiguration token=\"enc1\"><tt:Name>h264</tt:Name></tt:VideoEncoderConfiguration>"
                        "<tt:PTZConfiguration token=\"ptzcfg\"><tt:NodeToken>node1</tt:NodeToken></tt:PTZConfiguration>"
                        "</trt:Profiles></trt:GetProfilesResponse>");
    }
    if (operation == QLatin1String("GetVideoSources"))
        return envelope("<trt:GetVideoSourcesResponse><trt:VideoSources token=\"vs0\"><tt:Framerate>25</tt:Framerate>"
                        "</trt:VideoSources></trt:GetVideoSourcesResponse>");
    // The ranges differ per axis, so scaling shows in the recorded move: full speed is 0.5 for
    // pan, 0.25 for tilt and 1 for zoom. Moves are not checked against these limits.
    if (operation == QLatin1String("GetNode"))
        return envelope("<tptz:GetNodeResponse><tptz:PTZNode token=\"node1\"><tt:SupportedPTZSpaces>"
                        "<tt:ContinuousPanTiltVelocitySpace><tt:URI>http://www.onvif.org/ver10/tptz/PanTiltSpaces/VelocityGenericSpace</tt:URI>"
                        "<tt:XRange><tt:Min>-0.5</tt:Min><tt:Max>0.5</tt:Max></tt:XRange><tt:YRange><tt:Min>-0.25</tt:Min><tt:Max>0.25</tt:Max></tt:YRange>"
                        "</tt:ContinuousPanTiltVelocitySpace><tt:ContinuousZoomVelocitySpace>"
                        "<tt:URI>http://www.onvif.org/ver10/tptz/ZoomSpaces/VelocityGenericSpace</tt:URI>"
                        "<tt:XRange><tt:Min>-1</tt:Min><tt:Max>1</tt:Max></tt:XRange></tt:ContinuousZoomVelocitySpace>"
                        "</tt:SupportedPTZSpaces></tptz:PTZNode></tptz:GetNodeResponse>");
    if (operation == QLatin1String("GetPresets")) {
        QByteArray presets;
        // Tokens count from 1, so the first name gets token "1". Names are escaped to keep the XML
        // well formed: "A & B" is sent as "A &amp; B".
        for (int i = 0; i < m_options.presetNames.size(); ++i)
            presets += "<tptz:Preset token=\"" + QByteArray::number(i + 1) + "\"><tt:Name>"
                + m_options.presetNames.at(i).toHtmlEscaped().toUtf8() + "</tt:Name></tptz:Preset>";
        return envelope("<tptz:GetPresetsResponse>" + presets + "</tptz:GetPresetsResponse>");
    }
    // The position is fixed; moves are acknowledged but do not change it.
    if (operation == QLatin1String("GetStatus"))
        return envelope("<tptz:GetStatusResponse><tptz:PTZStatus><tt:Position><tt:PanTilt x=\"0.1\" y=\"-0.2\"/>"
                        "<tt:Zoom x=\"0.3\"/></tt:Position></tptz:PTZStatus></tptz:GetStatusResponse>");
    // The token is the same each time, and the new preset is not added to what GetPresets lists.
    if (operation == QLatin1String("SetPreset"))
        return envelope("<tptz:SetPresetResponse><tptz:PresetToken>7</tptz:PresetToken></tptz:SetPresetResponse>");
    // These PTZ operations need just an empty acknowledgement named after them, as in
    // <tptz:GotoPresetResponse/>. What was asked can be read from the recorded call's body.
    for (const char *op : {"ContinuousMove", "RelativeMove", "AbsoluteMove", "GotoPreset", "RemovePreset"}) {
        if (operation == QLatin1String(op))
            return envelope("<tptz:" + QByteArray(op) + "Response/>");
    }
    // PTZ and imaging share this operation name, so the timg: prefix in the body decides; without
    // it the reply is the PTZ one.
    if (operation == QLatin1String("Stop"))
        return envelope(text.contains(QLatin1String("timg:Stop")) ? "<timg:StopResponse/>" : "<tptz:StopResponse/>");
    if (operation == QLatin1String("SetImagingSettings"))
        return envelope("<timg:SetImagingSettingsResponse/>");
    if (operation == QLatin1String("Move"))
        return envelope("<timg:MoveResponse/>");
    if (operation == QLatin1String("GetImagingSettings"))
        return envelope("<timg:GetImagingSettingsResponse><timg:ImagingSettings><tt:Focus><tt:AutoFocusMode>AUTO</tt:AutoFocusMode>"
                        "</tt:Focus></timg:ImagingSettings></timg:GetImagingSettingsResponse>");
    // Relative focus is the one mode offered, with an uneven distance range from -3 to 5 and
    // speeds from 0.1 to 0.5.
    if (operation == QLatin1String("GetMoveOptions"))
        return envelope("<timg:GetMoveOptionsResponse><timg:MoveOptions><tt:Relative><tt:Distance><tt:Min>-3</tt:Min>"
                        "<tt:Max>5</tt:Max></tt:Distance><tt:Speed><tt:Min>0.1</tt:Min><tt:Max>0.5</tt:Max></tt:Speed>"
                        "</tt:Relative></timg:MoveOptions></timg:GetMoveOptionsResponse>");
    // Any other operation, an empty name included, falls through to the ActionNotSupported fault
    // in handle().
    return QByteArray();
}

} // namespace ostrel::test
