#pragma once

// A real HTTP/1.1 (and HTTPS) server on a loopback address for tests.
//
// The server runs in its own thread, so a client may block the test's thread
// (a synchronous libcurl call), live in a worker thread, in a child process
// or in a web page. Replies are scripted per method and path; every request
// is recorded. Unscripted paths get 404.
//
//   ostrel::test::TestHttpServer server;                 // 127.0.0.1, ephemeral port
//   QVERIFY(server.listen());
//   server.on("GET", "/status", HttpReply::json(R"({"ok":true})"));
//   server.onPrefix("GET", "/img/", HttpReply::ok("jpeg-bytes", "image/jpeg"));
//   server.onHandler("POST", "/login", [](const HttpRequest &r) {
//       return r.body == "pw" ? HttpReply::ok("yes") : HttpReply::withStatus(403);
//   });
//   fetch(server.url("/status"));
//   QVERIFY(server.waitForRequests(1, 5000));
//   QCOMPARE(server.requests().first().header("user-agent"), "...");
//
// HTTPS: `TestHttpServer server; server.listen(QHostAddress::LocalHost, certPem, keyPem);`
// (see TestCertificates.h for certificates made at test time).
//
// Slow or broken replies: HttpReply::chunks (delays between pieces),
// delayMs, stall, closeAfterBytes. Endless streams fed by the test:
//
//   auto stream = std::make_shared<TestHttpStream>();
//   server.on("GET", "/live", HttpReply::streamed(stream, "multipart/x-mixed-replace; boundary=b"));
//   ... start the client ...
//   QVERIFY(stream->waitForClient(5000));
//   stream->push(part1); stream->push(part2);
//   stream->close();        // ends the body (close-delimited, or the last chunk)
//
// Handlers run in the server's thread: they must only touch what they
// captured by value or what is safe to share (atomics, mutex-guarded data).

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <atomic>
#include <functional>
#include <memory>

class QThread;

namespace ostrel::test {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// Case-insensitive lookup in a header list; empty when absent.
QByteArray findHeader(const HttpHeaders &headers, const QByteArray &name);

struct HttpRequest
{
    QByteArray method;
    QString path;          // percent-decoded path without the query
    QByteArray rawTarget;  // the request target exactly as sent
    QString query;         // raw query string (without '?')
    QByteArray version;    // "HTTP/1.1"
    HttpHeaders headers;   // in order, names as sent
    QByteArray rawHead;    // request line and headers exactly as sent, up to the empty line
    QByteArray body;       // de-chunked
    bool chunkedBody = false;
    QHostAddress peer;
    quint16 peerPort = 0;
    QHostAddress localAddress;
    int connectionId = 0;  // same id = same (kept-alive) connection
    bool secure = false;

    QByteArray header(const QByteArray &name) const { return findHeader(headers, name); }
    bool hasHeader(const QByteArray &name) const;
    QUrlQuery queryItems() const { return QUrlQuery(query); }
    QString queryValue(const QString &key) const;
};

// Feeds a body to open connections over time, from any thread.
class TestHttpStream
{
public:
    // Sends to every attached connection; kept for the next one while none is attached.
    void push(const QByteArray &data);
    // Ends the body on every attached connection (last chunk if chunked, then close).
    void close();
    // Drops attached connections abruptly (no last chunk).
    void abort();

    bool waitForClient(int timeoutMs, int count = 1) const; // spins the calling thread's event loop
    int clientCount() const;      // connections attached so far (total)
    int attachedCount() const;    // connections attached now
    bool isClosed() const;
    qint64 bytesSent() const;

private:
    friend class HttpConnection;
    friend class TestHttpServerCore;
    mutable QMutex m_lock;
    QByteArray m_backlog;
    QList<class HttpConnection *> m_attached;
    bool m_closed = false;
    bool m_aborted = false;
    int m_clients = 0;
    qint64 m_sent = 0;
};

struct HttpReply
{
    struct Chunk
    {
        QByteArray data;
        int delayMs = 0; // wait before sending this piece
    };

    int status = 200;
    QByteArray reason;          // empty: the standard phrase
    HttpHeaders headers;
    QByteArray body;
    QList<Chunk> chunks;        // when set, sent after the head instead of body
    bool chunked = false;       // Transfer-Encoding: chunked instead of Content-Length
    bool noContentLength = false; // body ends when the connection closes
    bool closeConnection = false; // Connection: close after this reply
    int delayMs = 0;            // wait before the head
    bool stall = false;         // read the request, never answer
    qint64 closeAfterBytes = -1; // close the connection once this many bytes (head included) went out
    std::shared_ptr<TestHttpStream> stream; // open-ended body fed by the test

    HttpReply &setHeader(const QByteArray &name, const QByteArray &value);
    QByteArray header(const QByteArray &name) const { return findHeader(headers, name); }

    static HttpReply ok(const QByteArray &body = {}, const QByteArray &contentType = "text/plain");
    static HttpReply withStatus(int code, const QByteArray &body = {}, const QByteArray &contentType = "text/plain");
    static HttpReply json(const QByteArray &body, int code = 200);
    static HttpReply html(const QByteArray &body, int code = 200);
    static HttpReply xml(const QByteArray &body, int code = 200);
    static HttpReply redirect(const QByteArray &location, int code = 302);
    static HttpReply notFound();
    static HttpReply stalled();
    static HttpReply streamed(std::shared_ptr<TestHttpStream> stream, const QByteArray &contentType,
                              bool chunked = false);
    // Body sent in pieces with the given delay before each piece after the first.
    static HttpReply slow(const QList<QByteArray> &pieces, int delayMs, bool chunked = false,
                          const QByteArray &contentType = "application/octet-stream");
};

using HttpHandler = std::function<HttpReply(const HttpRequest &)>;

class TestHttpServer
{
public:
    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer &) = delete;
    TestHttpServer &operator=(const TestHttpServer &) = delete;

    // Plain HTTP on the address (any 127.0.0.x), port 0 = ephemeral.
    bool listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    // HTTPS with a PEM certificate (chain: leaf first) and its PEM key.
    bool listen(const QHostAddress &address, const QString &certPemPath, const QString &keyPemPath,
                quint16 port = 0);
    bool listenTls(const QString &certPemPath, const QString &keyPemPath)
    {
        return listen(QHostAddress::LocalHost, certPemPath, keyPemPath);
    }
    void close();

    bool isSecure() const { return m_secure; }
    quint16 port() const { return m_port; }
    QHostAddress address() const { return m_address; }
    QString hostPort() const; // "127.0.0.1:54321"
    QUrl baseUrl() const;     // "http(s)://127.0.0.1:54321"
    QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const;
    QString urlString(const QString &pathAndQuery = QStringLiteral("/")) const { return url(pathAndQuery).toString(); }

    // Method "" or "*" matches any method. The latest matching route wins.
    // times > 0: the route serves that many requests, then is skipped.
    void on(const QByteArray &method, const QString &path, const HttpReply &reply, int times = -1);
    void onPrefix(const QByteArray &method, const QString &prefix, const HttpReply &reply, int times = -1);
    void onHandler(const QByteArray &method, const QString &path, HttpHandler handler, bool prefix = false,
                   int times = -1);
    void setDefaultReply(const HttpReply &reply);
    void clearRoutes();

    QList<HttpRequest> requests() const;
    QList<HttpRequest> requests(const QString &path) const; // exact path
    HttpRequest lastRequest() const;
    int requestCount() const;
    int requestCount(const QString &path) const;
    void clearRequests();
    // Spins the calling thread's event loop until `count` requests (in all,
    // or for `path`) arrived, or the time-out.
    bool waitForRequests(int count, int timeoutMs = 5000) const;
    bool waitForRequests(const QString &path, int count, int timeoutMs = 5000) const;

    int connectionCount() const;      // connections accepted (TLS: handshake done)
    int openConnectionCount() const;
    int tlsHandshakeFailures() const; // clients that refused our certificate, or the reverse
    int malformedRequestCount() const;

    // A port on 127.0.0.1 nothing listens on right now.
    static quint16 unusedPort(const QHostAddress &address = QHostAddress::LocalHost);

private:
    bool start(const QHostAddress &address, quint16 port, const QString &cert, const QString &key);

    QThread *m_thread = nullptr;
    class TestHttpServerCore *m_core = nullptr;
    QHostAddress m_address;
    quint16 m_port = 0;
    bool m_secure = false;
};

// Small helpers for scripted authentication replies.
namespace HttpAuth {

HttpReply basicChallenge(const QByteArray &realm);
bool checkBasic(const HttpRequest &request, const QByteArray &user, const QByteArray &password);

// algorithm: "MD5" or "SHA-256"; qop "auth" or empty (RFC 2069 form).
HttpReply digestChallenge(const QByteArray &realm, const QByteArray &nonce, const QByteArray &algorithm = "MD5",
                          const QByteArray &qop = "auth", bool stale = false);
// Parameters of an "Authorization: Digest ..." header, names lower-cased.
QList<QPair<QByteArray, QByteArray>> parseDigest(const QByteArray &authorization);
bool checkDigest(const HttpRequest &request, const QByteArray &user, const QByteArray &password);

// A handler that challenges until the right Basic/Digest credentials come, then gives `ok`.
HttpHandler requireBasic(const QByteArray &realm, const QByteArray &user, const QByteArray &password,
                         const HttpReply &ok);
HttpHandler requireDigest(const QByteArray &realm, const QByteArray &user, const QByteArray &password,
                          const HttpReply &ok, const QByteArray &algorithm = "MD5");

} // namespace HttpAuth

} // namespace ostrel::test
