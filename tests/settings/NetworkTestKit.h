#pragma once

#include "settings/NetworkRavevuManager.h"
#include "support/TestEnv.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QUrl>

// One GET through a manager, waited for with a bound. The reply belongs to
// the caller (deleteLater when done).
inline QNetworkReply *get_and_wait(NetworkRavevuManager &manager, const QUrl &url, int timeoutMs = 10000,
                                   const QNetworkRequest &base = QNetworkRequest())
{
    QNetworkRequest request(base);
    request.setUrl(url);
    QNetworkReply *reply = manager.get(request);
    ostrel::test::waitUntil([reply] { return reply->isFinished(); }, timeoutMs);
    return reply;
}
