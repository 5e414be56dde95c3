#pragma once

#include <QString>
#include <QWidget>

#include <memory>

class Connect;
class QKeyEvent;
class QLineEdit;

namespace Ui {
class ServeurConnectionWidget;
}

// The band at the top of the favourites page: a typed server address and
// port, tested through the page's own connection driver and handed on as
// `trigger` when the server answers. The favourites page also writes its own
// status and error texts into the band's status line.
class ServeurConnectionWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ServeurConnectionWidget(QWidget *parent = nullptr);
    ~ServeurConnectionWidget() override;

    void setFrameGeometry(int x, int y, int width, int height);
    void statusDisplay(const QString &text);
    void errorTextDisplay(const QString &text);
    void clearDisplay();
    QLineEdit *getParamsLine() const;
    Connect *connection_driver() const { return driver; }

signals:
    void trigger(QString url_server, QString url_auto_connect, bool is_vpn);
    void trigger(QString url_server, QString url_auto_connect, QString params, bool is_vpn);
    void trigger(QString url_server, QString url_auto_connect, bool is_vpn, QString vpn_domain, bool app_protection);
    void trigger(QString url_server, QString url_auto_connect, QString params, bool is_vpn, QString vpn_domain,
                 bool app_protection);
    void beginConnect();
    void stopConnect();
    void reload_favoris();

public slots:
    void connection();
    void serverWidget(QString url_server, QString url_auto_connect, bool is_vpn, QString vpn_domain = QString(),
                      bool app_protection = false);
    void errorDisplay();
    void connection(QString ip, QString port, QString login, QString passwd, bool isHttps);
    void set_scanned_ip(QString ip, QString port);
    void favoris(QString);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void start_attempt(const QString &server, const QString &port);

    std::unique_ptr<Ui::ServeurConnectionWidget> ui;
    Connect *driver = nullptr;
};
