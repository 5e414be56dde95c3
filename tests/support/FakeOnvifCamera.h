#pragma once

// A SOAP camera on loopback for the PTZ driver tests. It dispatches on the
// SOAP action of the Content-Type header, answers the device, Media1, Media2,
// PTZ and imaging operations the driver uses, advertises its services on an
// address where nothing listens (the driver must move them onto the
// configured device), checks the WS-Security PasswordDigest against its own
// clock (skewed by hours from the client's), and can be told to answer an
// operation with a fault, an HTML page or an empty body.
//
//   ostrel::test::FakeOnvifCamera cam;
//   QVERIFY(cam.start());
//   Onvif driver("http", cam.host(), cam.port(), "admin", "s3cret", "1", "1", "1", true, false);
//   QVERIFY(cam.waitForOperation("GetStatus"));

#include "support/TestHttpServer.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

namespace ostrel::test {

class FakeOnvifCamera
{
public:
    enum class Failure {
        None,
        Soap12ActionNotSupported, // env:Sender / ter:ActionNotSupported, SOAP 1.2
        Soap11Fault,              // faultcode/faultstring, SOAP 1.1
        NotAuthorized,            // env:Sender / ter:NotAuthorized, SOAP 1.2
        HtmlPage,                 // a web server's error page
        EmptyBody,                // 200 with nothing in it
        CutConnection,            // the connection closes before any reply: a transport error
        LoginPage,                // 200 with a proxy's login form
        Redirect,                 // 302 to a login page
    };

    struct Options
    {
        QString user = QStringLiteral("admin");
        QString password = QStringLiteral("s3cret");
        bool getServices = true;      // false: GetServices answers ActionNotSupported
        bool media1 = true;
        bool media2 = true;
        bool ptz = true;
        bool imaging = true;
        qint64 clockSkewSecs = 3 * 3600; // the camera's clock runs this far ahead of UTC
        qint64 createdToleranceSecs = 300;
        bool requireHttpDigest = false; // challenge every request but the clock for HTTP Digest
        QString advertisedBase = QStringLiteral("http://127.0.0.2:9");
        QStringList presetNames{QStringLiteral("Home"), QStringLiteral("Entrée nord"), QStringLiteral("Preset 3")};
    };

    struct Call
    {
        QString operation; // last segment of the SOAP action
        QString action;
        QString path;
        QByteArray body;
        QByteArray contentType;
        bool authenticated = false; // WS-Security header present and valid
    };

    FakeOnvifCamera();
    explicit FakeOnvifCamera(const Options &options);
    ~FakeOnvifCamera();

    bool start(const QHostAddress &address = QHostAddress::LocalHost);
    QString host() const;
    QString port() const;
    TestHttpServer &server() { return m_server; }

    // The next `times` calls of the operation (all when -1) fail this way.
    void failOperation(const QString &operation, Failure failure, int times = -1);
    // Every later answer to the operation waits this long, to keep the driver busy.
    void delayOperation(const QString &operation, int delayMs);

    QList<Call> calls() const;
    QStringList operations() const; // in arrival order
    int count(const QString &operation) const;
    int authFailures() const;
    void clearCalls();
    bool waitForOperation(const QString &operation, int count = 1, int timeoutMs = 8000) const;

    // The SOAP bodies as the camera returns them, for reader tests.
    static QByteArray envelope(const QByteArray &body);
    static QByteArray soap12Fault(const QByteArray &subcode, const QByteArray &reason);
    static QByteArray soap11Fault(const QByteArray &code, const QByteArray &reason);

    // xmllint's complaints about a document; empty when it is well-formed.
    static QString xmllintErrors(const QByteArray &xml);

    static bool verifyDigest(const QByteArray &body, const QString &user, const QString &password,
                             const QDateTime &cameraNow, qint64 toleranceSecs, QString *why = nullptr);

private:
    HttpReply handle(const HttpRequest &request);
    QByteArray answer(const QString &operation, const QByteArray &body) const;
    QByteArray servicesReply() const;
    QByteArray capabilitiesReply() const;

    Options m_options;
    TestHttpServer m_server;
    mutable QMutex m_lock;
    QList<Call> m_calls;
    QHash<QString, QPair<Failure, int>> m_failures;
    QHash<QString, int> m_delays;
    int m_authFailures = 0;
};

} // namespace ostrel::test
