#pragma once

// A loopback application store and crash-report service over TLS, trusted
// through the built-in authority (replaced by the test authority), with a
// throw-away HOME whose external/config.conf points the client at it.
//
//   LoopbackStore store;
//   QVERIFY(store.isValid());
//   store.server.on("GET", store.listingPath(), HttpReply::html("<a href=\"3.4/\">3.4/</a>"));
//   DownloadBinary client("3.4.6_22DID", nullptr);

#include "app/BuiltinCertificateAuthority.h"
#include "app/Http_singleton.h"
#include "support/DialogAnswerer.h"
#include "support/TempHome.h"
#include "support/TestCertificates.h"
#include "support/TestHttpServer.h"
#include "update/DownloadBinary.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QUrl>

class LoopbackStore
{
public:
    explicit LoopbackStore(const QString &appsPath = QStringLiteral("/kwapps/"))
    {
        auto &certs = ostrel::test::TestCertificates::instance();
        BuiltinCertificateAuthority::replace({certs.ca().certificate});
        m_listening = server.listen(QHostAddress::LocalHost, certs.server().chainPath, certs.server().keyPath);
        m_previousPacketType = Http_singleton::instance()->get_packet_type();
        m_previousExternal = Http_singleton::instance()->get_external_path();
        Http_singleton::instance()->set_external_path(QString());
        Http_singleton::instance()->set_update_checked(false);
        // Each case is a run of its own: no update was offered in it yet.
        DownloadBinary::forgetOffers();
        setAppsUrl(server.urlString(appsPath));
        setCrashUrl(server.urlString(QStringLiteral("/crash")));
    }
    ~LoopbackStore()
    {
        Http_singleton::instance()->set_packet_type(m_previousPacketType);
        Http_singleton::instance()->set_external_path(m_previousExternal);
        Http_singleton::instance()->set_update_checked(false);
        BuiltinCertificateAuthority::restore();
    }

    bool isValid() const { return m_listening && home.isValid(); }

    void setAppsUrl(const QString &url) { setConf(QStringLiteral("update/apps_url"), url); }
    void setCrashUrl(const QString &url) { setConf(QStringLiteral("update/crash_url"), url); }
    void setConf(const QString &key, const QString &value)
    {
        QSettings conf(home.external(QStringLiteral("config.conf")), QSettings::IniFormat);
        conf.setValue(key, value);
        conf.sync();
    }

    // Tools outside the program, so the test does not check the code with itself.
    static QString toolHex(const QString &tool, const QByteArray &input)
    {
        QProcess process;
        process.start(tool, {});
        process.write(input);
        process.closeWriteChannel();
        process.waitForFinished(10000);
        return QString::fromLatin1(process.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0).trimmed();
    }
    static QString folderOf(const QString &name)
    {
        return toolHex(QStringLiteral("md5sum"), name.toUtf8()).left(5) + QLatin1Char('_') + name;
    }
    QString listingPath(const QString &name = QStringLiteral("OSTRELDEDIZA")) const
    {
        return QStringLiteral("/kwapps/") + folderOf(name) + QLatin1Char('/');
    }

    QString downloads() const
    {
        const QString path = home.home() + QStringLiteral("/Downloads");
        QDir().mkpath(path);
        return path;
    }

    ostrel::test::TempHome home;
    ostrel::test::TestHttpServer server;

private:
    bool m_listening = false;
    QString m_previousPacketType;
    QString m_previousExternal;
};

// The texts of the boxes shown under `title`, in the order they came.
inline QStringList boxTexts(const ostrel::test::DialogAnswerer &answerer, const QString &title)
{
    QStringList texts;
    for (const ostrel::test::DialogAnswerer::Seen &seen : answerer.seen())
        if (seen.title == title)
            texts << seen.text;
    return texts;
}

// Catches what the client asks the desktop to open.
class OpenedUrls : public QObject
{
    Q_OBJECT
public:
    explicit OpenedUrls(bool works = true)
    {
        // A handler whose method does not exist makes openUrl fail.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, works ? "open" : "missing_method");
    }
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};
