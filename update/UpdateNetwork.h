#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUrl>

// Requests of the update and crash-report clients: plain managers of their
// own, the platform's certificate check with the system's authorities plus
// the built-in one, redirects followed only when no less safe, and a transfer
// time-out (abandoned when no data moves for that long).
namespace UpdateNetwork {

QSslConfiguration tlsConfiguration();
QNetworkRequest request(const QUrl &url, const QByteArray &userAgent, int timeoutMs);

} // namespace UpdateNetwork
