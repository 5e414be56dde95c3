#pragma once

#include <QObject>
#include <QString>

// The application-wide state object: the program's identity, what the command
// line decided, the logged-in session, the instance nonce, a few shared flags
// and the User-Agent builder. Created on first use under one lock, never freed.
// Fields are not locked: they are written from the GUI thread only.
class Http_singleton : public QObject
{
    Q_OBJECT
public:
    static Http_singleton *instance();

    // Session, set after login (connection driver, login page). No password
    // is kept: the login form is the server page's own, and the automatic
    // re-login only checks the server again, sending none.
    QString get_login() const { return m_login; }
    void set_login(const QString &login) { m_login = login; }
    QString get_server() const { return m_server; }
    void set_server(const QString &server) { m_server = server; }
    QString get_port() const { return m_port; }
    void set_port(const QString &port) { m_port = port; }
    void set_streaming_port(const QString &port) { m_streamingPort = port; }
    QString get_connected_url() const { return m_connectedUrl; }
    void set_connected_url(const QString &url) { m_connectedUrl = url; }

    // Command-line state.
    QString get_user_path() const { return m_userPath; }
    void set_user_path(const QString &path) { m_userPath = path; }
    QString get_external_path() const { return m_externalPath; }
    void set_external_path(const QString &path) { m_externalPath = path; }
    QString get_packet_type() const { return m_packetType; }
    void set_packet_type(const QString &type) { m_packetType = type; }
    bool get_autoupdate() const { return m_autoupdate; }
    void set_autoupdate(bool enabled) { m_autoupdate = enabled; }
    bool get_https() const { return m_https; }
    void set_https(bool https) { m_https = https; }
    int get_debug_level() const { return m_debugLevel; }
    void set_debug_level(int level) { m_debugLevel = level; }
    int get_remote_debug_port() const { return m_remoteDebugPort; }
    void set_remote_debug_port(int port) { m_remoteDebugPort = port; }
    bool is_standalone() const { return m_standaloneIsSet ? m_standalone : true; }
    void set_standalone(bool standalone);
    bool get_use_vpn_domain() const { return m_vpnDomainFlagIsSet ? m_vpnDomainFlag : false; }
    void set_use_vpn_domain(bool isSet, bool value);
    int get_instance_count() const { return m_instanceCount; }
    void set_instance_count(int count) { m_instanceCount = count < 0 ? 0 : count; }
    int get_cameras_limit() const { return m_camerasLimit; }
    void set_cameras_limit(int limit) { m_camerasLimit = limit; }
    bool get_kiosk() const { return m_kiosk; }
    bool is_kiosk() const { return m_kiosk; }
    void set_kiosk(bool kiosk) { m_kiosk = kiosk; }
    bool get_disable_cache() const { return m_disableCache; }
    bool get_gpu_decode() const { return m_gpuDecode; }
    void set_gpu_decode(bool enabled) { m_gpuDecode = enabled; }
    void set_display_only_usb_device(bool only) { m_onlyUsbDevice = only; }
    bool get_display_only_usb_device() const { return m_onlyUsbDevice; }
    bool get_update_checked() const { return m_updateChecked; }
    void set_update_checked(bool checked) { m_updateChecked = checked; }

    // Fixed identity values.
    QString get_log_file_name() const { return QStringLiteral("kwlogfile.log"); }
    QString get_version() const { return QStringLiteral("3.4.6_22DID"); }
    QString get_build_date() const { return QStringLiteral("20170207"); }
    bool is_dev_version() const { return false; }
    QString get_product_name() const;
    QString get_data_dir_name() const { return QStringLiteral("DUZivera"); }
    QString get_data_folder_name() const { return get_data_dir_name(); }
    QString get_application_name() const { return QStringLiteral("DiViv"); }
    QString get_organization_name() const;
    // The application store's base address ("https://.../kwapps/") and the
    // crash-report service's base address: build settings, overridden by
    // "update/apps_url" and "update/crash_url" of external/config.conf. Only
    // https is taken; anything else is refused with a logged error and gives
    // an empty text, so nothing is asked of an unchecked peer.
    QString get_apps_url() const;
    QString get_crash_url() const;
    // The state object keeps no VPN domain: callers pass the server's one.
    QString get_vpn_domain() const { return QString(); }

    // The user data folder, ~/.DUZivera (no trailing slash).
    QString get_data_dir_path() const;

    void generate_nonce(int length);
    QString get_nonce() const { return m_nonce; }

    // Deployment files; the external path is put in front unchanged, so an
    // empty one means the working folder.
    QString get_config_file_path() const;
    QString get_icon_path() const;
    QString get_background_color() const;
    QString get_line_favorite_color() const;

    static QString hash_sha256(const QString &text);
    QString get_user_agent(const QString &value, bool withValue) const;
    // The same text for a given access time; the key is what the server recomputes.
    QString build_user_agent(const QString &accessTime, const QString &value, bool withValue) const;

private:
    Http_singleton() = default;
    QString app_conf_value(const QString &key, const QString &fallback) const;
    QString https_setting(const QString &key, const QString &buildDefault) const;

    QString m_login;
    QString m_server;
    QString m_port;
    QString m_streamingPort;
    QString m_connectedUrl;
    QString m_nonce;
    QString m_userPath;
    QString m_externalPath;
    QString m_packetType;
    bool m_autoupdate = true;
    bool m_https = false;
    int m_debugLevel = 0;
    int m_remoteDebugPort = 0;
    bool m_standaloneIsSet = false;
    bool m_standalone = false;
    bool m_vpnDomainFlag = false;
    bool m_vpnDomainFlagIsSet = false;
    int m_instanceCount = 0;
    int m_camerasLimit = 4;
    bool m_kiosk = false;
    bool m_disableCache = false;
    bool m_gpuDecode = true;
    bool m_onlyUsbDevice = false;
    bool m_updateChecked = false;
};
