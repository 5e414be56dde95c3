#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

class Connect;
class QLabel;
class QLineEdit;

// The connection page of the main view: an address band that tests a server
// and hands it to the main window. Its inner widget "central" is what the
// main window lays out.
class MainConnectionWidget : public QWidget
{
    Q_OBJECT
public:
    MainConnectionWidget(int width, int height);

    QWidget *central_widget() const { return central; }
    QString error_text() const;
    void show_error(const QString &message);

public slots:
    void set_available_size(QSize size);
    void checkConnect(QString serveur, bool isHttps);
    void auto_connect_favoris();
    void display_hidden_textbox();
    void reloadFavoris();

signals:
    void connection(QString url_server, QString url_connection, bool is_vpn);
    void connection(QString url_server, QString url_connection, bool is_vpn, QString vpn_domain, bool app_protection);
    void beginConnect();
    void stopConnect();

private slots:
    void connect_typed_address();
    void driver_error();

private:
    QWidget *central = nullptr;
    QLineEdit *address = nullptr;
    QLabel *status = nullptr;
    Connect *driver = nullptr;
};
