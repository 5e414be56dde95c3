#pragma once

// What the download tests serve and read back: listed files and their
// server, the day's deciphered hash.json, digests and the files a job left.

#include "BuildSecrets.h"
#include "app/BuiltinCertificateAuthority.h"
#include "support/MediaFixtures.h"
#include "support/TestCertificates.h"
#include "support/TestHttpServer.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

#include <functional>

namespace ostrel::test::downloads {

inline QByteArray content(const QByteArray &seed, int size)
{
    QByteArray data;
    data.reserve(size);
    while (data.size() < size)
        data.append(seed);
    data.truncate(size);
    return data;
}

// One listed file and how the server serves it.
struct ServedFile
{
    QString name;
    QByteArray body;
    QString header_digest;  // Content-Digest value, or empty
    QString listing_digest; // "sha256" of the listing, or empty
    // Files are told apart by their names.
    bool operator==(const ServedFile &other) const { return name == other.name; }
};

inline QJsonObject listing_entry(const ServedFile &file, const QString &path)
{
    return QJsonObject{{"file_id", "/data/ostrel_x/" + file.name},
                       {"file_size", QString::number((file.body.size() + 1023) / 1024)},
                       {"download_uri", path},
                       {"sha256", file.listing_digest}};
}

inline void serve(TestHttpServer &server, const ServedFile &file, const QString &path)
{
    HttpReply reply = HttpReply::ok(file.body, "application/force-download");
    if (!file.header_digest.isEmpty())
        reply.setHeader("Content-Digest", "sha-256=" + file.header_digest.toLatin1());
    server.on("GET", path, reply);
}

// A job of plain files as the server lists and serves them, each with its
// digest announced; `asked` (server thread) hears each file's number first.
inline void serve_plain_files(TestHttpServer &server, const QList<ServedFile> &files,
                       std::function<void(int)> asked = {})
{
    QJsonArray list;
    for (int i = 0; i < files.size(); ++i)
        list.append(listing_entry(files.at(i), QStringLiteral("/cgi-bin/kwdownload?file=%1").arg(i)));
    server.onHandler("GET", "/cgi-bin/kwdownload", [files, asked](const HttpRequest &request) {
        const int n = request.queryValue("file").toInt();
        if (asked)
            asked(n);
        HttpReply reply = HttpReply::ok(files.at(n).body, "application/force-download");
        reply.setHeader("Content-Digest", "sha-256=" + files.at(n).header_digest.toLatin1());
        return reply;
    });
    server.on("GET", "/cgi-bin/kwapictrl",
              HttpReply::json(QJsonDocument(QJsonObject{{"kwdownload_nbfiles", QString::number(files.size())},
                                                        {"kwdownload_files", list}})
                                  .toJson()));
}

// The day's hash.json, deciphered with the openssl command line.
inline QJsonArray hash_journal(const QString &path)
{
    QByteArray plain;
    if (!MediaFixtures::run("openssl", {"enc", "-d", "-aes-256-cbc", "-K", BuildSecrets::fileKeyHex, "-iv",
                                        BuildSecrets::fileIvHex, "-in", path},
                            &plain))
        return {};
    return QJsonDocument::fromJson(plain).array();
}

inline QString sha256sum(const QString &path)
{
    QByteArray out;
    if (!MediaFixtures::run("sha256sum", {path}, &out))
        return {};
    return QString::fromLatin1(out.left(64));
}

// The server over http, or over TLS with the test authority trusted as the
// platform's authorities are by Qt (the listing) and as the built-in one is
// by libcurl (the files); the test's cleanup puts both back.
inline bool listen(TestHttpServer &server, bool tls)
{
    if (!tls)
        return server.listen();
    auto &certs = TestCertificates::instance();
    BuiltinCertificateAuthority::replace({certs.ca().certificate});
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.addCaCertificate(certs.ca().certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
    return server.listen(QHostAddress::LocalHost, certs.server().chainPath, certs.server().keyPath);
}

// A gzip'd tar at `tar` of `count` files, the i-th named and filled by the
// python expressions `name` and `data` of i. Its bytes; none if not made.
inline QByteArray make_tar(const QString &tar, int count, const QString &name, const QString &data)
{
    QByteArray out;
    const QString script = QStringLiteral("import sys, tarfile, io\n"
                                          "t = tarfile.open(sys.argv[1], 'w:gz')\n"
                                          "for i in range(int(sys.argv[2])):\n"
                                          "    data = ")
                           + data
                           + QStringLiteral("\n"
                                            "    e = tarfile.TarInfo(")
                           + name
                           + QStringLiteral(")\n"
                                            "    e.size = len(data)\n"
                                            "    t.addfile(e, io.BytesIO(data))\n"
                                            "t.close()\n");
    if (!MediaFixtures::run("python3", {"-c", script, tar, QString::number(count)}, &out))
        return {};
    QFile file(tar);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QStringList files_below(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    files.sort();
    return files;
}


} // namespace ostrel::test::downloads
