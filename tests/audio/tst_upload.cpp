#include "audio/Upload_file.h"
#include "support/SilentPeer.h"
#include "support/TestEnv.h"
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
        QVERIFY(waitUntil([&] { return !done.isEmpty(); }, Upload_file::kIdleTimeoutMs + 15000));
        QVERIFY2(clock.elapsed() >= Upload_file::kIdleTimeoutMs - 1000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(said.size(), 1);
        QCOMPARE(said.first().at(0).toString(), QStringLiteral("Failed to upload : no answer from the server in 30 s"));
        QVERIFY(QFile::exists(clip));
        QVERIFY(server.waitForClientsGone(5000));
    }
};

OSTREL_TEST(TestClipUpload)
#include "tst_upload.moc"
