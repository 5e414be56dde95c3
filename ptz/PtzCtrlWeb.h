#pragma once

#include "app/ServerOrigin.h"

#include <QObject>
#include <QRect>
#include <QString>

class NetworkRavevuManager;
class QNetworkReply;
class QTimer;

// Moves a camera through the recording server: appends one PTZ event to the
// event URL the page gives each video and sends it as a GET. One request at
// a time; a request that arrives while one is in flight is dropped, except a
// stop, which arms a 500 ms timer that asks the caller to send it again.
class PtzCtrlWeb : public QObject
{
    Q_OBJECT
public:
    PtzCtrlWeb();
    ~PtzCtrlWeb() override;

    void send_clic(const QString &eventurl, int width, int height, QString session, double x, double y);
    void send_area(const QString &eventurl, QRect area, int width, int height, QString session);
    void send_zoom(const QString &eventurl, QString first, QString second, int width, int height, QString session);
    void send_rightclic(const QString &eventurl, int width, int height, QString session);
    int send_holdclic(const QString &eventurl, bool hold, int width, int height, QString session, double x, double y);
    void send_joystick(const QString &eventurl, QString session, double pan, double tilt, double zoom);

    bool is_can_send() const { return can_send; }
    // The server whose session id the events may carry. Unset, it is the
    // server the user connected to. An event URL of any other server is
    // sent without the session; one that is not http or https is not sent.
    void set_server_origin(const ServerOrigin &origin) { server_origin = origin; }
    ServerOrigin session_origin() const;
    // A server that never answers must not block every later event.
    void set_transfer_timeout(int ms) { transfer_timeout_ms = ms; }
    static constexpr int kTransferTimeoutMs = 8000;
    static constexpr int kStopRetryMs = 500;

signals:
    void security_stop();
    void send_request_finished(int status);

public slots:
    void request_finished(QNetworkReply *reply);

private:
    // False when the address is refused (nothing sent).
    bool send(const QString &url, const QString &session, bool log_it);
    void arm_stop_timer();
    static QString session_part(const QString &session);

    NetworkRavevuManager *manager = nullptr;
    QNetworkReply *current_reply = nullptr;
    bool can_send = true;
    QTimer *stop_timer = nullptr;
    int transfer_timeout_ms = kTransferTimeoutMs;
    ServerOrigin server_origin;
};
