#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

class KWJoystick;
class QWidget;

// The page's joystick link, one per web view: keeps what the page set and
// hands it to its KWJoystick when started; passes the joystick's messages on.
class JoystickPlugin : public QObject
{
    Q_OBJECT
public:
    explicit JoystickPlugin(QWidget *view);
    ~JoystickPlugin() override;

    KWJoystick *joystick() const;
    void set_event_url(const QString &url);
    void set_sensibility(double value);
    void set_deadzone(double value);
    void set_ptz_params(const QString &driver, const QString &protocol, const QString &host, const QString &port,
                        const QString &user, const QString &password, double pan_tilt_speed, double zoom_speed,
                        const QString &channel);
    void create_and_start_kwjoystick();

    QString get_event_url() const { return event_url; }
    QString get_driver_name() const { return driver_name; }
    QString get_protocol() const { return protocol; }
    QString get_host() const { return host; }
    QString get_port() const { return port; }
    QString get_user() const { return user; }
    bool has_password(const QString &candidate) const { return password == candidate; }
    double get_sensibility() const { return sensibility; }
    double get_deadzone() const { return dead_zone; }
    double get_pan_tilt_speed() const { return pan_tilt_speed_ratio; }
    double get_zoom_speed() const { return zoom_speed_ratio; }
    QString get_channel() const { return channel; }

    // How long a running joystick may take to send its last stop before it
    // is deleted anyway.
    static constexpr int kStopDeadlineMs = 3000;

signals:
    void send_mesg(QJsonObject message);

public slots:
    void recv_mesg_from_joystick(QJsonObject message);

private:
    QString event_url;
    QString driver_name;
    QString protocol;
    QString host;
    QString port;
    QString user;
    QString password;
    QPointer<KWJoystick> kwjoystick;
    QPointer<QWidget> view;
    double sensibility = 0;
    double dead_zone = 0;
    double pan_tilt_speed_ratio = 0;
    double zoom_speed_ratio = 0;
    QString channel;
};
