#include "FrameSink.h"
#include "LiveMedia.h"
#include "live/PictureBudget.h"
#include "live/new_display_thread.h"
#include "support/LogCapture.h"
#include "support/MultipartStreamBuilder.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace ostrel::test;

namespace {

constexpr qint64 kStart = 1767225600000; // 2026-01-01 00:00:00 UTC
constexpr int kStreams = 16;
constexpr int kBufferMs = 200;
// A decoded 1080p picture in the decoder's pool: H.264's 1920x1090 padded
// rows, and each plane's tail padding.
constexpr qint64 kPictureBytes = 1920 * 1090 * 3 / 2 + 4096;

QByteArray multipart_type() { return "multipart/x-mixed-replace; boundary=myboundary"; }

// Every stream gets one part each 40 ms, as a camera sends them; past the
// clip's end it starts again (on a key picture) with later times.
class Feeder : public QThread
{
public:
    QList<std::shared_ptr<TestHttpStream>> streams;
    QList<QPair<QByteArray, bool>> packets;
    std::atomic<bool> stop{false};
    void run() override
    {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; !stop && !packets.isEmpty(); ++i) {
            const qint64 wait = qint64(i) * 40 - timer.elapsed();
            if (wait > 0)
                QThread::msleep(unsigned(wait));
            MultipartStreamBuilder one;
            one.add_packets("h264", {packets[i % packets.size()]}, kStart + qint64(i) * 40, 25);
            for (auto &s : streams)
                s->push(one.data());
        }
    }
};

// Stops the feed and the streams however the test ends: a stream left
// running would hand pictures to sinks already gone.
struct WallTeardown
{
    Feeder &feeder;
    QList<QPointer<new_display_thread>> &threads;
    ~WallTeardown()
    {
        feeder.stop = true;
        feeder.wait();
        for (auto &t : threads)
            if (t)
                t->set_stop();
        waitUntil([&] { return std::all_of(threads.begin(), threads.end(), [](const auto &t) { return t.isNull(); }); },
                  scaled(20000));
        spin(50);
        for (auto &s : feeder.streams)
            s->close();
    }
};

struct BudgetForTest
{
    explicit BudgetForTest(qint64 bytes) { PictureBudget::set_limit(bytes); }
    ~BudgetForTest() { PictureBudget::set_limit(0); }
};

} // namespace

class TestPictureBudget : public QObject
{
    Q_OBJECT
private slots:
    // A wall of 16 buffered 1080p streams whose pictures are not painted as
    // fast as they come (a GUI thread that cannot keep up: the paints are
    // not confirmed, so each display thread hands over one picture in
    // about 100 ms and its queue grows to its bound, twice its buffer).
    // With a budget smaller than that, the pictures held stay within it;
    // each stream says once that it gives pictures up, and shows the
    // buffering text; once the paints keep up again each says once that it
    // is within the budget and its pictures flow without loss.
    void a_wall_that_falls_behind_stays_within_the_picture_budget()
    {
        if (!LiveMedia::tools_available())
            QSKIP("ffmpeg is needed");
        const LiveMedia::Clip clip = LiveMedia::clip("h264", 1920, 1080, 50);
        QVERIFY(!clip.path.isEmpty());
        // Kept up with, each stream holds 7 pictures (its 200 ms and the two
        // it gathers first): 16 x 7 = 112. Fallen behind, 11 each: 176. The
        // budget lies between, with a picture a stream to spare.
        const qint64 budget = kStreams * 8 * kPictureBytes;
        BudgetForTest limit(budget);
        LogCapture logs;
        TestHttpServer server;
        QVERIFY(server.listen());
        Feeder feeder;
        feeder.packets = MultipartStreamBuilder::packets_from_file(clip.path);
        QCOMPARE(feeder.packets.size(), 50);
        std::vector<std::unique_ptr<FrameSink>> sinks;
        QList<QPointer<new_display_thread>> threads;
        for (int i = 0; i < kStreams; ++i) {
            auto stream = std::make_shared<TestHttpStream>();
            const QString path = QStringLiteral("/wall%1").arg(i);
            server.on("GET", path, HttpReply::streamed(stream, multipart_type()));
            feeder.streams.append(stream);
            auto sink = std::make_unique<FrameSink>();
            sink->confirm_paint = false;
            auto *thread = new new_display_thread;
            thread->set_name(QStringLiteral("wall%1").arg(i));
            thread->set_buffer_ms(kBufferMs);
            thread->set_plugin_size(160, 90, true, 0);
            sink->attach(thread);
            thread->init_stream_parser("http", "127.0.0.1", QString::number(server.port()), QString(), path, false,
                                       "h264", false, QString(), QString(), false, QString());
            thread->start();
            threads.append(thread);
            sinks.push_back(std::move(sink));
        }
        WallTeardown teardown{feeder, threads};
        for (auto &s : feeder.streams)
            QVERIFY(s->waitForClient(scaled(15000)));
        PictureBudget::reset_peak();
        feeder.start();
        auto all = [&](const std::function<bool(new_display_thread *)> &holds) {
            for (const auto &t : threads)
                if (!t || !holds(t))
                    return false;
            return true;
        };
        const bool fell_behind = waitUntil([&] { return all([](new_display_thread *t) { return t->is_over_budget(); }); },
                                           scaled(20000));
        const qint64 peak_behind = PictureBudget::peak();
        spin(1000);
        QVERIFY2(PictureBudget::peak() <= budget + kStreams * kPictureBytes,
                 qPrintable(QStringLiteral("%1 MiB held at most, budget %2 MiB")
                                .arg(PictureBudget::peak() >> 20)
                                .arg(budget >> 20)));
        QVERIFY2(fell_behind, qPrintable(threads.first()->state_summary()));
        QVERIFY(peak_behind > budget - kStreams * kPictureBytes);
        for (int i = 0; i < kStreams; ++i) {
            const QString label = QStringLiteral("[wall%1#").arg(i);
            int lines = 0;
            for (const QString &line : logs.matching(QStringLiteral("picture budget :: ")))
                lines += line.contains(label) && line.contains(QLatin1String("over the budget")) ? 1 : 0;
            QCOMPARE(lines, 1);
            QVERIFY(threads[i]->budget_drops() > 0);
            QVERIFY(!sinks[i]->buffering_reports.isEmpty());
            QVERIFY(sinks[i]->buffering_reports.last().first);
        }

        // The paints keep up again: the pictures handed meanwhile are
        // painted, and every later one at once.
        for (auto &sink : sinks) {
            sink->confirm_paint = true;
            for (int i = 0; i < new_display_thread::kMaxInFlight + 2; ++i)
                emit sink->send_duration(0);
        }
        const bool recovered = waitUntil([&] { return all([](new_display_thread *t) { return !t->is_over_budget(); }); },
                                         scaled(20000));
        QVERIFY2(recovered, qPrintable(threads.first()->state_summary()));
        QList<int> drops;
        QList<int> shown;
        for (int i = 0; i < kStreams; ++i) {
            drops.append(threads[i]->budget_drops());
            shown.append(sinks[i]->pictures.size());
        }
        spin(2000);
        QVERIFY2(PictureBudget::peak() <= budget + kStreams * kPictureBytes,
                 qPrintable(QString::number(PictureBudget::peak() >> 20)));
        for (int i = 0; i < kStreams; ++i) {
            const QString label = QStringLiteral("[wall%1#").arg(i);
            int over = 0;
            int within = 0;
            for (const QString &line : logs.matching(QStringLiteral("picture budget :: "))) {
                if (!line.contains(label))
                    continue;
                over += line.contains(QLatin1String("over the budget")) ? 1 : 0;
                within += line.contains(QLatin1String("within the budget again")) ? 1 : 0;
            }
            QCOMPARE(over, 1);
            QCOMPARE(within, 1);
            QCOMPARE(threads[i]->budget_drops(), drops[i]);
            QVERIFY(!threads[i]->is_over_budget());
            // Two seconds of a 25 fps stream: about 50 more pictures.
            QVERIFY2(sinks[i]->pictures.size() - shown[i] >= 25,
                     qPrintable(QStringLiteral("stream %1: %2 pictures in 2 s").arg(i).arg(sinks[i]->pictures.size() - shown[i])));
            QCOMPARE(sinks[i]->buffering_reports.last(), qMakePair(false, 100.0));
        }
    }
};

OSTREL_TEST(TestPictureBudget)
#include "tst_budget.moc"
