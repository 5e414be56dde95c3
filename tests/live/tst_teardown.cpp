#include "FrameSink.h"
#include "LiveMedia.h"
#include "live/Frame.h"
#include "live/KWStreamParser.h"
#include "live/PictureBudget.h"
#include "live/new_display_thread.h"
#include "support/MultipartStreamBuilder.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QPointer>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace ostrel::test;

// Streams opened and closed over and over, in both delivery modes and at
// every stage (connecting, playing, ending): every thread, parser, frame and
// picture buffer must be gone afterwards. The leak-checked build runs this
// class alone.
class TestStreamTeardown : public QObject
{
    Q_OBJECT
    QList<QByteArray> m_parts;

private slots:
    void initTestCase()
    {
        if (!LiveMedia::tools_available())
            QSKIP("ffmpeg and ffprobe are needed");
        const LiveMedia::Clip clip = LiveMedia::clip("h264", 160, 120, 20);
        const auto packets = MultipartStreamBuilder::packets_from_file(clip.path);
        QCOMPARE(packets.size(), 20);
        for (int i = 0; i < packets.size(); ++i) {
            MultipartStreamBuilder one;
            one.add_packets("h264", {packets[i]}, 1767225600000 + i * 40, 25);
            m_parts.append(one.data());
        }
    }

    void fifty_streams_open_and_close_cleanly()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/live", HttpReply::slow(m_parts, 20, false, "multipart/x-mixed-replace; boundary=myboundary"));
        for (int round = 0; round < 50; ++round) {
            FrameSink sink;
            auto *thread = new new_display_thread;
            QPointer<new_display_thread> watch = thread;
            const int buffer = round % 2 ? 150 : 0;
            thread->set_name("teardown");
            thread->set_buffer_ms(buffer);
            sink.attach(thread);
            thread->init_stream_parser("http", "127.0.0.1", QString::number(server.port()), QString(), "/live", false,
                                       "h264", false, QString(), QString(), false, QString());
            if (buffer > 0)
                thread->start();
            else
                thread->start_stream_parser();
            if (round % 5 == 0)
                QVERIFY(waitUntil([&] { return !sink.pictures.isEmpty(); }, 20000));
            emit sink.display_stop();
            QVERIFY2(waitUntil([&] { return watch.isNull(); }, 20000), qPrintable(QString("round %1").arg(round)));
            spin(5);
            QCOMPARE(sink.released_buffers, sink.pictures.size());
        }
    }

    // A wall whose streams open and close all day: buffered streams
    // stopped while connecting, playing, replaying their clip, and (paints
    // held back, a budget of one byte) while each gives pictures up to the
    // budget. After each, every picture it queued is gone, and the process's
    // picture budget holds what it held before: a leaked picture would keep
    // its bytes charged for good and squeeze every later stream.
    void buffered_streams_give_every_picture_back_data()
    {
        QTest::addColumn<bool>("paints");
        QTest::addColumn<qint64>("budget");
        QTest::newRow("paints kept up, the machine's budget") << true << qint64(0);
        QTest::newRow("paints held back, over a budget of one byte") << false << qint64(1);
    }
    void buffered_streams_give_every_picture_back()
    {
        QFETCH(bool, paints);
        QFETCH(qint64, budget);
        const PictureBudget::Scope limit(budget);
        const int64_t before = PictureBudget::held();
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/live", HttpReply::slow(m_parts, 20, false, "multipart/x-mixed-replace; boundary=myboundary"));
        int over = 0;
        for (int round = 0; round < 12; ++round) {
            QPointer<new_display_thread> watch;
            {
                FrameSink sink;
                sink.confirm_paint = paints;
                auto *thread = new new_display_thread;
                watch = thread;
                thread->set_name("budget");
                thread->set_buffer_ms(150);
                sink.attach(thread);
                // Odd rounds play the clip again and again: a replay marker
                // waits in the queue at each end.
                thread->init_stream_parser("http", "127.0.0.1", QString::number(server.port()), QString(), "/live",
                                           false, "h264", round % 2 == 1, QString(), QString(), false, QString());
                thread->start();
                const int stage = (round / 2) % 3;
                if (stage == 1)
                    QVERIFY(waitUntil([&] { return !sink.pictures.isEmpty(); }, scaled(20000)));
                if (stage == 2) {
                    // Past the clip's 20 parts, and for a held-back wall over
                    // the budget.
                    QVERIFY(waitUntil([&] { return paints ? sink.consumed_frames > 25 : thread->is_over_budget(); },
                                      scaled(20000)));
                    over += thread->is_over_budget() ? 1 : 0;
                }
                emit sink.display_stop();
                QVERIFY2(waitUntil([&] { return watch.isNull(); }, scaled(20000)),
                         qPrintable(QString("round %1").arg(round)));
                spin(5);
            }
            QCOMPARE(PictureBudget::held(), before);
        }
        QCOMPARE(over, paints ? 0 : 4);
    }

    // A parser that outlives its display (left to end on its own after the
    // display's last flush) goes on queueing pictures, with the queue as its
    // only owner: the queue frees them, and their budget bytes, when it goes.
    void a_parser_that_outlives_its_display_frees_what_it_queued()
    {
        const int64_t before = PictureBudget::held();
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/live", HttpReply::slow(m_parts, 5, false, "multipart/x-mixed-replace; boundary=myboundary"));
        auto parser = std::make_unique<KWStreamParser>("http", "127.0.0.1", QString::number(server.port()), QString(),
                                                       "/live", false, "h264", false, nullptr);
        parser->set_id("outlived");
        parser->set_buffering(true);
        auto queue = std::make_shared<FrameQueue>();
        const std::weak_ptr<FrameQueue> watch = queue;
        parser->set_frame_queue(queue);
        queue.reset();
        parser->start();
        QVERIFY(parser->wait(scaled(20000)));
        {
            const std::shared_ptr<FrameQueue> held = watch.lock();
            QVERIFY(held);
            QCOMPARE(held->size(), m_parts.size());
            QVERIFY(PictureBudget::held() > before);
        }
        parser.reset();
        QVERIFY(watch.expired());
        QCOMPARE(PictureBudget::held(), before);
    }

    void a_second_parser_replaces_a_running_one()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        auto stream = std::make_shared<TestHttpStream>();
        server.on("GET", "/live", HttpReply::streamed(stream, "multipart/x-mixed-replace; boundary=myboundary"));
        FrameSink sink;
        auto *thread = new new_display_thread;
        QPointer<new_display_thread> watch = thread;
        thread->set_name("twice");
        sink.attach(thread);
        thread->init_stream_parser("http", "127.0.0.1", QString::number(server.port()), QString(), "/live", false,
                                   "h264", false, QString(), QString(), false, QString());
        thread->start_stream_parser();
        QVERIFY(stream->waitForClient(15000));
        QPointer<KWStreamParser> first = thread->stream_parser();
        // The first transfer is idle: only a forced stop ends it.
        thread->init_stream_parser("http", "127.0.0.1", QString::number(server.port()), QString(), "/live", false,
                                   "h264", false, QString(), QString(), false, QString());
        QVERIFY(first.isNull());
        QVERIFY(thread->stream_parser());
        emit sink.display_stop();
        QVERIFY(waitUntil([&] { return watch.isNull(); }, 20000));
    }

    void a_display_deleted_during_a_long_hand_off_is_never_called_again()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        auto stream = std::make_shared<TestHttpStream>();
        server.on("GET", "/live", HttpReply::streamed(stream, "multipart/x-mixed-replace; boundary=myboundary"));
        auto *thread = new new_display_thread;
        QPointer<new_display_thread> watch = thread;
        thread->set_name("slow");
        std::atomic<int> inside{0};
        // A canvas that takes longer over one picture than the display's
        // destructor waits for its parser: the parser outlives the display
        // and must not reach it once the picture is taken.
        connect(thread, &new_display_thread::set_display_frame, thread,
                [&inside](uint8_t *, int, int w, int, QString, QString, bool, int, double, bool, AVBufferRef *) {
                    if (w <= 0 || inside.fetch_add(1) > 0)
                        return;
                    QThread::msleep(6000);
                }, Qt::DirectConnection);
        connect(thread, &new_display_thread::release_display_buf, thread, [](AVBufferRef *b) { av_buffer_unref(&b); },
                Qt::DirectConnection);
        thread->init_stream_parser("http", "127.0.0.1", QString::number(server.port()), QString(), "/live", false,
                                   "h264", false, QString(), QString(), false, QString());
        QPointer<KWStreamParser> parser = thread->stream_parser();
        thread->start_stream_parser();
        QVERIFY(stream->waitForClient(15000));
        stream->push(m_parts[0]);
        stream->push(m_parts[1]);
        QVERIFY(waitUntil([&] { return inside.load() > 0; }, 15000));
        delete thread;
        QVERIFY(watch.isNull());
        stream->push(m_parts[2]);
        // The parser ends and deletes itself; nothing touched the display.
        QVERIFY(waitUntil([&] { return parser.isNull(); }, 20000));
    }
};

OSTREL_TEST(TestStreamTeardown)
#include "tst_teardown.moc"
