/*
 * Puts a lens that can only zoom behind the same NativePTZInterface calls as the pan and tilt
 * drivers, so a caller needs no special case: the base class holds the connection settings, and
 * this class overrides the move, preset and teardown entry points.
 */
#pragma once

#include "ptz/NativePTZInterface.h"

class QTimer;

// Zoom-only driver for Fuji lenses: GET requests of the camera's xaccma.cgi
// command interface.
class Fujiptz : public NativePTZInterface
{
    Q_OBJECT
public:
    Fujiptz(QString proto, QString ip, QString port, QString user, QString password, QString speed_ratio,
            QString zoomspeed_ratio, QString channel, bool probe, bool verbose);
    ~Fujiptz() override;

    int do_PTZ(QString type, bool zoomOnly, int width, int height, int channel, float x, float y, float z,
               int areaWidth, int areaHeight) override;
    int do_Preset(QString action, QString token, QString name) override;
    // Shorter than the "clic, area, joystick" of Hanwhaptz and HikPtz: zoom is all this driver
    // offers.
    QString get_supported_commands() override { return QStringLiteral("zoom"); }
    // speed: the page's zoom speed, 0..1.
    int set_zoom_speed(double speed);

protected:
    void send_teardown_stop() override;

public slots:
    void security_stop();

private:
    QString command_url() const;
    void send_command(const QString &name, const QString &argument, PtzMotion motion);

    QTimer *security_timer = nullptr;
};
