#pragma once

#include "ptz/NativePTZInterface.h"

#include <QPair>

class QTimer;

// Hanwha cameras over SUNAPI: GET requests to stw-cgi/ptzcontrol.cgi (moves,
// zoom, stop, go to preset) and stw-cgi/ptzconfig.cgi (preset list, add,
// remove). Replies start with "OK" or "NG".
class Hanwhaptz : public NativePTZInterface
{
    Q_OBJECT
public:
    using Parameters = QList<QPair<QString, QString>>;

    Hanwhaptz(QString proto, QString ip, QString port, QString user, QString password, QString speed_ratio,
              QString zoomspeed_ratio, QString channel, bool probe, bool verbose);
    ~Hanwhaptz() override;

    int do_PTZ(QString type, bool zoomOnly, int width, int height, int channel, float x, float y, float z,
               int areaWidth, int areaHeight) override;
    int do_Preset(QString action, QString token, QString name) override;
    bool supportsPresets() const override { return true; }
    QString get_supported_commands() override { return QStringLiteral("clic, area, joystick"); }
    // "OK" or "NG" in every reply, else the plain-text verdict.
    static int check_reply(const QString &command, const QString &response, int http_status, QString *error = nullptr);

    // Channel filter f: -1 keeps every channel.
    QList<PresetInfo> parse_presets(const QString &response, int f) const;
    QList<PresetInfo> parse_presets_text(const QString &response, int f) const;

    static bool is_zero_move(float x, float y, float z);
    // Rounded half away from zero, limited to [-100, 100].
    static int speed_percent(float v);

protected:
    void send_teardown_stop() override;
    ReplyRules reply_rules() const override { return {&Hanwhaptz::check_reply, nullptr}; }

public slots:
    void security_stop();
    void stop_false_clic();

private:
    QString control_request(const QString &submenu, const QString &action, const Parameters &parameters) const;
    QString config_request(const QString &submenu, const QString &action, const Parameters &parameters) const;
    QString request_url(const char *script, const QString &submenu, const QString &action,
                        const Parameters &parameters) const;
    void submit(const QString &command, const QString &url, const QString &label, PtzMotion motion);
    void on_reply(int status, QString command, QString response);
    int channel_value() const;

    QTimer *security_timer = nullptr;
    bool click_stop_pending = false;
};
