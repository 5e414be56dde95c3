#include "connection/ConnectionTest.h"

#include "app/Log.h"
#include "app/LogRedaction.h"

#include <QTimer>

ConnectionTest::ConnectionTest(QObject *parent)
    : QObject(parent)
{
}

void ConnectionTest::set_urls(const QString &serverBase, const QString &url)
{
    m_urlServer = serverBase;
    m_urlAutoConnect = url;
    log(QStringLiteral("[INFO] Test connection :: set urls :: url_server :: ") + LogRedaction::redact_url(serverBase));
    log(QStringLiteral("[INFO] Test connection :: set urls :: url_auto_connect :: ") + LogRedaction::redact_url(url));
}

void ConnectionTest::urlExists(const QString &serverBase, const QString &path, int timeoutMs, bool https)
{
    // The server check itself comes with the connection pages; until then every
    // test ends as unreachable once its time-out has passed.
    Q_UNUSED(path);
    const QString url = m_urlAutoConnect;
    QTimer::singleShot(timeoutMs, this, [this, serverBase, url, https] { emit connectError(serverBase, url, https); });
}
