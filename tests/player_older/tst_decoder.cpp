/*
 * Drives an Ff_init decoder through its public calls and checks the signals, pictures, indexes and
 * log lines that come out. initTestCase builds the recording once and the tests share it through
 * m_fx and m_videos; a test that needs an altered recording writes to its own copy from
 * edited_copy. Expected times come from at(), expected pixels from the fixture's reference
 * pictures. Several tests set the rate and then pause, so that the play timer adds no steps to
 * those they make by hand with displayNextFrame or displayPreviousFrame.
 */
#include "audio/ff_audio_decoder_sdl_player.h"
#include "player/Ff_init.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/RecordingFixture.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace ostrel::test;

namespace {

const QDateTime kStart(QDate(2024, 5, 1), QTime(12, 0, 0));
// 1500 frames of 40 ms fill exactly 60 seconds, so at(kFrames) is 20240501120100000, the first
// frame of the second minute.
constexpr int kFrames = 1500; // one minute at 25 frames per second
// Key frames fall at 0, 25, 50 and so on up to 1475. The expected lists in backwardSteps_data are
// written out for this spacing and change with it.
constexpr int kGop = 25;

// Builds the 17-digit time that the decoder hands out with a frame, counted from kStart at 40 ms a
// frame. Frame 39 is 1560 ms in and gives 20240501120001560.
QString at(int frame)
{
    return kStart.addMSecs(qint64(frame) * 40).toString(QStringLiteral("yyyyMMddHHmmsszzz"));
}

// Copies row by row, because linesize may be larger than the visible row and may end in padding.
// The result is tightly packed, width x 3 bytes a row, as the comparison with the reference needs.
QByteArray rgb_bytes(const AVFrame *rgb)
{
    QByteArray out;
    for (int y = 0; y < rgb->height; ++y)
        out.append(reinterpret_cast<const char *>(rgb->data[0] + qsizetype(y) * rgb->linesize[0]), rgb->width * 3);
    return out;
}

// The same packing for four bytes a pixel. The result is a deep copy, so it can still be compared
// after the frame itself has changed or gone.
QByteArray bgra_bytes(const AVFrame *f)
{
    QByteArray out;
    for (int y = 0; y < f->height; ++y)
        out.append(reinterpret_cast<const char *>(f->data[0] + qsizetype(y) * f->linesize[0]), f->width * 4);
    return out;
}

// True only if the file opened and took every byte. An existing file is emptied first, and the
// data is flushed when f closes on return.
bool write_file(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

} // namespace

// The older player's decoder over a generated minute of H.264 with its
// recorded audio: opening, pictures against ffmpeg's own, pacing, steps,
// jumps, pause and stop, and the change to a neighbouring minute.
class TestOlderDecoder : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Declared after m_dir and so destroyed before it: the fixture goes while its directory still
    // exists.
    std::unique_ptr<RecordingFixture> m_fx;
    // The video files of both minutes, in order; the first is what open() and edited_copy start
    // from.
    QStringList m_videos;

    // Gives a decoder that is already initialised, or null if init_displayer refused the file, so
    // callers check the pointer before using it. The file name and camera names are set first.
    // Tests that must see signals sent during opening can't use this, since they have to connect
    // before init_displayer.
    std::unique_ptr<Ff_init> open(const QString &file = QString(), const QString &stream = QStringLiteral("1"))
    {
        auto d = std::make_unique<Ff_init>();
        d->set_filename(file.isEmpty() ? m_videos.first() : file);
        d->load_camera_names(m_fx->root());
        if (!d->init_displayer(stream))
            return nullptr;
        return d;
    }

    // A copy of the first minute with its index rewritten by `edit`, which
    // gets every line's fields and returns the new line (empty: dropped).
    QString edited_copy(const QString &name, const std::function<QString(int, QStringList)> &edit)
    {
        const QString base = m_dir.filePath(name);
        // QFile::copy does not overwrite, so a copy left by an earlier data row under the same
        // name has to go first.
        QFile::remove(base + ".kwvideo");
        QFile::copy(m_videos.first(), base + ".kwvideo");
        // replace() changes the string it is called on, so it works on a temporary and leaves the
        // shared list as it was.
        QFile seek(QString(m_videos.first()).replace(".kwvideo", ".kwseek"));
        seek.open(QIODevice::ReadOnly);
        QByteArray out;
        int i = 0;
        for (const QByteArray &line : seek.readAll().split('\n')) {
            // The newline at the end of the index yields one empty piece after the split. Skipping
            // it before i is counted keeps i equal to the frame number.
            if (line.isEmpty())
                continue;
            const QString edited = edit(i++, QString::fromUtf8(line).split(':'));
            if (!edited.isEmpty())
                out += edited.toUtf8() + '\n';
        }
        write_file(base + ".kwseek", out);
        return base + ".kwvideo";
    }

private slots:
    // QtTest runs this once before the other tests and skips them all if it fails. The second
    // minute is there for changingMinute, and the audio for the tests that use audio_player().
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_fx = std::make_unique<RecordingFixture>(m_dir.path());
        RecordingRecipe recipe;
        recipe.width = 320;
        recipe.height = 240;
        recipe.fps = 25;
        recipe.gop = kGop;
        recipe.minutes = 2;
        recipe.audio = true;
        recipe.start = kStart;
        QVERIFY2(m_fx->build(recipe), qPrintable(m_fx->error()));
        m_videos = m_fx->videoFiles();
        QCOMPARE(m_videos.size(), 2);
    }

    // fromName finds only registered types, and newInstance works only through an invokable
    // constructor, so this fails if either is dropped from Ff_init. AVFrame* must be registered as
    // well, because the download signal carries it across threads in playsAndStopsInItsThread.
    void knownByName()
    {
        const QMetaType type = QMetaType::fromName("Ff_init*");
        QVERIFY(type.isValid());
        QVERIFY(type.metaObject());
        std::unique_ptr<QObject> made(type.metaObject()->newInstance());
        QVERIFY(qobject_cast<Ff_init *>(made.get()));
        QVERIFY(QMetaType::fromName("AVFrame*").isValid());
    }

    void opensTheMinuteWithItsListSizeRateAndAudio()
    {
        // Built by hand instead of with open(), because the spies must be connected before
        // init_displayer sends the range and the duration.
        auto d = std::make_unique<Ff_init>();
        QSignalSpy ranges(d.get(), &Ff_init::rangevalue);
        QSignalSpy durations(d.get(), &Ff_init::setDuration);
        d->set_filename(m_videos.first());
        d->load_camera_names(m_fx->root());
        QVERIFY(d->init_displayer("1"));
        QCOMPARE(d->width(), 320);
        QCOMPARE(d->height(), 240);
        QCOMPARE(d->frame_count(), kFrames);
        QCOMPARE(d->index(), 0);
        QCOMPARE(d->codec_name(), QString("libx264"));
        QCOMPARE(d->frame_rate(), 25.0);
        QCOMPARE(d->video_stream_id(), QString("1"));
        QCOMPARE(d->audio_stream_id(), QString("1"));
        QCOMPARE(ranges.size(), 1);
        QCOMPARE(ranges.first().at(1).toInt(), kFrames);
        // The duration signal carries the clock time of the last frame, not a length: frame 1499
        // is 59960 ms after 12:00:00.
        QCOMPARE(durations.first().at(0).toTime(), QTime(12, 0, 59, 960));
        QCOMPARE(d->data_file_opens(), 1);

        // The recorded audio beside the minute plays with the video's time.
        ff_audio_decoder_sdl_player *audio = d->audio_player();
        QVERIFY(audio);
        QVERIFY(waitUntil([&] { return audio->recorded_frame_count() > 0; }, 10000));
        d->setrate(1);
        QVERIFY(waitUntil([&] { return audio->queued_bytes_total() > 0; }, 10000));
        QVERIFY(waitUntil([&] { return audio->current_index() > 0; }, 10000));
        // The test makes no step itself, so the index has moved through playback alone.
        QVERIFY(d->index() > 0);
    }

    void anUnknownStreamTakesTheFilesFirst()
    {
        auto d = std::make_unique<Ff_init>();
        QSignalSpy adopted(d.get(), &Ff_init::set_id_stream);
        d->set_filename(m_videos.first());
        // The recording has only stream 1. Asking for 7 still succeeds, and set_id_stream tells
        // listeners once which stream was taken instead.
        QVERIFY(d->init_displayer("7"));
        QCOMPARE(d->video_stream_id(), QString("1"));
        QCOMPARE(adopted.size(), 1);
        QCOMPARE(adopted.first().at(0).toString(), QString("1"));
    }

    // An empty "logged" means that only the refusal is checked, not a message.
    void openingFailures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("logged");
        QTest::newRow("no index beside") << "clip.mp4" << "";
        // One line is left in the index, and a list of a single frame is refused with the same
        // message as an empty one.
        QTest::newRow("a single frame") << "single" << "[ERROR] KWPlayer Video Decoder :: init decoder :: frame list empty";
        QTest::newRow("no resolution") << "nores" << "[ERROR] KWPlayer Video Decoder :: init decoder :: could not allocate codec size";
        QTest::newRow("nothing decodes") << "garbage" << "KW_Transcode:: ERROR DECODING First FRAME";
        QTest::newRow("every frame outside the data file") << "outside" << "outside the data file";
    }
    void openingFailures()
    {
        QFETCH(QString, name);
        QFETCH(QString, logged);
        QString file;
        if (name == "single")
            file = edited_copy(name, [](int i, QStringList f) { return i == 0 ? f.join(':') : QString(); });
        else if (name == "nores")
            file = edited_copy(name, [](int, QStringList f) { f[3].clear(); return f.join(':'); });
        else if (name == "garbage") {
            file = edited_copy(name, [](int i, QStringList f) { return i < 30 ? f.join(':') : QString(); });
            QFile data(file);
            // ReadWrite keeps the contents, where WriteOnly alone would empty the file and make
            // size() 0. The whole length is overwritten, so the 30 listed frames still lie inside
            // the file and only the decoding can fail.
            QVERIFY(data.open(QIODevice::ReadWrite));
            data.write(QByteArray(int(data.size()), '\x5a'));
        } else if (name == "outside") {
            file = edited_copy(name, [](int i, QStringList f) { return i < 30 ? f.join(':') : QString(); });
            // The index still lists 30 frames, but the data file now ends after 10 bytes.
            QVERIFY(QFile::resize(file, 10));
        } else {
            file = m_dir.filePath(name);
            QVERIFY(write_file(file, "x"));
        }
        // Created before the decoder, so that messages from the opening are captured.
        LogCapture logs;
        Ff_init d;
        d.set_filename(file);
        QVERIFY(!d.init_displayer("1"));
        if (!logged.isEmpty())
            QVERIFY2(logs.contains(logged), qPrintable(logs.lines().join('\n').right(2000)));
    }

    // Recorders wrote the codec in either case; the first match wins in the
    // order 264, MPEG4, 265.
    void codecTextDecidesTheDecoder_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("codec");
        QTest::newRow("h264") << "frame/h264" << "libx264";
        QTest::newRow("264 before 265") << "H264-H265" << "libx264";
        QTest::newRow("MPEG4") << "MPEG4" << "mpeg4";
        QTest::newRow("mpeg4 in lower case") << "frame/mpeg4" << "mpeg4";
        QTest::newRow("h265") << "frame/h265" << "hevc";
        QTest::newRow("anything else") << "frame/jpeg" << "mjpeg";
    }
    void codecTextDecidesTheDecoder()
    {
        QFETCH(QString, text);
        QFETCH(QString, codec);
        // Only the codec text changes; the data stays H.264. That is why the result of
        // init_displayer is not checked below: the name must be right even where the chosen
        // decoder can't read the pictures.
        const QString file = edited_copy("codec", [&](int i, QStringList f) {
            f[2] = text;
            return i < 3 ? f.join(':') : QString();
        });
        Ff_init d;
        d.set_filename(file);
        d.init_displayer("1");
        QCOMPARE(d.codec_name(), codec);
    }

    // Every picture handed out is ffmpeg's own decode of that frame, and
    // stays so after the decoder has gone on.
    void picturesAreFfmpegsOwnAndKeepAfterLaterSteps()
    {
        auto d = open();
        QVERIFY(d);
        QList<int> slider;
        QList<QString> times;
        connect(d.get(), &Ff_init::slidervalue, this, [&](int i, QString) { slider << i; });
        connect(d.get(), &Ff_init::download, this, [&](AVFrame *f, QString t, QString camera) {
            QVERIFY(f);
            QCOMPARE(f->width, 320);
            QCOMPARE(camera, QString("CAMERA 1"));
            times << t;
        });
        d->setrate(1);
        d->threadPause(); // the test steps itself
        d->displayNextFrame();
        QCOMPARE(times, QList<QString>{at(0)});
        // Holding this shared pointer keeps the first picture alive through the later steps. The
        // pixels copied next are what it is compared with afterwards.
        const std::shared_ptr<const AVFrame> first = d->shown_picture();
        QVERIFY(first);
        const QByteArray first_pixels = bgra_bytes(first.get());
        QVERIFY(MediaFixtures::compareRgb24(rgb_bytes(d->get_rgb_frame()), m_fx->reference(0, "1", "rgb24"), 12, 0.01).matches);

        for (int i = 1; i < 40; ++i)
            d->displayNextFrame();
        QCOMPARE(times.size(), 40);
        QCOMPARE(times.last(), at(39));
        QCOMPARE(slider.last(), 39);
        const BgraComparison now = MediaFixtures::compareRgb24(rgb_bytes(d->get_rgb_frame()),
                                                              m_fx->reference(39, "1", "rgb24"), 12, 0.01);
        QVERIFY2(now.matches, qPrintable(now.why));
        // The first picture was not written over by the 39 after it.
        QCOMPARE(bgra_bytes(first.get()), first_pixels);
        QVERIFY(MediaFixtures::compareBgra(first_pixels, m_fx->reference(0), 12, 0.01).matches);
        // Asked for by its address, the first picture is no longer found in the decoder, though
        // the test's own pointer still holds it.
        QVERIFY(!d->shown_picture(first.get()));
        // One open data file for all of them.
        QCOMPARE(d->data_file_opens(), 1);

        const QImage image = d->rgb_image();
        QCOMPARE(image.size(), QSize(320, 240));
        const QByteArray ref = m_fx->reference(39, "1", "rgb24");
        const QRgb expected = qRgb(uchar(ref[0]), uchar(ref[1]), uchar(ref[2]));
        QVERIFY(qAbs(qRed(image.pixel(0, 0)) - qRed(expected)) <= 12);
        QCOMPARE(qAlpha(image.pixel(0, 0)), 255);
    }

    // The play timer's period: 1000 / max(1, rate x fps - 1) ms forward,
    // and once a second at rate -1.
    void rateSetsThePlayTimer_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("interval");
        QTest::addColumn<bool>("keyFramesOnly");
        QTest::newRow("1") << 1.0 << 41 << false;
        QTest::newRow("2") << 2.0 << 20 << true;
        // 0.5 x 25 - 1 is 11.5, which counts as 11 whole frames: 1000 / 11 gives 90, where 11.5
        // would have given 86.
        QTest::newRow("0.5") << 0.5 << 90 << true;
        QTest::newRow("-1") << -1.0 << 1000 << true;
        // Below -1 the size of the rate sets the pace: 2 x 25 - 1 is 49, and 1000 / 49 gives 20,
        // the same as for rate 2.
        QTest::newRow("-2") << -2.0 << 20 << true;
        // 0 x 25 - 1 is negative and is raised to 1, which gives one step a second.
        QTest::newRow("0") << 0.0 << 1000 << true;
        // The division would come to 0 ms here; the period stays at 1 ms or more.
        QTest::newRow("absurd") << 1e9 << 1 << true;
    }
    void rateSetsThePlayTimer()
    {
        QFETCH(double, rate);
        QFETCH(int, interval);
        QFETCH(bool, keyFramesOnly);
        auto d = open();
        QVERIFY(d);
        d->go_forward();
        QCOMPARE(d->play_interval(), 41);
        // An extra change of rate, so that more than one timer has been replaced before the active
        // ones are counted below.
        d->setrate(2.0);
        d->setrate(rate);
        QCOMPARE(d->play_interval(), interval);
        QCOMPARE(d->key_frame_mode(), keyFramesOnly);
        QCOMPARE(d->rate(), rate);
        // The timers it replaced no longer step.
        int running = 0;
        for (QTimer *t : d->findChildren<QTimer *>())
            running += t->isActive() ? 1 : 0;
        QCOMPARE(running, 1);
    }

    // At rate 1 a second counting another number of frames than the rate
    // sets the period to 1000 / count: 30 frames give 33 ms.
    void aFullerSecondQuickensThePace()
    {
        const QString file = edited_copy("thirty", [](int i, QStringList f) {
            // Frames 0 to 29 end at 29 x 33 = 957 ms, so all 30 fall in the first second. Frame 30
            // starts the next one at 1000 ms, and from there the usual 40 ms apply.
            const int ms = i < 30 ? i * 33 : 1000 + (i - 30) * 40;
            f[0] = kStart.addMSecs(ms).toString("yyyyMMddHHmmsszzz");
            return f.join(':');
        });
        auto d = open(file);
        QVERIFY(d);
        QCOMPARE(d->frame_rate(), 25.0);
        d->setrate(1);
        QCOMPARE(d->play_interval(), 41);
        d->displayNextFrame();
        // Opening still reported 25; the count takes effect with the first step. Here the period
        // is 1000 / 30 = 33, without the one frame that setrate subtracts, which would give 34.
        QCOMPARE(d->frame_rate(), 30.0);
        QCOMPARE(d->play_interval(), 33);
    }

    void forwardStepsToTheEnd()
    {
        auto d = open();
        QVERIFY(d);
        QSignalSpy finished(d.get(), &Ff_init::parsing_finished);
        QSignalSpy times(d.get(), &Ff_init::setTime);
        d->go_forward();
        // Two frames are left, 1498 and 1499. Both are shown without the end being reported; only
        // the third step, which finds no frame, sends parsing_finished. The index then stands one
        // past the last frame, and play_interval() is -1 because no timer runs.
        d->setindex(kFrames - 2);
        QCOMPARE(d->index(), kFrames - 2);
        d->setrate(1);
        d->displayNextFrame();
        d->displayNextFrame();
        QCOMPARE(finished.size(), 0);
        QCOMPARE(times.last().at(0).toTime(), QTime(12, 0, 59, 960));
        d->displayNextFrame();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(d->index(), kFrames);
        QCOMPARE(d->play_interval(), -1);
    }

    // Backward at rate 1 goes one frame at a time, decoding from the key
    // frame before; at other rates from key frame to key frame.
    void backwardSteps_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("steps");
        QTest::addColumn<QList<int>>("shown");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("finished");
        QTest::newRow("rate 1 in a group") << 1.0 << 30 << 4 << QList<int>{29, 28, 27, 26} << 26 << false;
        // Stepping from 25 to 24 leaves the group, so decoding has to start again from key frame
        // 0.
        QTest::newRow("rate 1 over a key frame") << 1.0 << 27 << 4 << QList<int>{26, 25, 24, 23} << 23 << false;
        // Frame 0 is a key frame, so it is shown again at each step and no end is reported.
        QTest::newRow("rate 1 at frame 0") << 1.0 << 0 << 2 << QList<int>{0, 0} << 0 << false;
        // The key frames before 60 are 50, 25 and 0. The fourth step finds none, shows nothing and
        // reports the end, hence three pictures for four steps.
        QTest::newRow("rate -1 from key to key") << -1.0 << 60 << 4 << QList<int>{50, 25, 0} << 0 << true;
        // setindex limits 1540 to 1500, one past the last frame, so the first step back lands on
        // 1499.
        QTest::newRow("rate 1 past the end") << 1.0 << kFrames + 40 << 2 << QList<int>{1499, 1498} << 1498 << false;
        QTest::newRow("rate 2 past the end") << 2.0 << kFrames + 40 << 2 << QList<int>{1475, 1450} << 1450 << false;
    }
    void backwardSteps()
    {
        QFETCH(double, rate);
        QFETCH(int, from);
        QFETCH(int, steps);
        QFETCH(QList<int>, shown);
        QFETCH(int, index);
        QFETCH(bool, finished);
        auto d = open();
        QVERIFY(d);
        QList<QString> pictures;
        connect(d.get(), &Ff_init::download, this, [&](AVFrame *, QString t, QString) { pictures << t; });
        QSignalSpy end(d.get(), &Ff_init::backward_parsing_finished);
        d->setrate(rate);
        d->threadPause();
        d->setindex(from);
        // Drops anything handed out during the setup, so that the list holds only what the steps
        // below show.
        pictures.clear();
        for (int i = 0; i < steps; ++i)
            d->displayPreviousFrame();
        QList<QString> expected;
        for (int i : shown)
            expected << at(i);
        QCOMPARE(pictures, expected);
        QCOMPARE(d->index(), index);
        QCOMPARE(end.size() > 0, finished);
        // The picture shown is that frame's own.
        const BgraComparison c = MediaFixtures::compareBgra(bgra_bytes(d->shown_picture().get()),
                                                           m_fx->reference(shown.last()), 12, 0.01);
        QVERIFY2(c.matches, qPrintable(c.why));
    }

    // The counterpart of the row "rate 1 at frame 0": with the key mark in field 4 cleared there
    // is nothing to decode from, so the step reports the end instead of showing frame 0 again.
    void backwardAtTheFirstFrameWithoutKeyEnds()
    {
        const QString file = edited_copy("nokey0", [](int i, QStringList f) {
            if (i == 0)
                f[4] = "0";
            return f.join(':');
        });
        auto d = open(file);
        QVERIFY(d);
        QSignalSpy end(d.get(), &Ff_init::backward_parsing_finished);
        d->setrate(1);
        d->threadPause();
        d->setindex(0);
        d->displayPreviousFrame();
        QCOMPARE(end.size(), 1);
        QCOMPARE(d->index(), 0);
    }

    void jumps()
    {
        auto d = open();
        QVERIFY(d);
        // A jump is 75 frames, three seconds at 25 frames per second.
        d->forward();
        QCOMPARE(d->index(), 75);
        QVERIFY(d->key_frame_mode());
        d->setindex(1490);
        d->forward();
        // 1490 + 75 would be 1565. A jump stops at the last frame, 1499, while setindex further
        // down may go one past it, to 1500.
        QCOMPARE(d->index(), 1499);
        d->backward();
        QCOMPARE(d->index(), 1424);
        d->setindex(40);
        d->backward();
        // 40 - 75 is below zero and is held at 0.
        QCOMPARE(d->index(), 0);
        d->setindex(-5);
        QCOMPARE(d->index(), 0);
        d->setindex(kFrames + 100);
        QCOMPARE(d->index(), kFrames);

        // A second of the list: its first frame; the audio follows.
        LogCapture logs;
        QSignalSpy times(d.get(), &Ff_init::setTime);
        // settimestamp takes 14 digits, without milliseconds. Ten seconds into the minute is frame
        // 10 x 25 = 250.
        d->settimestamp("20240501120010");
        QCOMPARE(d->index(), 250);
        QCOMPARE(times.last().at(0).toTime(), QTime(12, 0, 10));
        QVERIFY(logs.waitFor("set audio timestamp :: 20240501120010 :: video timestamp :: 20240501120010", 5000));
        // A second the list does not have leaves the index.
        d->setrate(1);
        // setrate(1) has switched key frame mode off, so finding it on again below shows that even
        // a jump that finds nothing sets it. The audio still gets the requested time, and the
        // video time in the log is empty.
        QVERIFY(!d->key_frame_mode());
        d->settimestamp("20240501130000");
        QCOMPARE(d->index(), 250);
        QVERIFY(d->key_frame_mode());
        QVERIFY(logs.waitFor("set audio timestamp :: 20240501130000 :: video timestamp :: ", 5000));
    }

    // While held, a step asks for a resize by sending isResizing with the picture width and shows
    // nothing. After the second set_pause and resizeDisplay, one more step still sends the signal,
    // and the step after that shows the picture.
    void holdAndResizeHandshake()
    {
        auto d = open();
        QVERIFY(d);
        QSignalSpy resizing(d.get(), &Ff_init::isResizing);
        QSignalSpy pictures(d.get(), &Ff_init::download);
        d->setrate(1);
        d->threadPause();
        d->set_pause();
        d->displayNextFrame();
        d->displayNextFrame();
        QCOMPARE(resizing.size(), 2);
        QCOMPARE(pictures.size(), 0);
        QCOMPARE(resizing.first().at(0).toInt(), 320);
        d->set_pause();
        d->resizeDisplay(640, 480);
        d->displayNextFrame();
        QCOMPARE(resizing.size(), 3);
        d->displayNextFrame();
        QCOMPARE(resizing.size(), 3);
        QCOMPARE(pictures.size(), 1);
    }

    void pauseStartAndStop()
    {
        auto d = open();
        QVERIFY(d);
        // The player deletes itself from the test's point of view: a QPointer turns null when its
        // object is destroyed, which lets the test wait for that without owning it.
        QPointer<ff_audio_decoder_sdl_player> audio = d->audio_player();
        QVERIFY(audio);
        d->setrate(1);
        d->threadPause();
        QVERIFY(d->is_paused());
        QCOMPARE(d->play_interval(), -1);
        d->threadStart();
        QVERIFY(!d->is_paused());
        QCOMPARE(d->play_interval(), 41);

        // Playing: the next step closes.
        d->threadStop();
        QVERIFY(d->is_stopped());
        QVERIFY(!d->is_closed());
        QSignalSpy pictures(d.get(), &Ff_init::download);
        d->displayNextFrame();
        QVERIFY(d->is_closed());
        QCOMPARE(pictures.size(), 0);
        QCOMPARE(d->play_interval(), -1);
        QVERIFY(!d->get_rgb_frame());
        QVERIFY(waitUntil([&] { return audio.isNull(); }, 15000));

        // Paused: the stop closes at once.
        auto e = open();
        QVERIFY(e);
        e->setrate(1);
        e->threadPause();
        // With the timer paused no further step would come to do the closing, so threadStop has to
        // do it itself.
        e->threadStop();
        QVERIFY(e->is_closed());
    }

    void changingMinute()
    {
        auto d = open();
        QVERIFY(d);
        LogCapture logs;
        d->set_filename(m_videos.at(1));
        // The same decoder goes on with the new file. True starts it at frame 0, false at the last
        // frame, 1499, so that playing backward can carry on across the minute.
        QVERIFY(d->continue_display("1", true, "next"));
        QCOMPARE(d->index(), 0);
        QCOMPARE(d->frame_count(), kFrames);
        QVERIFY(logs.waitFor("change kwaudio file", 5000));
        d->setrate(1);
        d->threadPause();
        QSignalSpy pictures(d.get(), &Ff_init::download);
        d->displayNextFrame();
        QCOMPARE(pictures.size(), 1);
        QCOMPARE(pictures.first().at(1).toString(), at(kFrames));
        QCOMPARE(d->data_file_opens(), 2);

        // Back to the first minute, at its end.
        d->set_filename(m_videos.at(0));
        QVERIFY(d->continue_display("1", false, "previous"));
        QCOMPARE(d->index(), kFrames - 1);

        // Another stream changes nothing but the pause.
        d->threadPause();
        d->set_filename(m_videos.at(1));
        // The refusal leaves the index where it was, but it still releases the pause set just
        // above.
        QVERIFY(!d->continue_display("2", true, "next"));
        QVERIFY(!d->is_paused());
        QCOMPARE(d->index(), kFrames - 1);
    }

    // In a thread of its own it plays on its timer, and a stop ends the
    // thread.
    void playsAndStopsInItsThread()
    {
        auto d = open();
        QVERIFY(d);
        QThread thread;
        d->moveToThread(&thread);
        // go_forward must run in the new thread, because a QTimer can only be started from the
        // thread it lives in.
        connect(&thread, &QThread::started, d.get(), &Ff_init::go_forward);
        QPointer<ff_audio_decoder_sdl_player> audio = d->audio_player();
        QList<QString> times;
        // With the test object as context the lambda runs in the test's thread, so the list is
        // touched by one thread only. The pictures arrive there as queued calls.
        connect(d.get(), &Ff_init::download, this, [&](AVFrame *, QString t, QString) { times << t; });
        thread.start();
        QVERIFY(waitUntil([&] { return times.size() >= 5; }, 10000));
        QCOMPARE(d->play_interval(), 41);
        // Queued, so the stop runs in the decoder's thread between two steps. Nothing here calls
        // quit(), so wait() succeeds only if the decoder ends the thread itself after closing.
        QMetaObject::invokeMethod(d.get(), "threadStop", Qt::QueuedConnection);
        QVERIFY(thread.wait(5000));
        QVERIFY(d->is_closed());
        QCOMPARE(times.first(), at(0));
        // The audio player goes in its own thread.
        QVERIFY(waitUntil([&] { return audio.isNull(); }, 15000));
    }

    void times()
    {
        QCOMPARE(Ff_init::timestamp_to_time("20240501120003040"), QTime(12, 0, 3, 40));
        // The milliseconds are required: 14 digits give an invalid time, not one with zero
        // milliseconds.
        QVERIFY(!Ff_init::timestamp_to_time("20240501120003").isValid());
        QVERIFY(!Ff_init::timestamp_to_time("garbage").isValid());
        QCOMPARE(Ff_init::duration_between("20240501120003040", "20240501130103050"), QTime(1, 1, 0, 10));
        // A clock change in Paris at 02:00 on 31 March: the recorded time stands.
        ScopedTimeZone paris("Europe/Paris");
        // 02:30 does not exist in Paris on that day, since clocks go from 02:00 straight to 03:00.
        // Reading the text as local time would shift or reject it.
        QCOMPARE(Ff_init::timestamp_to_time("20240331023000000"), QTime(2, 30));
    }
};

// The class uses Q_OBJECT inside a .cpp, so its moc output is included here, after the complete
// class; without that include its meta-object code would be missing at link time.
OSTREL_TEST(TestOlderDecoder)
#include "tst_decoder.moc"
