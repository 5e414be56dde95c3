#pragma once

// A query value as the server's PHP pages read it ($_GET): "+" is a space,
// %XX a byte. The hand-over tests check what the server really gets.

#include "support/TestHttpServer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace browsernet {

inline QString php_query_value(const QString &query, const QString &key)
{
    const QStringList items = query.split('&');
    for (const QString &item : items) {
        const int eq = item.indexOf('=');
        if (eq < 0 || item.left(eq) != key)
            continue;
        QByteArray raw = item.mid(eq + 1).toLatin1();
        raw.replace('+', ' ');
        return QString::fromUtf8(QByteArray::fromPercentEncoding(raw));
    }
    return QString();
}

inline QString php_value(const ostrel::test::HttpRequest &request, const QString &key)
{
    return php_query_value(request.query, key);
}

// The target the hand-over page decodes from REDIRECTION.
inline QString redirection_target(const ostrel::test::HttpRequest &request)
{
    return QString::fromUtf8(QByteArray::fromBase64(php_value(request, "REDIRECTION").toLatin1()));
}

} // namespace browsernet
