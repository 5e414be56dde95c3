#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class MainWindow;
class QWidget;

// The camera strip: a window of its own with live tiles of the server's
// cameras. Opening a tile asks the main window for that camera's page.
class Bandeau_display : public QObject
{
    Q_OBJECT
public:
    Bandeau_display(const QString &session_id, const QString &user_login, const QString &base_url,
                    MainWindow *window);
    ~Bandeau_display() override;

    bool is_open() const { return !m_window.isNull(); }
    void close_window();
    QWidget *strip_window() const { return m_window; }
    QString base_url() const { return m_baseUrl; }
    QString user_login() const { return m_userLogin; }

    // The live page of one camera, as a tile opens it.
    void open_camera(const QString &camera_id);

signals:
    void bandeau_display_camera(QString url, QString session_id);
    void bandeau_closed();

private:
    QString m_sessionId;
    QString m_userLogin;
    QString m_baseUrl;
    QPointer<QWidget> m_window;
};
