#pragma once

#include <QString>
#include <QWidget>

#include <memory>

class Connect;
class QKeyEvent;

namespace Ui {
class ConnectionWidget;
}

// A login page of fixed layout: server, port, HTTPS, login and password,
// tested through the page's own connection driver. Once the server answers,
// the session is kept in the application state, a new server and login is
// offered as a favourite (older plain form), and the connected address is
// handed on through trigger(QString).
class ConnectionWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ConnectionWidget(QWidget *parent = nullptr);
    ~ConnectionWidget() override;

    void setFrameGeometry(int x, int y, int width, int height);
    void errorDisplay(QString message);
    bool favoris_exists(QString server, QString login);
    Connect *connection_driver() const { return driver; }

signals:
    void trigger(QString connected_url);
    void reload_favoris();

public slots:
    void connection();
    void connection(QString ip, QString port, QString login, QString passwd, bool isHttps);
    void serverWidget();
    void errorDisplay();
    void setBackground();
    void checkedvalue(int state);
    void favoris(QString name);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void start_attempt(const QString &ip, const QString &port, const QString &login, const QString &passwd,
                       bool isHttps);
    void session_opened(const QString &url_auto_connect);

    std::unique_ptr<Ui::ConnectionWidget> ui;
    Connect *driver = nullptr;
    bool favoris_known = false;
    bool old_version = false;
    // What the running attempt was started with; the session keeps them once
    // the server answers (the password in memory only, for the re-login).
    QString attempt_port;
    bool attempt_https = false;
};
