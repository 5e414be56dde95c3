#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class NativePTZInterface;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QTimer;

// A page-side PTZ object: it owns at most one camera driver, chosen by name,
// and a 50 ms loop that sends the latest continuous move to it, one request
// at a time. It can learn the driver, the credentials and the forwarded port
// of its camera from the server (camera information, then port forward) and
// build the driver from them. Every operation may be called from any thread;
// the work runs on the thread that created the object.
class PtzPlugin : public QObject
{
    Q_OBJECT
public:
    PtzPlugin(int id, QObject *parent);
    ~PtzPlugin() override;

    NativePTZInterface *native_driver() const { return native; }
    int plugin_id() const { return id; }
    int status_code() const { return status; }
    QString port_value() const { return port; }
    QString protocol_value() const { return protocol; }
    QString host_value() const { return host; }
    QString driver_value() const { return driver_name; }

    void setup_nativeptz_params(QString driver, QString protocol, QString host, QString port, QString login,
                                QString password, double pan_tilt_ratio, double zoom_ratio, QString channel);
    int native_ptz_create_instance();
    int send_command(int x, int y, int z);
    void disconnect_native_ptz(const QString &reason);

    void create_instance_with_api_and_port_forward(QString url, QString token);
    int send_get_camera_information(QString url, QString token);
    int send_port_forward(QString url, QString token);

    // The port forward endpoint below a camera information URL, without query.
    static QUrl port_forward_url(const QString &base);
    // The token, and its percent-encoded forms, replaced by "****".
    static QString mask_token(const QString &text, const QString &token);
    static QString masked_url(const QUrl &url, const QString &token);

public slots:
    void ptz_request_finished(int code);
    void get_direct_ptz_message(int status, QString command, QString fault, QString driver);
    void get_camera_information(QNetworkReply *reply);
    void get_port_forward(QNetworkReply *reply);
    void get_status_message(QString word);
    void check_update();

private:
    void on_port_forward_finished(QPointer<QNetworkReply> reply, const QUrl &url, const QByteArray &body,
                                  const QString &token);
    void clear_pending_command();
    void delete_native_driver();
    static void abort_reply(QPointer<QNetworkReply> &reply);
    static void apply_tls_policy(QNetworkRequest &request);
    bool run_in_object_thread(const char *name, const std::function<void()> &task);
    int call_in_object_thread(const char *name, const std::function<int()> &task);

    NativePTZInterface *native = nullptr;
    // The owner may go first: held by a guard, never dereferenced when gone.
    QPointer<QObject> owner;
    QNetworkAccessManager *manager = nullptr;
    QPointer<QNetworkReply> camera_information_reply;
    QPointer<QNetworkReply> port_forward_reply;
    QString protocol;
    QString host;
    QString port;
    QString login;
    QString password;
    QString pan_tilt_ratio;
    QString zoom_ratio;
    QString driver_name;
    QString camera_information_url;
    QString token;
    QTimer *timer = nullptr;
    bool ready = true;
    bool pending = false;
    int id = 0;
    QString channel = QStringLiteral("-1");
    int status = -1;
    int pending_x = 0, pending_y = 0, pending_z = 0;
};
