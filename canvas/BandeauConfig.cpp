#include "canvas/BandeauConfig.h"

#include "app/Log.h"

BandeauConfig::BandeauConfig(const QString &session_id, const QString &user_login, const QString &base_url,
                             QWidget *parent)
    : QDialog(parent)
    , m_sessionId(session_id)
    , m_userLogin(user_login)
    , m_baseUrl(base_url)
{
    log("[INFO] Bandeau Config :: construct " + base_url);
    setWindowTitle(QStringLiteral("Configuration du bandeau"));
    connect(this, &QDialog::finished, this, &BandeauConfig::closed);
    show();
}
