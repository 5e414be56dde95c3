#pragma once

#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class NativePTZInterface;
class PtzCtrlWeb;
class QJoystick;
class QTimer;

// Turns joystick input into camera moves and page messages: pan, tilt and
// zoom go either to the server's joystick event URL or, with a native
// driver, straight to the camera. Acts only while the owning view's window
// (or one of its video windows) is active. Every move ends at zero.
class KWJoystick : public QWidget
{
    Q_OBJECT
public:
    // Makes the native driver of a type ("axis", "hik", "onvif", "hanwha");
    // null when this build has none for it.
    using DriverFactory = std::function<NativePTZInterface *(
        const QString &type, const QString &protocol, const QString &host, const QString &port,
        const QString &user, const QString &password, const QString &pan_tilt_speed,
        const QString &zoom_speed, const QString &channel)>;

    explicit KWJoystick(QWidget *owner);
    ~KWJoystick() override;

    int joystick_count() const;
    QString joystick_name(int n) const;
    QString joystick_uuid(int n) const;
    bool is_running() const;
    bool has_joystick() const;
    void set_event_url(const QString &url);
    void set_sens(double value);
    void set_deadzone(double value);
    void set_native_ptz(const QString &type, const QString &protocol, const QString &host, const QString &port,
                        const QString &user, const QString &password, double pan_tilt_speed, double zoom_speed,
                        const QString &channel);
    void start();
    void stop();
    void send_current_joystick(const QString &state);

    QJoystick *get_reader() const { return reader; }
    NativePTZInterface *get_native_driver() const { return native_driver; }
    bool is_native_mode() const { return native_mode; }
    int check_interval() const;
    QString get_event_url() const { return event_url; }
    double get_sensibility() const { return sensibility; }
    int pan() const { return pan_cmd; }
    int tilt() const { return tilt_cmd; }
    int zoom() const { return zoom_cmd; }

    // Replaces how native drivers are made (tests record what a driver is
    // asked); an empty factory restores the built-in drivers.
    static void set_driver_factory(DriverFactory factory);

    // The reader is polled every 10 ms while the stick is in use; after a
    // second without any input, at each tick of the check until it moves.
    static constexpr int kPollMs = 10;
    static constexpr int kPollsBeforeIdle = 100;
    int poll_interval() const;

signals:
    void send_mesg(QJsonObject message);
    void quit_done();

public slots:
    void updateJoystick(float x, float y, float z);
    void send_button(QString controler_uuid, int id, QString type);
    void checkJoystickUpdate();
    void ptz_request_finished(int request_code);
    void onvif_request_security_stop();
    void get_direct_ptz_message(int status, QString command, QString fault, QString driver);
    void getJoystickEvents();
    void kwptz_request_security_stop();
    void enable_send_to_js();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    bool window_gate() const;
    bool native_usable() const;
    bool joystick_present() const;
    // True when the axis's command changed; stores the new command.
    bool update_command(int &command, float value) const;
    // `from_check`: the check timer's own rules for the native interval.
    void send_commands(bool from_check);
    void security_exit();
    void disconnection();
    void release_reader();
    void release_timers();
    PtzCtrlWeb *web_control();
    void send_state(const QString &state, bool loaded);
    void send_values(int pan, int tilt, int zoom);
    void send_keypad(const QString &controler_uuid, int id, const QString &type);
    void emit_to_page(const QJsonObject &message);

    QJoystick *reader = nullptr;
    QPointer<QWidget> owner;
    QTimer *check_timer = nullptr;
    QTimer *events_timer = nullptr;
    PtzCtrlWeb *web_ctrl = nullptr;
    QString event_url;
    double sensibility = 0;
    bool native_mode = false;
    bool stopping = false;
    bool quit_requested = false;
    bool send_enabled = true;
    NativePTZInterface *native_driver = nullptr;
    int pan_cmd = 0;
    int tilt_cmd = 0;
    int zoom_cmd = 0;
    QString native_channel;
    bool changed = false;
    bool native_ready = true;
    int quiet_polls = 0;
};
