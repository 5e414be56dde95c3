/*
 * Runs a scriptable HTTP/1.x server, plain or TLS, on a thread of its own, so a test can block
 * while requests are answered. Bytes from a socket gather in an HttpConnection, are cut into
 * requests, recorded, matched against the routes and answered as a queue of timed pieces, with an
 * optional live stream after them. The test's thread reaches the core through a mutex, atomic
 * counters and blocking calls, and streams post queued calls to their connections. Routes live in
 * the core that listen() creates, so they are added after listen() and end with close().
 */
#include "support/TestHttpServer.h"

#include "support/TestCertificates.h"

#include "support/TestEnv.h"

#include <QCryptographicHash>
#include <QFile>
#include <QPointer>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace ostrel::test {

namespace {

// Bounds that keep a broken client from eating the test's memory.
constexpr int kMaxHeadBytes = 64 * 1024;
constexpr qint64 kMaxBodyBytes = 512LL * 1024 * 1024;

QByteArray reasonPhrase(int code)
{
    switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

bool headerHasToken(const QByteArray &value, const QByteArray &token)
{
    for (const QByteArray &part : value.split(','))
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QByteArray chunkOf(const QByteArray &data)
{
    // A chunk of size 0 ends a chunked body, so empty data must produce no bytes at all. 26 bytes
    // of data get the size line "1a".
    if (data.isEmpty())
        return {};
    return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}

// Accepts the characters HTTP allows in methods and header names: visible ASCII without
// separators. A space before the colon therefore makes a header line bad, and so does a folded
// continuation line.
bool isToken(const QByteArray &s)
{
    if (s.isEmpty())
        return false;
    for (char c : s) {
        const uchar u = uchar(c);
        if (u <= 32 || u >= 127 || c == '(' || c == ')' || c == ',' || c == '/' || c == ':' || c == ';'
            || c == '<' || c == '=' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']'
            || c == '{' || c == '}' || c == '"')
            return false;
    }
    return true;
}

// NeedMore leaves the buffer as it is for another try from its first byte once more has arrived;
// Bad is final for the connection; `consumed` is set with Done only.
enum class Parse { NeedMore, Done, Bad };

// One request from the front of `buf`. `headComplete` tells the caller the
// head is in, so it can answer "Expect: 100-continue" before the body.
Parse parseRequest(const QByteArray &buf, HttpRequest &req, int &consumed, bool &headComplete)
{
    headComplete = false;
    int start = 0;
    // Empty lines ahead of the request line are skipped, as a client may send a stray CRLF after a
    // body. They still count in `consumed`, since offsets run from the start of the buffer.
    while (start + 1 < buf.size() && buf[start] == '\r' && buf[start + 1] == '\n')
        start += 2;
    // For "GET /a HTTP/1.1\r\nHost: x\r\n\r\n" this is 24; rawHead takes 28 bytes and the body
    // starts at 28.
    const int headEnd = buf.indexOf("\r\n\r\n", start);
    // Without the end mark the size so far decides, so a client that never finishes its head is
    // refused past 64 KiB instead of waited for.
    if (headEnd < 0)
        return buf.size() - start > kMaxHeadBytes ? Parse::Bad : Parse::NeedMore;
    if (headEnd - start > kMaxHeadBytes)
        return Parse::Bad;

    const QList<QByteArray> lines = buf.mid(start, headEnd - start).split('\n');
    const QByteArray requestLine = lines.first().trimmed();
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty() || !parts[2].startsWith("HTTP/1."))
        return Parse::Bad;
    req.method = parts[0];
    req.rawTarget = parts[1];
    req.version = parts[2];
    QByteArray target = parts[1];
    if (target.startsWith("http://") || target.startsWith("https://")) {
        // Absolute form (proxies): keep only path and query.
        const int slash = target.indexOf('/', target.indexOf("//") + 2);
        target = slash < 0 ? QByteArray("/") : target.mid(slash);
    }
    const int hash = target.indexOf('#');
    if (hash >= 0)
        target.truncate(hash);
    const int q = target.indexOf('?');
    // The query is split off before decoding, so %3F in a path stays part of the path.
    // "/a%20b?x=%31#f" gives the path "/a b" and the query "x=%31", still encoded for
    // queryValue().
    req.path = QUrl::fromPercentEncoding(q < 0 ? target : target.left(q));
    req.query = q < 0 ? QString() : QString::fromUtf8(target.mid(q + 1));

    req.rawHead = buf.mid(start, headEnd - start + 4);
    req.headers.clear();
    for (int i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        const int colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.left(colon)))
            return Parse::Bad;
        req.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    headComplete = true;

    int pos = headEnd + 4;
    req.body.clear();
    req.chunkedBody = headerHasToken(req.header("transfer-encoding"), "chunked");
    if (req.chunkedBody) {
        for (;;) {
            const int lineEnd = buf.indexOf("\r\n", pos);
            if (lineEnd < 0)
                return buf.size() - pos > 1024 ? Parse::Bad : Parse::NeedMore;
            QByteArray sizeText = buf.mid(pos, lineEnd - pos);
            const int ext = sizeText.indexOf(';');
            if (ext >= 0)
                sizeText.truncate(ext);
            bool ok = false;
            const qint64 size = sizeText.trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0 || req.body.size() + size > kMaxBodyBytes)
                return Parse::Bad;
            pos = lineEnd + 2;
            if (size == 0) {
                // Trailers, up to the empty line.
                for (;;) {
                    const int trailerEnd = buf.indexOf("\r\n", pos);
                    if (trailerEnd < 0)
                        return Parse::NeedMore;
                    const bool last = trailerEnd == pos;
                    pos = trailerEnd + 2;
                    if (last)
                        break;
                }
                consumed = pos;
                return Parse::Done;
            }
            // For "5\r\nhello\r\n" at offset 0, pos is 3 by now and 10 bytes are needed: three of
            // size line, five of data and the CRLF behind them.
            if (buf.size() < pos + size + 2)
                return Parse::NeedMore;
            if (buf.mid(pos + int(size), 2) != "\r\n")
                return Parse::Bad;
            req.body += buf.mid(pos, int(size));
            pos += int(size) + 2;
        }
    }

    const QByteArray lengthText = req.header("content-length");
    qint64 length = 0;
    if (!lengthText.isEmpty()) {
        bool ok = false;
        length = lengthText.trimmed().toLongLong(&ok);
        if (!ok || length < 0 || length > kMaxBodyBytes)
            return Parse::Bad;
    }
    if (buf.size() - pos < length)
        return Parse::NeedMore;
    req.body = buf.mid(pos, int(length));
    consumed = pos + int(length);
    return Parse::Done;
}

// One scripted answer. Either `handler` is set and computes the reply, or `reply` is sent as it
// stands. `remaining` counts the uses left: -1 has no limit, 0 is spent but stays in the list.
struct Route
{
    QByteArray method;
    QString path;
    bool prefix = false;
    HttpReply reply;
    HttpHandler handler;
    int remaining = -1;
};

} // namespace

QByteArray findHeader(const HttpHeaders &headers, const QByteArray &name)
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

bool HttpRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString HttpRequest::queryValue(const QString &key) const
{
    // The stored query is still percent-encoded. QUrlQuery splits it first and decodes the value
    // after, so an encoded & stays inside its value; a plus sign stays a plus.
    return QUrlQuery(query).queryItemValue(key, QUrl::FullyDecoded);
}

// ---------------------------------------------------------------------------

class TestHttpServerCore : public QObject
{
public:
    // The core lives in the server thread: start(), shutdown(), accept() and route() run there,
    // because the sockets and timers belong to that thread. The test's side reads only what `lock`
    // guards and the atomic counters.
    bool start(const QHostAddress &address, quint16 port, const QString &certPath, const QString &keyPath,
               quint16 *boundPort);
    void shutdown();
    void accept();

    void record(const HttpRequest &req)
    {
        QMutexLocker locker(&lock);
        recorded.append(req);
    }
    HttpReply route(const HttpRequest &req);

    // Guards routes, defaultReply and recorded, which both threads use. It is not recursive, so
    // route() lets go of it before it calls a handler.
    mutable QMutex lock;
    QList<Route> routes;
    HttpReply defaultReply = HttpReply::notFound();
    QList<HttpRequest> recorded;

    std::atomic<int> accepted{0};
    std::atomic<int> open{0};
    std::atomic<int> handshakeFailures{0};
    std::atomic<int> malformed{0};
    int nextId = 0;
    bool secure = false;
    QTcpServer *server = nullptr;
    QSet<class HttpConnection *> connections;
};

// One client connection, answering one request at a time. m_busy holds back further requests while
// a reply is under way, and m_dead stops output once closing has begun. It deletes itself through
// gone() after the socket disconnects, or is deleted directly by shutdown().
class HttpConnection : public QObject
{
public:
    HttpConnection(TestHttpServerCore *core, QTcpSocket *socket, int id)
        : m_core(core), m_socket(socket), m_id(id)
    {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
        connect(socket, &QTcpSocket::disconnected, this, [this] { gone(); });
        connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            if (m_socket->state() == QAbstractSocket::UnconnectedState)
                gone();
        });
        ++m_core->open;
        m_core->connections.insert(this);
    }

    ~HttpConnection() override
    {
        // abort() can emit disconnected, which would run gone() on an object already being
        // destroyed, so the signals are cut first.
        m_socket->disconnect(this);
        m_socket->abort();
        // Streams hold raw pointers to this object and post calls to it from other threads; it
        // must leave their list before it is gone.
        detachStream();
        --m_core->open;
        m_core->connections.remove(this);
    }

    void start() { onReadyRead(); }

    void abortNow()
    {
        m_dead = true;
        m_socket->abort();
    }

    // Called through the event loop by TestHttpStream.
    void streamData(const QByteArray &data)
    {
        if (m_dead)
            return;
        writeRaw(m_streamChunked ? chunkOf(data) : data);
    }

    void streamEnd(bool abort)
    {
        if (m_dead)
            return;
        // A streamed reply ends with its connection, whatever keep-alive said. Detaching comes
        // first, so the closing chunk is not counted in bytesSent().
        detachStream();
        if (abort) {
            abortNow();
            return;
        }
        if (m_streamChunked && !writeRaw("0\r\n\r\n"))
            return;
        closeGracefully();
    }

private:
    void gone()
    {
        if (m_goneCalled)
            return;
        m_goneCalled = true;
        m_dead = true;
        detachStream();
        // Deferred because the call may come from one of the socket's own signals, with methods of
        // this object and its socket still on the stack.
        deleteLater();
    }

    void detachStream()
    {
        if (!m_stream)
            return;
        // push(), close() and abort() hold this lock while they post, so after the removal no new
        // call can be posted to this object. It is released before the shared pointer, which may
        // be the last one to the stream and its mutex.
        QMutexLocker locker(&m_stream->m_lock);
        m_stream->m_attached.removeAll(this);
        locker.unlock();
        m_stream.reset();
    }

    void onReadyRead()
    {
        if (m_dead)
            return;
        m_buf += m_socket->readAll();
        processBuffer();
    }

    void processBuffer()
    {
        // Loops so that pipelined requests are answered from one read: a reply sent at once clears
        // m_busy and the next request is taken here. A delayed, stalled or streamed reply leaves
        // m_busy set and ends the loop.
        while (!m_busy && !m_dead && !m_buf.isEmpty()) {
            HttpRequest req;
            int consumed = 0;
            bool headComplete = false;
            const Parse result = parseRequest(m_buf, req, consumed, headComplete);
            if (result == Parse::NeedMore) {
                // The flag keeps the interim answer to one per request, although each further
                // piece of the body parses the head again. A body that arrives together with its
                // head gets none.
                if (headComplete && !m_continueSent && headerHasToken(req.header("expect"), "100-continue")) {
                    m_continueSent = true;
                    m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
                }
                return;
            }
            if (result == Parse::Bad) {
                // After a parse error the start of the next request is unknown, so the buffer is
                // dropped and the 400 closes the connection. The request is counted here but does
                // not appear in requests().
                ++m_core->malformed;
                m_buf.clear();
                m_busy = true;
                m_keepAlive = false;
                HttpReply bad = HttpReply::withStatus(400, "malformed request\n");
                bad.closeConnection = true;
                startReply(bad, false);
                return;
            }
            m_buf.remove(0, consumed);
            m_continueSent = false;
            req.peer = m_socket->peerAddress();
            req.peerPort = m_socket->peerPort();
            req.localAddress = m_socket->localAddress();
            req.connectionId = m_id;
            req.secure = m_core->secure;
            // Recorded before routing, so a handler that asks requests() finds its own request
            // there, and stalled requests count too.
            m_core->record(req);
            const HttpReply reply = m_core->route(req);

            const QByteArray connection = req.header("connection");
            if (req.version == "HTTP/1.0")
                m_keepAlive = headerHasToken(connection, "keep-alive");
            else
                m_keepAlive = !headerHasToken(connection, "close");
            m_busy = true;
            startReply(reply, req.method == "HEAD");
        }
    }

    void startReply(const HttpReply &reply, bool isHead)
    {
        if (reply.stall)
            return; // stays busy: the request is never answered

        m_budget = reply.closeAfterBytes;
        // Replies to HEAD and with these statuses carry no body by the rules of HTTP; bytes after
        // the head would be read as the start of the next response.
        const bool noBody = isHead || reply.status == 204 || reply.status == 304 || reply.status < 200;
        // A Content-Length set by the test is kept and none is added, so a reply may announce a
        // length that differs from its body, such as 100 announced and 10 sent.
        const bool userLength = reply.headers.end()
            != std::find_if(reply.headers.begin(), reply.headers.end(),
                            [](const auto &h) { return h.first.compare("content-length", Qt::CaseInsensitive) == 0; });
        const bool userEncoding = !reply.header("transfer-encoding").isEmpty();
        const bool chunked = (reply.chunked || headerHasToken(reply.header("transfer-encoding"), "chunked")) && !noBody;

        QList<HttpReply::Chunk> pieces = reply.chunks;
        if (pieces.isEmpty() && !reply.body.isEmpty())
            pieces.append({reply.body, 0});
        // Summed even for HEAD, so that its Content-Length tells what GET would send.
        qint64 total = 0;
        for (const auto &p : pieces)
            total += p.data.size();

        // A body that ends with the connection cannot be kept alive.
        const bool closeDelimited = !noBody && !chunked && !userLength
            && (reply.noContentLength || reply.stream);
        if (reply.closeConnection || closeDelimited || headerHasToken(reply.header("connection"), "close"))
            m_keepAlive = false;

        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' '
            + (reply.reason.isEmpty() ? reasonPhrase(reply.status) : reply.reason) + "\r\n";
        for (const auto &h : reply.headers)
            head += h.first + ": " + h.second + "\r\n";
        if (chunked && !userEncoding)
            head += "Transfer-Encoding: chunked\r\n";
        else if (!chunked && !userLength && !closeDelimited && reply.status >= 200 && reply.status != 204
                 && reply.status != 304)
            head += "Content-Length: " + QByteArray::number(total) + "\r\n";
        if (!m_keepAlive && reply.header("connection").isEmpty())
            head += "Connection: close\r\n";
        head += "\r\n";

        m_pieces.clear();
        // The head is the first piece, so the reply's delay holds back everything, and
        // closeAfterBytes counts the bytes of the head too.
        m_pieces.append({head, reply.delayMs});
        if (!noBody) {
            for (const auto &p : pieces)
                m_pieces.append({chunked ? chunkOf(p.data) : p.data, p.delayMs});
            // With a stream the closing chunk has to wait for the stream's end; streamEnd() writes
            // it.
            if (chunked && !reply.stream)
                m_pieces.append({"0\r\n\r\n", 0});
        }
        m_streamChunked = chunked;
        m_pendingStream = noBody ? nullptr : reply.stream;
        sendNext();
    }

    void sendNext()
    {
        while (!m_dead && !m_pieces.isEmpty()) {
            if (m_pieces.first().delayMs > 0) {
                const int delay = m_pieces.first().delayMs;
                // Cleared before the timer starts, or the next call would find the same delay and
                // wait again without end. With delays 0, 0 and 50 the first two pieces go out at
                // once and the third 50 ms later. The timer's context is this object, so it is
                // dropped with the connection.
                m_pieces.first().delayMs = 0;
                QTimer::singleShot(delay, this, [this] { sendNext(); });
                return;
            }
            const QByteArray data = m_pieces.takeFirst().data;
            if (!writeRaw(data))
                return;
        }
        if (m_dead)
            return;
        if (m_pendingStream) {
            attachStream(std::move(m_pendingStream));
            return;
        }
        finishReply();
    }

    void attachStream(std::shared_ptr<TestHttpStream> stream)
    {
        QMutexLocker locker(&stream->m_lock);
        // Counted even when the stream is already closed, so waitForClient() sees each client that
        // came; attachedCount() sees those still joined.
        ++stream->m_clients;
        if (stream->m_closed) {
            locker.unlock();
            m_stream.reset();
            streamEnd(stream->m_aborted);
            return;
        }
        // The first client takes what was pushed before it came; a second one that joins beside it
        // receives only later data. Pushes made from now on are queued to this thread and run
        // after this method, so the backlog stays in front.
        const QByteArray backlog = stream->m_backlog;
        stream->m_backlog.clear();
        stream->m_attached.append(this);
        m_stream = stream;
        // writeRaw() takes the same lock to count bytes, so holding it into streamData() would
        // deadlock.
        locker.unlock();
        if (!backlog.isEmpty())
            streamData(backlog);
    }

    // False once the connection is closed (byte budget spent).
    bool writeRaw(const QByteArray &data)
    {
        if (m_dead)
            return false;
        if (m_stream) {
            QMutexLocker locker(&m_stream->m_lock);
            m_stream->m_sent += data.size();
        }
        // With a budget of 100, an 80-byte head leaves 20; a 50-byte body then sends 20 and the
        // connection closes. Spending the budget exactly closes too, a budget of 0 closes before
        // the first byte of the head, and a negative one means no limit.
        if (m_budget >= 0 && data.size() >= m_budget) {
            m_socket->write(data.left(int(m_budget)));
            m_budget = 0;
            detachStream();
            closeGracefully();
            return false;
        }
        if (m_budget >= 0)
            m_budget -= data.size();
        m_socket->write(data);
        return true;
    }

    void closeGracefully()
    {
        // disconnectFromHost() still sends what waits in the socket, unlike abort(). m_dead is set
        // first so that no further request is taken meanwhile; the disconnected signal then leads
        // to gone().
        m_dead = true;
        m_socket->flush();
        m_socket->disconnectFromHost();
    }

    void finishReply()
    {
        if (!m_keepAlive) {
            closeGracefully();
            return;
        }
        // For a reply sent without delay the loop in processBuffer() goes on by itself; the timer
        // serves replies finished later from sendNext(), when no such loop is running.
        m_busy = false;
        // A request that came while we were answering waits in the buffer.
        QTimer::singleShot(0, this, [this] { processBuffer(); });
    }

    TestHttpServerCore *m_core;
    QTcpSocket *m_socket;
    int m_id;
    QByteArray m_buf;
    bool m_busy = false;
    bool m_dead = false;
    bool m_goneCalled = false;
    bool m_keepAlive = true;
    bool m_continueSent = false;
    bool m_streamChunked = false;
    qint64 m_budget = -1;
    QList<HttpReply::Chunk> m_pieces;
    std::shared_ptr<TestHttpStream> m_pendingStream;
    std::shared_ptr<TestHttpStream> m_stream;
};

bool TestHttpServerCore::start(const QHostAddress &address, quint16 port, const QString &certPath,
                               const QString &keyPath, quint16 *boundPort)
{
    if (!certPath.isEmpty()) {
        QSslConfiguration config;
        if (!serverTlsConfiguration(certPath, keyPath, "TestHttpServer", &config))
            return false;
        auto *ssl = new QSslServer(this);
        ssl->setSslConfiguration(config);
        // QSslServer hands over a socket after its handshake, so a failed one does not become an
        // HttpConnection and is counted here alone.
        connect(ssl, &QSslServer::errorOccurred, this, [this](QSslSocket *, QAbstractSocket::SocketError) {
            ++handshakeFailures;
        });
        server = ssl;
        secure = true;
    } else {
        server = new QTcpServer(this);
    }
    server->setMaxPendingConnections(1000);
    connect(server, &QTcpServer::pendingConnectionAvailable, this, [this] { accept(); });
    if (!server->listen(address, port)) {
        qWarning("TestHttpServer: cannot listen on %s:%u: %s", qPrintable(address.toString()), port,
                 qPrintable(server->errorString()));
        delete server;
        server = nullptr;
        return false;
    }
    *boundPort = server->serverPort();
    return true;
}

void TestHttpServerCore::accept()
{
    while (server && server->hasPendingConnections()) {
        QTcpSocket *socket = server->nextPendingConnection();
        if (!socket)
            break;
        ++accepted;
        auto *connection = new HttpConnection(this, socket, ++nextId);
        connection->setParent(this);
        // Bytes may have arrived before readyRead was connected, and no signal comes again for
        // them; reading once here picks them up.
        connection->start();
    }
}

void TestHttpServerCore::shutdown()
{
    if (server)
        server->close();
    // A copy, because each destructor removes its connection from the set while the loop runs.
    const auto all = connections;
    for (HttpConnection *c : all) {
        c->abortNow();
        delete c;
    }
    delete server;
    server = nullptr;
}

HttpReply TestHttpServerCore::route(const HttpRequest &req)
{
    QMutexLocker locker(&lock);
    // Newest first, so a later route shadows an older one until its uses run out. With A on "/x"
    // and then B on "/x" with `times` 1, the first request gets B and the next ones get A.
    for (int i = routes.size() - 1; i >= 0; --i) {
        Route &r = routes[i];
        if (r.remaining == 0)
            continue;
        // Methods match exactly, so a "GET" route does not answer HEAD. An empty method or "*"
        // takes any.
        if (!r.method.isEmpty() && r.method != "*" && r.method != req.method)
            continue;
        if (r.prefix ? !req.path.startsWith(r.path) : req.path != r.path)
            continue;
        if (r.remaining > 0)
            --r.remaining;
        if (r.handler) {
            // Copied because the list may change once the lock is off. The handler may then add
            // routes or read requests(), which take this lock. It runs in the server thread and
            // holds up the other connections until it returns.
            const HttpHandler handler = r.handler;
            locker.unlock();
            return handler(req);
        }
        return r.reply;
    }
    return defaultReply;
}

// ---------------------------------------------------------------------------

void TestHttpStream::push(const QByteArray &data)
{
    if (data.isEmpty())
        return;
    QMutexLocker locker(&m_lock);
    if (m_closed)
        return;
    // With nobody joined the data is kept for the next client. This also holds after a client has
    // left, as long as the stream is open.
    if (m_attached.isEmpty()) {
        m_backlog += data;
        return;
    }
    // A listed connection cannot be destroyed during this loop, since leaving the list needs the
    // same lock. Queued calls carry the data over to the server thread and keep the order of the
    // pushes.
    for (HttpConnection *c : std::as_const(m_attached))
        QMetaObject::invokeMethod(c, [c, data] { c->streamData(data); }, Qt::QueuedConnection);
}

void TestHttpStream::close()
{
    QMutexLocker locker(&m_lock);
    // The flag stays for clients that join later, which are ended at once. For those already
    // joined the end is queued behind earlier pushes, so their data is written first.
    m_closed = true;
    for (HttpConnection *c : std::as_const(m_attached))
        QMetaObject::invokeMethod(c, [c] { c->streamEnd(false); }, Qt::QueuedConnection);
}

void TestHttpStream::abort()
{
    QMutexLocker locker(&m_lock);
    m_closed = true;
    // Remembered so that a client that joins later is dropped as well, not closed in the normal
    // way.
    m_aborted = true;
    for (HttpConnection *c : std::as_const(m_attached))
        QMetaObject::invokeMethod(c, [c] { c->streamEnd(true); }, Qt::QueuedConnection);
}

bool TestHttpStream::waitForClient(int timeoutMs, int count) const
{
    return waitUntil([&] { return clientCount() >= count; }, timeoutMs);
}

int TestHttpStream::clientCount() const
{
    QMutexLocker locker(&m_lock);
    return m_clients;
}

int TestHttpStream::attachedCount() const
{
    QMutexLocker locker(&m_lock);
    return int(m_attached.size());
}

bool TestHttpStream::isClosed() const
{
    QMutexLocker locker(&m_lock);
    return m_closed;
}

qint64 TestHttpStream::bytesSent() const
{
    QMutexLocker locker(&m_lock);
    return m_sent;
}

// ---------------------------------------------------------------------------

HttpReply &HttpReply::setHeader(const QByteArray &name, const QByteArray &value)
{
    for (auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            h.second = value;
            return *this;
        }
    }
    headers.append({name, value});
    return *this;
}

HttpReply HttpReply::withStatus(int code, const QByteArray &body, const QByteArray &contentType)
{
    HttpReply r;
    r.status = code;
    r.body = body;
    if (!contentType.isEmpty())
        r.setHeader("Content-Type", contentType);
    return r;
}

HttpReply HttpReply::ok(const QByteArray &body, const QByteArray &contentType)
{
    return withStatus(200, body, contentType);
}

HttpReply HttpReply::json(const QByteArray &body, int code)
{
    return withStatus(code, body, "application/json");
}

HttpReply HttpReply::html(const QByteArray &body, int code)
{
    return withStatus(code, body, "text/html; charset=utf-8");
}

HttpReply HttpReply::xml(const QByteArray &body, int code)
{
    return withStatus(code, body, "application/xml; charset=utf-8");
}

HttpReply HttpReply::redirect(const QByteArray &location, int code)
{
    HttpReply r = withStatus(code);
    r.setHeader("Location", location);
    return r;
}

HttpReply HttpReply::notFound()
{
    return withStatus(404, "not found\n");
}

HttpReply HttpReply::stalled()
{
    HttpReply r;
    r.stall = true;
    return r;
}

HttpReply HttpReply::streamed(std::shared_ptr<TestHttpStream> stream, const QByteArray &contentType, bool chunked)
{
    HttpReply r = withStatus(200, {}, contentType);
    r.stream = std::move(stream);
    r.chunked = chunked;
    return r;
}

HttpReply HttpReply::slow(const QList<QByteArray> &pieces, int delayMs, bool chunked, const QByteArray &contentType)
{
    HttpReply r = withStatus(200, {}, contentType);
    r.chunked = chunked;
    // The first piece follows the head at once; three pieces at 100 ms are complete after about
    // 200 ms.
    for (int i = 0; i < pieces.size(); ++i)
        r.chunks.append({pieces[i], i == 0 ? 0 : delayMs});
    return r;
}

// ---------------------------------------------------------------------------

TestHttpServer::TestHttpServer() = default;

TestHttpServer::~TestHttpServer()
{
    close();
}

bool TestHttpServer::listen(const QHostAddress &address, quint16 port)
{
    return start(address, port, {}, {});
}

bool TestHttpServer::listen(const QHostAddress &address, const QString &certPemPath, const QString &keyPemPath,
                            quint16 port)
{
    return start(address, port, certPemPath, keyPemPath);
}

bool TestHttpServer::start(const QHostAddress &address, quint16 port, const QString &cert, const QString &key)
{
    // Listening again starts afresh: the old core goes, with its routes, requests and counters.
    close();
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("TestHttpServer"));
    m_core = new TestHttpServerCore;
    m_core->moveToThread(m_thread);
    m_thread->start();
    bool ok = false;
    quint16 bound = 0;
    TestHttpServerCore *core = m_core;
    // Waits for the server thread, so the captured references stay valid and the port is known on
    // return. Called from a handler, listen() or close() would wait for its own thread and never
    // return.
    QMetaObject::invokeMethod(
        m_core, [&] { ok = core->start(address, port, cert, key, &bound); }, Qt::BlockingQueuedConnection);
    if (!ok) {
        close();
        return false;
    }
    m_address = address;
    m_port = bound;
    m_secure = !cert.isEmpty();
    return true;
}

void TestHttpServer::close()
{
    if (!m_thread)
        return;
    TestHttpServerCore *core = m_core;
    QMetaObject::invokeMethod(m_core, [core] { core->shutdown(); }, Qt::BlockingQueuedConnection);
    // Deferred deletes still run when the thread's loop ends.
    m_core->deleteLater();
    m_thread->quit();
    // Deleting a QThread that still runs aborts the program, so one that does not stop within 10 s
    // is left behind with a warning.
    if (!m_thread->wait(10000))
        qWarning("TestHttpServer: server thread did not stop");
    else
        delete m_thread;
    m_thread = nullptr;
    m_core = nullptr;
    m_port = 0;
}

QString TestHttpServer::hostPort() const
{
    return m_address.toString() + ':' + QString::number(m_port);
}

QUrl TestHttpServer::baseUrl() const
{
    return QUrl(QStringLiteral("%1://%2").arg(m_secure ? "https" : "http", hostPort()));
}

QUrl TestHttpServer::url(const QString &pathAndQuery) const
{
    QString p = pathAndQuery;
    if (!p.startsWith('/'))
        p.prepend('/');
    return QUrl(baseUrl().toString() + p);
}

void TestHttpServer::on(const QByteArray &method, const QString &path, const HttpReply &reply, int times)
{
    Q_ASSERT(m_core);
    QMutexLocker locker(&m_core->lock);
    m_core->routes.append({method, path, false, reply, {}, times});
}

void TestHttpServer::onPrefix(const QByteArray &method, const QString &prefix, const HttpReply &reply, int times)
{
    Q_ASSERT(m_core);
    QMutexLocker locker(&m_core->lock);
    m_core->routes.append({method, prefix, true, reply, {}, times});
}

void TestHttpServer::onHandler(const QByteArray &method, const QString &path, HttpHandler handler, bool prefix,
                               int times)
{
    Q_ASSERT(m_core);
    QMutexLocker locker(&m_core->lock);
    m_core->routes.append({method, path, prefix, {}, std::move(handler), times});
}

void TestHttpServer::setDefaultReply(const HttpReply &reply)
{
    Q_ASSERT(m_core);
    QMutexLocker locker(&m_core->lock);
    m_core->defaultReply = reply;
}

void TestHttpServer::clearRoutes()
{
    if (!m_core)
        return;
    QMutexLocker locker(&m_core->lock);
    m_core->routes.clear();
    m_core->defaultReply = HttpReply::notFound();
}

QList<HttpRequest> TestHttpServer::requests() const
{
    if (!m_core)
        return {};
    QMutexLocker locker(&m_core->lock);
    return m_core->recorded;
}

QList<HttpRequest> TestHttpServer::requests(const QString &path) const
{
    QList<HttpRequest> out;
    // Compares with the decoded path, without the query, so "/a b" finds a request for
    // "/a%20b?x=1".
    for (const HttpRequest &r : requests())
        if (r.path == path)
            out.append(r);
    return out;
}

HttpRequest TestHttpServer::lastRequest() const
{
    const QList<HttpRequest> all = requests();
    return all.isEmpty() ? HttpRequest() : all.last();
}

int TestHttpServer::requestCount() const
{
    if (!m_core)
        return 0;
    QMutexLocker locker(&m_core->lock);
    return int(m_core->recorded.size());
}

int TestHttpServer::requestCount(const QString &path) const
{
    return int(requests(path).size());
}

void TestHttpServer::clearRequests()
{
    if (!m_core)
        return;
    QMutexLocker locker(&m_core->lock);
    m_core->recorded.clear();
}

bool TestHttpServer::waitForRequests(int count, int timeoutMs) const
{
    // Counts from listen() or the last clearRequests(), so requests that came before the wait are
    // included.
    return waitUntil([&] { return requestCount() >= count; }, timeoutMs);
}

bool TestHttpServer::waitForRequests(const QString &path, int count, int timeoutMs) const
{
    return waitUntil([&] { return requestCount(path) >= count; }, timeoutMs);
}

int TestHttpServer::connectionCount() const
{
    return m_core ? m_core->accepted.load() : 0;
}

int TestHttpServer::openConnectionCount() const
{
    return m_core ? m_core->open.load() : 0;
}

int TestHttpServer::tlsHandshakeFailures() const
{
    return m_core ? m_core->handshakeFailures.load() : 0;
}

int TestHttpServer::malformedRequestCount() const
{
    return m_core ? m_core->malformed.load() : 0;
}

quint16 TestHttpServer::unusedPort(const QHostAddress &address)
{
    QTcpServer probe;
    // Port 0 lets the system choose. Nothing holds the port after the return, which suits a test
    // that expects a refused connection; a result of 0 means that even the probe could not listen.
    if (!probe.listen(address, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// ---------------------------------------------------------------------------

namespace HttpAuth {

namespace {

QByteArray hashHex(const QByteArray &algorithm, const QByteArray &data)
{
    // Names other than these two are hashed as MD5, MD5-sess included; checkDigest() adds the
    // extra step that -sess asks for.
    const bool sha = algorithm.compare("SHA-256", Qt::CaseInsensitive) == 0
        || algorithm.compare("SHA-256-sess", Qt::CaseInsensitive) == 0;
    return QCryptographicHash::hash(data, sha ? QCryptographicHash::Sha256 : QCryptographicHash::Md5).toHex();
}

QByteArray param(const QList<QPair<QByteArray, QByteArray>> &params, const QByteArray &name)
{
    // Names must be given in lower case, as parseDigest() stores them. A missing parameter and an
    // empty one look the same.
    for (const auto &p : params)
        if (p.first == name)
            return p.second;
    return {};
}

} // namespace

HttpReply basicChallenge(const QByteArray &realm)
{
    HttpReply r = HttpReply::withStatus(401, "unauthorized\n");
    r.setHeader("WWW-Authenticate", "Basic realm=\"" + realm + "\"");
    return r;
}

bool checkBasic(const HttpRequest &request, const QByteArray &user, const QByteArray &password)
{
    const QByteArray auth = request.header("authorization").trimmed();
    if (auth.left(6).compare("Basic ", Qt::CaseInsensitive) != 0)
        return false;
    return QByteArray::fromBase64(auth.mid(6).trimmed()) == user + ':' + password;
}

HttpReply digestChallenge(const QByteArray &realm, const QByteArray &nonce, const QByteArray &algorithm,
                          const QByteArray &qop, bool stale)
{
    HttpReply r = HttpReply::withStatus(401, "unauthorized\n");
    QByteArray value = "Digest realm=\"" + realm + "\", nonce=\"" + nonce + "\"";
    // Without qop the client answers with the older, shorter formula, which checkDigest() also
    // knows.
    if (!qop.isEmpty())
        value += ", qop=\"" + qop + "\"";
    value += ", algorithm=" + algorithm;
    if (stale)
        value += ", stale=true";
    r.setHeader("WWW-Authenticate", value);
    return r;
}

QList<QPair<QByteArray, QByteArray>> parseDigest(const QByteArray &authorization)
{
    QList<QPair<QByteArray, QByteArray>> out;
    QByteArray s = authorization.trimmed();
    if (s.left(7).compare("Digest ", Qt::CaseInsensitive) != 0)
        return out;
    int i = 7;
    const int n = s.size();
    while (i < n) {
        while (i < n && (s[i] == ' ' || s[i] == ','))
            ++i;
        const int eq = s.indexOf('=', i);
        if (eq < 0)
            break;
        const QByteArray name = s.mid(i, eq - i).trimmed().toLower();
        i = eq + 1;
        QByteArray value;
        // Quoted values may hold commas, so they are read up to the closing quote, with a
        // backslash taking the next character as it is. From uri="/a,b", nc=00000001 come the
        // values /a,b and 00000001.
        if (i < n && s[i] == '"') {
            ++i;
            while (i < n && s[i] != '"') {
                if (s[i] == '\\' && i + 1 < n)
                    ++i;
                value += s[i++];
            }
            ++i;
        } else {
            const int comma = s.indexOf(',', i);
            const int end = comma < 0 ? n : comma;
            value = s.mid(i, end - i).trimmed();
            i = end;
        }
        out.append({name, value});
    }
    return out;
}

bool checkDigest(const HttpRequest &request, const QByteArray &user, const QByteArray &password)
{
    const auto params = parseDigest(request.header("authorization"));
    if (params.isEmpty() || param(params, "username") != user)
        return false;
    QByteArray algorithm = param(params, "algorithm");
    if (algorithm.isEmpty())
        algorithm = "MD5";
    const QByteArray realm = param(params, "realm");
    const QByteArray nonce = param(params, "nonce");
    const QByteArray uri = param(params, "uri");
    const QByteArray qop = param(params, "qop");
    const QByteArray nc = param(params, "nc");
    const QByteArray cnonce = param(params, "cnonce");
    // The signed URI has to be the target as it came on the request line; the decoded path would
    // fail for "/a%20b".
    if (uri != request.rawTarget)
        return false;
    // The first hash covers user, realm and password, the second method and URI, and the last
    // joins both with the nonce. With -sess the first is hashed again with the server's and the
    // client's nonce; with qop the counter, client nonce and qop go into the last one.
    QByteArray ha1 = hashHex(algorithm, user + ':' + realm + ':' + password);
    if (algorithm.endsWith("-sess") || algorithm.endsWith("-SESS"))
        ha1 = hashHex(algorithm, ha1 + ':' + nonce + ':' + cnonce);
    const QByteArray ha2 = hashHex(algorithm, request.method + ':' + uri);
    const QByteArray expected = qop.isEmpty()
        ? hashHex(algorithm, ha1 + ':' + nonce + ':' + ha2)
        : hashHex(algorithm, ha1 + ':' + nonce + ':' + nc + ':' + cnonce + ':' + qop + ':' + ha2);
    return expected == param(params, "response").toLower();
}

HttpHandler requireBasic(const QByteArray &realm, const QByteArray &user, const QByteArray &password,
                         const HttpReply &ok)
{
    return [=](const HttpRequest &r) { return checkBasic(r, user, password) ? ok : basicChallenge(realm); };
}

HttpHandler requireDigest(const QByteArray &realm, const QByteArray &user, const QByteArray &password,
                          const HttpReply &ok, const QByteArray &algorithm)
{
    // Derived from realm and user, so each challenge of this handler carries the same nonce and no
    // state has to be kept between requests.
    const QByteArray nonce = QCryptographicHash::hash(realm + user, QCryptographicHash::Md5).toHex();
    return [=](const HttpRequest &r) {
        return checkDigest(r, user, password) ? ok : digestChallenge(realm, nonce, algorithm);
    };
}

} // namespace HttpAuth

} // namespace ostrel::test
