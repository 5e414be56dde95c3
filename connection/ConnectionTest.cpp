/*
 * Posts a short form to a server's check script and reduces the answer, refusal or silence to one
 * Outcome emitted through checked. Control runs from urlExists through begin and send to
 * get_response or timeout, then to finish, which may go back to begin once with the fallback path.
 * The reply member marks the current request, and answers to earlier ones are ignored. Log lines
 * are mostly gathered during the check and written at its end, so that a repeated outcome can be
 * counted instead of logged again.
 */
#include "connection/ConnectionTest.h"

#include "BuildSecrets.h"
#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/ServerOrigin.h"
#include "browser/UrlForLog.h"
#include "settings/NetworkRavevuManager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {

// One set for the whole process, shared by every ConnectionTest and built on first use. It lives
// in memory only, as origin strings.
QSet<QString> &tested_servers()
{
    static QSet<QString> servers;
    return servers;
}

// A missing key and a value that is not a string both read as empty, so callers need only
// isEmpty(). A numeric {"kwappprotection": 1} therefore does not equal "1".
QString text_of(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

} // namespace

ConnectionTest::ConnectionTest(QObject *parent)
    : QObject(parent)
{
}

// The manager has no parent, so it is released here. It is disconnected first because its deletion
// is deferred and a reply may still end before then.
ConnectionTest::~ConnectionTest()
{
    tell_repeats();
    flush_report();
    if (manager) {
        manager->disconnect(this);
        manager->deleteLater();
    }
}

bool ConnectionTest::is_tested_server(const QUrl &url)
{
    const ServerOrigin origin = ServerOrigin::fromPeer(url);
    return origin.isValid() && tested_servers().contains(origin.toString());
}

void ConnectionTest::forget_tested_servers()
{
    tested_servers().clear();
}

// Takes the URL of the reply, not of the request: after a redirect these differ, and the server
// that answered is the one remembered.
void ConnectionTest::remember_tested_server(const QUrl &reply_url)
{
    const ServerOrigin origin(reply_url);
    if (origin.isValid())
        tested_servers().insert(origin.toString());
}

// Call before urlExists: these two are copied into the Outcome as they stand and play no part in
// choosing where the form is posted.
void ConnectionTest::set_urls(const QString &server, const QString &auto_connect)
{
    m_url_server = server;
    m_url_auto_connect = auto_connect;
    say("[INFO] Test connection :: set urls :: url_server :: " + url_for_log(m_url_server));
    say("[INFO] Test connection :: set urls :: url_auto_connect :: " + url_for_log(m_url_auto_connect));
}

// Held back, not logged, because report_check compares the whole report with the previous one.
void ConnectionTest::say(const QString &line)
{
    m_report.append(line);
}

void ConnectionTest::flush_report()
{
    for (const QString &line : std::as_const(m_report))
        log(line);
    m_report.clear();
}

void ConnectionTest::tell_repeats()
{
    if (m_repeats > 0)
        log(QStringLiteral("[INFO] Test connection :: the outcome above came %1 more times :: ").arg(m_repeats)
            + url_for_log(m_url_server));
    m_repeats = 0;
}

void ConnectionTest::report_check()
{
    // A server that stays down (a wall started before it, an outage) is
    // checked again and again with the same lines: said once, then counted,
    // so the log keeps its start and what came before the outage.
    if (m_report == m_last_report) {
        m_report.clear();
        ++m_repeats;
        // Logs only at powers of ten: the 10th, 100th and 1000th repeat each give a line, while
        // the 99th runs through 10 and stops without one.
        for (int every = 10; every <= m_repeats; every *= 10)
            if (m_repeats == every)
                log(QStringLiteral("[INFO] Test connection :: the same outcome %1 more times :: ").arg(m_repeats)
                    + url_for_log(m_url_server));
        return;
    }
    // The count belongs to the previous outcome, so it is written before the new report. The copy
    // below must come before flush_report, which empties m_report.
    tell_repeats();
    m_last_report = m_report;
    flush_report();
}

void ConnectionTest::release_timer()
{
    // -1 means that no pause is pending, which makes a late resume_timer do nothing.
    paused_remaining_ms = -1;
    if (!timer)
        return;
    timer->stop();
    delete timer;
    timer = nullptr;
}

void ConnectionTest::drop_reply()
{
    // The reply of an earlier check is let go: its end reaches get_response,
    // which reads only the current one.
    QNetworkReply *old = reply;
    // Cleared before abort(), which can emit finished at once: get_response would otherwise take
    // the aborted reply for the current one and end the check with it.
    reply = nullptr;
    if (!old)
        return;
    old->abort();
    old->deleteLater();
}

// The manager is created at the first check and kept for later ones, which have it load its
// settings again before use.
NetworkRavevuManager *ConnectionTest::network()
{
    if (manager) {
        manager->loadSettings();
        return manager;
    }
    log("[INFO] Test connection :: create NetworkRavevuManager");
    manager = new NetworkRavevuManager;
    // A failed check says its error in its own lines, once per change.
    manager->set_errors_logged(false);
    connect(manager, &QNetworkAccessManager::finished, this, &ConnectionTest::get_response);
    // Remembered until the reply ends, so that get_response can tell a refused certificate from
    // any other handshake failure.
    connect(manager, &NetworkRavevuManager::ssl_error, this, [this] { certificate_refused = true; });
    connect(manager, &NetworkRavevuManager::ssl_fail, this, &ConnectionTest::sslFail);
    connect(manager, &NetworkRavevuManager::stop_timer, this, &ConnectionTest::stop_timer);
    connect(manager, &NetworkRavevuManager::ssl_question_answered, this, &ConnectionTest::resume_timer);
    connect(manager, &NetworkRavevuManager::register_ssl_warning, this, &ConnectionTest::do_register_ssl_warning);
    connect(manager, &NetworkRavevuManager::register_ssl_certificate, this, &ConnectionTest::register_ssl_certificate);
    return manager;
}

// Also used for the second try, which is why the request and its body are members: the same form
// goes out again. The retry turns the certificate check on through retested and leaves the
// caller's ssl_check as it was.
void ConnectionTest::send()
{
    NetworkRavevuManager *network_manager = network();
    network_manager->set_ssl_check(ssl_check || retested);
    network_manager->set_ssl_expiration_date(ssl_expiration_date);
    network_manager->set_ssl_fingerprint(ssl_fingerprint);
    network_manager->set_ssl_save_allowed(ssl_save_allowed);
    // Reset for each request, so that a refusal seen on the first try is not read as one on the
    // second.
    certificate_refused = false;
    ++m_attempts;
    reply = network_manager->post(request, request_body);
}

// Starts a new check and replaces one still running. The timeout applies to each path: with 15000
// ms, a first path failing after 14 s and a silent fallback end after 29 s, not counting time
// paused for a certificate question.
void ConnectionTest::urlExists(const QString &url, const QString &path, int timeout_ms, bool https,
                               const QString &fallback)
{
    // A check left unfinished for this one says what it had.
    if (is_running())
        flush_report();
    is_https = https;
    m_attempts = 0;
    m_timeout_ms = timeout_ms;
    m_fallback = fallback;
    begin(url, path);
}

void ConnectionTest::begin(const QString &url, const QString &path)
{
    // Reset for each path, so the fallback has a certificate retry of its own.
    ssl_failed = false;
    retested = false;
    say("[INFO] Test connection :: urlExists :: url :: " + url_for_log(url));
    say("[INFO] Test connection :: urlExists :: url API :: " + path);

    const QUrl parsed(url, QUrl::TolerantMode);
    const QString server = parsed.scheme() + "://" + parsed.authority();
    say("[INFO] Test connection :: urlExists :: url server :: " + url_for_log(server));

    // The old deadline and reply go before the new request is sent; a timer left running would cut
    // the new one short.
    release_timer();
    drop_reply();

    const QString target = server + path;
    // Each value is percent-encoded: a domain handed back by a server must not
    // be able to add fields of its own to the form.
    request_body = "key=" + QUrl::toPercentEncoding(QString::fromLatin1(BuildSecrets::applicationKey))
                   + "&kwctrl=apicheck";
    const QString vpn_domain = Http_singleton::instance()->get_vpn_domain();
    if (!vpn_domain.isEmpty())
        request_body += "&kwvpndomain=" + QUrl::toPercentEncoding(vpn_domain);

    say("[INFO] Test connection :: url_send :: " + url_for_log(target));
    request = QNetworkRequest{QUrl(target)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));

    send();

    // Zero or a negative value means no deadline. The timer is not restarted by a certificate
    // retry, so both tries share it.
    if (m_timeout_ms > 0) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, &ConnectionTest::timeout);
        timer->start(m_timeout_ms);
    }
}

// Every outcome leaves through here. Only Failed leads to the fallback; a time-out or a refused
// certificate is reported directly.
void ConnectionTest::finish(Result result, const QString &message, bool is_vpn, const QString &vpn_domain,
                            bool app_protection)
{
    if (result == Result::Failed && !m_fallback.isEmpty()) {
        const QString path = m_fallback;
        // Emptied before begin, so a fallback that fails too is reported instead of being asked
        // again.
        m_fallback.clear();
        say("[INFO] Test connection :: no answer of the server's check, its fallback asked :: " + path);
        begin(request.url().scheme() + "://" + request.url().authority(), path);
        return;
    }
    m_fallback.clear();
    Outcome outcome;
    outcome.result = result;
    outcome.url_server = m_url_server;
    outcome.url_auto_connect = m_url_auto_connect;
    outcome.is_https = is_https;
    outcome.is_vpn = is_vpn;
    outcome.vpn_domain = vpn_domain;
    outcome.app_protection = app_protection;
    outcome.message = message;
    // Written before the signal, since a receiver may start another check that adds lines to the
    // same report.
    report_check();
    emit checked(outcome);
}

void ConnectionTest::get_response(QNetworkReply *finished)
{
    if (!finished)
        return;
    // Asked for before the early returns so that ignored replies are freed too. Deletion waits for
    // the event loop, so the reply can still be read below.
    finished->deleteLater();
    // A reply let go (time-out, a newer check) says nothing any more.
    if (finished != reply)
        return;
    // Cleared now that it has ended, so that begin does not abort it when the fallback is asked.
    reply = nullptr;

    // Certificate errors the platform refused without a question: the same
    // check is sent once more with the question on, under the same deadline.
    if (finished->error() == QNetworkReply::SslHandshakeFailedError && certificate_refused && !ssl_failed
        && !retested) {
        say("[INFO] Test connection :: get response :: certificate refused, checked again with the question");
        retested = true;
        // The manager keeps the refused connection with the TLS settings it
        // was opened with: the second try trusts the built-in authority only
        // on a connection of its own.
        if (manager)
            manager->clearConnectionCache();
        send();
        return;
    }
    release_timer();

    const QByteArray body = finished->readAll();
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonObject object = document.isObject() ? document.object() : QJsonObject();

    say("[INFO] Test connection :: get response :: origin  " + url_for_log(finished->url()));
    say("[INFO] Test connection :: get response :: JSON FULL " + QString::fromUtf8(body));

    const QNetworkReply::NetworkError error = finished->error();
    // Covers an empty body, an HTML page, a JSON array and "{}" alike. Without a network error
    // this is still a failure, as the script did not answer, and the fallback gets its turn.
    if (object.isEmpty()) {
        if (error == QNetworkReply::NoError) {
            say("[INFO] Test connection :: get response :: Connection error : response empty");
            finish(Result::Failed, QStringLiteral("Connexion impossible"));
            return;
        }
        say("[INFO] Test connection :: get response :: Connection error :: " + finished->errorString());
        if (ssl_failed) {
            finish(Result::CertificateRefused, QStringLiteral("Echec de connexion sécurisée"));
        } else {
            // A handshake that failed with no certificate to ask about (a
            // plain-HTTP answer, a TLS version refused, a reset) or after the
            // question was asked is an unreachable server, not a question.
            say("[INFO] Test connection :: get response :: Connection error :: emit connect error");
            finish(Result::Failed, QStringLiteral("Connexion impossible"));
        }
        return;
    }

    const QString ostrel_err = text_of(object, "ostrel_err");
    if (!ostrel_err.isEmpty()) {
        // The form carries no login, so such an error still shows that the script answered, which
        // is enough here. This test comes first: "access denied, login failed" counts as
        // connected. It also precedes the network error test, so an HTTP error status with this
        // body connects.
        if (ostrel_err.contains(QLatin1String("failure")) || ostrel_err.contains(QLatin1String("failed"))) {
            say("[INFO] Test connection :: get response :: Connection success");
            remember_tested_server(finished->url());
            finish(Result::Connected);
        } else if (ostrel_err.contains(QLatin1String("denied"))) {
            say("[INFO] Test connection :: get response :: Connection error : connection denied");
            finish(Result::Failed, QStringLiteral("Connexion impossible"));
        } else {
            // Any other refusal ends the attempt as an error, so that no user
            // of the test waits forever for an outcome.
            say("[WARN] Test connection :: get response :: Connection error : unknown server error " + ostrel_err);
            finish(Result::Failed, QStringLiteral("Connexion impossible"));
        }
        return;
    }

    // Any one of three fields marks the server as VPN: a connection_type, a vpn_domain, or a state
    // containing "installation".
    Http_singleton *state = Http_singleton::instance();
    bool is_vpn = false;
    const QString connection_type = text_of(object, "connection_type");
    say("[INFO] Test connection :: get response :: JSON connection_type :: " + connection_type);
    if (!connection_type.isEmpty()) {
        is_vpn = true;
        state->set_use_vpn_domain(true, true);
    }
    QString vpn_domain = text_of(object, "vpn_domain");
    if (!vpn_domain.isEmpty()) {
        say("[INFO] Test connection :: get response :: vpn domain :: " + vpn_domain);
        is_vpn = true;
        state->set_use_vpn_domain(true, true);
    }
    const QString server_state = text_of(object, "state");
    if (!server_state.isEmpty()) {
        say("[INFO] Test connection :: get response :: state :: " + server_state);
        if (server_state.contains(QLatin1String("installation"))) {
            is_vpn = true;
            state->set_use_vpn_domain(true, true);
        }
    }
    const bool app_protection = text_of(object, "kwappprotection") == QLatin1String("1");
    // A domain already held wins over the one just received: with "a.test" held and "b.test"
    // answered, "a.test" is passed on. It does not by itself set is_vpn.
    const QString held_domain = state->get_vpn_domain();
    if (!held_domain.isEmpty())
        vpn_domain = held_domain;

    // JSON can arrive with an HTTP error status; without an ostrel_err it counts as a failure,
    // whatever the other fields say.
    if (error != QNetworkReply::NoError) {
        say("[INFO] Test connection :: get response :: Connection error :: " + finished->errorString());
        finish(Result::Failed, QStringLiteral("Connexion impossible"));
        return;
    }

    say("[INFO] Test connection :: get response :: Connection success");
    remember_tested_server(finished->url());
    // The domain and app_protection are passed on only together, for a VPN server whose domain is
    // known.
    if (is_vpn && !vpn_domain.isEmpty())
        finish(Result::Connected, QString(), true, vpn_domain, app_protection);
    else
        finish(Result::Connected, QString(), is_vpn);
}

// Ends the whole check: a server silent until the deadline is not asked for the fallback path.
void ConnectionTest::timeout()
{
    say("[INFO] Test connection :: timeout");
    release_timer();
    drop_reply();
    m_fallback.clear();
    finish(Result::TimedOut);
}

void ConnectionTest::stop_timer()
{
    // The user is asked about a certificate: the time spent answering is
    // not the server's, the deadline waits.
    if (!timer || !timer->isActive())
        return;
    // With 4000 of 15000 ms used, 11000 are kept for resume_timer. The minimum of 1 keeps an
    // overdue timer from storing a value that reads as no pause.
    paused_remaining_ms = std::max(1, timer->remainingTime());
    timer->stop();
}

void ConnectionTest::resume_timer()
{
    // An answer with no pause pending, or after the timer was released, must not start a deadline.
    if (!timer || paused_remaining_ms < 0)
        return;
    timer->start(paused_remaining_ms);
    paused_remaining_ms = -1;
}

// Only sets a flag: the outcome is formed when the reply ends, where the flag also rules out a
// second try.
void ConnectionTest::sslFail()
{
    log("[INFO] Test connection :: sslFail");
    ssl_failed = true;
}

void ConnectionTest::do_register_ssl_warning(QString expiration_date)
{
    emit register_ssl_warning(expiration_date);
}

void ConnectionTest::on_error(QAbstractSocket::SocketError)
{
    log("[INFO] Test connection :: on error");
}
