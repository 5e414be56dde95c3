/*
 * Runs KWParserThread over small index files written to a temporary directory, then checks the
 * stream ids it collected and the log lines it left. Each parsing test writes its files first,
 * hands the thread a list of QFileInfo, starts it and waits for its end before reading
 * get_video_streams(), since the list is filled on the other thread. The last test only creates
 * the type through Qt's meta-object system.
 */
#include "qmlplayer/KWParserThread.h"
#include "support/LogCapture.h"
#include "support/TestRegistry.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The local QFile flushes and closes on return, so the bytes are on disk before a thread is
// started on them.
QString write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

} // namespace

// The worker that lists the video streams named by recordings' index files.
class TestKWParserThread : public QObject
{
    Q_OBJECT

private slots:
    void streamsInOrderOfFirstAppearance()
    {
        QTemporaryDir tmp;
        write(tmp.filePath("1_a.kwseek"), "20240501120000000:video1:h264:160x120:1:10\n"
                                          "20240501120000200:video2:jpeg:80x60:1:10\n"
                                          "20240501120000400:video1:h264:160x120:0:10\n"
                                          "20240501120000400:audio1:aac:10\n"
                                          "no fields at all\n");
        // video3 stands only in this audio index, so its presence in the result proves that the
        // .kwaudioseek is parsed too, while audio1 is left out in both.
        write(tmp.filePath("1_a.kwaudioseek"), "20240501120000000:audio1:aac:10\n20240501120000000:video3:x:1\n");
        // The picture is in the list given to the thread and holds a well-formed record: video9
        // would show up if it were read as an index.
        write(tmp.filePath("1_a.jpg"), "20240501120000000:video9:x:1\n");
        write(tmp.filePath("1_a.kwseek.jpg"), "");
        ostrel::test::LogCapture logs;
        // The .kwvideo and .kwaudio files are never created; their names are enough to find the
        // indexes beside them.
        KWParserThread t({QFileInfo(tmp.filePath("1_a.jpg")), QFileInfo(tmp.filePath("1_a.kwvideo")),
                          QFileInfo(tmp.filePath("1_a.kwaudio")), QFileInfo(tmp.filePath("2_missing.kwvideo"))});
        t.start();
        QVERIFY(t.wait(10000));
        QCOMPARE(t.get_video_streams(), (QStringList{"video1", "video2", "video3"}));
        QVERIFY(logs.contains("[WARN] KWParserThread :: read and parse kwseek :: Error Opening Seek File " + tmp.filePath("2_missing.kwseek")));
        QVERIFY(logs.contains("[INFO] KWParserThread :: run :: video files parsed in "));
        // A second start adds only new ids.
        t.start();
        // A QThread can be started again only once it has finished, hence the wait before the
        // second start.
        QVERIFY(t.wait(10000));
        QCOMPARE(t.get_video_streams().size(), 3);
    }

    void longLinesAreReadWhole()
    {
        QTemporaryDir tmp;
        // A line longer than any read buffer, whose tail would look like a record.
        const QByteArray line = "20240501120000000:video1:h264:" + QByteArray(600, 'x') + ":fake:videoX:1\n";
        // The first line is 645 bytes with its newline. The exact comparison below fails if videoX
        // is picked up from its tail, or if video2 on the following line is lost.
        write(tmp.filePath("1_b.kwseek"), line + "20240501120000200:video2:jpeg:1\n");
        KWParserThread t({QFileInfo(tmp.filePath("1_b.kwvideo"))});
        t.start();
        QVERIFY(t.wait(10000));
        QCOMPARE(t.get_video_streams(), (QStringList{"video1", "video2"}));
    }

    // An index that exists but holds no bytes opens normally and fails at the first read, unlike
    // the missing one above.
    void emptyIndexWarnsThrice()
    {
        QTemporaryDir tmp;
        write(tmp.filePath("1_c.kwseek"), "");
        ostrel::test::LogCapture logs;
        KWParserThread t({QFileInfo(tmp.filePath("1_c.kwvideo"))});
        t.start();
        QVERIFY(t.wait(10000));
        QVERIFY(t.get_video_streams().isEmpty());
        QVERIFY(logs.contains("[WARN] KWParserThread :: read and parse kwseek :: read return value  :: 0"));
        QVERIFY(logs.contains("[WARN] KWParserThread :: read and parse kwseek :: buffer check       :: 1"));
        QVERIFY(logs.contains("[WARN] KWParserThread :: read and parse kwseek :: return empty frame"));
    }

    void createdByTypeName()
    {
        // newInstance() returns null unless a matching constructor is Q_INVOKABLE, and the caller
        // owns the result.
        QObject *o = KWParserThread::staticMetaObject.newInstance();
        QVERIFY(qobject_cast<KWParserThread *>(o));
        delete o;
        // By the type name alone, as the meta-type system knows it.
        const QMetaType type = QMetaType::fromName("KWParserThread*");
        // fromName() finds registered names only, so this fails if the pointer type is not
        // registered.
        QVERIFY(type.isValid());
        QVERIFY(type.metaObject());
        std::unique_ptr<QObject> made(type.metaObject()->newInstance());
        auto *thread = qobject_cast<KWParserThread *>(made.get());
        QVERIFY(thread);
        // With a parent, the object would have a second owner beside the unique_ptr.
        QVERIFY(!thread->parent());
        QVERIFY(thread->get_video_streams().isEmpty());
    }
};

OSTREL_TEST(TestKWParserThread)
#include "tst_parserthread.moc"
