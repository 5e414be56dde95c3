/*
 * Drives an SdlCanvas through its public calls, signals and input events, and checks what the
 * widget, its decoder and the log report. Two short recordings are generated once before the
 * tests, with a second set copied without sound, and the tests share them but each builds its own
 * canvas. Where a video is open, the decoder works in its own thread, so a command takes effect
 * some time after the call and the test waits for a condition before comparing. The tests on
 * fitting, zooming and the mouse open no file: they give the canvas a picture size and read the
 * result straight after the call.
 */
#include "audio/ff_audio_decoder_sdl_player.h"
#include "player/Ff_init.h"
#include "player/SdlCanvas.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/RecordingFixture.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QWheelEvent>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace ostrel::test;

namespace {

const QDateTime kStart(QDate(2024, 5, 1), QTime(12, 0, 0));
// One minute at the recipe's 25 pictures a second. Frames count from 0, so 1499 is the last of the
// first file and at(1500) is already the first moment of the second, 12:01:00.000.
constexpr int kFrames = 1500;

// The stamp expected for a frame counted from kStart, at 40 ms a frame: at(251) is 10,040 ms
// later, 20240501120010040. The width is fixed, so comparing two stamps as text also compares them
// in time.
QString at(int frame)
{
    return kStart.addMSecs(qint64(frame) * 40).toString(QStringLiteral("yyyyMMddHHmmsszzz"));
}

// Packs the pixels as R, G, B with no padding between rows, the layout of the rgb24 reference it
// is compared with; a QImage's own rows may be padded and in another format. A 320x240 picture
// gives 230,400 bytes.
QByteArray rgb_of(const QImage &image)
{
    QByteArray out;
    out.reserve(image.width() * image.height() * 3);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            out.append(char(qRed(p))).append(char(qGreen(p))).append(char(qBlue(p)));
        }
    return out;
}

// Turns the wheel by dy as an angle, 120 being one notch. sendEvent delivers before it returns, so
// the caller can check the canvas on its next line.
void wheel(SdlCanvas &canvas, int dy, QPointF at)
{
    QWheelEvent event(at, canvas.mapToGlobal(at), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&canvas, &event);
}

void mouse(SdlCanvas &canvas, QEvent::Type type, Qt::MouseButton button, QPointF at)
{
    // A release reports no button still held, as Qt does; a press, a double click and a move
    // report the given button as held, which is what makes a move part of a drag.
    QMouseEvent event(type, at, canvas.mapToGlobal(at), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
    QApplication::sendEvent(&canvas, &event);
}

using Steps = QList<QList<double>>; // {dy, px, py, zoomed, z, view x, view y}

} // namespace

// Lets the data table of wheelLadder store Steps in a column and QFETCH take it back out.
Q_DECLARE_METATYPE(Steps)

// The older player's display over a generated minute: opening, playing,
// pausing, steps, jumps and rates through its signals, the move to the
// next minute, the ending, and the fit, zoom and still images.
class TestOlderCanvas : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Declared after m_dir, so it is destroyed before the directory it was built in is removed.
    std::unique_ptr<RecordingFixture> m_fx;
    QStringList m_videos; // with their recorded audio
    QStringList m_quiet;  // the same minutes without audio: only the video reports positions

    // A canvas of 640x360 with the file open on stream 1, or null when the decoder refuses it, so
    // callers verify the pointer before using it. The size matters: the fitted sizes and pixel
    // positions in the tests follow from it.
    std::unique_ptr<SdlCanvas> opened(const QString &file)
    {
        auto canvas = std::make_unique<SdlCanvas>();
        canvas->QWidget::resize(640, 360);
        if (!canvas->initDecoder(file, "1", m_fx->root()))
            return nullptr;
        return canvas;
    }

    // Waits until the decoder's queued slots have run and the pictures it
    // sent have reached the display.
    static bool settle(SdlCanvas &canvas, const std::function<bool(Ff_init *)> &done)
    {
        // The decoder is looked up again at each try and tested for null first, since the canvas
        // drops it when it ends. The condition runs in the test's thread, not the decoder's.
        if (!waitUntil([&] { return canvas.get_decoder() && done(canvas.get_decoder()); }, 10000))
            return false;
        // The condition can become true before the matching picture has been delivered here;
        // without this pause a check of the frame timestamp could still read the previous one.
        spin(100);
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_fx = std::make_unique<RecordingFixture>(m_dir.path());
        // A key frame every 25 pictures is one a second, which the key frame rate test relies on.
        // Two minutes give two files, so there is a next one to move to.
        RecordingRecipe recipe;
        recipe.width = 320;
        recipe.height = 240;
        recipe.fps = 25;
        recipe.gop = 25;
        recipe.minutes = 2;
        recipe.audio = true;
        recipe.start = kStart;
        QVERIFY2(m_fx->build(recipe), qPrintable(m_fx->error()));
        m_videos = m_fx->videoFiles();
        QDir().mkpath(m_dir.filePath("quiet"));
        for (const QString &video : m_videos) {
            // The name is kept because the canvas reads the start time from it when it is given
            // none.
            const QString copy = m_dir.filePath("quiet/") + QFileInfo(video).fileName();
            QVERIFY(QFile::copy(video, copy));
            // The seek file goes along with the video and the audio file stays behind, which is
            // what makes the copy silent. QString(video) makes a temporary, since replace changes
            // the string it is called on.
            QVERIFY(QFile::copy(QString(video).replace(".kwvideo", ".kwseek"), QString(copy).replace(".kwvideo", ".kwseek")));
            m_quiet << copy;
        }
    }

    void knownByName()
    {
        const QMetaType type = QMetaType::fromName("SdlCanvas*");
        QVERIFY(type.isValid());
        // newInstance needs a constructor marked invokable and returns null without one, which the
        // cast below then reports.
        std::unique_ptr<QObject> made(type.metaObject()->newInstance());
        QVERIFY(qobject_cast<SdlCanvas *>(made.get()));
    }

    void playsAndPaintsTheMinute()
    {
        auto canvas = opened(m_videos.first());
        QVERIFY(canvas);
        QVERIFY(canvas->get_decoder_thread() && canvas->get_decoder_thread()->isRunning());
        QCOMPARE(canvas->get_frame_width(), 320);
        QCOMPARE(canvas->get_frame_height(), 240);
        // The scale is the smaller of 640 / 320 = 2 and 360 / 240 = 1.5, so the picture becomes
        // 480x360. The 160 pixels left over in width are split in two, hence the offset of 80.
        QCOMPARE(canvas->fitted_size(), QSizeF(480, 360));
        QCOMPARE(canvas->fitted_offset(), QPointF(80, 0));
        QVERIFY(canvas->get_decoder()->audio_player());
        QVERIFY(waitUntil([&] { return canvas->has_picture(); }, 10000));
        QVERIFY(canvas->get_info_text().startsWith("2024-05-01 12:00:0"));
        QCOMPARE(canvas->get_decoder()->play_interval(), 41);

        // Paused first, so that the index, the timestamp, the still image and the painted picture
        // below all speak of the same frame.
        canvas->setPause();
        QVERIFY(settle(*canvas, [](Ff_init *d) { return d->is_paused(); }));
        // During play index() is the next frame to come, so the one on display is one less: with
        // index() at 8, frame 7 is shown, stamped 280 ms after the start.
        const int shown = canvas->get_decoder()->index() - 1;
        QCOMPARE(canvas->get_frame_timestamp(), at(shown));
        QCOMPARE(canvas->get_info_text(),
                 kStart.addMSecs(shown * 40).toString("yyyy-MM-dd HH:mm:ss.zzz"));

        // The still image is ffmpeg's own picture of that frame.
        const QImage still = canvas->getImage();
        QCOMPARE(still.size(), QSize(320, 240));
        const BgraComparison same = MediaFixtures::compareRgb24(rgb_of(still), m_fx->reference(shown, "1", "rgb24"), 12, 0.01);
        QVERIFY2(same.matches, qPrintable(same.why));

        // Painted fitted, 1.5 times larger, from x = 81.
        const QImage painted = canvas->grab().toImage();
        // The middle of the picture: source pixel (160, 120) times 1.5 is (240, 180), then moved
        // by where the painting starts. Scaling blends neighbouring pixels, so each colour may
        // differ a little.
        const QRgb inside = painted.pixel(81 + 240, 1 + 180);
        const QRgb source = still.pixel(160, 120);
        QVERIFY2(qAbs(qRed(inside) - qRed(source)) <= 24 && qAbs(qGreen(inside) - qGreen(source)) <= 24
                     && qAbs(qBlue(inside) - qBlue(source)) <= 24,
                 qPrintable(QString::number(inside, 16) + " / " + QString::number(source, 16)));
        QCOMPARE(canvas->drawn_size(), QSize(480, 360));

        const QImage banner = canvas->banner_snapshot();
        QCOMPARE(banner.size(), QSize(320, 240));
    }

    void drivenThroughItsSignals()
    {
        // The silent copy is used because the test counts positions, and sound would report its
        // own among them.
        auto canvas = opened(m_quiet.first());
        QVERIFY(canvas);
        QSignalSpy positions(canvas.get(), &SdlCanvas::slidervalue);
        QSignalSpy times(canvas.get(), &SdlCanvas::setTime);
        QVERIFY(waitUntil([&] { return positions.size() > 2; }, 10000));

        // A rate of -1 shows key frames alone, one every 1000 ms, which matches the one key frame
        // a second of the recording. Rate 2 then halves the normal interval and leaves that pace.
        canvas->change_rate(-1);
        QVERIFY(settle(*canvas, [](Ff_init *d) { return d->play_interval() == 1000; }));
        QVERIFY(canvas->get_decoder()->key_frame_mode());
        canvas->change_rate(2);
        QVERIFY(settle(*canvas, [](Ff_init *d) { return d->play_interval() == 20; }));
        canvas->change_rate(1);
        QVERIFY(settle(*canvas, [](Ff_init *d) { return d->play_interval() == 41; }));

        // The slider pauses, places and resumes.
        canvas->slider_pressed();
        QVERIFY(settle(*canvas, [](Ff_init *d) { return d->is_paused(); }));
        // Frame 250 is 250 * 40 ms = 10 s into the minute, the 12:00:10 checked below. The slider
        // must be held for the move to count.
        canvas->slider_changed(250);
        QVERIFY(settle(*canvas, [](Ff_init *d) { return d->index() == 250; }));
        QCOMPARE(times.last().at(0).toTime(), QTime(12, 0, 10));

        // Steps both ways while paused.
        positions.clear();
        // Index 250 is the next frame, so the first step shows frame 250. After the second step
        // forward, the step back leaves both index() and the displayed stamp at 251, so index()
        // minus one does not name the shown frame after a step back.
        canvas->getmove_forward();
        QVERIFY(waitUntil([&] { return positions.size() == 1; }, 5000));
        QCOMPARE(positions.last().at(0).toInt(), 250);
        QCOMPARE(canvas->get_frame_timestamp(), at(250));
        canvas->getmove_forward();
        QVERIFY(waitUntil([&] { return positions.size() == 2; }, 5000));
        canvas->getmove_backward();
        QVERIFY(waitUntil([&] { return positions.size() == 3; }, 5000));
        QCOMPARE(positions.last().at(0).toInt(), 251);
        QVERIFY(settle(*canvas, [](Ff_init *d) { return d->index() == 251; }));
        QCOMPARE(canvas->get_frame_timestamp(), at(251));

        // A second of the day.
        canvas->getTimestamp("20240501120030");
        // 30 seconds at 25 pictures a second is frame 750.
        QVERIFY(settle(*canvas, [](Ff_init *d) { return d->index() == 750; }));
        canvas->slider_released();
        QVERIFY(settle(*canvas, [](Ff_init *d) { return !d->is_paused() && d->play_interval() == 41; }));

        // Not held: the slider's moves place nothing.
        QSignalSpy placed(canvas.get(), &SdlCanvas::ff_setindex);
        canvas->slider_changed(10);
        QCOMPARE(placed.size(), 0);
    }

    void theEndMovesToTheNextMinute()
    {
        auto canvas = opened(m_quiet.first());
        QVERIFY(canvas);
        QSignalSpy next(canvas.get(), &SdlCanvas::set_next_file);
        QSignalSpy timestamps(canvas.get(), &SdlCanvas::ff_timestamp);
        QVERIFY(waitUntil([&] { return canvas->has_picture(); }, 10000));
        canvas->slider_pressed();
        // Five frames before the end, so the file runs out in about 0.2 s of play. Press, change
        // and release must come in this order, as a change without a press is ignored.
        canvas->slider_changed(kFrames - 5);
        canvas->slider_released();
        QVERIFY(waitUntil([&] { return next.size() == 1; }, 10000));
        // The index stops one past the last frame, 1499.
        QCOMPARE(canvas->get_decoder()->index(), kFrames);

        LogCapture logs;
        // With no time given, the canvas takes it from the file name and emits it before
        // returning, so the next line need not wait.
        canvas->setStart(QString(), m_quiet.at(1), "1");
        QCOMPARE(timestamps.last().at(0).toString(), QString("20240501120100"));
        QVERIFY(logs.contains("set start :: timestamp generated :: 20240501120100 from file"));
        QVERIFY(waitUntil([&] { return canvas->get_frame_timestamp() >= at(kFrames); }, 10000));
        QCOMPARE(canvas->get_decoder()->video_stream_id(), QString("1"));
    }

    void rateKeptForTheNextFile()
    {
        auto canvas = opened(m_quiet.first());
        QVERIFY(canvas);
        QSignalSpy rates(canvas.get(), &SdlCanvas::ff_rate);
        QSignalSpy forward(canvas.get(), &SdlCanvas::ff_forward);
        QSignalSpy backward(canvas.get(), &SdlCanvas::ff_backward);
        canvas->change_rate(2.5);
        QCOMPARE(rates.last().at(0).toDouble(), 2.5);
        QVERIFY(canvas->continue_decoding(m_quiet.at(1), "1", true, "next"));
        // Asked to keep the rate, the canvas sends it again for the new file, but as a whole
        // number: 2.5 becomes 2.0.
        QCOMPARE(rates.last().at(0).toDouble(), 2.0);
        // Without the rate kept, the last argument decides the signal: "previous" emits
        // ff_backward and "next" ff_forward. The counts of 1 also show that the first call, which
        // kept the rate, emitted neither.
        QVERIFY(canvas->continue_decoding(m_quiet.at(0), "1", false, "previous"));
        QCOMPARE(backward.size(), 1);
        QVERIFY(canvas->continue_decoding(m_quiet.at(1), "1", false, "next"));
        QCOMPARE(forward.size(), 1);

        LogCapture logs;
        // The canvas is open on stream 1, so a file for stream 2 is refused and both warnings are
        // logged.
        QVERIFY(!canvas->continue_decoding(m_quiet.at(1), "2", true, "next"));
        QVERIFY(logs.contains("[WARN] KWPlayer Canvas :: continue decoding :: decoder is null :: 1"));
        QVERIFY(logs.contains("[WARN] KWPlayer Canvas :: continue decoding :: stream id compare :: -"));
    }

    void endingStopsAndWaitsForTheThread()
    {
        auto canvas = opened(m_videos.first());
        QVERIFY(canvas);
        QVERIFY(waitUntil([&] { return canvas->has_picture(); }, 10000));
        // A QPointer turns null when its object is deleted, so these watch the three objects go
        // without owning them.
        QPointer<QThread> thread = canvas->get_decoder_thread();
        QPointer<Ff_init> decoder = canvas->get_decoder();
        QPointer<ff_audio_decoder_sdl_player> audio = decoder->audio_player();
        QSignalSpy ended(canvas.get(), &SdlCanvas::endingsignal);
        LogCapture logs;
        // Returns with the thread ended and the decoder deleted, so both are checked at once. The
        // audio player may take longer, and is waited for.
        canvas->set_ending(true);
        QCOMPARE(ended.size(), 1);
        QVERIFY(canvas->is_ending());
        QVERIFY(thread.isNull());
        QVERIFY(decoder.isNull());
        QVERIFY(!canvas->get_decoder());
        QVERIFY(logs.contains("[INFO] KWPlayer Canvas :: Delete video thread"));
        QVERIFY(!logs.contains("Force video close"));
        QVERIFY(waitUntil([&] { return audio.isNull(); }, 15000));

        // Pictures still on their way are not shown.
        const QString before = canvas->get_info_text();
        canvas->displayFrame(nullptr, at(3), "late");
        QCOMPARE(canvas->get_info_text(), before);

        // The time handed on at the end has no milliseconds.
        QSignalSpy done(canvas.get(), &SdlCanvas::ending_done);
        // Read before the canvas is destroyed. Its destructor emits ending_done, and the spy keeps
        // the arguments after the sender is gone; the first 14 characters are the stamp down to
        // the second.
        const QString stamp = canvas->get_frame_timestamp();
        canvas.reset();
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.first().at(0).toString(), stamp.left(14));
        QCOMPARE(done.first().at(1).toString(), m_videos.first());
    }

    // A decoder thread that does not end in time is told to close, in its
    // own thread, then left to finish: nothing is closed or freed under the
    // step it is in.
    void aThreadStillRunningIsReleasedAfterItsEnd()
    {
        auto canvas = opened(m_videos.first());
        QVERIFY(canvas);
        QPointer<QThread> thread = canvas->get_decoder_thread();
        QPointer<Ff_init> decoder = canvas->get_decoder();
        Ff_init *running = decoder.data();
        QSemaphore held, go;
        // Written in the decoder's thread and read here, hence atomic.
        std::atomic<bool> closedUnderIt{false};
        // The decoder is the context object, so this runs in its thread and keeps it busy. "held"
        // tells the test that the step has begun and "go" lets it end; the 30 s limit keeps a
        // failed test from blocking the thread for good.
        QMetaObject::invokeMethod(decoder.data(), [&, running] {
            held.release();
            go.tryAcquire(1, 30000);
            // Read while the step is still in progress: a close made from the test's thread would
            // show here, whereas one queued to the decoder's thread has to wait for this step to
            // return.
            closedUnderIt = running->is_closed();
        }, Qt::QueuedConnection);
        QVERIFY(held.tryAcquire(1, 10000));
        LogCapture logs;
        canvas->set_ending(true);
        QVERIFY(logs.contains("[INFO] KWPlayer Canvas ::Force video close"));
        QVERIFY(logs.contains("video thread still running :: released when it ends"));
        // The canvas lets go of its pointer at once, while the thread and the decoder live on
        // until the step returns.
        QVERIFY(!canvas->get_decoder());
        QVERIFY(!thread.isNull());
        QVERIFY(!decoder.isNull());
        QVERIFY(thread->isRunning());
        go.release();
        // Once released, the thread can run the waiting close, finish, and have both objects
        // deleted. The flag is read after that, when it can no longer change.
        QVERIFY(waitUntil([&] { return thread.isNull() && decoder.isNull(); }, 15000));
        QVERIFY(!closedUnderIt);
    }

    void frameErrorsEndAfterTheFifth()
    {
        auto canvas = opened(m_quiet.first());
        QVERIFY(canvas);
        // The first error: it drops the decoder and its thread and counts as retry 1. The four
        // calls in the loop bring the count from 2 to 5.
        canvas->checkEnding();
        QVERIFY(!canvas->get_decoder());
        QVERIFY(!canvas->get_decoder_thread());
        QCOMPARE(canvas->get_info_text(), QString("Getting Frame Error ... Retrying ..."));
        for (int i = 2; i <= 5; ++i) {
            // Checked before each call, so at i = 5 it shows that four errors do not yet end the
            // canvas; the fifth does.
            QVERIFY(!canvas->is_ending());
            canvas->checkend();
            QCOMPARE(canvas->get_retry_count(), i);
            QCOMPARE(canvas->get_info_text(), QString("Getting Frame Error ... Retrying ..."));
        }
        QVERIFY(canvas->is_ending());
    }

    void aFileThatCannotOpenDisablesTheControls()
    {
        // The name is well formed and the file empty, so the opening fails on the content and not
        // on the name.
        const QString bad = m_dir.filePath("5_20240501_120000.kwvideo");
        QFile(bad).open(QIODevice::WriteOnly);
        SdlCanvas canvas;
        QSignalSpy controls(&canvas, &SdlCanvas::set_control_state);
        QVERIFY(!canvas.initDecoder(bad, "1", m_fx->root()));
        QCOMPARE(controls.size(), 1);
        QCOMPARE(controls.first().at(0).toBool(), false);
        // After a failed opening the decoder object is still there but no thread was started for
        // it.
        QVERIFY(canvas.get_decoder());
        QVERIFY(!canvas.get_decoder_thread());
    }

    void audioOnly()
    {
        const QString audio = QString(m_videos.first()).replace(".kwvideo", ".kwaudio");
        SdlCanvas canvas;
        LogCapture logs;
        QVERIFY(canvas.initDecoder(audio, "1", m_fx->root()));
        // With sound alone no video thread is started, though the decoder still exists and holds
        // the audio player.
        QVERIFY(!canvas.get_decoder_thread());
        QVERIFY(canvas.get_decoder()->audio_player());
        QCOMPARE(canvas.stream_id_text(), QString("1"));
        QVERIFY(canvas.continue_decoding(QString(m_videos.at(1)).replace(".kwvideo", ".kwaudio"), "1", true, "next"));
        QVERIFY(logs.waitFor("change kwaudio file", 5000));
        canvas.set_ending(true);
        // Unlike a canvas with a video thread, this one keeps its decoder after ending: it is
        // closed and its audio player let go, but it is not deleted.
        QVERIFY(canvas.get_decoder());
        QVERIFY(canvas.get_decoder()->is_closed());
        QVERIFY(!canvas.get_decoder()->audio_player());
    }

    void doubleClick()
    {
        SdlCanvas canvas;
        canvas.QWidget::resize(200, 100);
        QSignalSpy show(&canvas, &SdlCanvas::show_fullscreen);
        QSignalSpy close(&canvas, &SdlCanvas::close_fullscreen);
        mouse(canvas, QEvent::MouseButtonDblClick, Qt::LeftButton, QPointF(10, 10));
        QCOMPARE(show.size(), 1);
        QCOMPARE(show.first().at(0).toString(), QString()); // no picture yet
        canvas.set_fullscreen(true);
        mouse(canvas, QEvent::MouseButtonDblClick, Qt::LeftButton, QPointF(10, 10));
        QCOMPARE(close.size(), 1);
        canvas.set_fullscreen_allowed(false);
        mouse(canvas, QEvent::MouseButtonDblClick, Qt::LeftButton, QPointF(10, 10));
        // Still one of each, so with full screen not allowed the third double click emitted
        // neither signal.
        QCOMPARE(show.size() + close.size(), 2);
    }

    void setStartFromTheFileName()
    {
        SdlCanvas canvas;
        QSignalSpy starts(&canvas, &SdlCanvas::ff_start);
        QSignalSpy timestamps(&canvas, &SdlCanvas::ff_timestamp);
        // The folder says 090000 and the file name 093000; the time expected is the one in the
        // file name.
        canvas.setStart(QString(), "/rec/ostrel_0a1b-2c3d-4e5f-6a7b/2024-01-01/090000/12_20240101_093000.kwvideo", "1");
        QCOMPARE(starts.size(), 1);
        QCOMPARE(timestamps.first().at(0).toString(), QString("20240101093000"));
        LogCapture logs;
        canvas.setStart(QString(), QString(), "1");
        QVERIFY(logs.contains("[WARN] KWPlayer Canvas :: set start :: filename is empty"));
        // An empty file name is warned about, yet a timestamp is still emitted, and it is empty.
        QCOMPARE(timestamps.last().at(0).toString(), QString());
    }

    // ---------------------------------------------------------- the picture

    void fit_data()
    {
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QSize>("area");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<QPointF>("offset");
        // Width decides: 800 * 1080 / 1920 = 450, and the 150 rows left over are split into 75
        // above and below.
        QTest::newRow("landscape in 4:3") << QSize(1920, 1080) << QSize(800, 600) << QSizeF(800, 450) << QPointF(0, 75);
        // Height decides. Plain proportion gives 600 * 1080 / 1920 = 337.5, while the fit yields
        // 336.5; the offset follows the fitted width: (800 - 336.5) / 2 = 231.75.
        QTest::newRow("portrait in 4:3") << QSize(1080, 1920) << QSize(800, 600) << QSizeF(336.5, 600) << QPointF(231.75, 0);
        QTest::newRow("4:3 in 16:9") << QSize(320, 240) << QSize(640, 360) << QSizeF(480, 360) << QPointF(80, 0);
        QTest::newRow("same shape") << QSize(640, 480) << QSize(800, 600) << QSizeF(800, 600) << QPointF(0, 0);
        // Proportion gives a height of 225, the fit yields 224, and (800 - 224) / 2 = 288.
        QTest::newRow("tall area") << QSize(1920, 1080) << QSize(400, 800) << QSizeF(400, 224) << QPointF(0, 288);
    }
    void fit()
    {
        QFETCH(QSize, frame);
        QFETCH(QSize, area);
        QFETCH(QSizeF, size);
        QFETCH(QPointF, offset);
        SdlCanvas canvas;
        canvas.set_frame_size(frame.width(), frame.height());
        canvas.setup_resize(area.width(), area.height());
        QCOMPARE(canvas.fitted_size(), size);
        QCOMPARE(canvas.fitted_offset(), offset);
    }

    void widgetResizeTakesEvenSizes()
    {
        SdlCanvas canvas;
        canvas.QWidget::resize(801, 601);
        QSignalSpy pause(&canvas, &SdlCanvas::emitPause);
        QSignalSpy display(&canvas, &SdlCanvas::emitResizeDisplay);
        canvas.resizeDone(); // no picture size yet: nothing
        QCOMPARE(pause.size(), 0);
        canvas.set_frame_size(1920, 1080);
        canvas.resizeDone();
        // The odd 801x601 is taken down to even numbers before fitting, and 800 * 1080 / 1920
        // gives the 450 below.
        QCOMPARE(canvas.target_size(), QSize(800, 600));
        QCOMPARE(pause.size(), 1);
        QCOMPARE(display.last().at(0).toInt(), 800);
        QCOMPARE(display.last().at(1).toInt(), 450);
        // Filling the widget passes its size as it is, neither made even nor kept to the picture's
        // shape.
        canvas.set_fill_widget();
        canvas.resizeDone();
        QCOMPARE(display.last().at(0).toInt(), 801);
        QCOMPARE(display.last().at(1).toInt(), 601);
    }

    void wheelLadder_data()
    {
        QTest::addColumn<QSize>("widget");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<Steps>("steps");
        // After the first notch the picture point under the pointer stays put: at factor 1 it is
        // 800 + 320 = 1120 across, and the origin is 1120 - 320 / factor, so 960 at 2 and 1040 at
        // 4.
        QTest::newRow("large picture: 1, 2, 4 and back to 2")
            << QSize(640, 360) << QSize(1920, 1080)
            << Steps{{120, 320, 180, 1, 1, 800, 450}, {120, 320, 180, 1, 2, 960, 540},
                     {120, 320, 180, 1, 4, 1040, 585}, {-120, 320, 180, 1, 2, 960, 540}};
        QTest::newRow("8 is the last step")
            << QSize(640, 360) << QSize(1920, 1080)
            << Steps{{120, 320, 180, 1, 1, 800, 450}, {120, 320, 180, 1, 2, 960, 540},
                     {120, 320, 180, 1, 4, 1040, 585}, {120, 320, 180, 1, 8, 1080, 607.5},
                     {120, 320, 180, 1, 8, 1080, 607.5}};
        // The fitted picture is already 3 times larger, so the first step is 4. The widget then
        // shows 480x270 of it, so the origin can go no further than 640 - 480 = 160 and 360 - 270
        // = 90. At 2 the whole picture fits and the origin is 0; the next notch down unzooms.
        QTest::newRow("small picture: 4, clamped; 2 unzooms when it fits")
            << QSize(1920, 1080) << QSize(640, 360)
            << Steps{{120, 960, 540, 1, 4, 160, 90}, {-120, 960, 540, 1, 2, 0, 0}, {-120, 960, 540, 0, 0, 0, 0}};
        QTest::newRow("down while unzoomed does nothing")
            << QSize(640, 360) << QSize(1920, 1080) << Steps{{-120, 320, 180, 0, 0, 0, 0}};
    }
    void wheelLadder()
    {
        QFETCH(QSize, widget);
        QFETCH(QSize, frame);
        QFETCH(Steps, steps);
        SdlCanvas canvas;
        canvas.QWidget::resize(widget);
        canvas.set_frame_size(frame.width(), frame.height());
        wheel(canvas, 120, QPointF(10, 10));
        QVERIFY(!canvas.is_zoomed()); // zoom not enabled
        canvas.set_zoom_enabled(true);
        // The steps build on each other on the same canvas. The origin is not compared for an
        // unzoomed step, so its last two numbers have no effect there.
        for (int i = 0; i < steps.size(); ++i) {
            const QList<double> &s = steps[i];
            wheel(canvas, int(s[0]), QPointF(s[1], s[2]));
            QCOMPARE(canvas.is_zoomed(), s[3] != 0);
            QCOMPARE(canvas.get_zoom_factor(), int(s[4]));
            if (canvas.is_zoomed())
                QCOMPARE(canvas.view_origin(), QPointF(s[5], s[6]));
        }
    }

    void mouseZoomAndPan()
    {
        SdlCanvas canvas;
        canvas.QWidget::resize(640, 360);
        canvas.set_frame_size(1920, 1080);
        canvas.set_zoom_enabled(true);
        // A left press on the fitted picture zooms in, and drags nothing.
        mouse(canvas, QEvent::MouseButtonPress, Qt::LeftButton, QPointF(320.4, 179.6));
        QVERIFY(canvas.is_zoomed());
        QCOMPARE(canvas.get_zoom_factor(), 1);
        // The press at fractions of a pixel gives the same origin as a wheel notch at (320, 180).
        QCOMPARE(canvas.view_origin(), QPointF(800, 450));
        QVERIFY(!canvas.is_dragging());
        mouse(canvas, QEvent::MouseButtonRelease, Qt::LeftButton, QPointF(320, 180));
        // The press that zoomed started no drag, so its release does not centre the view.
        QCOMPARE(canvas.view_origin(), QPointF(800, 450));

        // A click without a move centres the view on it.
        mouse(canvas, QEvent::MouseButtonPress, Qt::LeftButton, QPointF(420, 230));
        QVERIFY(canvas.is_dragging());
        mouse(canvas, QEvent::MouseButtonRelease, Qt::LeftButton, QPointF(420, 230));
        // The click lies (100, 50) from the widget's middle at (320, 180), and at factor 1 the
        // origin moves by as much, from (800, 450) to (900, 500).
        QCOMPARE(canvas.view_origin(), QPointF(900, 500));

        // A drag moves the picture with the pointer.
        mouse(canvas, QEvent::MouseButtonPress, Qt::LeftButton, QPointF(100, 100));
        mouse(canvas, QEvent::MouseMove, Qt::LeftButton, QPointF(150, 120));
        // The pointer went right by 50 and down by 20, so the origin goes back by the same: (900 -
        // 50, 500 - 20). The release that follows a move does not centre the view.
        QCOMPARE(canvas.view_origin(), QPointF(850, 480));
        mouse(canvas, QEvent::MouseButtonRelease, Qt::LeftButton, QPointF(150, 120));
        QCOMPARE(canvas.view_origin(), QPointF(850, 480));
        QVERIFY(!canvas.is_dragging());

        // A right press unzooms.
        mouse(canvas, QEvent::MouseButtonPress, Qt::RightButton, QPointF(10, 10));
        QVERIFY(!canvas.is_zoomed());
        QCOMPARE(canvas.get_zoom_factor(), 0);
    }

    void stillImageWithoutDecoder()
    {
        SdlCanvas canvas;
        // With no decoder the canvas answers with null images and an empty stream id, which
        // callers have to expect before a file is open.
        QVERIFY(canvas.getImage().isNull());
        QVERIFY(canvas.banner_snapshot().isNull());
        QCOMPARE(canvas.stream_id_text(), QString());
    }
};

// The class is declared in a .cpp file, so the code moc generates for its Q_OBJECT has to be
// included here, after the class.
OSTREL_TEST(TestOlderCanvas)
#include "tst_canvas.moc"
