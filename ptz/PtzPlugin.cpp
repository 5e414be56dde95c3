/*
 * Sends joystick commands to one native camera driver and manages that driver's life. The
 * connection parameters come either directly through setup_nativeptz_params or from a server in
 * two steps, a camera information GET and then a port forward POST, whose last handler creates the
 * driver. From then on send_command only stores the latest command; a timer passes it to the
 * driver once the previous request has finished. A failed lookup or request ends in
 * disconnect_native_ptz, which stops the timer, aborts the replies, resets the command state and
 * removes the driver. Calls from other threads are handed to the object's own thread and wait
 * there, since no lock guards the shared state.
 */
#include "ptz/PtzPlugin.h"

#include "app/Log.h"
#include "app/ServerOrigin.h"
#include "ptz/NativePTZInterface.h"
#include "ptz/PtzDriverFactory.h"
#include "update/UpdateNetwork.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <climits>

namespace {

// Period of the command timer: at 50 ms, at most 20 commands a second reach the driver, however
// fast the joystick reports.
constexpr int kLoopMs = 50;
// A camera or server that takes a request and never answers ends it as a
// failure after this long without a byte, as the other PTZ requests do.
constexpr int kReplyTimeoutMs = 8000;

// Gives -1 when the reply carries no HTTP status, as when the connection failed before an answer
// came, so a log line or a test for 401 cannot mistake that for a real status.
int http_status_of(QNetworkReply *reply)
{
    const QVariant v = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return v.isValid() ? v.toInt() : -1;
}

// The token's value must not leave for another server, even by a redirect.
void keep_on_origin(QNetworkRequest &request)
{
    // A redirect to another scheme, host or port makes the reply fail, and the caller then takes
    // its network error branch.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
}

// Any token already in the address is removed first, so the server never sees two of them.
QUrl with_token(QUrl url, const QString &token)
{
    QUrlQuery query(url);
    query.removeAllQueryItems(QStringLiteral("token"));
    // The value is percent-encoded beforehand because QUrlQuery leaves a plus sign as it is, and
    // servers commonly read that as a space. A token "a+b" thus goes out as "a%2Bb"; QUrlQuery
    // keeps the existing escape and does not encode it again.
    query.addQueryItem(QStringLiteral("token"), QString::fromLatin1(QUrl::toPercentEncoding(token)));
    url.setQuery(query);
    return url;
}

} // namespace

// The log lines show whether TLS is available at all, and the library version loaded next to the
// one Qt was built with, which helps when https lookups fail on one machine only.
PtzPlugin::PtzPlugin(int id_, QObject *parent)
    : QObject(parent)
    , owner(parent)
    , id(id_)
{
    manager = new QNetworkAccessManager(this);
    log(QStringLiteral("[INFO] PtzPlugin :: TLS :: supportsSsl=%1").arg(QSslSocket::supportsSsl() ? 1 : 0));
    log(QStringLiteral("[INFO] PtzPlugin :: TLS :: runtime=%1").arg(QSslSocket::sslLibraryVersionString()));
    log(QStringLiteral("[INFO] PtzPlugin :: TLS :: built  =%1").arg(QSslSocket::sslLibraryBuildVersionString()));
}

// Replies and timer go before the driver, so neither a late answer nor a tick can reach this
// object while it is being taken apart.
PtzPlugin::~PtzPlugin()
{
    abort_reply(camera_information_reply);
    abort_reply(port_forward_reply);
    if (timer) {
        timer->stop();
        delete timer;
        timer = nullptr;
    }
    delete_native_driver();
    // Only the pointer is cleared: the manager is a child of this object, and the QObject
    // destructor deletes it.
    manager = nullptr;
    clear_pending_command();
    get_status_message(QStringLiteral("disconnected"));
}

// Returns false when the caller is already in the object's thread and has to do the work itself.
// Otherwise the task runs over there and true tells the caller to return. The task usually calls
// the same method again, which then gets false and goes on. The caller is blocked meanwhile, so it
// must not hold anything the object's thread waits for.
bool PtzPlugin::run_in_object_thread(const char *, const std::function<void()> &task)
{
    // A blocking queued call to one's own thread would wait for itself for ever, hence this test
    // first.
    if (QThread::currentThread() == thread())
        return false;
    QMetaObject::invokeMethod(this, task, Qt::BlockingQueuedConnection);
    return true;
}

int PtzPlugin::call_in_object_thread(const char *, const std::function<int()> &task)
{
    if (QThread::currentThread() == thread())
        return task();
    int result = 0;
    // Writing to the local by reference works because the call returns only after the task has
    // run. If it could not be delivered, the result stays 0, which the callers treat as failure.
    QMetaObject::invokeMethod(this, [&] { result = task(); }, Qt::BlockingQueuedConnection);
    return result;
}

void PtzPlugin::setup_nativeptz_params(QString driver_, QString protocol_, QString host_, QString port_,
                                       QString login_, QString password_, double pan_tilt, double zoom,
                                       QString channel_)
{
    // The arguments are captured by copy, and the second call, now in the right thread, does the
    // checks and stores the fields.
    if (run_in_object_thread("setup_nativeptz_params", [=] {
            setup_nativeptz_params(driver_, protocol_, host_, port_, login_, password_, pan_tilt, zoom, channel_);
        }))
        return;
    // The camera's address is the page's text, said by every driver: a
    // host name is 255 characters at most, a port five digits.
    if (host_.size() > kMostHostChars || port_.size() > kMostPortChars || driver_.size() > kMostHostChars) {
        log("[ERROR] PtzPlugin :: set Native PTZ :: camera address refused :: " + log_bounded(host_, 64) + ":"
            + log_bounded(port_, 16));
        get_status_message(QStringLiteral("disconnected"));
        return;
    }
    log("[INFO] PtzPlugin :: set Native PTZ { " + driver_ + " } " + host_ + ":" + port_);
    driver_name = driver_;
    protocol = protocol_;
    host = host_;
    port = port_;
    login = login_;
    password = password_;
    channel = channel_;
    // Ratios are kept as text with six significant digits: 1.0 becomes "1", 0.5 stays "0.5" and
    // 1.2345678 becomes "1.23457". The server lookup stores the same kind of text from whole
    // numbers.
    pan_tilt_ratio = QString::number(pan_tilt, 'g', 6);
    zoom_ratio = QString::number(zoom, 'g', 6);
    get_status_message(native_ptz_create_instance() == 1 ? QStringLiteral("connected") : QStringLiteral("disconnected"));
}

// Returns 1 when a driver is there afterwards, 0 otherwise. Driver name, host, port, login and
// password must all be non-empty; protocol, ratios and channel are passed on as they are. A driver
// that already exists is kept with the parameters it was created with, so replacing it takes a
// disconnect_native_ptz first.
int PtzPlugin::native_ptz_create_instance()
{
    return call_in_object_thread("native_ptz_create_instance", [this] {
        if (driver_name.isEmpty() || host.isEmpty() || port.isEmpty() || login.isEmpty() || password.isEmpty()) {
            log("[WARN] PtzPlugin :: missing param to set native driver");
            return 0;
        }
        if (native) {
            log("[INFO] PtzPlugin :: native driver already set to " + native->get_driver_name());
            return 1;
        }
        native = PtzDriverFactory::create(driver_name, protocol, host, port, login, password, pan_tilt_ratio,
                                          zoom_ratio, channel);
        if (!native) {
            log("[WARN] PtzPlugin :: unknown native driver: " + driver_name);
            return 0;
        }
        connect(native, &NativePTZInterface::send_request_finished, this, &PtzPlugin::ptz_request_finished);
        connect(native, &NativePTZInterface::status_message, this, &PtzPlugin::get_direct_ptz_message);
        // The timer is created once and outlives a disconnect, which merely stops it; a later
        // driver starts the same one again.
        if (!timer) {
            timer = new QTimer(this);
            timer->setInterval(kLoopMs);
            connect(timer, &QTimer::timeout, this, &PtzPlugin::check_update);
            timer->start();
        } else if (!timer->isActive()) {
            timer->start();
        }
        return 1;
    });
}

// Returning 1 means the command was accepted, not sent. A newer command overwrites one still
// waiting: of three calls between two ticks, only the last reaches the camera.
int PtzPlugin::send_command(int x, int y, int z)
{
    return call_in_object_thread("send_command", [=] {
        log(QStringLiteral("[INFO] PtzPlugin :: send command { %1,%2,%3 } ").arg(x).arg(y).arg(z));
        if (native && native->is_enabled() && native->is_ptz_available()) {
            pending_x = x;
            pending_y = y;
            pending_z = z;
            // A command of 0,0,0 is sent like any other, so this flag, not the values, tells that
            // something is waiting.
            pending = true;
            return 1;
        }
        log("[WARN] PtzPlugin :: send command :: native driver not set");
        return 0;
    });
}

// One timer tick: sends the waiting command if the driver is usable and its previous request has
// ended.
void PtzPlugin::check_update()
{
    if (!pending)
        return;
    if (!native || !native->is_enabled() || !native->is_ptz_available()) {
        log("[WARN] PtzPlugin :: check_update :: PTZ unavailable, dropping pending command");
        clear_pending_command();
        return;
    }
    // The command stays pending here, so the next tick tries again, and send_command may replace
    // it with a newer one in the meantime.
    if (!ready) {
        log("[WARN] PtzPlugin :: send command :: previous request not finished");
        return;
    }
    // Both flags change before the driver is called. A driver that reports the end of its request
    // from within do_PTZ sets ready again, and clearing it afterwards would undo that and hold
    // back all later commands.
    ready = false;
    pending = false;
    bool ok = false;
    const qlonglong value = channel.toLongLong(&ok, 10);
    // The channel is free text: "3" gives 3, while an empty text, "abc" or "4294967296", which
    // fits a qlonglong but not an int, gives 0.
    const int ch = ok && value >= INT_MIN && value <= INT_MAX ? int(value) : 0;
    const int result = native->do_PTZ(QStringLiteral("Joystick_ContinuousMove"), true, -1, -1, ch, float(pending_x),
                                      float(pending_y), float(pending_z), -1, -1);
    if (result < 0) {
        log(QStringLiteral("[WARN] PtzPlugin :: check_update :: do PTZ returned error %1").arg(result));
        disconnect_native_ptz(QStringLiteral("do PTZ immediate failure %1").arg(result));
    }
}

// Sets ready as well: a driver being removed is disconnected and cannot report its last request
// any more, so without this the next driver's commands would wait for ever.
void PtzPlugin::clear_pending_command()
{
    pending_x = pending_y = pending_z = 0;
    ready = true;
    pending = false;
}

// The driver's answer to a do_PTZ call. It opens the way for the next command; a negative code
// also removes the driver, here while it may still be emitting this signal, a case
// delete_native_driver handles.
void PtzPlugin::ptz_request_finished(int code)
{
    ready = true;
    if (code < 0)
        disconnect_native_ptz(QStringLiteral("PTZ request returned error code %1").arg(code));
}

// Only logs: the status number given here is the driver's and does not change this object's own
// status.
void PtzPlugin::get_direct_ptz_message(int status_, QString command, QString fault, QString driver)
{
    log("[INFO] PtzPlugin :: get direct PTZ message { " + driver + "} " + command + " / " + fault + "["
        + QString::number(status_) + "]");
}

// Despite its name this stores a status: the word becomes a number from 0 to 3, and an unknown
// word becomes -1.
void PtzPlugin::get_status_message(QString word)
{
    if (word == QLatin1String("disconnected"))
        status = 0;
    else if (word == QLatin1String("connecting"))
        status = 1;
    else if (word == QLatin1String("connected"))
        status = 2;
    else if (word == QLatin1String("disconnecting"))
        status = 3;
    else
        status = -1;
}

// The common end of every failure path, also callable from other threads. It may run inside the
// finished handler of a reply it aborts, which is why those handlers compare the stored pointer
// again before clearing it.
void PtzPlugin::disconnect_native_ptz(const QString &reason)
{
    if (run_in_object_thread("disconnect_native_ptz", [=] { disconnect_native_ptz(reason); }))
        return;
    if (reason.isEmpty())
        log("[WARN] PtzPlugin :: disconnect native ptz");
    else
        log("[WARN] PtzPlugin :: disconnect native ptz :: " + reason);
    if (timer && timer->isActive())
        timer->stop();
    // An answer still on its way would otherwise go on with the lookup and create a driver after
    // the disconnect.
    abort_reply(camera_information_reply);
    abort_reply(port_forward_reply);
    clear_pending_command();
    delete_native_driver();
    get_status_message(QStringLiteral("disconnected"));
}

void PtzPlugin::delete_native_driver()
{
    if (!native)
        return;
    // The member is emptied first, so anything that runs during the removal already sees that
    // there is no driver.
    NativePTZInterface *driver = std::exchange(native, nullptr);
    // Torn down from one of the driver's own signals (a failed request), the
    // driver is still emitting: it goes once that is over.
    const bool inside_its_signal = sender() == driver;
    // Without this, a late signal from the old driver could set ready, or trigger a disconnect,
    // while its successor is at work.
    disconnect(driver, nullptr, this, nullptr);
    // When do_PTZ returns a negative value, the sender is the timer and the driver can be deleted
    // at once. When send_request_finished brings a negative code, the sender is the driver itself,
    // so its deletion waits for the event loop, as it does for a driver living in another thread.
    if (QThread::currentThread() == driver->thread() && !inside_its_signal)
        delete driver;
    else
        driver->deleteLater();
}

// Takes the stored pointer by reference and clears it before aborting, so the member never refers
// to a reply that is on its way out.
void PtzPlugin::abort_reply(QPointer<QNetworkReply> &guard)
{
    if (!guard)
        return;
    QNetworkReply *reply = guard.data();
    guard.clear();
    const auto stop = [reply] {
        // Aborted on purpose: its finished and error handlers have nothing to say.
        reply->disconnect();
        reply->abort();
        // Needed explicitly, because the disconnect above also removed the link from finished to
        // deleteLater.
        reply->deleteLater();
    };
    if (QThread::currentThread() == reply->thread())
        stop();
    else
        QMetaObject::invokeMethod(reply, stop, Qt::BlockingQueuedConnection);
}

// Reads the scheme from the request, so the URL has to be set before this call; plain http
// requests are left unchanged.
void PtzPlugin::apply_tls_policy(QNetworkRequest &request)
{
    if (request.url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        request.setSslConfiguration(UpdateNetwork::tlsConfiguration());
}

// Hides the token in each spelling the logged texts may contain: raw, fully percent-encoded, and
// as QUrlQuery writes it. For "a b/c" these are "a b/c", "a%20b%2Fc" and "a%20b/c". An empty token
// returns early, since replacing an empty text would put the mask between all characters.
QString PtzPlugin::mask_token(const QString &text, const QString &token)
{
    if (token.isEmpty())
        return text;
    QString out = text;
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(token));
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("t"), token);
    // Drops the leading "t=" to leave just the encoded value.
    const QString form_encoded = form.query(QUrl::FullyEncoded).mid(2);
    for (const QString &form_of_token : {token, encoded, form_encoded})
        out.replace(form_of_token, QStringLiteral("****"));
    return out;
}

QString PtzPlugin::masked_url(const QUrl &url, const QString &token)
{
    return mask_token(url.toString(QUrl::FullyEncoded), token);
}

// Appends to the path of the base address: "/view" and "/view/" both give "/view/portforward", and
// an empty path gives "/portforward". The base's query is dropped; the token travels in the POST
// body instead.
QUrl PtzPlugin::port_forward_url(const QString &base)
{
    QUrl url = QUrl::fromUserInput(base);
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("portforward"));
    url.setQuery(QString());
    return url;
}

// Returns once the first request is sent. The status stays at connecting until the chain of
// replies ends in connected or disconnected.
void PtzPlugin::create_instance_with_api_and_port_forward(QString url, QString token_)
{
    if (run_in_object_thread("create_instance_with_api_and_port_forward",
                             [=] { create_instance_with_api_and_port_forward(url, token_); }))
        return;
    get_status_message(QStringLiteral("connecting"));
    send_get_camera_information(url, token_);
}

int PtzPlugin::send_get_camera_information(QString url_text, QString token_)
{
    return call_in_object_thread("send_get_camera_information", [=] {
        // Kept for the later steps: the camera's host, the port forward address and the origin
        // check of the retry all come from this URL.
        camera_information_url = url_text;
        token = token_;
        abort_reply(camera_information_reply);
        const QUrl url = with_token(QUrl::fromUserInput(url_text), token_);
        log("[INFO] PtzPlugin :: send get camera information :: " + masked_url(url, token_));
        QNetworkRequest request(url);
        keep_on_origin(request);
        apply_tls_policy(request);
        request.setTransferTimeout(kReplyTimeoutMs);
        QNetworkReply *reply = manager->get(request);
        camera_information_reply = reply;
        QPointer<QNetworkReply> guard(reply);
        // Connected before the handler below, yet the reply is still readable there, because
        // deleteLater acts only once control is back in the event loop.
        connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        // Only logs; finished follows an error too, and its handler does the disconnect.
        connect(reply, &QNetworkReply::errorOccurred, this, [guard] {
            if (guard)
                log("[ERROR] PtzPlugin :: get camera information :: error occured :: " + guard->errorString());
        });
        connect(reply, &QNetworkReply::finished, this, [this, guard] {
            log("[INFO] PtzPlugin :: get camera information :: request finished");
            if (!guard)
                return;
            QNetworkReply *r = guard.data();
            // Handling the reply may abort it or start another lookup, so the member is cleared
            // only if it held this reply before and still does.
            const bool current = camera_information_reply == r;
            get_camera_information(r);
            if (current && camera_information_reply == r)
                camera_information_reply.clear();
        });
        return 1;
    });
}

// Reads the driver's name and credentials from the first camera in the answer, then asks for the
// port. No driver is created yet; any missing or unreadable part disconnects.
void PtzPlugin::get_camera_information(QNetworkReply *reply)
{
    if (!reply) {
        log("[ERROR] PtzPlugin :: get camera information :: null reply");
        disconnect_native_ptz(QStringLiteral("get camera information :: null reply"));
        return;
    }
    const int http = http_status_of(reply);
    if (reply->error() != QNetworkReply::NoError) {
        log(QStringLiteral("[ERROR] PtzPlugin :: get camera information :: HTTP %1 - %2").arg(http).arg(reply->errorString()));
        disconnect_native_ptz(QStringLiteral("get camera information :: network error"));
        return;
    }
    const QByteArray body = reply->readAll();
    if (body.isEmpty()) {
        log(QStringLiteral("[WARN] PtzPlugin :: get camera information :: empty response (HTTP %1)").arg(http));
        disconnect_native_ptz(QStringLiteral("get camera information :: empty response"));
        return;
    }
    QJsonParseError parse_error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parse_error);
    if (parse_error.error != QJsonParseError::NoError || !doc.isObject()) {
        log("[WARN] PtzPlugin :: get camera information :: invalid JSON: "
            + (parse_error.error != QJsonParseError::NoError ? parse_error.errorString() : QStringLiteral("not an object")));
        disconnect_native_ptz(QStringLiteral("get camera information :: invalid json"));
        return;
    }
    const QJsonArray cameras = doc.object().value(QLatin1String("cameras")).toArray();
    if (cameras.isEmpty()) {
        log("[WARN] PtzPlugin :: get camera information :: no camera found");
        disconnect_native_ptz(QStringLiteral("get camera information :: no camera found"));
        return;
    }
    const QJsonObject ctrl = cameras.first().toObject().value(QLatin1String("camera_native_ptz_ctrl")).toObject();
    if (ctrl.isEmpty()) {
        log("[WARN] PtzPlugin :: get camera information :: no camera native ptz ctrl found");
        disconnect_native_ptz(QStringLiteral("get camera information :: no native ptz ctrl"));
        return;
    }
    // A ratio that is absent, not a number or not whole becomes 1: 3 stays 3, while 1.5 and the
    // text "2" both give 1.
    const auto integer = [&](const char *key) {
        const QJsonValue v = ctrl.value(QLatin1String(key));
        return v.isDouble() ? v.toInt(1) : 1;
    };
    driver_name = ctrl.value(QLatin1String("driver")).toString();
    login = ctrl.value(QLatin1String("ptz_ctrl_login")).toString();
    // The password arrives as Base64 of UTF-8 text; a missing one decodes to empty and is refused
    // by the check below.
    password = QString::fromUtf8(QByteArray::fromBase64(ctrl.value(QLatin1String("ptz_ctrl_pass64")).toString().toLatin1()));
    // The host is the one the information was fetched from, not a value in the answer; the port
    // that goes with it comes from the port forward reply.
    host = QUrl::fromUserInput(camera_information_url).host();
    pan_tilt_ratio = QString::number(integer("pantilt_ratio"));
    zoom_ratio = QString::number(integer("zoom_ratio"));
    if (!driver_name.isEmpty() && !login.isEmpty() && !password.isEmpty()) {
        log("[INFO] PtzPlugin :: get camera information :: camera_native_ptz_ctrl :: driver :: " + driver_name + " / "
            + login);
        send_port_forward(camera_information_url, token);
        return;
    }
    log("[WARN] PtzPlugin :: get camera information :: failed to get native ptz ctrl param");
    disconnect_native_ptz(QStringLiteral("get camera information :: missing ptz params"));
}

int PtzPlugin::send_port_forward(QString url_text, QString token_)
{
    return call_in_object_thread("send_port_forward", [=] {
        abort_reply(port_forward_reply);
        const QUrl url = port_forward_url(url_text);
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("token"), QString::fromLatin1(QUrl::toPercentEncoding(token_)));
        const QByteArray body = form.query(QUrl::FullyEncoded).toUtf8();
        log("[INFO] PtzPlugin :: port forward :: " + mask_token(url.toString(QUrl::FullyEncoded), token_) + " / "
            + mask_token(QString::fromUtf8(body), token_));
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
        keep_on_origin(request);
        apply_tls_policy(request);
        request.setTransferTimeout(kReplyTimeoutMs);
        QNetworkReply *reply = manager->post(request, body);
        port_forward_reply = reply;
        QPointer<QNetworkReply> guard(reply);
        connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        connect(reply, &QNetworkReply::errorOccurred, this, [guard] {
            if (guard)
                log(QStringLiteral("[ERROR] PtzPlugin :: port forward :: HTTP %1 - %2")
                        .arg(http_status_of(guard))
                        .arg(guard->errorString()));
        });
        // The URL, body and token are copied into the handler so that it can repeat the same POST
        // if the server answers 401.
        connect(reply, &QNetworkReply::finished, this,
                [this, guard, url, body, token_] { on_port_forward_finished(guard, url, body, token_); });
        return 1;
    });
}

void PtzPlugin::on_port_forward_finished(QPointer<QNetworkReply> guard, const QUrl &url, const QByteArray &body,
                                         const QString &token_)
{
    if (!guard)
        return;
    QNetworkReply *first = guard.data();
    // Older servers want the token in the query as well: one retry, and only
    // towards the server that gave the camera information.
    const bool same_origin = ServerOrigin(QUrl::fromUserInput(camera_information_url)) == ServerOrigin(url);
    if (http_status_of(first) == 401 && same_origin) {
        const QUrl retry = with_token(url, token_);
        log("[WARN] PtzPlugin :: port forward :: HTTP 401, retry legacy :: " + masked_url(retry, token_));
        // The first reply is finished with; the member has to follow the retry instead, so that
        // abort_reply can reach it.
        if (port_forward_reply == first)
            port_forward_reply.clear();
        QNetworkRequest request(retry);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
        keep_on_origin(request);
        apply_tls_policy(request);
        request.setTransferTimeout(kReplyTimeoutMs);
        QNetworkReply *reply = manager->post(request, body);
        port_forward_reply = reply;
        QPointer<QNetworkReply> second(reply);
        connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        connect(reply, &QNetworkReply::errorOccurred, this, [second] {
            if (second)
                log(QStringLiteral("[ERROR] PtzPlugin :: port forward :: legacy - HTTP %1 - %2")
                        .arg(http_status_of(second))
                        .arg(second->errorString()));
        });
        // The retry's answer goes straight to get_port_forward, so a second 401 ends as a network
        // error and not in another retry.
        connect(reply, &QNetworkReply::finished, this, [this, second] {
            if (!second)
                return;
            QNetworkReply *r = second.data();
            get_port_forward(r);
            if (port_forward_reply == r)
                port_forward_reply.clear();
        });
        return;
    }
    get_port_forward(first);
    if (port_forward_reply == first)
        port_forward_reply.clear();
}

// Last step of the server lookup: takes port and protocol from the answer and creates the driver,
// which settles the status.
void PtzPlugin::get_port_forward(QNetworkReply *reply)
{
    if (!reply) {
        disconnect_native_ptz(QStringLiteral("get port forward :: null reply"));
        return;
    }
    const int http = http_status_of(reply);
    if (reply->error() != QNetworkReply::NoError) {
        log(QStringLiteral("[ERROR] PtzPlugin :: get port forward :: HTTP %1 - %2").arg(http).arg(reply->errorString()));
        disconnect_native_ptz(QStringLiteral("get port forward :: network error"));
        return;
    }
    const QByteArray body = reply->readAll();
    if (body.isEmpty()) {
        log(QStringLiteral("[WARN] PtzPlugin :: get port forward :: empty response (HTTP %1)").arg(http));
        disconnect_native_ptz(QStringLiteral("get port forward :: empty response"));
        return;
    }
    QJsonParseError parse_error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parse_error);
    if (parse_error.error != QJsonParseError::NoError || !doc.isObject()) {
        log("[WARN] PtzPlugin :: get port forward :: invalid JSON: "
            + (parse_error.error != QJsonParseError::NoError ? parse_error.errorString() : QStringLiteral("not an object")));
        disconnect_native_ptz(QStringLiteral("get port forward :: invalid json"));
        return;
    }
    const QJsonObject o = doc.object();
    const QJsonValue forwarded = o.value(QLatin1String("camera_port_forwarding"));
    // Absent, non-numeric or fractional values count as 0, and then the port stored earlier, if
    // any, stays in use; 8081 is stored as "8081". With no port at all the check below fails and
    // disconnects.
    const int forwarded_port = forwarded.isDouble() ? forwarded.toInt(0) : 0;
    if (forwarded_port != 0)
        port = QString::number(forwarded_port);
    const QJsonValue proto = o.value(QLatin1String("camera_proto"));
    protocol = proto.isString() ? proto.toString() : QStringLiteral("http");
    if (!host.isEmpty() && !port.isEmpty()) {
        log("[INFO] PtzPlugin :: get port forward :: camera value " + protocol + " / " + host + " / " + port);
        get_status_message(native_ptz_create_instance() == 1 ? QStringLiteral("connected")
                                                             : QStringLiteral("disconnected"));
        return;
    }
    log("[WARN] PtzPlugin :: get port forward :: failed to get camera data");
    disconnect_native_ptz(QStringLiteral("get port forward :: failed to get camera data"));
}
