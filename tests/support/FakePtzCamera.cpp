/*
 * Answers HTTP requests as one of four camera makes would and records what it was asked. Each
 * request goes through handle(), which checks credentials first, then records the request, then
 * picks either a stored override or the vendor's own answer. The recorded lists, counters, delays,
 * overrides and the magnification sit behind m_lock, which the getters and handle() both take. The
 * connection cost is the exception: it is read once, in start(), so it has to be set before that.
 */
#include "support/FakePtzCamera.h"

#include "support/TestEnv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QProcess>
#include <QTemporaryFile>

#include <chrono>

namespace ostrel::test {

FakePtzCamera::FakePtzCamera(Vendor vendor)
    : FakePtzCamera(vendor, Options())
{
}

FakePtzCamera::FakePtzCamera(Vendor vendor, const Options &options)
    : m_vendor(vendor)
    , m_options(options)
{
}

FakePtzCamera::~FakePtzCamera()
{
    // The handler captures this. m_server is declared before the lock and the lists, so it would
    // be destroyed after them; closing it here stops it while the members that handle() uses still
    // exist.
    m_server.close();
}

bool FakePtzCamera::start(const QHostAddress &address)
{
    // Listening comes first because the link below needs the port the server was given.
    if (!m_server.listen(address))
        return false;
    m_server.onHandler("", "/", [this](const HttpRequest &r) { return handle(r); }, true);
    if (m_connectionCostMs > 0) {
        m_link = std::make_unique<SlowLink>(m_connectionCostMs);
        return m_link->start(address, m_server.port());
    }
    return true;
}

QString FakePtzCamera::host() const
{
    // The link is started on the same address as the server, so this holds with or without one;
    // only the port differs.
    return m_server.address().toString();
}

QString FakePtzCamera::port() const
{
    return QString::number(m_link ? m_link->port() : m_server.port());
}

QList<HttpRequest> FakePtzCamera::commands() const
{
    QMutexLocker lock(&m_lock);
    return m_commands;
}

QStringList FakePtzCamera::requestLines() const
{
    QStringList out;
    // commands() takes the lock and returns a copy, so this method must not hold m_lock itself: a
    // QMutex is not recursive and would deadlock.
    for (const HttpRequest &r : commands())
        out << requestLine(r);
    return out;
}

QList<qint64> FakePtzCamera::arrivalsNs() const
{
    QMutexLocker lock(&m_lock);
    return m_arrivals;
}

qint64 FakePtzCamera::nowNs()
{
    // A steady clock is not moved by changes to the system time, so differences between arrivals
    // stay valid. The values mean nothing as dates.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int FakePtzCamera::challengeCount() const
{
    QMutexLocker lock(&m_lock);
    return m_challenges;
}

void FakePtzCamera::clearCommands()
{
    QMutexLocker lock(&m_lock);
    // Both lists are cleared under one lock so that index i still refers to the same request in
    // each. Challenge counts, overrides and the magnification are kept.
    m_commands.clear();
    m_arrivals.clear();
}

bool FakePtzCamera::waitForCommands(int count, int timeoutMs) const
{
    // The count is of requests held since the last clearCommands(), and more than count also
    // satisfies it.
    return waitUntil([&] { return commands().size() >= count; }, timeoutMs);
}

void FakePtzCamera::setReplyDelay(int ms)
{
    QMutexLocker lock(&m_lock);
    m_delayMs = ms;
}

void FakePtzCamera::setChallengeDelay(int ms)
{
    QMutexLocker lock(&m_lock);
    m_challengeDelayMs = ms;
}

void FakePtzCamera::setConnectionCost(int ms)
{
    m_connectionCostMs = ms;
}

QList<int> FakePtzCamera::challengeConnections() const
{
    QMutexLocker lock(&m_lock);
    return m_challengeConnections;
}

void FakePtzCamera::overrideReply(const QString &path, const HttpReply &reply, int times)
{
    QMutexLocker lock(&m_lock);
    // A second override for a path replaces the first along with its remaining uses. With times 0
    // the entry is stored but handle() passes over it, which restores the vendor's answer.
    m_overrides.insert(path, {reply, times});
}

double FakePtzCamera::axisMagnification() const
{
    QMutexLocker lock(&m_lock);
    return m_magnification;
}

QString FakePtzCamera::requestLine(const HttpRequest &request)
{
    return QString::fromLatin1(request.method + ' ' + request.rawTarget);
}

QByteArray FakePtzCamera::canonicalXml(const QByteArray &xml)
{
    QTemporaryFile file;
    if (!file.open())
        return {};
    file.write(xml);
    // xmllint opens the file by name in another process, so buffered bytes must be written out
    // before it starts.
    file.flush();
    QProcess lint;
    lint.start(QStringLiteral("xmllint"), {QStringLiteral("--c14n"), file.fileName()});
    // A missing xmllint or a run over ten seconds also ends here, so an empty result does not by
    // itself prove the XML malformed.
    if (!lint.waitForFinished(10000) || lint.exitStatus() != QProcess::NormalExit || lint.exitCode() != 0) {
        lint.kill();
        lint.waitForFinished(1000);
        return {};
    }
    return lint.readAllStandardOutput();
}

QByteArray FakePtzCamera::axisNotFoundPage()
{
    return "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<html><head>\n<title>404 Not Found</title>\n"
           "</head><body>\n<h1>Not Found</h1>\n<p>The requested URL was not found on this server.</p>\n"
           "</body></html>\n";
}

QByteArray FakePtzCamera::axisUnauthorizedPage()
{
    return "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<html><head>\n<title>401 Unauthorized</title>\n"
           "</head><body>\n<h1>Unauthorized</h1>\n<p>This server could not verify that you are authorized.</p>\n"
           "</body></html>\n";
}

QByteArray FakePtzCamera::hikStatus(int code, const QByteArray &text)
{
    // The text is inserted without escaping, so it must already be valid XML content. Code 1 gives
    // the substatus "ok"; another code, such as 4, gives "badParameters".
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ResponseStatus version=\"2.0\" "
           "xmlns=\"http://www.isapi.org/ver20/XMLSchema\">\n<requestURL>/ISAPI/PTZCtrl</requestURL>\n<statusCode>"
        + QByteArray::number(code) + "</statusCode>\n<statusString>" + text + "</statusString>\n<subStatusCode>"
        + (code == 1 ? QByteArray("ok") : QByteArray("badParameters")) + "</subStatusCode>\n</ResponseStatus>\n";
}

HttpReply FakePtzCamera::handle(const HttpRequest &request)
{
    const QByteArray user = m_options.user.toUtf8();
    const QByteArray password = m_options.password.toUtf8();
    // With Auth::None neither branch runs, so this stays true and the request is accepted.
    bool allowed = true;
    HttpReply challenge;
    if (m_options.auth == Auth::Basic) {
        allowed = HttpAuth::checkBasic(request, user, password);
        challenge = HttpAuth::basicChallenge("camera");
    } else if (m_options.auth == Auth::Digest) {
        allowed = HttpAuth::checkDigest(request, user, password);
        challenge = HttpAuth::digestChallenge("camera", "a1b2c3d4e5f6");
    }
    // A refused request returns before anything is recorded or an override is used up. A client
    // that is challenged once and then retries therefore adds one challenge and one command.
    if (!allowed) {
        QMutexLocker lock(&m_lock);
        ++m_challenges;
        m_challengeConnections.append(request.connectionId);
        challenge.body = axisUnauthorizedPage();
        challenge.delayMs += m_challengeDelayMs;
        return challenge;
    }
    HttpReply reply;
    int delay = 0;
    bool overridden = false;
    {
        QMutexLocker lock(&m_lock);
        m_commands.append(request);
        // Stamped under the same lock as the append above, so arrivals match commands by index.
        m_arrivals.append(nowNs());
        delay = m_delayMs;
        auto it = m_overrides.find(request.path);
        if (it != m_overrides.end() && it->second != 0) {
            reply = it->first;
            overridden = true;
            // A positive count drops by one per use: with times 2, the second use reaches 0 and
            // erases the entry. A count of -1 is never decremented and so never runs out. The
            // reply was copied out before the erase.
            if (it->second > 0 && --it->second == 0)
                m_overrides.erase(it);
        }
    }
    // Runs after the lock is released, because axisReply() takes m_lock itself. An overridden
    // request skips this, so an overridden setMagnification leaves the stored magnification
    // unchanged.
    if (!overridden)
        reply = vendorReply(request);
    // The delay is added to the reply's own: an override of 200 ms with a reply delay of 100 ms
    // waits 300 ms.
    reply.delayMs += delay;
    return reply;
}

HttpReply FakePtzCamera::vendorReply(const HttpRequest &request)
{
    switch (m_vendor) {
    case Vendor::Axis:
        return axisReply(request);
    case Vendor::Hanwha:
        // This must be tested before the general /stw-cgi/ prefix below, which would otherwise
        // answer the preset listing with a plain OK.
        if (request.path == QLatin1String("/stw-cgi/ptzconfig.cgi")
            && request.queryValue(QStringLiteral("action")) == QLatin1String("view"))
            return HttpReply::json(R"({"PTZPresets":[{"Channel":0,"Presets":[{"Preset":1,"Name":"Home"}]}]})");
        if (request.path.startsWith(QLatin1String("/stw-cgi/")))
            return HttpReply::ok("OK\r\n");
        return HttpReply::withStatus(404, "NG\r\nError Code: 608\r\n");
    case Vendor::Hik:
        // Both the method and the path prefix must match; a GET on the same path gets the 403
        // status document.
        if (request.method == "PUT" && request.path.startsWith(QLatin1String("/ISAPI/PTZCtrl/channels/")))
            return HttpReply::xml(hikStatus(1, "OK"));
        return HttpReply::xml(hikStatus(4, "Invalid Operation"), 403);
    case Vendor::Fuji:
        if (request.path == QLatin1String("/xaccma.cgi"))
            return HttpReply::ok("OK");
        return HttpReply::notFound();
    }
    return HttpReply::notFound();
}

HttpReply FakePtzCamera::axisReply(const HttpRequest &request)
{
    if (request.path == QLatin1String("/axis-cgi/opticscontrol.cgi")) {
        if (!m_options.axisOptics)
            return HttpReply::html(axisNotFoundPage(), 404);
        // A body that is not a JSON object yields an empty object, hence an empty method, and ends
        // in the "Method not supported" error below.
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        const QString method = body.value(QLatin1String("method")).toString();
        QJsonObject optics{{"opticsId", "0"}};
        if (method == QLatin1String("getCapabilities")) {
            optics.insert("maxMagnification", m_options.axisMaxMagnification);
        } else if (method == QLatin1String("getOptics")) {
            QMutexLocker lock(&m_lock);
            optics.insert("magnification", m_magnification);
        } else if (method == QLatin1String("setMagnification")) {
            // Only the first entry of params.optics is read. A body with
            // {"params":{"optics":[{"magnification":3}]}} stores 3.0, which getOptics and
            // axisMagnification() then report; a missing value is stored as 0.
            const QJsonObject wanted = body.value("params").toObject().value("optics").toArray().first().toObject();
            QMutexLocker lock(&m_lock);
            m_magnification = wanted.value("magnification").toDouble();
            return HttpReply::json(R"({"apiVersion":"1.2","context":"ostrel","method":"setMagnification","data":{}})");
        } else {
            return HttpReply::json(R"({"apiVersion":"1.2","error":{"code":2002,"message":"Method not supported"}})");
        }
        // Shared by the two get methods, which differ only in the field they added to optics;
        // setMagnification has already returned.
        const QJsonObject reply{{"apiVersion", "1.2"}, {"method", method},
                                {"data", QJsonObject{{"optics", QJsonArray{optics}}}}};
        return HttpReply::json(QJsonDocument(reply).toJson(QJsonDocument::Compact));
    }
    if (request.path == QLatin1String("/axis-cgi/com/ptz.cgi")) {
        if (!m_options.axisPtzCgi)
            return HttpReply::html(axisNotFoundPage(), 404);
        const QString query = request.queryValue(QStringLiteral("query"));
        if (query == QLatin1String("position"))
            return HttpReply::ok("pan=0.00\r\ntilt=0.00\r\nzoom=1\r\niris=0\r\nfocus=0\r\n");
        // The preset numbers jump from 1 to 12 and the second name starts with a space, so a
        // reader has to take the number from the key instead of counting lines.
        if (query == QLatin1String("presetposcam"))
            return HttpReply::ok("presetposno1=Home\r\npresetposno12= Gate 2\r\n");
        // Requests with neither query, such as moves, are acknowledged with no body.
        return HttpReply::withStatus(204);
    }
    // With axisPtzCgi off the condition fails and the request falls through to the 404 page, as
    // for an unknown path.
    if (request.path == QLatin1String("/axis-cgi/com/ptzconfig.cgi") && m_options.axisPtzCgi)
        return HttpReply::withStatus(204);
    return HttpReply::html(axisNotFoundPage(), 404);
}

} // namespace ostrel::test
