#pragma once

#include "ptz/NativePTZInterface.h"

#include <QJsonObject>

#include <optional>

class QTimer;

// Axis cameras: continuous moves, zooms, centring and area zooms through
// axis-cgi/com/ptz.cgi, optical magnification steps through
// axis-cgi/opticscontrol.cgi, presets through ptz.cgi and ptzconfig.cgi.
// After construction the driver probes which of the two interfaces the camera
// has. A command that cannot run yet (probe, or a request in flight) waits in
// a single slot, the latest replacing the earlier, and is replayed later.
class AxisPtz : public NativePTZInterface
{
    Q_OBJECT
public:
    AxisPtz(QString proto, QString ip, QString port, QString user, QString password, QString speed_ratio,
            QString zoomspeed_ratio, QString channel, bool probe, bool verbose);
    ~AxisPtz() override;

    int do_PTZ(QString type, bool zoomOnly, int width, int height, int channel, float x, float y, float z,
               int areaWidth, int areaHeight) override;
    int do_Preset(QString action, QString token, QString name) override;
    bool supportsPresets() const override { return true; }
    QString get_supported_commands() override;

protected:
    void send_teardown_stop() override;
    ReplyRules reply_rules() const override { return {nullptr, &AxisPtz::reply_taken}; }
    static bool reply_taken(const QString &response);

public:

    bool is_ready() const { return ready; }
    bool is_probe_done() const { return probe_done; }
    bool has_optics() const { return optics_supported; }
    bool has_ptz_cgi() const { return ptz_cgi_supported; }
    double maximum_magnification() const { return max_magnification; }
    double magnification() const { return current_magnification; }

    struct JsonReply
    {
        bool ok = false;
        QJsonObject data;
        QString error;
    };
    static JsonReply parse_axis_json_reply(const QString &text);
    // True when a line of the reply begins with "Error", is "NG" or begins with "NG:".
    static bool is_error_like_reply(const QString &text, QString *error);
    static QList<PresetInfo> parse_preset_list(const QString &text);

public slots:
    // Sends the parked stop once the driver can; retried every 150 ms.
    void security_stop();
    void on_request_finished_ex(int status, QString command, QString response);

private:
    struct PendingCommand
    {
        QString type;
        bool zoomOnly = false;
        float x = 0, y = 0, z = 0;
        int width = -1, height = -1, channel = 1;
        int areaWidth = -1, areaHeight = -1;
    };

    static bool is_stop(const PendingCommand &c);
    QString base_url() const;
    bool can_run_now() const;
    void flush_pending();
    int optics_step(float z);
    void set_magnification(double value);
    void get_optics();
    void get_optics_capabilities();
    void send_optics(const QString &command, const QString &method, const QJsonObject &params);
    double clamp_magnification(double value) const;
    QString probe_command_name(const QString &name) const;
    int camera_number() const;

    void start_probe();
    void query_position();
    void retry_or_end_probe(const QString &name);
    void announce_capabilities();
    void handle_response(int status, const QString &command, const QString &response);
    void handle_optics_reply(const QString &name, const QString &response);
    void handle_preset_reply(const QString &name, const QString &response);

    QTimer *security_timer = nullptr;
    bool probe_enabled = false;
    bool capabilities_announced = false;
    bool user_command_seen = false;
    bool ready = false;
    bool probe_done = false;
    bool optics_supported = false;
    bool ptz_cgi_supported = false;
    bool magnification_known = false;
    double max_magnification = 0.0;
    double current_magnification = 1.0;
    std::optional<PendingCommand> pending;
    QString pending_preset_action, pending_preset_token, pending_preset_name;
    // The probe step that went unanswered has been asked once more.
    bool probe_retried = false;
    // Camera number of the last continuous move: where a stop must go.
    int last_move_camera = 1;
};
