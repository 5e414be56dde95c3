#pragma once

#include <QDialog>
#include <QString>

// Settings of the camera strip for one server: "Configuration du bandeau".
// The strip reads them when it is next created.
class BandeauConfig : public QDialog
{
    Q_OBJECT
public:
    BandeauConfig(const QString &session_id, const QString &user_login, const QString &base_url, QWidget *parent);

    QString base_url() const { return m_baseUrl; }

signals:
    void closed();

private:
    QString m_sessionId;
    QString m_userLogin;
    QString m_baseUrl;
};
