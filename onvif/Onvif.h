/*
 * Keeps the state of one camera connection and declares what moves through it: commands going out
 * and replies coming in. A public command first asks commands_ready; if the answer is no, it is
 * refused after a failed initialisation or else stored with defer. Otherwise a builder picks a
 * profile or video source token, wraps its XML body with securedEnvelope and passes it to post
 * with a SOAP action and a PtzMotion. The builders set current_command just before post, and
 * handle_response takes a command name along with each reply. Commands rely on the services,
 * profiles, media flavour and source token gathered by the information requests, so those have to
 * be known first.
 */
#pragma once

#include "ptz/NativePTZInterface.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <optional>

class DomParser;
class Onvif_ptz;
struct SoapFault;

// PTZ driver for cameras that speak the SOAP 1.2 camera services, with a
// WS-Security digest. Learns the camera's services, profiles, ranges and
// status in an initialisation sequence, then turns moves, presets and focus
// commands into requests. Commands given before it is ready wait in one slot.
class Onvif : public NativePTZInterface
{
    Q_OBJECT
public:
    Onvif(QString proto, QString ip, QString port, QString user, QString password,
          QString speed_ratio, QString zoom_speed_ratio, QString channel, bool wait_for_auth,
          bool verbose);
    ~Onvif() override;

    int do_PTZ(QString type, bool zoom, int width, int height, int channel, float x, float y,
               float z, int extra1, int extra2) override;
    int do_Preset(QString action, QString preset, QString profileToken) override;
    // Preset requests go to the PTZ service address, so without that service there is nothing to
    // send them to.
    bool supportsPresets() const override { return has_ptz_service(); }
    bool reportsRefusals() const override { return true; }
    bool supportsImaging() const override;
    // Focus requests are posted to the imaging service, so the two answers are the same.
    bool supportsFocus() const override { return supportsImaging(); }
    bool setFocusMode(FocusMode mode) override;
    bool focusOnePush() override;
    bool focusContinuous(FocusDirection direction, float speed) override;
    bool focusStop() override;
    bool focusStep(FocusDirection direction, float step) override;
    bool getFocusStatus() override;
    QString get_supported_commands() override;
    bool loadProbeCache(const QJsonObject &cache, QString &error) override;
    QJsonObject exportProbeCache() const override;
    bool validateProbeCache(const QJsonObject &cache, QString &error) const;

    bool has_ptz_service() const;
    bool is_ready() const { return ready; }
    bool is_profiles_ready() const { return profiles_ready; }
    bool is_ptz_ready() const { return ptz_ready; }
    // Step 9 is the failed end state of init_step, which starts at 1 and is set to 3 when the
    // profiles are requested.
    bool is_init_failed() const { return init_step == 9; }
    int get_init_step() const { return init_step; }
    Onvif_ptz *get_ptz_config() const { return ptz_config; }
    QHash<QString, QString> get_services() const { return services_dictionnary; }
    int get_media_flavor() const { return media_flavor; }
    QString get_video_source_token() const { return video_source_token; }
    QString get_camera_time() const { return camera_time; }
    bool focus_range_known() const { return focus_options_known; }
    float get_focus_step_min() const { return focus_step_min; }
    float get_focus_step_max() const { return focus_step_max; }

    // SOAP message pieces, shared by every request builder.
    static QByteArray buildSoapEnvelope(const QByteArray &header, const QByteArray &body);
    static QByteArray buildSecurityHeader(const QString &user, const QString &password, const QString &created);
    static QString adjustedCameraTime(const QString &cameraTime, const QDateTime &readAtLocal);
    static QString soapActionContentType(const QString &action);
    static QString stripProbeTag(const QString &name);
    static QString xmlEscape(const QString &text);
    // The envelope as it may be logged: password digest and nonce hidden.
    static QString redactedEnvelope(const QByteArray &envelope);
    static QString faultText(const SoapFault &fault);
    QString deviceServiceUrl() const;
    QString tagProbeCommand(const QString &name) const;

    // Service directory and addresses.
    bool hasMedia1Service() const;
    bool hasMedia2Service() const;
    int supportedMediaFlavor() const;
    QString mediaNamespace() const;
    QString mediaFlavorName() const;
    QString mediaFlavorKey() const;
    void setMediaFlavorFromKey(const QString &key);
    bool shouldFallbackToMedia1(const QString &reply) const;
    QString ptzServiceUrl() const;
    QString mediaServiceUrl() const;
    QString imagingServiceUrl() const;
    QString normalizeServiceUrl(const QString &address) const;
    QString serviceUrlFromPath(const QString &path) const;
    bool shouldRewriteServiceUrl(const QUrl &url) const;

    // Focus range and imaging source.
    QString defaultVideoSourceToken() const;
    void parseFocusMoveOptions(const QString &reply);
    void parseAndStoreVideoSourceToken(const QString &body);
    bool hasVideoSourceToken() const;

protected:
    void send_teardown_stop() override;
    ReplyRules reply_rules() const override { return {nullptr, &Onvif::reply_taken}; }
    static bool reply_taken(const QString &response);

public slots:
    void stop_false_clic();

private:
    // One command held back until the driver is ready. It is filled by position, as in
    // PendingRequest{type, zoom, x, y, z, width, height, ...}, so reordering the fields would
    // silently swap values. Focus and preset commands give only the key and leave the other
    // defaults in place.
    struct PendingRequest
    {
        // Either a plain move type as passed to do_PTZ, or a word with a prefix such as
        // PRESET:GotoPreset or FOCUS:Step:NEAR.
        QString key;
        bool zoom = false;
        // For a deferred focus command x carries the speed or the step, already limited to 0..1.
        float x = 0, y = 0, z = 0;
        // Picture size of a click; do_PTZ needs it to turn the clicked point into speeds, so it
        // has to wait along with the point.
        int width = -1, height = -1;
        int channel = 1;
        int extra1 = -1, extra2 = -1;
    };

    bool commands_ready() const;
    bool refuse_after_failed_init(const QString &what);
    void defer(const PendingRequest &request);
    void flushPendingRequest();
    QString currentCreated() const;
    QByteArray securedEnvelope(const QString &body) const;
    void post(const QString &url, const QByteArray &envelope, const QString &action, PtzMotion motion);

    void requestSystemDateAndTime();
    void PTZ_action(const QString &name, QString token, const QString &x, const QString &y, const QString &z);
    void PTZ_preset_action(const QString &action, const QString &profileToken, const QString &preset);
    void get_onvif_action(const QString &address, const QString &name);
    void action(const QString &name, const QString &token);
    void requestProfiles();
    void requestVideoSourcesIfNeeded();
    QString first_profile_token() const;

    bool sendFocusSetMode(int mode);
    bool sendFocusOnePush();
    bool sendFocusContinuous(int direction, float speed);
    bool sendFocusStep(int direction, float step);
    bool sendFocusStop();
    bool sendFocusGetStatus();
    void requestFocusMoveOptions();
    QString imaging_source_token(const QString &builder, const QString &command);
    bool post_imaging(const QString &tag, const QString &urlLine, const QString &body, const QString &operation,
                      bool userCommand, PtzMotion motion);

    void handle_response(int status, QString command, QString response);
    void handle_move_reply(int status, const QString &command, const QString &response, bool unusable);
    void request_dropped(const QString &command) override;
    void forget_request(const QString &command);
    void reject_reply(int status, const QString &command, const QString &text, bool is_move);
    void handle_sequence(const QString &command, const QString &body);
    void handle_by_name(const QString &command, const QString &body);
    void handle_services_reply(const QString &command, const QString &body, bool capabilities, bool sequence);
    void handle_profiles_reply(const QString &command, const QString &body, bool sequence);
    void handle_clock_reply(const QString &command, const QString &body, bool sequence);
    void become_ready();
    void fail_sequence(const QString &why);
    void report_reply_fault(int code, const QString &command, const QString &fault, bool sequence);
    void applyCachedStateAsReady();
    void emit_preset_list();

    QString current_action;
    QString camera_time;
    // Maps a service namespace to the address the camera gave for it, for example media1() to the
    // Media1 address.
    QHash<QString, QString> services_dictionnary;
    // May be null while commands are already accepted, when a loaded cache supplies the profile
    // and limits; check it before use.
    Onvif_ptz *ptz_config = nullptr;
    DomParser *parser = nullptr;
    bool profiles_ready = false;
    bool ptz_ready = false;
    bool ptz_in_flight = false;
    bool click_stop_pending = false;
    std::chrono::system_clock::time_point camera_time_read_at{};
    QDateTime camera_time_local;
    int init_step = 1;
    bool init_running = true;
    bool wait_for_auth = true;
    bool auth_ready = false;
    bool ready = false;
    // Set when a command from the caller goes out. The information requests, GetMoveOptions
    // included, do not set it.
    bool user_command_sent = false;
    std::optional<PendingRequest> pending_request;
    // Arguments of a deferred preset command. PendingRequest has no text field beside its key, so
    // they are kept here and belong to the request in the slot.
    QString pending_preset_action;
    QString pending_preset_arg;
    QString pending_profile_token;
    // True from the moment a preset list is asked for; presets_profile_token names the profile it
    // was asked for. Both are cleared together when the request cannot be sent.
    bool presets_requested = false;
    QString presets_profile_token;
    bool cache_loaded = false;
    QString profile_token;
    QString video_source_token;
    // Full speed for each axis when there is no ptz_config to ask; 1.0 leaves the scaled speeds
    // unchanged.
    float x_max = 1.0f, y_max = 1.0f, z_max = 1.0f;
    // Requested stops a second query, known says that the step limits below may be used. Between
    // the two, focus steps are sent without scaling.
    bool focus_options_requested = false;
    bool focus_options_known = false;
    float focus_step_min = 0.0f, focus_step_max = 0.0f;
    // 0 means not chosen yet, 1 is Media1 and 2 is Media2. It decides the namespace of
    // GetProfiles.
    int media_flavor = 0;
    bool media2_fallback_done = false;
    // The channel of the last move sent, so the stop after a click reaches
    // the channel that moved.
    int last_move_channel = 1;
};
