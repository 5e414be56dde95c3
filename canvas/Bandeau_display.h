#pragma once

#include "app/CameraDescription.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class BandeauConfig;
class Canvas;
class MainWindow;
class QBoxLayout;
class QMainWindow;
class QNetworkReply;
class QTimer;
class QWidget;

// The camera strip: a window of its own with small live tiles of the cameras
// picked for one server and user. It asks the server for its camera list,
// then opens either its configuration dialog (nothing configured) or its
// window, and keeps the session alive while the window is open. A double
// click on a tile asks the main window for that camera's page.
class Bandeau_display : public QObject
{
    Q_OBJECT
public:
    Bandeau_display(const QString &session_id, const QString &user_login, const QString &base_url,
                    MainWindow *window);
    ~Bandeau_display() override;

    bool is_open() const { return !m_window.isNull(); }
    void close_window();
    QMainWindow *strip_window() const { return m_window; }
    BandeauConfig *config_dialog() const { return m_config; }
    QString base_url() const { return m_baseUrl; }
    QString user_login() const { return m_userLogin; }
    // The settings group of this server and user, below "bandeau".
    QString strip_key() const { return m_baseUrl + "-" + m_userLogin; }
    QList<CameraDescription> cameras() const { return m_cameras; }
    // The tiles in tile order; null where a tile shows no video.
    QList<Canvas *> tiles() const;
    QTimer *keep_alive_timer() const { return m_keepAlive; }

    // The live page of one camera, as a tile's double click opens it.
    void open_camera(const QString &camera_id) { getBandeauClick(camera_id); }

    // The stream a tile of this camera shows for a quality profile ("WAN",
    // "MOBILE", "LAN" or empty): the profile's stream when one of the
    // camera's streams carries its id, else the camera's first stream.
    struct StreamChoice
    {
        bool found = false;
        QString id;
        QString codec;      // as the display names it: "libx264", "mjpeg", ...
        QString codec_size;
    };
    static StreamChoice choose_stream(const CameraDescription &camera, const QString &profile);

    static constexpr int kKeepAliveMs = 900000;
    // The session keep-alive interval of strips opened from now on.
    static void set_keep_alive_interval(int ms);
    static constexpr int kCheckTimeoutMs = 15000;
    static constexpr int kTileSize = 160;
    // A log line's URL without the session it carries.
    static QString url_for_log(const QString &url);

signals:
    void request_received();
    void bandeau_display_camera(QString url, QString session_id);
    void bandeau_closed();

public slots:
    void get_response(QNetworkReply *reply);
    void getBandeauClick(QString camera_id);
    void check_url_validity();
    void timeout();
    void keep_alive_timeout();
    void close_popup();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void send_request(const QString &path, const QString &suffix);
    void build_window(int count, int orientation);
    void place_window(int count, int orientation);
    void add_tile(int n, QBoxLayout *layout, const QString &profile, bool with_name, bool motion);
    Canvas *build_tile(Canvas *tile, const CameraDescription &camera, int width, int height, bool with_name,
                       const QString &profile, const QString &proto, const QString &address,
                       const QString &stream_port, const QString &port);
    void release_tiles();

    QList<CameraDescription> m_cameras;
    QString m_userLogin;
    QString m_sessionId;
    QString m_baseUrl;
    QPointer<QMainWindow> m_window;
    QPointer<MainWindow> m_mainWindow;
    QPointer<BandeauConfig> m_config;
    QPointer<QTimer> m_checkTimer;
    QTimer *m_keepAlive = nullptr;
    QList<QPointer<Canvas>> m_tiles;
};
