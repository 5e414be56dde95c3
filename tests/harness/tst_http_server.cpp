/*
 * A scripted HTTP server is driven here by QNetworkAccessManager, libcurl and bare sockets, and
 * both the replies and the server's own record of requests are checked. Each test starts its own
 * server with listen(), adds routes and only then connects, since the port is known only once the
 * server listens. Qt clients make progress only while the test's event loop turns, hence the
 * waitUntil() calls around them. curl blocks its thread, so it runs either directly, which works
 * because the server has a thread of its own, or on a worker while the loop goes on. Bare sockets
 * are used where the exact bytes on the wire matter.
 */
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QtTest>

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace ostrel::test;

namespace {

// The two outcomes are separate: code tells whether the transfer worked, status what the server
// said. A 503 still comes with CURLE_OK, while a reply that never starts leaves status at 0. The
// body keeps whatever arrived before a failure.
struct CurlResult
{
    long status = 0;
    CURLcode code = CURLE_OK;
    QByteArray body;
};

// libcurl calls this once per received piece, and the data has no terminating zero, so the length
// is passed on. Returning anything other than size * n makes curl abort the transfer with a write
// error.
size_t appendBody(char *data, size_t size, size_t n, void *out)
{
    static_cast<QByteArray *>(out)->append(data, int(size * n));
    return size * n;
}

// A blocking libcurl request, as the program's own worker threads make them.
CurlResult curlFetch(const QByteArray &url, const QByteArray &postBody = {}, bool chunkedUpload = false,
                     long timeoutMs = 5000)
{
    CurlResult result;
    // The deleter frees the handle on return, after the header list has been released below.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.constData());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, timeoutMs);
    // Without this curl may use signals for its time-outs, which does not go together with running
    // on a worker thread.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_slist *headers = nullptr;
    // Null, not empty, is the test for "no body": the default argument gives a GET, while a
    // non-null empty array would still be sent as a POST of zero bytes.
    if (!postBody.isNull()) {
        // curl keeps only the pointer, so postBody has to stay alive until curl_easy_perform()
        // returns. The explicit size lets the body hold zero bytes.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, postBody.constData());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, long(postBody.size()));
        // This header makes curl send the same body in chunks instead of announcing its length.
        if (chunkedUpload)
            headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
    }
    result.code = curl_easy_perform(curl.get());
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &result.status);
    // The list is not copied by curl, so it may be freed only after the transfer. Freeing a null
    // list does nothing.
    curl_slist_free_all(headers);
    return result;
}

// Runs a blocking fetch on a worker thread while the test's loop keeps spinning.
CurlResult curlInThread(const QByteArray &url, const QByteArray &postBody = {}, bool chunked = false,
                        long timeoutMs = 5000)
{
    CurlResult result;
    // The worker sets this after result is filled in, so seeing it true means the fetch is over.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result = curlFetch(url, postBody, chunked, timeoutMs);
        done = true;
    });
    // The wait outlasts curl's own time-out by 5 seconds (300 ms gives 5300), so curl normally
    // gives up first and reports why.
    waitUntil([&] { return done.load(); }, int(timeoutMs) + 5000);
    // The join comes whatever the wait returned: the worker writes to locals of this function
    // through references, and destroying a thread that was not joined ends the program.
    worker.join();
    return result;
}

// The reply is returned even when the wait runs out, so callers check its content or error. The
// caller owns it; the tests hold it in a unique_ptr declared after the manager, so the reply goes
// first.
QNetworkReply *getAndWait(QNetworkAccessManager &nam, const QUrl &url, int timeoutMs = 5000)
{
    QNetworkReply *reply = nam.get(QNetworkRequest(url));
    waitUntil([reply] { return reply->isFinished(); }, timeoutMs);
    return reply;
}

} // namespace

class TestHttpServerHarness : public QObject
{
    Q_OBJECT
private slots:
    void scripted_routes_answer_and_unknown_paths_get_404()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        QVERIFY(server.port() > 0);
        server.on("GET", "/a", HttpReply::ok("alpha"));
        server.onPrefix("GET", "/img/", HttpReply::ok("image", "image/jpeg"));
        // "*" lets the route answer whatever the method. The handler echoes the method, the
        // decoded query value and a header asked for in another case than the client sent it,
        // which gives "GET hé v1".
        server.onHandler("*", "/echo", [](const HttpRequest &r) {
            return HttpReply::ok(r.method + ' ' + r.queryValue("x").toUtf8() + ' ' + r.header("X-TEST"));
        });

        QNetworkAccessManager nam;
        std::unique_ptr<QNetworkReply> a(getAndWait(nam, server.url("/a")));
        QCOMPARE(a->readAll(), QByteArray("alpha"));
        std::unique_ptr<QNetworkReply> img(getAndWait(nam, server.url("/img/cam1.jpg")));
        QCOMPARE(img->header(QNetworkRequest::ContentTypeHeader).toString(), QString("image/jpeg"));
        // %C3%A9 is "é" in UTF-8. queryValue() gives it decoded, while the recorded query below
        // keeps the escapes.
        QNetworkRequest echoReq(server.url("/echo?x=h%C3%A9"));
        echoReq.setRawHeader("x-test", "v1");
        std::unique_ptr<QNetworkReply> echo(nam.get(echoReq));
        QVERIFY(waitUntil([&] { return echo->isFinished(); }, 5000));
        QCOMPARE(echo->readAll(), QByteArray("GET hé v1"));
        std::unique_ptr<QNetworkReply> missing(getAndWait(nam, server.url("/nothing")));
        QCOMPARE(missing->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);

        // The unknown path counts too: /a, /img/cam1.jpg, /echo and /nothing make 4.
        QCOMPARE(server.requestCount(), 4);
        const HttpRequest r = server.requests("/echo").first();
        QCOMPARE(r.header("X-Test"), QByteArray("v1"));
        QCOMPARE(r.query, QString("x=h%C3%A9"));
        QCOMPARE(r.peer, QHostAddress(QHostAddress::LocalHost));
        // The manager keeps its connection open between requests.
        QVERIFY(server.connectionCount() < 4);
    }

    void route_limited_times_then_falls_back()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/x", HttpReply::ok("steady"));
        // The route added later wins while its single use lasts. The first request gets 503, the
        // second falls back to the route below it and gets "steady".
        server.on("GET", "/x", HttpReply::withStatus(503), 1);
        QCOMPARE(curlFetch(server.url("/x").toEncoded()).status, 503L);
        const CurlResult second = curlFetch(server.url("/x").toEncoded());
        QCOMPARE(second.status, 200L);
        QCOMPARE(second.body, QByteArray("steady"));
    }

    void blocking_client_on_test_thread_and_bodies_both_ways()
    {
        TestHttpServer server;
        QVERIFY(server.listen(QHostAddress("127.0.0.3")));
        QVERIFY(server.url("/").toString().startsWith("http://127.0.0.3:"));
        server.onHandler("POST", "/up", [](const HttpRequest &r) { return HttpReply::ok(QByteArray::number(r.body.size())); });

        // A body this large does not arrive in one read, so a right count shows that the handler
        // runs only once the whole body is there.
        const QByteArray big(200000, 'z');
        // Blocking call on this thread: the server answers from its own thread.
        const CurlResult plain = curlFetch(server.url("/up").toEncoded(), big);
        QCOMPARE(plain.code, CURLE_OK);
        QCOMPARE(plain.body, QByteArray("200000"));
        // The handler sees the 12 bytes of "hello chunks" without the chunk framing; only the
        // chunkedBody flag tells how they travelled.
        const CurlResult chunked = curlInThread(server.url("/up").toEncoded(), "hello chunks", true);
        QCOMPARE(chunked.body, QByteArray("12"));
        QVERIFY(server.requests().last().chunkedBody);
        QCOMPARE(server.requests().last().body, QByteArray("hello chunks"));
        QCOMPARE(server.requests().first().peer, QHostAddress("127.0.0.1"));
    }

    void reply_shapes_reach_the_client_intact_data()
    {
        // The numbers only select a branch in the test below, which Qt Test runs once per row.
        // Shape 0 matches no branch and leaves the plain reply as it is.
        QTest::addColumn<int>("shape");
        QTest::newRow("content-length") << 0;
        QTest::newRow("chunked") << 1;
        QTest::newRow("slow pieces") << 2;
        QTest::newRow("slow chunked pieces") << 3;
        QTest::newRow("close-delimited") << 4;
        QTest::newRow("delayed") << 5;
    }
    void reply_shapes_reach_the_client_intact()
    {
        QFETCH(int, shape);
        TestHttpServer server;
        QVERIFY(server.listen());
        HttpReply reply = HttpReply::ok("0123456789");
        if (shape == 1)
            reply.chunked = true;
        // Both slow shapes replace the reply built above, and the last argument decides whether
        // the two pieces go out as chunks.
        if (shape == 2 || shape == 3)
            reply = HttpReply::slow({"01234", "56789"}, 50, shape == 3);
        // With neither a length nor chunks, only the closing of the connection marks the end of
        // the body, and the client has to take that as success.
        if (shape == 4)
            reply.noContentLength = true;
        if (shape == 5)
            reply.delayMs = 100;
        server.on("GET", "/r", reply);
        QNetworkAccessManager nam;
        std::unique_ptr<QNetworkReply> r(getAndWait(nam, server.url("/r")));
        QCOMPARE(r->error(), QNetworkReply::NoError);
        QCOMPARE(r->readAll(), QByteArray("0123456789"));
        // The same route is read a second time through libcurl, so that each shape is checked
        // against two independent HTTP parsers.
        const CurlResult c = curlInThread(server.url("/r").toEncoded());
        QCOMPARE(c.code, CURLE_OK);
        QCOMPARE(c.body, QByteArray("0123456789"));
    }

    void stalled_and_cut_replies_fail_the_client()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/stall", HttpReply::stalled());
        HttpReply cut = HttpReply::ok(QByteArray(1000, 'a'));
        // The limit covers the reply's head as well, which is why fewer than 100 of the 1000 body
        // bytes are expected below.
        cut.closeAfterBytes = 100;
        server.on("GET", "/cut", cut);

        const CurlResult stalled = curlInThread(server.url("/stall").toEncoded(), {}, false, 300);
        QCOMPARE(stalled.code, CURLE_OPERATION_TIMEDOUT);
        // The request did reach the server, so the time-out came from the missing reply and not
        // from a failed connection.
        QCOMPARE(server.requestCount("/stall"), 1);
        const CurlResult c = curlInThread(server.url("/cut").toEncoded());
        QVERIFY(c.code != CURLE_OK);
        QVERIFY(c.body.size() < 100);
    }

    void stream_fed_by_the_test_reaches_the_client()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        // The stream is shared: the route holds it to serve clients while the test keeps its own
        // pointer to feed and close it.
        auto stream = std::make_shared<TestHttpStream>();
        server.on("GET", "/live", HttpReply::streamed(stream, "multipart/x-mixed-replace; boundary=b"));
        // Nobody is connected yet, so this piece has to be kept and handed to the client that
        // comes later.
        stream->push("early;");

        QNetworkAccessManager nam;
        std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(server.url("/live"))));
        QByteArray got;
        connect(reply.get(), &QIODevice::readyRead, this, [&] { got += reply->readAll(); });
        QVERIFY(stream->waitForClient(5000));
        QVERIFY(waitUntil([&] { return got == "early;"; }, 5000));
        for (int i = 0; i < 5; ++i)
            stream->push("part" + QByteArray::number(i) + ';');
        QVERIFY(waitUntil([&] { return got.endsWith("part4;"); }, 5000));
        // All pieces have arrived and the reply is still open: only close() ends it, not a pause
        // in the data.
        QVERIFY(!reply->isFinished());
        stream->close();
        QVERIFY(waitUntil([&] { return reply->isFinished(); }, 5000));
        // Picks up bytes that came with the end of the reply and were not yet read by the
        // readyRead handler.
        got += reply->readAll();
        QCOMPARE(got, QByteArray("early;part0;part1;part2;part3;part4;"));
        // "early;" and five pieces of 6 bytes make 36, with the head left out of the count.
        QCOMPARE(stream->bytesSent(), qint64(got.size()));
    }

    void chunked_stream_reaches_every_client_and_abort_cuts_them()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        auto stream = std::make_shared<TestHttpStream>();
        server.on("GET", "/live", HttpReply::streamed(stream, "video/x-raw", true));
        QTcpSocket a;
        QTcpSocket b;
        // Bare sockets keep the chunk framing visible, which an HTTP client would strip before
        // handing over the body.
        for (QTcpSocket *s : {&a, &b}) {
            s->connectToHost(server.address(), server.port());
            QVERIFY(s->waitForConnected(5000));
            s->write("GET /live HTTP/1.1\r\nHost: x\r\n\r\n");
        }
        // Both clients have to be attached before the push, so that one call is seen to reach them
        // both.
        QVERIFY(stream->waitForClient(5000, 2));
        QCOMPARE(stream->attachedCount(), 2);
        stream->push("hello");
        QByteArray gotA;
        QByteArray gotB;
        QVERIFY(waitUntil([&] {
            gotA += a.readAll();
            gotB += b.readAll();
            // A chunk is its length in hexadecimal, a line end, the data and another line end, so
            // "hello" travels as 5 and then the word.
            return gotA.endsWith("5\r\nhello\r\n") && gotB.endsWith("5\r\nhello\r\n");
        }, 5000));
        QVERIFY(gotA.contains("Transfer-Encoding: chunked"));
        stream->abort();
        QVERIFY(waitUntil([&] {
            gotA += a.readAll();
            return a.state() == QAbstractSocket::UnconnectedState && b.state() == QAbstractSocket::UnconnectedState;
        }, 5000));
        // Cut, not ended: no last chunk.
        QVERIFY(!gotA.endsWith("0\r\n\r\n"));
        QCOMPARE(stream->attachedCount(), 0);
    }

    void malformed_requests_get_400_and_the_server_goes_on_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::newRow("garbage") << QByteArray("\x01\x02\x03 nonsense\r\n\r\n");
        QTest::newRow("no version") << QByteArray("GET /\r\n\r\n");
        QTest::newRow("bad header") << QByteArray("GET / HTTP/1.1\r\nno colon here\r\n\r\n");
        // A length may hold digits only, so the sign alone makes this request invalid.
        QTest::newRow("bad length") << QByteArray("POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n");
        // "zz" stands where a hexadecimal chunk size belongs.
        QTest::newRow("bad chunk") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
        // There is no blank line to end this head, so the 400 has to come from a limit on its
        // size; a server waiting for the end would never answer.
        QTest::newRow("huge head") << QByteArray("GET / HTTP/1.1\r\nX: ") + QByteArray(70000, 'a');
    }
    void malformed_requests_get_400_and_the_server_goes_on()
    {
        QFETCH(QByteArray, raw);
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/ok", HttpReply::ok("fine"));
        QTcpSocket socket;
        socket.connectToHost(server.address(), server.port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write(raw);
        QByteArray answer;
        QVERIFY(waitUntil([&] {
            answer += socket.readAll();
            // Either end will do: the server may close at once or leave the connection open after
            // a complete head.
            return socket.state() == QAbstractSocket::UnconnectedState || answer.contains("\r\n\r\n");
        }, 5000));
        QVERIFY2(answer.startsWith("HTTP/1.1 400"), answer.constData());
        QCOMPARE(server.malformedRequestCount(), 1);
        // A new connection gets a normal answer, so the bad request harmed only its own.
        QCOMPARE(curlFetch(server.url("/ok").toEncoded()).body, QByteArray("fine"));
    }

    void keep_alive_serves_pipelined_requests_in_order()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/1", HttpReply::ok("one"));
        HttpReply slow = HttpReply::ok("two");
        // The first request is the slow one. A server that answered in the order replies became
        // ready would send "one" before "two".
        slow.delayMs = 50;
        server.on("GET", "/2", slow);
        QTcpSocket socket;
        socket.connectToHost(server.address(), server.port());
        QVERIFY(socket.waitForConnected(5000));
        // Both requests go out in one write, so the second is already waiting while the first is
        // being answered.
        socket.write("GET /2 HTTP/1.1\r\nHost: x\r\n\r\nGET /1 HTTP/1.1\r\nHost: x\r\n\r\n");
        QByteArray answer;
        QVERIFY(waitUntil([&] {
            answer += socket.readAll();
            return answer.endsWith("one");
        }, 5000));
        QVERIFY(answer.indexOf("two") < answer.indexOf("one"));
        QCOMPARE(server.connectionCount(), 1);
        QCOMPARE(server.requests().at(0).connectionId, server.requests().at(1).connectionId);
    }

    void expect_continue_head_and_http10_are_honoured()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.onHandler("*", "/u", [](const HttpRequest &r) { return HttpReply::ok("got " + r.body); });
        QTcpSocket socket;
        socket.connectToHost(server.address(), server.port());
        QVERIFY(socket.waitForConnected(5000));
        // The body is held back until the interim answer arrives. Sending it at once would not
        // show whether the server answers the Expect header.
        socket.write("POST /u HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
        QByteArray answer;
        QVERIFY(waitUntil([&] {
            answer += socket.readAll();
            return answer.contains("100 Continue\r\n\r\n");
        }, 5000));
        socket.write("body");
        socket.write("HEAD /u HTTP/1.1\r\nHost: x\r\n\r\n");
        // An HTTP/1.0 request without keep-alive makes the server close after replying, and that
        // close is what ends the wait below.
        socket.write("GET /u HTTP/1.0\r\n\r\n");
        QVERIFY(waitUntil([&] {
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        }, 5000));
        answer += socket.readAll();
        // POST answered, HEAD with the length and no body, then HTTP/1.0 closes.
        QCOMPARE(answer.count("got body"), 1);
        // HEAD and GET have no body, so each announces the 4 bytes of "got ", while the POST's
        // "got body" has 8. The text "got " also shows up twice, in the POST and GET replies,
        // because HEAD sends no body.
        QCOMPARE(answer.count("Content-Length: 4\r\n"), 2);
        QCOMPARE(answer.count("got "), 2);
        QVERIFY(answer.endsWith("Connection: close\r\n\r\ngot "));
        QCOMPARE(server.requests().at(0).rawHead.left(16), QByteArray("POST /u HTTP/1.1"));
        QVERIFY(server.requests().at(0).rawHead.endsWith("\r\n\r\n"));
    }

    void basic_and_digest_challenges_accept_curl_credentials_data()
    {
        // The column is long because curl_easy_setopt() takes variable arguments and reads this
        // option as a long. The rows cast to match, since Qt Test wants the exact column type.
        QTest::addColumn<long>("method");
        QTest::addColumn<QByteArray>("algorithm");
        // The empty algorithm is what makes the test choose the Basic handler.
        QTest::newRow("basic") << long(CURLAUTH_BASIC) << QByteArray();
        QTest::newRow("digest md5") << long(CURLAUTH_DIGEST) << QByteArray("MD5");
        QTest::newRow("digest sha-256") << long(CURLAUTH_DIGEST) << QByteArray("SHA-256");
    }
    void basic_and_digest_challenges_accept_curl_credentials()
    {
        QFETCH(long, method);
        QFETCH(QByteArray, algorithm);
        TestHttpServer server;
        QVERIFY(server.listen());
        const HttpReply ok = HttpReply::ok("in");
        server.onHandler("GET", "/ptz", algorithm.isEmpty()
                                            ? HttpAuth::requireBasic("cam", "admin", "s3cret", ok)
                                            : HttpAuth::requireDigest("cam", "admin", "s3cret", ok, algorithm));
        // A new handle for each password keeps a connection or login state of one attempt from
        // helping the next.
        for (const QByteArray &password : {QByteArray("wrong"), QByteArray("s3cret")}) {
            std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
            QByteArray body;
            const QByteArray url = server.url("/ptz?move=left").toEncoded();
            curl_easy_setopt(curl.get(), CURLOPT_URL, url.constData());
            // curl is held to this one scheme. For Digest it needs the server's challenge first
            // and then repeats the request with credentials, all within one perform call.
            curl_easy_setopt(curl.get(), CURLOPT_HTTPAUTH, method);
            curl_easy_setopt(curl.get(), CURLOPT_USERNAME, "admin");
            curl_easy_setopt(curl.get(), CURLOPT_PASSWORD, password.constData());
            curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendBody);
            curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
            curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 5000L);
            // A refused password is still a completed transfer, so the code is CURLE_OK both times
            // and only the status differs.
            QCOMPARE(curl_easy_perform(curl.get()), CURLE_OK);
            long status = 0;
            curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
            QCOMPARE(status, password == "s3cret" ? 200L : 401L);
        }
    }
};

OSTREL_TEST(TestHttpServerHarness)
#include "tst_http_server.moc"
