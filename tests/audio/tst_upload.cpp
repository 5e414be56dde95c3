/*
 * Sends small temporary clips through Upload_file to a local peer and checks what is left behind
 * in the log, in the signals and on disk. One test uses an HTTP server that answers with a status
 * and a reply taken from a data table; the other uses a peer that reads and stays silent. In both,
 * the log capture or signal spies exist before upload() is called, since messages sent earlier
 * than their creation would be missed. The done signal then marks the end of the transfer, and the
 * results are checked after it.
 */
#include "audio/Upload_file.h"
#include "support/LogCapture.h"
#include "support/LogDecoding.h"
#include "support/SilentPeer.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace ostrel::test;

// A clip sent to a server that takes it and never answers.
class TestClipUpload : public QObject
{
    Q_OBJECT
private slots:
    // The session the clip goes with, and a secret in the upload address or
    // in the server's reply, reach the log in no form, also once its Base64
    // and percent-encoded values are decoded; taken or refused alike.
    void noSecretOfAnUploadReachesTheLog_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("secret");
        // The password is Base64 inside an account text that the rows below encode again.
        // "Mic-Pw-93" is therefore nowhere readable in the address, and a search that decoded one
        // layer would still miss it.
        const QByteArray account = "nonce=n-3|user_login=op|user_password=" + QByteArray("Mic-Pw-93").toBase64();
        // The URL-safe alphabet keeps '+' and '/' out of the query, where they could be read as
        // something else.
        QTest::newRow("kwaccount64 in the address, taken")
            << "?kwaccount64=" + QString::fromLatin1(account.toBase64(QByteArray::Base64UrlEncoding)) << 200
            << QByteArray(R"({"kwreturncode":0})") << "Mic-Pw-93";
        QTest::newRow("kwaccount64 in the address, refused")
            << "?kwaccount64=" + QString::fromLatin1(account.toBase64(QByteArray::Base64UrlEncoding)) << 500
            << QByteArray("error") << "Mic-Pw-93";
        QTest::newRow("key in the address, refused") << "?key=UK-mic-27&cam=3" << 403 << QByteArray() << "UK-mic-27";
        QTest::newRow("token in the address, taken") << "?cam=3&token=tk-mic-5" << 200 << QByteArray("ok") << "tk-mic-5";
        // Here the secret is the session itself, coming back in a reply, so a client that logs
        // reply texts would show it.
        QTest::newRow("session echoed in the reply")
            << "" << 200 << QByteArray("received PHPSESSID=S355-MIC-LOG for cam 3") << "S355-MIC-LOG";
        QTest::newRow("token in a refusal's JSON")
            << "" << 500 << QByteArray(R"({"ostrel_err":"bad","token":"tk-err-8"})") << "tk-err-8";
    }
    void noSecretOfAnUploadReachesTheLog()
    {
        QFETCH(QString, query);
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, secret);
        QTemporaryDir dir;
        const QString clip = dir.filePath("record_20260101-101010.mp4");
        {
            // The inner scope closes the file, which flushes the 4096 bytes to disk before the
            // upload opens it.
            QFile f(clip);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(4096, 'a'));
        }
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("POST", "/upload/audio", HttpReply::withStatus(status, reply, "text/plain"));
        LogCapture logs;
        Upload_file upload;
        QSignalSpy said(&upload, &Upload_file::send_message);
        QSignalSpy done(&upload, &Upload_file::done);
        QVERIFY(upload.upload(clip, server.urlString("/upload/audio" + query), "S355-MIC-LOG"));
        QVERIFY(waitUntil([&] { return !done.isEmpty(); }, 10000));
        QCOMPARE(server.requests("/upload/audio").size(), 1);
        // The session must really have been sent. Otherwise a client that dropped it would pass
        // the log search below without proving a thing.
        QVERIFY(server.requests("/upload/audio").first().body.contains("S355-MIC-LOG"));
        // A 200 removes the clip from the disk; the 403 and 500 rows must leave it there.
        QCOMPARE(QFile::exists(clip), status != 200);
        // Shows that the capture did receive the upload's lines, so an empty search result does
        // not come from an empty log.
        QVERIFY(logs.contains("Upload_file :: Finished"));
        const QStringList found = secretsInLog(logs.lines(), {secret, "S355-MIC-LOG"});
        QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
        // The messages meant for the user are held to the same rule as the log.
        for (const QList<QVariant> &message : said)
            QVERIFY2(secretsInLog({message.at(0).toString()}, {secret, "S355-MIC-LOG"}).isEmpty(),
                     qPrintable(message.at(0).toString()));
    }

    void anUploadNobodyAnswersFailsAndKeepsTheClip()
    {
        QTemporaryDir dir;
        const QString clip = dir.filePath("record_20260101-101010.mp4");
        {
            QFile f(clip);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(64 * 1024, 'a'));
        }
        SilentPeer server;
        QVERIFY(server.listen());
        Upload_file upload;
        QSignalSpy said(&upload, &Upload_file::send_message);
        QSignalSpy done(&upload, &Upload_file::done);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(upload.upload(clip, server.url("/upload/audio").toString(), "S355-MIC"));
        // The whole clip went out: from there on nothing moves.
        QVERIFY(waitUntil([&] { return server.received().contains("S355-MIC"); }, 10000));
        // The wait is 15 s longer than the idle limit, so a slow machine does not fail the test.
        QVERIFY(waitUntil([&] { return !done.isEmpty(); }, Upload_file::kIdleTimeoutMs + 15000));
        // The lower bound shows that the idle limit ended the upload. A refused or dropped
        // connection would have ended it much sooner. One second of slack absorbs timer
        // differences.
        QVERIFY2(clock.elapsed() >= Upload_file::kIdleTimeoutMs - 1000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(said.size(), 1);
        QCOMPARE(said.first().at(0).toString(), QStringLiteral("Failed to upload : no answer from the server in 30 s"));
        QVERIFY(QFile::exists(clip));
        // Giving up must also close the connection, seen here from the peer's side.
        QVERIFY(server.waitForClientsGone(5000));
    }
};

OSTREL_TEST(TestClipUpload)
#include "tst_upload.moc"
