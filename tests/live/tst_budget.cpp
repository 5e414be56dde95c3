#include "FrameSink.h"
#include "LiveMedia.h"
#include "live/PictureBudget.h"
#include "live/new_display_thread.h"
#include "support/LogCapture.h"
#include "support/MultipartStreamBuilder.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace ostrel::test;

namespace {

constexpr qint64 kStart = 1767225600000; // 2026-01-01 00:00:00 UTC
constexpr int kStreams = 16;
constexpr int kBufferMs = 200;
// A decoded 640x360 picture in the decoder's pool, as the budget counts it
// (its buffers' sizes: H.264's padded rows and each plane's padding). The
// wall's row checks that its streams' pictures weigh that.
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr qint64 kPictureBytes = 370944;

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

} // namespace

class TestPictureBudget : public QObject
{
    Q_OBJECT
private slots:
    // The budget is half of what the machine gives the process: its memory,
    // or its control group's limit when smaller (a VDI seat of 4 GB on a
    // 64 GB host got 32 GB), the group's parents' limits too.
    void budget_takes_the_smaller_of_memory_and_the_control_group_data()
    {
        QTest::addColumn<QString>("cgroups");
        QTest::addColumn<QStringList>("files"); // path under the mount, '=', content
        QTest::addColumn<qint64>("expected");   // in MiB, of 8192
        QTest::newRow("v2, no limit") << "0::/user.slice/a.scope" << QStringList{"user.slice/a.scope/memory.max=max"}
                                      << qint64(8192);
        QTest::newRow("v2, a seat of 4 GB") << "0::/user.slice/a.scope"
                                            << QStringList{"user.slice/a.scope/memory.max=4294967296"} << qint64(4096);
        QTest::newRow("v2, its parent smaller") << "0::/user.slice/a.scope"
                                                << QStringList{"user.slice/a.scope/memory.max=6442450944",
                                                               "user.slice/memory.max=3221225472"}
                                                << qint64(3072);
        QTest::newRow("v2, a container's own root") << "0::/" << QStringList{"memory.max=1073741824"} << qint64(1024);
        QTest::newRow("v1, a limit") << "12:cpu,cpuacct:/docker/abc\n5:memory:/docker/abc"
                                     << QStringList{"memory/docker/abc/memory.limit_in_bytes=2147483648"}
                                     << qint64(2048);
        QTest::newRow("v1, no limit") << "5:memory:/docker/abc"
                                      << QStringList{"memory/docker/abc/memory.limit_in_bytes=9223372036854771712"}
                                      << qint64(8192);
        QTest::newRow("a limit above the machine's memory")
            << "0::/a" << QStringList{"a/memory.max=68719476736"} << qint64(8192);
        QTest::newRow("no control group file") << "0::/gone" << QStringList{} << qint64(8192);
    }
    void budget_takes_the_smaller_of_memory_and_the_control_group()
    {
        QFETCH(QString, cgroups);
        QFETCH(QStringList, files);
        QFETCH(qint64, expected);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        for (const QString &file : files) {
            const QString path = root.filePath(file.section('=', 0, 0));
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(file.section('=', 1).toLatin1() + "\n");
        }
        QCOMPARE(PictureBudget::memory_for(int64_t(8192) << 20, root.path(), cgroups + '\n') >> 20, expected);
    }

    // When the streams' own buffers together would pass the budget, each
    // gets an equal part of it; one that needs less keeps what it needs and
    // the others share the rest. Said once.
    void own_buffers_past_the_budget_are_shortened_fairly_data()
    {
        QTest::addColumn<QList<int>>("own");     // pictures of 1000 bytes
        QTest::addColumn<QList<int>>("allowed"); // of a budget of 150
        QTest::newRow("they fit") << QList<int>{10, 20, 100} << QList<int>{10, 20, 100};
        QTest::newRow("equal parts") << QList<int>{100, 100, 100} << QList<int>{50, 50, 50};
        QTest::newRow("a small one keeps what it needs") << QList<int>{10, 100, 100} << QList<int>{10, 70, 70};
        QTest::newRow("two pictures at least") << QList<int>{100, 100, 100, 100, 100, 100, 100, 100, 100, 100,
                                                             100, 100, 100, 100, 100, 100, 100, 100, 100, 100,
                                                             100, 100, 100, 100, 100, 100, 100, 100, 100, 100,
                                                             100, 100, 100, 100, 100, 100, 100, 100, 100, 100,
                                                             100, 100, 100, 100, 100, 100, 100, 100, 100, 100,
                                                             100, 100, 100, 100, 100, 100, 100, 100, 100, 100,
                                                             100, 100, 100, 100, 100, 100, 100, 100, 100, 100,
                                                             100, 100, 100, 100, 100, 100, 100, 100, 100, 100}
                                               << QList<int>(80, 2);
    }
    void own_buffers_past_the_budget_are_shortened_fairly()
    {
        QFETCH(QList<int>, own);
        QFETCH(QList<int>, allowed);
        LogCapture logs;
        const PictureBudget::Scope budget(150 * 1000);
        std::vector<std::unique_ptr<PictureBudget::Share>> shares;
        for (int pictures : own) {
            shares.push_back(std::make_unique<PictureBudget::Share>());
            shares.back()->set_own_buffer(pictures, 1000);
        }
        for (int i = 0; i < own.size(); ++i)
            QCOMPARE(shares[size_t(i)]->allowed_pictures(own[i]), allowed[i]);
        const bool shortened = allowed != own;
        QCOMPARE(logs.count("each is shortened to its part of it"), shortened ? 1 : 0);
        shares.pop_back();
        shares.clear();
        QCOMPARE(logs.count("none is shortened"), shortened ? 1 : 0);
    }

    // A wall of 16 buffered streams whose pictures are not painted as
    // fast as they come (a GUI thread that cannot keep up: the paints are
    // not confirmed, so each display thread hands over one picture in
    // about 100 ms and its queue grows to its bound, twice its buffer).
    // With a budget smaller than that, the pictures held stay within it;
    // each stream says once that it gives pictures up, and shows the
    // buffering text (every stream beyond its own buffer, not only those
    // whose pictures pass the budget); once the paints keep up again each
    // says once that it is within the budget and its pictures flow without
    // loss.
    void a_wall_that_falls_behind_stays_within_the_picture_budget()
    {
        if (!LiveMedia::tools_available())
            QSKIP("ffmpeg is needed");
        // The budget counts bytes, whatever the pictures' size; what the row
        // needs is decoders faster than the paints. Sixteen 1080p decoders
        // sharing four cores with two more such walls did not keep up with
        // one picture each 100 ms: no stream fell behind. 640x360 pictures
        // decode nine times as fast; on fewer than four cores sixteen of them
        // still do not outrun the paints with other programs beside them.
        if (ostrel::test::usableCores() < 4)
            QSKIP("a wall of sixteen streams needs four cores or more");
        const LiveMedia::Clip clip = LiveMedia::clip("h264", kWidth, kHeight, 50);
        QVERIFY(!clip.path.isEmpty());
        // Kept up with, each stream holds 6 pictures (its 200 ms and the one
        // on its way to be shown): 16 x 7 = 112. Fallen behind, 11 each: 176. The
        // budget lies between, with a picture a stream to spare.
        const qint64 budget = kStreams * 8 * kPictureBytes;
        const PictureBudget::Scope limit(budget);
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
        // Every stream's state: which held back the wall, and why.
        auto wall_state = [&] {
            QString state = QStringLiteral("%1 of %2 pictures held")
                                .arg(PictureBudget::held() / kPictureBytes)
                                .arg(PictureBudget::limit() / kPictureBytes);
            for (const auto &t : threads)
                if (t)
                    state += QStringLiteral("\n  over=%1 given up=%2 trimmed=%3 %4")
                                 .arg(t->is_over_budget())
                                 .arg(t->budget_drops())
                                 .arg(t->trimmed_frames())
                                 .arg(t->state_summary());
            return state;
        };
        const bool fell_behind = waitUntil([&] { return all([](new_display_thread *t) { return t->is_over_budget(); }); },
                                           scaled(20000));
        const qint64 peak_behind = PictureBudget::peak();
        spin(1000);
        QVERIFY2(PictureBudget::peak() <= budget + kStreams * kPictureBytes,
                 qPrintable(QStringLiteral("%1 MiB held at most, budget %2 MiB")
                                .arg(PictureBudget::peak() >> 20)
                                .arg(budget >> 20)));
        QVERIFY2(fell_behind, qPrintable(wall_state()));
        // The bounds below are in pictures of the weight the budget counts.
        QVERIFY2(qAbs(threads.first()->budget_picture_bytes() - kPictureBytes) < kPictureBytes / 10,
                 qPrintable(QString::number(threads.first()->budget_picture_bytes())));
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
        QVERIFY2(recovered, qPrintable(wall_state()));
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
            // On a loaded machine a stream of the wall may fall behind and
            // buffer again after the recovery; its larger need shortens the
            // others' shares, and each gives a picture or two up to its new
            // share without going over. A stream left emptied gives up
            // nearly every picture: the count stays small and the pictures
            // keep coming (below).
            QVERIFY2(threads[i]->budget_drops() - drops[i] <= 5,
                     qPrintable(QStringLiteral("stream %1: %2 pictures given up after the recovery")
                                    .arg(i)
                                    .arg(threads[i]->budget_drops() - drops[i])));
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
