#pragma once

#include <QString>
#include <QUrl>

// Addresses can carry user keys, session ids or accounts in their query:
// every log line that shows an address goes through here.
inline QString url_for_log(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo).toString();
}

inline QString url_for_log(const QString &url)
{
    return url_for_log(QUrl(url, QUrl::TolerantMode));
}
