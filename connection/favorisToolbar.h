#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

// A small tile for one favourite, to line up in a bar: its name and login,
// a click to connect, and a right-click menu to delete it.
class favorisToolbar : public QWidget
{
    Q_OBJECT
public:
    favorisToolbar();
    // [login, password, ip, port, name, https text, connection URL]; the
    // elements the list lacks read as empty.
    explicit favorisToolbar(const QStringList &info);

    QSize sizeHint() const override;

    QString get_ip() const { return ip; }
    QString get_port() const { return port; }
    QString get_login() const { return login; }
    QString get_hostname() const { return hostname; }
    QString get_url() const { return url; }
    bool get_https() const { return https; }

signals:
    void favorisconnect(QString url);
    void _old_favorisconnect(QString ip, QString port, QString login, QString password, bool https);
    void reloadfavoris();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString ip;
    QString port;
    QString login;
    QString password;
    QString hostname;
    QString url;
    bool https = false;
};
