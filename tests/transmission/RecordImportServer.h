#pragma once

// A loopback HTTPS recording server with a record import, for the upload
// tests: answers the apicheck and the key check, records every upload and
// answers each from a script (default "OK"). Its authority is trusted the
// way the platform's authorities are.

#include "tests/support/TestCertificates.h"
#include "tests/support/TestHttpServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSslConfiguration>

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
    bool start()
    {
        auto &certs = ostrel::test::TestCertificates::instance();
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.addCaCertificate(certs.ca().certificate);
        QSslConfiguration::setDefaultConfiguration(conf);
        if (!http.listenTls(certs.server().chainPath, certs.server().keyPath))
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

    ostrel::test::TestHttpServer http;
    std::shared_ptr<RecordImportScript> script = std::make_shared<RecordImportScript>();
};
