#pragma once

#include "ptz/PtzHeaders.h"
#include "ptz/PtzMotion.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

#include <functional>

class QThread;
class QTimer;
class PtzJobWorker;

// Base of every driver that moves a camera over the camera's own HTTP
// interface. Each driver owns one worker thread that runs its requests one at
// a time, and reports every outcome through the signals below.
class NativePTZInterface : public QObject
{
    Q_OBJECT
public:
    struct PresetInfo
    {
        QString token;
        QString name;
        QString extra;
    };

    enum FocusMode { Unspecified = 0, Auto = 1, Manual = 2 };
    enum FocusDirection { None = 0, Near = 1, Far = 2 };

    NativePTZInterface(QString proto, QString ip, QString port, QString user, QString password,
                       QString speed_ratio, QString zoomspeed_ratio, QString channel, bool probe,
                       bool verbose);
    ~NativePTZInterface() override;

    virtual int do_PTZ(QString type, bool zoomOnly, int width, int height, int channel, float x,
                       float y, float z, int areaWidth, int areaHeight) = 0;
    virtual int do_Preset(QString action, QString token, QString name);
    virtual bool supportsPresets() const { return false; }
    virtual bool supportsImaging() const { return false; }
    virtual bool supportsFocus() const { return false; }
    virtual bool setFocusMode(FocusMode mode);
    virtual bool focusOnePush();
    virtual bool focusContinuous(FocusDirection direction, float speed);
    virtual bool focusStop();
    virtual bool focusStep(FocusDirection direction, float step);
    virtual bool getFocusStatus();
    virtual QString get_supported_commands() = 0;
    virtual bool loadProbeCache(const QJsonObject &cache, QString &error);
    virtual QJsonObject exportProbeCache() const { return QJsonObject(); }
    // The driver reads the body of a refused request itself (a SOAP fault)
    // and reports it in its own words: the base reports no HTTP error then.
    virtual bool reportsRefusals() const { return false; }
    // The plain-text verdict ("OK", "NG", an error text): 1 taken, -2
    // refused with the reason in `error`.
    static int checkResponse(const QString &command, const QString &response, QString *error = nullptr);

    // How a driver reads its camera's answers, with nothing of the driver
    // itself: the worker of a driver that went judges its last stops by the
    // same rules, once the driver is gone.
    struct ReplyRules
    {
        // A driver that reads the camera's verdict in every reply (a status
        // code, "NG"): 1 taken, below 1 refused with the reason in `error`.
        // Asked first.
        int (*check)(const QString &command, const QString &response, int http_status, QString *error) = nullptr;
        // A reply of a success status that is no web page may still be a
        // refusal (an error text, a fault): false then.
        bool (*taken)(const QString &response) = nullptr;
    };
    // The one judgement of "the camera took it": a success status (a
    // redirection, to a login page say, is not followed, so the request
    // never reached the camera), no web page in its place (a proxy's login
    // form), and no refusal in the camera's own words. The reason when it
    // did not, empty when it did; `by_check` tells that the driver's check
    // refused it (it said so itself).
    static QString refusal_of(const ReplyRules &rules, const QString &command, int http_status,
                              const QString &response, bool *by_check = nullptr);
    // "HIK 10.0.0.8:80 channel 2": the driver, the camera's address and its
    // channel, as the log names the camera.
    QString camera_name() const;

    bool is_enabled() const { return enabled; }
    bool is_ptz_available() const { return ptz_available; }
    void set_ptz_available(bool available) { ptz_available = available; }
    bool is_request_finished() const { return request_finished; }
    QString get_driver_name() const { return driver_name; }

    // Switches the worker to run every waiting request in order.
    void set_queue_all();

    static bool is_probe_command(const QString &command);
    // A web page (a login form, a proxy's error page) where the camera's
    // own answer should be.
    static bool is_web_page(const QString &response);
    // "pan-tilt, zoom, focus", as far as named.
    static QString axes_text(PtzAxes axes);

    // Worker threads of drivers that went and still send their last stops.
    // Bounded by the stop's deadline; the program's end waits for them so no
    // transfer runs while libraries are torn down.
    static int departing_workers();
    static bool wait_for_departing_workers(int timeout_ms);

signals:
    void send_request_finished(int status);
    void status_message(int status, QString command, QString fault, QString driver);
    void send_request_finished_ex(int status, QString command, QString response);
    void presetsListed(QList<NativePTZInterface::PresetInfo> presets, QString profileTokenOrExtra = QString());

protected:
    // Every request says what it does to the camera's motion (PtzMotion):
    // the axes still moving decide the stop sent when the driver goes.
    void send_get_request(const QString &url, PtzMotion motion);
    void send_put_request(const QString &url, const QByteArray &data, const QString &contentType,
                          const PtzHeaders &headers, PtzMotion motion);
    void send_post_request(const QString &url, const QByteArray &data, const QString &contentType,
                           const PtzHeaders &headers, PtzMotion motion);
    // A waiting request the worker replaced by a newer one: it never runs and
    // never gets a reply.
    virtual void request_dropped(const QString &command) { Q_UNUSED(command); }

    // The axes on which a move went out and no stop of that axis that the
    // camera took after it: the camera may be moving along them. A stop
    // frees its axes only once the camera answered it; one refused, failed
    // or never sent leaves them to the stop sent when the driver goes.
    PtzAxes axes_that_may_move() const { return moving_axes; }
    bool camera_may_move() const { return moving_axes.toInt() != 0; }

    // First thing in each driver's destructor: when the camera may still be
    // moving, send_teardown_stop() sends the stops; then the worker is left to
    // send what it must on its own (bounded, see PtzJobWorker) and nobody
    // waits for it. The base destructor does the second half for drivers
    // that have no stop of their own.
    void stop_before_going();
    // Sends at once, whatever is in flight or parked, a stop of every axis
    // of axes_that_may_move().
    virtual void send_teardown_stop() {}
    // The driver's rules for its camera's answers (none: the status and
    // web page alone).
    virtual ReplyRules reply_rules() const { return {}; }
    // checkResponse as a ReplyRules check.
    static int check_text(const QString &command, const QString &response, int http_status, QString *error);

    QString proto;
    QString ip;
    QString port;
    QString user;
    QString password;
    QString speed_ratio;
    QString zoomspeed_ratio;
    QString channel;
    QString driver_name;
    QString current_command = QStringLiteral("default");
    bool enabled = true;
    bool ptz_available = true;
    bool request_finished = true;
    bool verbose = false;
    // HTTP status of the reply being judged (checkResponse runs with it set).
    int last_http_status = 0;

    // The single-shot timer that retries a stop the camera could not take
    // yet (150 ms). When the request in flight ends first, the stop goes at
    // once rather than at the next tick.
    QTimer *make_security_timer(const std::function<void()> &security_stop);

    // A speed ratio text read as a number: 0 when it is not one.
    static float ratio_value(const QString &text);

private slots:
    void handle_job_finished(QString command, QString response, int http_status, quint64 id);
    void handle_job_error(QString command, QString errorMessage, quint64 id);

private:
    void ensure_worker();
    void release_worker();
    void submit(int kind, const QString &url, const QByteArray &data, const QString &contentType,
                const PtzHeaders &headers, PtzMotion motion);
    bool report_unsupported_focus(const QString &command, const char *message);
    enum class Settled { Taken, Refused, NotSent };
    // The request `id` ended: the axes it stopped are free when the camera
    // took it and no move of them was sent after it.
    void settle_stops(quint64 id, Settled outcome);
    // The axes that may move with no stop given after their last move.
    PtzAxes axes_without_stop_given() const;

    QThread *worker_thread = nullptr;
    QPointer<PtzJobWorker> worker;
    PtzAxes moving_axes;
    // Requests are numbered as they are given; the stops not answered yet,
    // by number, and the number of the last move of each axis (by bit).
    quint64 last_request_id = 0;
    struct UnansweredStop
    {
        PtzAxes axes;
        bool is_stop = false; // else a move that sets these axes' speed to zero
    };
    QHash<quint64, UnansweredStop> unanswered_stops;
    quint64 last_move_id[3] = {0, 0, 0};
    bool going = false;
};

Q_DECLARE_METATYPE(NativePTZInterface::PresetInfo)
