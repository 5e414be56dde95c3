#pragma once

// A loopback HTTPS recording server with a record import, for the upload
// tests: answers the apicheck and the key check, records every upload and
// answers each from a script (default "OK"). Its authority is trusted the
// way the platform's authorities are. Below it, minute pairs written by hand.

#include "tests/support/TestCertificates.h"
#include "tests/support/TestHttpServer.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSslConfiguration>
#include <QStringList>
#include <QtTest>

#include <memory>

struct RecordImportScript
{
    QMutex lock;
    QByteArray api_reply = R"({})";
    QByteArray key_code = "OK";
    QList<ostrel::test::HttpReply> uploads; // taken front first; then "OK"
    QList<ostrel::test::HttpRequest> received;
};

class RecordImportServer
{
public:
    bool start() { return listen_on(0); }

    // The server stopped as a restart stops it: its port refuses every
    // connection, those open are closed; then back on the same port.
    void stop() { http.close(); }
    bool start_again(quint16 port) { return listen_on(port); }

    bool listen_on(quint16 port)
    {
        auto &certs = ostrel::test::TestCertificates::instance();
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.addCaCertificate(certs.ca().certificate);
        QSslConfiguration::setDefaultConfiguration(conf);
        if (!http.listen(QHostAddress::LocalHost, certs.server().chainPath, certs.server().keyPath, port))
            return false;
        auto shared = script;
        http.onHandler("POST", "/cgi-bin/kwapictrl", [shared](const ostrel::test::HttpRequest &) {
            QMutexLocker locker(&shared->lock);
            return ostrel::test::HttpReply::json(shared->api_reply);
        });
        http.onHandler("POST", "/cgi-bin/kwrecimport", [shared](const ostrel::test::HttpRequest &r) {
            QMutexLocker locker(&shared->lock);
            if (r.body.contains("action=checkkey"))
                return ostrel::test::HttpReply::json("{\"KWRETURN_CODE\":\"" + shared->key_code + "\"}");
            shared->received << r;
            if (!shared->uploads.isEmpty())
                return shared->uploads.takeFirst();
            return ostrel::test::HttpReply::json(R"({"KWRETURN_CODE":"OK"})");
        });
        return true;
    }

    QString port() const { return QString::number(http.port()); }
    QList<ostrel::test::HttpRequest> uploads() const
    {
        QMutexLocker locker(&script->lock);
        return script->received;
    }
    int upload_count() const { return int(uploads().size()); }
    void script_uploads(const QList<ostrel::test::HttpReply> &replies)
    {
        QMutexLocker locker(&script->lock);
        script->uploads = replies;
    }
    void set_key_code(const QByteArray &code)
    {
        QMutexLocker locker(&script->lock);
        script->key_code = code;
    }
    void set_api_reply(const QByteArray &reply)
    {
        QMutexLocker locker(&script->lock);
        script->api_reply = reply;
    }

    // A text field of a recorded multipart upload.
    static QByteArray field(const ostrel::test::HttpRequest &r, const QByteArray &name)
    {
        const QByteArray marker = "name=\"" + name + "\"\r\n\r\n";
        const int at = r.body.indexOf(marker);
        if (at < 0)
            return QByteArray();
        const int from = at + marker.size();
        return r.body.mid(from, r.body.indexOf("\r\n", from) - from);
    }

    // The JPEG of a recorded picture upload, as the server stores it; empty
    // when the upload holds none.
    static QByteArray picture(const ostrel::test::HttpRequest &r)
    {
        const QByteArray head = "Content-Type: image/jpeg\nContent-Length: ";
        const qsizetype at = r.body.indexOf(head);
        if (at < 0)
            return QByteArray();
        const qsizetype number = at + head.size();
        const qsizetype line_end = r.body.indexOf('\n', number);
        const qsizetype data = r.body.indexOf("\n\n", number);
        bool ok = false;
        const qsizetype size = r.body.mid(number, line_end - number).toLongLong(&ok);
        if (!ok || line_end < 0 || data < 0 || size < 0 || data + 2 + size > r.body.size())
            return QByteArray();
        return r.body.mid(data + 2, size);
    }

    ostrel::test::TestHttpServer http;
    std::shared_ptr<RecordImportScript> script = std::make_shared<RecordImportScript>();
};

// A pair written by hand: one line per time, payloads of `size` bytes that
// tell their frame apart.
inline void write_pair(const QString &base, const QStringList &times, int size = 300)
{
    QFile video(base + ".kwvideo");
    QFile seek(base + ".kwseek");
    QVERIFY(video.open(QIODevice::WriteOnly));
    QVERIFY(seek.open(QIODevice::WriteOnly));
    for (int i = 0; i < times.size(); ++i) {
        QByteArray payload(size, char('a' + i % 26));
        payload.replace(0, 4, QByteArray::number(1000 + i));
        video.write(payload);
        seek.write(times[i].toLatin1() + ":video1:frame/h264:96x64:" + (i == 0 ? "1" : "0") + ":"
                   + QByteArray::number(size) + "\n");
    }
}

inline QStringList minute_times(const QString &minute, int count)
{
    QStringList times;
    for (int i = 0; i < count; ++i)
        times << minute + QStringLiteral("%1%2").arg(i, 2, 10, QLatin1Char('0')).arg(500, 3, 10, QLatin1Char('0'));
    return times;
}
