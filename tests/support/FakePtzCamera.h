#pragma once

// A vendor camera on loopback for the direct PTZ driver tests: Axis
// (ptz.cgi, ptzconfig.cgi, opticscontrol.cgi), Hanwha (stw-cgi), Hikvision
// (ISAPI) or Fuji (xaccma.cgi). It asks for HTTP Digest or Basic credentials
// (or none), answers each vendor's requests as such a camera does, and keeps
// every authenticated request in order so a test can compare request lines,
// methods and bodies byte for byte. Replies can be held (a busy camera) or
// replaced per path.
//
//   ostrel::test::FakePtzCamera cam(FakePtzCamera::Vendor::Hik);
//   QVERIFY(cam.start());
//   HikPtz driver("http", cam.host(), cam.port(), "admin", "s3cret", "", "", "1", true, false);
//   driver.do_PTZ("ContinuousMove", false, -1, -1, 2, 30, 0, 0, -1, -1);
//   QVERIFY(cam.waitForCommands(1));
//   QCOMPARE(cam.commands().last().body, QByteArray("<PTZData>...</PTZData>"));

#include "support/SlowLink.h"
#include "support/TestHttpServer.h"

#include <QHash>
#include <QMetaType>
#include <QMutex>
#include <QString>

#include <memory>

namespace ostrel::test {

class FakePtzCamera
{
public:
    enum class Vendor { Axis, Hanwha, Hik, Fuji };
    enum class Auth { None, Basic, Digest };

    struct Options
    {
        Auth auth = Auth::Digest;
        QString user = QStringLiteral("admin");
        QString password = QStringLiteral("s3cret");
        // Axis: which of the two interfaces the camera has.
        bool axisOptics = false;
        bool axisPtzCgi = true;
        double axisMaxMagnification = 6.0;
    };

    explicit FakePtzCamera(Vendor vendor);
    FakePtzCamera(Vendor vendor, const Options &options);
    ~FakePtzCamera();

    bool start(const QHostAddress &address = QHostAddress::LocalHost);
    QString host() const;
    QString port() const;
    TestHttpServer &server() { return m_server; }

    // Authenticated requests, in arrival order (challenged attempts are not kept).
    QList<HttpRequest> commands() const;
    // "GET /axis-cgi/com/ptz.cgi?..." of each authenticated request.
    QStringList requestLines() const;
    int challengeCount() const;
    // When each authenticated request arrived, on the nowNs() clock.
    QList<qint64> arrivalsNs() const;
    static qint64 nowNs(); // a steady clock, in nanoseconds
    void clearCommands();
    bool waitForCommands(int count, int timeoutMs = 8000) const;

    // Every authenticated reply waits this long before its head: a busy camera.
    void setReplyDelay(int ms);
    // Every challenge (the 401 asking for credentials) waits this long too.
    void setChallengeDelay(int ms);
    // Before start: the camera behind a link with a long round trip (a
    // VPN, a cellular line), each new TCP connection costing that round
    // trip before its first byte reaches the camera (SlowLink): a client
    // that opens a connection per leg pays it per leg. Think time alone
    // (setReplyDelay) cannot show that. port() is then the link's.
    void setConnectionCost(int ms);
    // The connection (HttpRequest::connectionId) of each challenge, in order.
    QList<int> challengeConnections() const;
    // The next `times` authenticated requests to the path (all when -1) get this reply.
    void overrideReply(const QString &path, const HttpReply &reply, int times = -1);

    // The magnification an Axis camera was last told.
    double axisMagnification() const;

    // The request line of a request: method, space, target.
    static QString requestLine(const HttpRequest &request);
    // xmllint's canonical form of an XML document; empty when it is not well-formed.
    static QByteArray canonicalXml(const QByteArray &xml);

    static QByteArray axisNotFoundPage();
    static QByteArray axisUnauthorizedPage();
    static QByteArray hikStatus(int code, const QByteArray &text);

private:
    HttpReply handle(const HttpRequest &request);
    HttpReply vendorReply(const HttpRequest &request);
    HttpReply axisReply(const HttpRequest &request);

    Vendor m_vendor;
    Options m_options;
    TestHttpServer m_server;
    mutable QMutex m_lock;
    QList<HttpRequest> m_commands;
    QList<qint64> m_arrivals;
    QHash<QString, QPair<HttpReply, int>> m_overrides;
    int m_challenges = 0;
    int m_delayMs = 0;
    int m_challengeDelayMs = 0;
    int m_connectionCostMs = 0;
    std::unique_ptr<SlowLink> m_link;
    QList<int> m_challengeConnections;
    double m_magnification = 1.0;
};

} // namespace ostrel::test

Q_DECLARE_METATYPE(ostrel::test::FakePtzCamera::Vendor)
Q_DECLARE_METATYPE(ostrel::test::FakePtzCamera::Auth)
