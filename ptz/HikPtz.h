#pragma once

#include "ptz/NativePTZInterface.h"

class QTimer;

// Hikvision cameras over ISAPI: every command is one PUT of a small XML body,
// continuous moves to .../continuous, clicks and areas to .../position3D.
class HikPtz : public NativePTZInterface
{
    Q_OBJECT
public:
    HikPtz(QString proto, QString ip, QString port, QString user, QString password, QString speed_ratio,
           QString zoomspeed_ratio, QString channel, bool probe, bool verbose);
    ~HikPtz() override;

    int do_PTZ(QString type, bool zoomOnly, int width, int height, int channel, float x, float y, float z,
               int areaWidth, int areaHeight) override;
    int do_Preset(QString action, QString token, QString name) override;
    QString get_supported_commands() override { return QStringLiteral("clic, area, joystick"); }
    // The camera answers every PUT with a status document; an HTTP error or a
    // status code other than 1 is a failed command.
    static int check_reply(const QString &command, const QString &response, int http_status, QString *error = nullptr);

    static QByteArray position3d_body(int x1, int y1, int x2, int y2);

protected:
    ReplyRules reply_rules() const override { return {&HikPtz::check_reply, nullptr}; }
    void send_teardown_stop() override;

public slots:
    void security_stop();

private:
    QString continuous_url(int n) const;
    QString position3d_url(int n) const;

    QTimer *security_timer = nullptr;
    // Channel of the last move: the stop goes where the camera moves.
    int last_channel = 1;
};
