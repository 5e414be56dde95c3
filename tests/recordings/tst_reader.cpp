/*
 * Checks how the recording reader turns index files into frames and payloads. Some tests call
 * read_seek_file, and then read_frame or the queries, directly; others start the reader as a
 * thread and look at the FrameQueue it fills. The expected values come from a two-minute recording
 * shared by the tests, or from small index files written on the spot. Tests that need damaged
 * files make them in a temporary folder, so the shared recording stays whole for the others.
 */
#include "live/Frame.h"
#include "live/FrameQueue.h"
#include "recordings/KWAudioVideoFileReader.h"
#include "support/LogCapture.h"
#include "support/RecordingFixture.h"
#include "SharedRecording.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using ostrel::test::RecordingFixture;
using ostrel::test::RecordingRecipe;

namespace {

QFileInfoList infos(const QStringList &paths)
{
    QFileInfoList out;
    for (const QString &p : paths)
        out.append(QFileInfo(p));
    return out;
}

// Frees the frames a test left in the queue, which no consumer took. The list is cleared under the
// same lock, so no deleted pointer stays in it. The caller must not hold the queue's mutex, and
// its reader should have ended, or new frames could follow.
void drain(FrameQueue &q)
{
    QMutexLocker l(&q.mutex);
    for (Frame *f : q.frames)
        delete f;
    q.frames.clear();
}

// Gives the last line its line end too, because the reader drops an index line without one. A
// failed open is not reported here: the test then fails on the frames it doesn't get.
QString write_seek(const QString &path, const QStringList &lines)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(lines.join('\n').toUtf8() + "\n");
    return path;
}

} // namespace

// The counts below follow from the recording: two files of one minute each. Stream 1 has 5 frames
// a second, so 300 a file and 600 in all; stream 2 has 120 a file and 240 in all.
class TestFrameReader : public QObject
{
    Q_OBJECT
    RecordingFixture *m_fx = nullptr;

private slots:
    // Qt runs this before the tests and skips them when it fails, so they use m_fx without
    // checking it for null.
    void initTestCase()
    {
        QString error;
        m_fx = shared_two_minute_recording(&error);
        QVERIFY2(m_fx, qPrintable(error));
    }

    void missing_stream_falls_back_with_its_frames()
    {
        KWAudioVideoFileReader r;
        ostrel::test::LogCapture logs;
        // The recording has no stream 3. The id is passed by reference, and the reader writes the
        // stream it fell back to into it, so the caller can tell which one it got.
        QString stream = "3";
        const auto frames = r.read_seek_file(infos(m_fx->videoFiles()), stream, {}, {}, false);
        QCOMPARE(stream, QString("1"));
        QCOMPARE(r.stream_id(), QString("1"));
        QCOMPARE(frames.size(), 600);
        QVERIFY(logs.contains("ID STREAM NOT FOUND set it to 1"));
        QCOMPARE(r.fps(), 5.0);
        QCOMPARE(frames.first().file_path(), m_fx->videoFiles().first());
        QCOMPARE(frames[1].offset(), m_fx->lines("1").at(1).offset);
    }

    void each_index_file_is_read_once()
    {
        KWAudioVideoFileReader r;
        QSignalSpy errors(&r, &KWAudioVideoFileReader::error);
        QString s = "2";
        // With true as the last argument a call reads one index file and the next call goes on
        // with the following one: 120 frames, then the other 120. With false one call reads the
        // whole list, as in the test above.
        QCOMPARE(r.read_seek_file(infos(m_fx->videoFiles()), s, {}, {}, true).size(), 120);
        QCOMPARE(r.read_seek_file(infos(m_fx->videoFiles()), s, {}, {}, true).size(), 120);
        // Both files are used up, so the third call returns nothing and emits the one error, code
        // -10. The spy sees no error from the two calls before it.
        QVERIFY(r.read_seek_file(infos(m_fx->videoFiles()), s, {}, {}, true).isEmpty());
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toInt(), -10);
    }

    // An index line without its line end (the recorder still writing it, or
    // stopped in the middle) is no frame: an export of the minute being
    // written never packs a payload of a size cut short.
    void index_line_cut_short_is_not_read()
    {
        QTemporaryDir tmp;
        const QString video = tmp.path() + "/" + QFileInfo(m_fx->videoFiles().first()).fileName();
        const QString index = QString(video).replace(".kwvideo", ".kwseek");
        QVERIFY(QFile::copy(m_fx->videoFiles().first(), video));
        QFile src(QString(m_fx->videoFiles().first()).replace(".kwvideo", ".kwseek"));
        QVERIFY(src.open(QIODevice::ReadOnly));
        QByteArray text = src.readAll();
        QVERIFY(text.endsWith('\n'));
        text.chop(2); // the line end and the size's last digit
        QFile cut(index);
        QVERIFY(cut.open(QIODevice::WriteOnly));
        QCOMPARE(cut.write(text), qint64(text.size()));
        cut.close();

        KWAudioVideoFileReader r;
        QString s = "1";
        const auto frames = r.read_seek_file(infos({video}), s, {}, {}, false);
        const auto whole = m_fx->lines("1");
        qsizetype inFirst = 0;
        // The fixture's lines cover both files, but only the first one was copied, so only its
        // lines are counted.
        for (const auto &l : whole)
            inFirst += l.file == m_fx->seekFiles().first() ? 1 : 0;
        // Only the cut line is lost. Had it been kept, its size would lack a digit, as 1234 would
        // become 123; comparing each size below would show that too.
        QCOMPARE(frames.size(), inFirst - 1);
        for (qsizetype i = 0; i < frames.size(); ++i)
            QCOMPARE(frames[i].size(), whole[i].size);
    }

    void unopenable_index_stops_the_call()
    {
        KWAudioVideoFileReader r;
        QSignalSpy errors(&r, &KWAudioVideoFileReader::error);
        ostrel::test::LogCapture logs;
        QString s = "1";
        const auto frames = r.read_seek_file(infos({m_fx->videoFiles().at(0), "/nonexistent/1_x.kwvideo", m_fx->videoFiles().at(1)}),
                                             s, {}, {}, false);
        // The 300 frames of the first file are kept, and the third file is not read although it
        // exists. The failure shows only in the log, not as an error signal.
        QCOMPARE(frames.size(), 300);
        QCOMPARE(errors.count(), 0);
        QVERIFY(logs.contains("Error Opening Seek File /nonexistent/1_x.kwseek"));
    }

    void time_range()
    {
        QTemporaryDir tmp;
        QStringList lines;
        QDateTime t(QDate(2024, 5, 1), QTime(11, 59, 58));
        // One line each half second from 11:59:58 to 12:00:12, both included, makes 29 lines: 4
        // before the range, 20 in it and 5 from its end on.
        for (; t <= QDateTime(QDate(2024, 5, 1), QTime(12, 0, 12)); t = t.addMSecs(500))
            lines << t.toString("yyyyMMddHHmmsszzz") + ":video1:frame/h264:160x120:1:10";
        const QString seek = write_seek(tmp.path() + "/1_20240501_115958.kwseek", lines);
        KWAudioVideoFileReader r;
        QString s = "1";
        const auto frames = r.read_seek_file(infos({seek}), s, "120000", "120010", false);
        // [start, end): the picture at the end is the next range's first.
        QCOMPARE(frames.first().timestamp(), QString("20240501120000000"));
        QCOMPARE(frames.last().timestamp(), QString("20240501120009500"));
        QCOMPARE(frames.size(), 20);
        QCOMPARE(frames.first().offset(), qint64(40)); // four earlier lines of 10 bytes
    }

    void queue_limit_holds_the_reader_back()
    {
        FrameQueue queue;
        auto *r = new KWAudioVideoFileReader(infos(m_fx->videoFiles()), "1");
        r->set_output(&queue);
        r->set_queue_limit(30);
        r->start();
        QVERIFY(ostrel::test::waitUntil([&] { return queue.size() >= 30; }, 10000));
        // Time enough for a reader that ignored the limit to queue more; the size must still be
        // exactly 30.
        QTest::qWait(400);
        QCOMPARE(queue.size(), 30);
        QElapsedTimer stopping;
        stopping.start();
        // The reader is held back by the full queue here, and nobody takes frames out. Stopping
        // must end that wait as well, well within the limit given to wait().
        r->stop();
        QVERIFY(r->wait(3000));
        QVERIFY(stopping.elapsed() < 1500);
        {
            // The lock ends with this block, before drain() takes the same mutex.
            QMutexLocker l(&queue.mutex);
            QCOMPARE(QString(queue.frames.front()->timestamp()), QString("20240501120000000"));
            QVERIFY(queue.frames.front()->is_keyframe());
            QCOMPARE(queue.frames.front()->drawoverlay(), QString("CAMERA 1"));
            QCOMPARE(queue.frames.front()->width(), 160);
            QVERIFY(queue.frames.front()->avframe());
        }
        delete r;
        drain(queue);
    }

    void no_limit_reads_every_file()
    {
        FrameQueue queue;
        KWAudioVideoFileReader r(infos(m_fx->videoFiles()), "2");
        r.set_output(&queue);
        r.set_queue_limit(0); // 0 or less: no limit
        r.start();
        QVERIFY(r.wait(30000));
        QCOMPARE(queue.size(), 240);
        {
            QMutexLocker l(&queue.mutex);
            // Frame ids start at 0 and run on across files, so the last of 240 frames is 239 and
            // not 119.
            QCOMPARE(queue.frames.back()->frame_id(), 239);
            QCOMPARE(queue.frames.back()->width(), 80);
        }
        drain(queue);
    }

    void range_without_frames_queues_nothing()
    {
        FrameQueue queue;
        KWAudioVideoFileReader r(infos(m_fx->videoFiles()), "1", "130000", "130500");
        QSignalSpy errors(&r, &KWAudioVideoFileReader::error);
        r.set_output(&queue);
        r.set_queue_limit(30);
        ostrel::test::LogCapture logs;
        r.start();
        QVERIFY(r.wait(10000));
        QCOMPARE(queue.size(), 0);
        // The range starts at 13:00, long after the recording ends. The thread finishes by itself,
        // without stop(), and reports the empty range as an error.
        QVERIFY(errors.count() >= 1);
        QVERIFY(logs.contains("failed to read SEEK file"));
    }

    void raw_mode_copies_payloads()
    {
        KWAudioVideoFileReader r;
        r.set_raw_mode(true);
        QString s = "1";
        const QString audio = QString(m_fx->videoFiles().first()).replace(".kwvideo", ".kwaudio");
        const auto frames = r.read_seek_file(infos({audio}), s, {}, {}, false);
        QVERIFY(!frames.isEmpty());
        QCOMPARE(frames.first().media_kind(), QString("audio"));
        QVERIFY(r.read_frame(false, 1, "1"));
        QFile f(audio);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Frame 1 and not 0, so that a reader ignoring the offset would be caught.
        QVERIFY(f.seek(frames[1].offset()));
        QCOMPARE(r.raw_payload, f.read(frames[1].size()));
    }

    void payload_outside_the_file_is_skipped()
    {
        QTemporaryDir tmp;
        const QString seek = write_seek(tmp.path() + "/1_20240501_120000.kwseek",
                                        {"20240501120000000:video1:frame/h264:160x120:1:10",
                                         "20240501120000200:video1:frame/h264:160x120:0:99999999"});
        QFile v(tmp.path() + "/1_20240501_120000.kwvideo");
        QVERIFY(v.open(QIODevice::WriteOnly));
        // The bytes need not be real video, as raw mode hands payloads out undecoded. The first
        // line covers bytes 0 to 9; the second starts at 10 and claims far more than the 10 bytes
        // left.
        v.write(QByteArray(20, '\0'));
        v.close();
        KWAudioVideoFileReader r;
        r.set_raw_mode(true);
        QString s = "1";
        r.read_seek_file(infos({v.fileName()}), s, {}, {}, false);
        QVERIFY(r.read_frame(false, 0, "1"));
        QCOMPARE(r.raw_payload.size(), 10);
        ostrel::test::LogCapture logs;
        QVERIFY(r.read_frame(false, 1, "1")); // a damaged line: skipped, not a failure of the reader
        QVERIFY(r.raw_payload.isEmpty());
        QVERIFY(logs.contains("bad index line 10 + 99999999, frame 1 skipped"));
    }

    // A data file shorter than its index (copied short, cut by a power
    // loss) is not read whole: the pictures before the cut are handed out,
    // and the read ends there, failed, for its consumer to say so.
    void lines_past_the_end_fail_the_read()
    {
        QTemporaryDir tmp;
        QStringList files;
        for (const QString &f : m_fx->videoFiles()) {
            for (const QString &ext : {".kwvideo", ".kwseek"}) {
                const QString from = QString(f).replace(".kwvideo", ext);
                QVERIFY(QFile::copy(from, tmp.path() + "/" + QFileInfo(from).fileName()));
            }
            files << tmp.path() + "/" + QFileInfo(f).fileName();
        }
        // Cut the last two payloads of stream 1 in the first minute away.
        QList<ostrel::test::RecordedLine> first;
        for (const auto &l : m_fx->lines("1"))
            if (l.file == m_fx->seekFiles().first())
                first << l;
        QVERIFY(first.size() > 2);
        QFile cut(files.first());
        // The file now ends where the payload of frame 298 would begin, so frames 0 to 297 are
        // still complete.
        QVERIFY(cut.resize(first.at(first.size() - 2).offset));

        FrameQueue queue;
        KWAudioVideoFileReader r(infos(files), "1");
        r.set_output(&queue);
        r.set_queue_limit(0);
        ostrel::test::LogCapture logs;
        r.start();
        QVERIFY(r.wait(30000));
        // Nothing from the second minute is queued either: the read doesn't skip over the gap to
        // the intact file.
        QCOMPARE(queue.size(), 300 - 2);
        QCOMPARE(r.outcome(), KWAudioVideoFileReader::Outcome::Failed);
        // Logged once, because the read ends at frame 298 and never tries 299.
        QCOMPARE(logs.count("payload past the end of"), 1);
        QVERIFY(logs.contains("read all frames :: failed to read frame 298"));
        drain(queue);
    }

    void queries()
    {
        KWAudioVideoFileReader r;
        QCOMPARE(r.frame_count(), qint64(-1));
        QVERIFY(r.frame_at(-1).timestamp().isEmpty());
        QCOMPARE(r.frame_at(-1).size(), 0);
        // With nothing loaded the answer is -1; once frames are loaded, a timestamp that can't be
        // read gives 0 instead.
        QCOMPARE(r.get_frame_index_for_timestamp("20240501120002"), -1);
        QString s = "1";
        r.read_seek_file(infos({m_fx->videoFiles().first()}), s, {}, {}, false);
        QCOMPARE(r.frame_count(), qint64(300));
        QCOMPARE(r.get_frame_index_for_timestamp("20240501120002"), 10);
        // Only whole seconds count: at 5 frames a second, second 2 starts at frame 10, and the 600
        // milliseconds don't move the answer on to frame 13.
        QCOMPARE(r.get_frame_index_for_timestamp("20240501120002600"), 10);
        QCOMPARE(r.get_frame_index_for_timestamp("nonsense"), 0);
        QCOMPARE(r.frames_in_second("20240501120002", 10), 5.0);
        // Counting starts at the given index: second 2 holds frames 10 to 14, so from 12 on there
        // are three. An index past the 300 loaded frames gives 0.
        QCOMPARE(r.frames_in_second("20240501120002", 12), 3.0);
        QCOMPARE(r.frames_in_second("20240501120002", 400), 0.0);
    }
};

OSTREL_TEST(TestFrameReader)
#include "tst_reader.moc"
