/*
 * Tests describe a device in the Site data, and two GET handlers turn that data into replies: one
 * endpoint serves both kinds of list, the other the file contents. Construction swaps the
 * authority, start() listens and registers the handlers, and destruction undoes both. The handlers
 * read the shared Site at request time, so entries added after start() still show up in later
 * replies. Overrides are checked before the ordinary data, which lets a test inject malformed,
 * delayed or failing replies without touching the rest.
 */
#pragma once

// A loopback recording server over TLS for the raw download: its day list,
// each day's file list and the files themselves, trusted through the built-in
// authority (replaced by the test authority while the fixture lives).
//
//   RawServer site;
//   site.addDay("2026-12-15", "5000", {{"2026-12-15/cam1/a.kwvideo", bytes}});
//   QVERIFY(site.start());
//   Raw_download requester(&manager, RawServer::kKey, site.server());

#include "app/BuiltinCertificateAuthority.h"
#include "support/TestCertificates.h"
#include "support/TestHttpServer.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QRandomGenerator>
#include <QTcpServer>

#include <functional>
#include <memory>

struct RawServer
{
    using Files = QList<QPair<QString, QByteArray>>;
    // Contains characters that have a meaning of their own in a query string, so a client must
    // percent-encode it. The handlers do not compare the key they receive.
    static constexpr const char *kKey = "K3y&s3cret=+";

    struct Site
    {
        QString status = QStringLiteral("deviceok");
        QString systemId = QStringLiteral("SYS-42");
        QList<QPair<QString, QString>> days;       // in the order the server lists them
        QHash<QString, QStringList> entries;       // day -> file entries
        QHash<QString, QByteArray> files;          // entry -> content
        QHash<QString, ostrel::test::HttpReply> fileReplies;  // entry -> a reply of its own
        // entry -> a reply made for each request (server thread)
        QHash<QString, std::function<ostrel::test::HttpReply()>> fileReplyMakers;
        QHash<QString, std::shared_ptr<ostrel::test::TestHttpStream>> heldLists; // day -> list held by the test
        QByteArray dayListReply;                   // when set, replaces the day list
        QByteArray fileListReply;                  // when set, replaces every file list
        // Takes precedence over every other list setting, held lists included, but leaves
        // downloads unaffected.
        bool htmlLists = false;
    };

    ostrel::test::TestHttpServer http;
    std::shared_ptr<Site> site = std::make_shared<Site>();

    RawServer()
    {
        BuiltinCertificateAuthority::replace({ostrel::test::TestCertificates::instance().ca().certificate});
    }
    ~RawServer()
    {
        // The server stops first, so that it is no longer listening when the previous authority
        // comes back.
        http.close();
        BuiltinCertificateAuthority::restore();
    }

    static QByteArray randomBytes(int size)
    {
        QByteArray data(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            data[i] = char(QRandomGenerator::global()->bounded(256));
        return data;
    }

    // The size is passed on as given and never computed from the files, so the two may disagree.
    // Adding a day twice lists it twice but keeps only the last set of entries; files from the
    // first call stay downloadable.
    void addDay(const QString &day, const QString &size, const Files &files)
    {
        site->days.append({day, size});
        QStringList names;
        for (const auto &file : files) {
            names.append(file.first);
            site->files.insert(file.first, file.second);
        }
        site->entries.insert(day, names);
    }

    // Affects the file list only: the day appears in the day list only if addDay() is called too.
    // A second call for the same day replaces the stream used for later requests.
    std::shared_ptr<ostrel::test::TestHttpStream> holdList(const QString &day)
    {
        auto stream = std::make_shared<ostrel::test::TestHttpStream>();
        site->heldLists.insert(day, stream);
        return stream;
    }

    // No entries gives {"files":[]}, which is also the answer for an unknown day.
    static QByteArray listOf(const QStringList &entries)
    {
        QJsonArray files;
        for (const QString &entry : entries)
            files.append(entry);
        return QJsonDocument(QJsonObject{{QStringLiteral("files"), files}}).toJson(QJsonDocument::Compact);
    }

    // TLS with the test authority's server certificate; `certificate` for another one.
    bool start(const ostrel::test::TestCert *certificate = nullptr)
    {
        using namespace ostrel::test;
        const TestCert &cert = certificate ? *certificate : TestCertificates::instance().server();
        if (!http.listen(QHostAddress::LocalHost, cert.chainPath, cert.keyPath))
            return false;
        // The handlers share ownership of this object. Changing its contents reaches them, but
        // assigning a new object to the site member after start() would not.
        const std::shared_ptr<const Site> s = site;
        http.onHandler("GET", QStringLiteral("/cgi-bin/kwapictrl"), [s](const HttpRequest &request) {
            if (s->htmlLists)
                return HttpReply::html("<html><body>Session expirée</body></html>");
            if (request.queryValue(QStringLiteral("datatype")) == QLatin1String("evideorec")) {
                // Empty means unset, so this override cannot produce an empty body.
                if (!s->dayListReply.isEmpty())
                    return HttpReply::json(s->dayListReply);
                QJsonArray days;
                for (const auto &day : s->days)
                    days.append(QJsonObject{{QStringLiteral("day"), day.first}, {QStringLiteral("size"), day.second}});
                return HttpReply::json(QJsonDocument(QJsonObject{{QStringLiteral("status"), s->status},
                                                                 {QStringLiteral("system_id"), s->systemId},
                                                                 {QStringLiteral("video_data"), days}})
                                           .toJson(QJsonDocument::Compact));
            }
            // Any datatype other than the day list's ends up here as a request for a file list.
            const QString day = request.queryValue(QStringLiteral("dataday"));
            if (s->heldLists.contains(day))
                return HttpReply::streamed(s->heldLists.value(day), "application/json");
            if (!s->fileListReply.isEmpty())
                return HttpReply::json(s->fileListReply);
            return HttpReply::json(listOf(s->entries.value(day)));
        });
        http.onHandler("GET", QStringLiteral("/cgi-bin/kwdownload"), [s](const HttpRequest &request) {
            QString id = request.queryValue(QStringLiteral("idfile"));
            if (!id.startsWith(QLatin1String("evideorec/")))
                return HttpReply::notFound();
            // With the prefix removed, evideorec/2026-12-15/cam1/a.kwvideo becomes
            // 2026-12-15/cam1/a.kwvideo, the key given to addDay().
            id.remove(0, int(qstrlen("evideorec/")));
            if (s->fileReplies.contains(id))
                return s->fileReplies.value(id);
            // Runs once per request, so a maker can fail the first attempt and succeed on the
            // next. A fixed reply for the same entry wins over it.
            if (s->fileReplyMakers.contains(id))
                return s->fileReplyMakers.value(id)();
            if (!s->files.contains(id))
                return HttpReply::notFound();
            return HttpReply::ok(s->files.value(id), "application/octet-stream");
        });
        return true;
    }

    QString server() const { return http.baseUrl().toString(); }
    // A loopback port where nothing listens (any more).
    static QString unreachable()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        // Read before closing, because a closed QTcpServer reports port 0.
        const quint16 port = probe.serverPort();
        probe.close();
        return QStringLiteral("https://127.0.0.1:%1").arg(port);
    }
};
