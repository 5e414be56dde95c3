#include "audio/ff_audio_decoder_sdl_player.h"
#include "recordings/KWStreamReadAndControl.h"
#include "support/LogCapture.h"
#include "support/RecordingFixture.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QDateTime>
#include <QDir>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace ostrel::test;

namespace {

const QDateTime kStart(QDate(2024, 5, 1), QTime(12, 0, 0));

QString at(qint64 ms)
{
    return kStart.addMSecs(ms).toString(QStringLiteral("yyyyMMddHHmmsszzz"));
}

} // namespace

// The audio track of a recording follows the video's time: one frame per
// tick, with the jump, wait and hole rules, on a real recording day.
class TestRecordedAudio : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<RecordingFixture> m_fixture;
    QString m_audio;     // the ".kwaudio" of the first minute
    QString m_seek;      // the ".kwseek" beside it
    std::unique_ptr<ff_audio_decoder_sdl_player> m_decoder;

    // A decoder on the day's audio, opened, with its frame timer held so
    // the test gives every tick itself. The play loop is awaited until it
    // has read what it opens with: a frame handed over earlier would be the
    // one it drops as the opening's.
    ff_audio_decoder_sdl_player *open_decoder()
    {
        m_decoder = std::make_unique<ff_audio_decoder_sdl_player>(m_audio);
        m_decoder->begin_stream();
        if (!waitUntil([&] { return m_decoder->recorded_frame_count() > 0 && m_decoder->awaiting_frame(); }, 10000))
            return nullptr;
        return m_decoder.get();
    }
    void follow(ff_audio_decoder_sdl_player *d, qint64 video_ms)
    {
        d->get_video_frame_timestamp(at(video_ms));
        if (d->frame_timer())
            d->frame_timer()->stop();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_fixture = std::make_unique<RecordingFixture>(m_dir.path());
        RecordingRecipe recipe;
        recipe.minutes = 1;
        recipe.audio = true;
        recipe.audioFrameMs = 1000;   // one frame a second
        recipe.audioHoleAfter = 9;    // then ten seconds of nothing
        recipe.audioHoleMs = 10000;
        recipe.start = kStart;
        QVERIFY2(m_fixture->build(recipe), qPrintable(m_fixture->error()));
        m_seek = m_fixture->seekFiles().value(0);
        m_audio = QString(m_seek).replace(".kwseek", ".kwaudio");
        QVERIFY(QFile::exists(m_audio));
        QVERIFY(QFile::exists(m_audio + "seek"));
    }

    void cleanup() { m_decoder.reset(); }

    void framesInStepPlayOnePerTickAndAreReported()
    {
        ff_audio_decoder_sdl_player *d = open_decoder();
        QVERIFY(d);
        QSignalSpy played(d, &ff_audio_decoder_sdl_player::send_slidervalue);
        QSignalSpy clock(d, &ff_audio_decoder_sdl_player::send_settime);
        d->get_video_frame_timestamp(at(0));
        QVERIFY(d->frame_timer() && d->frame_timer()->isActive());
        QCOMPARE(d->frame_timer()->interval(), 900);
        d->frame_timer()->stop();
        QCOMPARE(d->current_index(), 0);
        for (int i = 0; i < 3; ++i) {
            follow(d, i * 1000);
            d->read_next_audio_frame();
            QCOMPARE(played.size(), i + 1);
            QCOMPARE(played.last().at(0).toInt(), i);
            QCOMPARE(played.last().at(1).toString(), at(i * 1000));
            QCOMPARE(clock.last().at(0).toTime(), kStart.addSecs(i).time());
        }
        QCOMPARE(d->current_index(), 3);
        // What was played reached the output.
        QVERIFY(waitUntil([&] { return d->queued_bytes_total() > 0; }, 5000));
    }

    void audioFarBehindJumpsToTheVideo()
    {
        LogCapture logs;
        ff_audio_decoder_sdl_player *d = open_decoder();
        QVERIFY(d);
        QSignalSpy played(d, &ff_audio_decoder_sdl_player::send_slidervalue);
        follow(d, 0);
        follow(d, 5000); // the video is 5 s ahead of frame 0
        d->read_next_audio_frame();
        QVERIFY(logs.contains("[INFO] Audio Streamdecoder :: read next audio frame :: too much variation"));
        // Frame 5 is in the video's second: played, and the next is 6.
        QCOMPARE(d->current_index(), 6);
        QCOMPARE(played.size(), 0);
        follow(d, 6000);
        d->read_next_audio_frame();
        QCOMPARE(played.size(), 1);
        QCOMPARE(played.last().at(0).toInt(), 6);
    }

    void audioFarAheadWaitsForTheVideo()
    {
        ff_audio_decoder_sdl_player *d = open_decoder();
        QVERIFY(d);
        QSignalSpy played(d, &ff_audio_decoder_sdl_player::send_slidervalue);
        d->set_new_timestamp(at(4000), at(0)); // audio at 4 s, video at 0
        d->frame_timer()->stop();
        QCOMPARE(d->current_index(), 4);
        d->read_next_audio_frame();
        QVERIFY(d->is_waiting());
        QCOMPARE(d->current_index(), 4);
        // While waiting each tick skips one frame unplayed.
        follow(d, 2000);
        d->read_next_audio_frame();
        QVERIFY(d->is_waiting());
        QCOMPARE(d->current_index(), 5);
        // Frame 5 lies within half a second of the video: waiting ends.
        follow(d, 5300);
        d->read_next_audio_frame();
        QVERIFY(!d->is_waiting());
        QCOMPARE(d->current_index(), 6);
        QCOMPARE(played.size(), 0);
        follow(d, 6000);
        d->read_next_audio_frame();
        QCOMPARE(played.size(), 1);
        QCOMPARE(played.last().at(0).toInt(), 6);
    }

    void aHoleInTheAudioWaitsUntilTheVideoReachesIt()
    {
        ff_audio_decoder_sdl_player *d = open_decoder();
        QVERIFY(d);
        QSignalSpy played(d, &ff_audio_decoder_sdl_player::send_slidervalue);
        d->set_new_timestamp(at(9000), at(9000));
        d->frame_timer()->stop();
        d->read_next_audio_frame(); // frame 9, the last before the hole
        QCOMPARE(played.size(), 1);
        QCOMPARE(d->current_index(), 10); // frame 10 is at 20 s
        for (qint64 video : {10000, 14000, 18900}) {
            follow(d, video);
            d->read_next_audio_frame();
            QCOMPARE(d->current_index(), 10);
            QCOMPARE(played.size(), 1);
            QVERIFY(!d->is_waiting());
        }
        follow(d, 19600);
        d->read_next_audio_frame();
        QCOMPARE(played.size(), 2);
        QCOMPARE(played.last().at(1).toString(), at(20000));
    }

    void pastTheLastFrameEveryTickSaysFinished()
    {
        ff_audio_decoder_sdl_player *d = open_decoder();
        QVERIFY(d);
        const int count = d->recorded_frame_count();
        QSignalSpy finished(d, &ff_audio_decoder_sdl_player::send_parsing_finished);
        const qint64 last_ms = 20000 + qint64(count - 11) * 1000;
        d->set_new_timestamp(at(last_ms), at(last_ms));
        d->frame_timer()->stop();
        QCOMPARE(d->current_index(), count - 1);
        d->read_next_audio_frame();
        QCOMPARE(finished.size(), 0);
        d->read_next_audio_frame();
        d->read_next_audio_frame();
        QCOMPARE(finished.size(), 2);
    }

    void aStoppedFrameReaderIgnoresVideoTimesUntilTheFileChanges()
    {
        ff_audio_decoder_sdl_player *d = open_decoder();
        QVERIFY(d);
        follow(d, 0);
        d->set_stop_framereader_timer();
        d->set_start_framereader_timer();
        QVERIFY(d->frame_timer()->isActive());
        d->frame_timer()->stop();
        QSignalSpy played(d, &ff_audio_decoder_sdl_player::send_slidervalue);
        d->get_video_frame_timestamp(at(30000)); // ignored: still at 0
        d->read_next_audio_frame();
        QCOMPARE(played.size(), 1);
        QCOMPARE(played.last().at(0).toInt(), 0);
        d->change_kwaudio_file(m_audio);
        QCOMPARE(d->current_index(), 0);
        d->get_video_frame_timestamp(at(0));
        d->read_next_audio_frame();
        QCOMPARE(played.size(), 2);
    }

    void theRecordingEngineStartsAndStopsTheTrack()
    {
        KWStreamReadAndControl engine;
        QVERIFY(engine.init_audio_and_start(QFileInfo(m_seek)));
        QPointer<ff_audio_decoder_sdl_player> track = engine.get_audio_player();
        QVERIFY(track);
        QCOMPARE(track->stream_url(), QString());
        QVERIFY(waitUntil([&] { return track->recorded_frame_count() > 0; }, 10000));
        // The same file again only points the running track at it.
        QVERIFY(engine.init_audio_and_start(QFileInfo(m_seek)));
        QCOMPARE(engine.get_audio_player(), track.data());
        // A seek file without audio beside it says so.
        QVERIFY(!engine.init_audio_and_start(QFileInfo(m_dir.filePath("none.kwseek"))));
        engine.stop();
        QVERIFY(track.isNull());
        QVERIFY(!engine.get_audio_player());
    }
};

OSTREL_TEST(TestRecordedAudio)

#include "tst_recorded.moc"
