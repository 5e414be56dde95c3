#include "AudioMeasure.h"

#include "app/BrowserApplication.h"
#include "audio/AudioEnvironment.h"
#include "audio/AudioStream.h"
#include "audio/SoundPlayer.h"
#include "audio/ff_audio_decoder_sdl_player.h"
#include "bridge/PluginController.h"
#include "browser/MainWindow.h"
#include "browser/TabWidget.h"
#include "browser/WebView.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/SilentPeer.h"
#include "support/TestEnv.h"
#include "support/BridgePage.h"
#include "support/CheckedServer.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"
#include "support/WebPageTester.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace ostrel::test;
using audiotest::GuiPing;

namespace {

// The server's page: it opens the web channel, keeps every message the client
// sends back, and sends what the test asks.
const QByteArray kPage = bridgePage("Audio", "S355-AUDIO", "audio");

QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The tests that point the output at a sound server of their own put
// PULSE_SERVER and the default output back when they end, skipped or not.
auto restoreSoundOutputOnExit()
{
    const bool hadPulse = qEnvironmentVariableIsSet("PULSE_SERVER");
    return qScopeGuard([hadPulse, pulse = qgetenv("PULSE_SERVER")] {
        if (hadPulse)
            qputenv("PULSE_SERVER", pulse);
        else
            qunsetenv("PULSE_SERVER");
        audiotest::use_default_output();
    });
}

// A camera's microphone: ADTS frames at real rate, round and round.
class LiveAudioFeed
{
public:
    explicit LiveAudioFeed(const QList<QByteArray> &frames) : frames(frames)
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (!running)
                return;
            stream->push(this->frames.at(next));
            next = (next + 1) % this->frames.size();
        });
    }
    void serve(TestHttpServer &server, const QString &path)
    {
        server.on("GET", path, HttpReply::streamed(stream, "audio/aac"));
    }
    void start() { running = true; timer.start(64); }
    void pause() { running = false; }

    std::shared_ptr<TestHttpStream> stream = std::make_shared<TestHttpStream>();

private:
    QList<QByteArray> frames;
    QTimer timer;
    int next = 0;
    bool running = false;
};

} // namespace

// A real page asks for a camera's live audio and a server clip over the web
// channel, and hears every state in order.
class TestPageAudio : public QObject
{
    Q_OBJECT
    TestHttpServer m_server;
    std::unique_ptr<LiveAudioFeed> m_feed;
    std::unique_ptr<LiveAudioFeed> m_feed2;
    QPointer<MainWindow> m_window;
    QPointer<WebView> m_view;

    QVariant js(const QString &script) { return pageJs(m_view, script); }
    void send(const QJsonObject &message)
    {
        QVERIFY2(sendToClient(m_view, message), QJsonDocument(message).toJson(QJsonDocument::Compact).constData());
    }
    // The "audio_playing" states the page got, in order.
    QStringList states()
    {
        QStringList out;
        for (const QJsonValue &v : receivedFromClient(m_view)) {
            const QJsonObject m = v.toObject();
            if (m.value("mesg_type").toString() == "audio_playing")
                out << m.value("state").toString();
        }
        return out;
    }
    bool wait_for_state(const QString &text, int count = 1, int timeoutMs = 15000)
    {
        return waitUntil([&] { return states().count(text) >= count; }, timeoutMs);
    }
    PluginController *registry() { return m_view->get_plugin_controller(); }
    // A live stream of this server's, not yet started, whose states are
    // kept in `heard` for as long as `context` lives.
    AudioStream *listened_stream(const QString &path, QObject *context, QStringList *heard)
    {
        auto *stream = new AudioStream("http", "127.0.0.1", path, QString::number(m_server.port()), "aac", false);
        connect(stream, &AudioStream::send_mesg, context, [heard](const QJsonObject &m) {
            if (m.value("mesg_type").toString() == "audio_playing")
                *heard << m.value("state").toString();
        });
        return stream;
    }
    QJsonObject play(const QString &path)
    {
        return QJsonObject{{"mesg_type", "audio_stream_playing"}, {"action", "play"}, {"http_audio_uri", path}};
    }
    QJsonObject stop() { return QJsonObject{{"mesg_type", "audio_stream_playing"}, {"action", "stop"}}; }

    // The threads of live audio in this process (stream, decoder, SDL's
    // output), by name, sorted.
    static QStringList audio_threads()
    {
        QStringList names;
        const QString tasks = QStringLiteral("/proc/self/task");
        for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks + "/" + task + "/comm");
            if (!comm.open(QIODevice::ReadOnly))
                continue;
            QString name = QString::fromUtf8(comm.readAll().trimmed());
            if (name.startsWith("SDLAudioP"))
                name = "SDLAudioP";
            if (name == "AudioStream" || name == "SDLAudioP" || name == "ff_audio_decode")
                names << name;
        }
        names.sort();
        return names;
    }

    // starting, playing every 3 s, then the ending: each in its place.
    static QString shape_error(const QStringList &s, const QStringList &ending)
    {
        if (s.value(0) != QLatin1String("Audio starting..."))
            return "first: " + s.join(" | ");
        if (s.size() < 1 + ending.size() || s.mid(s.size() - ending.size()) != ending)
            return "ending: " + s.join(" | ");
        for (const QString &t : s.mid(1, s.size() - 1 - ending.size()))
            if (!QRegularExpression(QStringLiteral("^Audio playing : \\d+ (bytes|kB|MB)/s$")).match(t).hasMatch())
                return "middle: " + s.join(" | ");
        return QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.listen());
        // Audio messages use the session: only a connected server's page may send them.
        QVERIFY(passConnectionCheck(m_server));
        AudioRecipe recipe;
        recipe.seconds = 2.0;
        recipe.sampleRate = 16000;
        const QList<QByteArray> frames = audiotest::adts_frames(read_file(MediaFixtures::instance().audio(recipe)));
        QVERIFY(frames.size() > 10);
        m_feed = std::make_unique<LiveAudioFeed>(frames);
        m_feed->serve(m_server, "/audio/cam1");
        m_feed->start();
        m_feed2 = std::make_unique<LiveAudioFeed>(frames);
        m_feed2->serve(m_server, "/audio/cam2");
        m_feed2->start();
        m_server.on("GET", "/page", HttpReply::html(kPage));
        QByteArray html = "<html><body>";
        for (int i = 0; i < 200; ++i)
            html += "<p>Session expiree.</p>";
        m_server.on("GET", "/audio/login", HttpReply::html(html + "</body></html>"));
        VideoRecipe video;
        video.container = QStringLiteral("ts");
        m_server.on("GET", "/audio/video-only",
                    HttpReply::ok(read_file(MediaFixtures::instance().video(video)), "video/mp2t"));
        m_window = BrowserApplication::instance()->newMainWindow(true);
        QVERIFY(m_window);
    }

    void init()
    {
        m_view = openBridgeTab(m_window, m_server.url("/page"));
        QVERIFY(m_view);
    }

    void cleanup() { QVERIFY(closeBridgeTab(m_window, m_view)); }

    void cleanupTestCase()
    {
        if (m_window)
            m_window->close();
    }

    void liveAudioStartsPlaysAndStopsInOrder()
    {
        send(play("/audio/cam1"));
        QVERIFY(wait_for_state("Audio starting..."));
        QVERIFY(waitUntil([&] { return !states().filter("Audio playing : ").isEmpty(); }, 10000));
        QVERIFY(waitUntil([&] { return states().filter("Audio playing : ").size() >= 2; }, 10000));
        send(stop());
        QVERIFY(wait_for_state("no audio."));
        const QString why = shape_error(states(), {"Audio stream closing.", "no audio."});
        QVERIFY2(why.isEmpty(), qPrintable(why));
        // The stream is gone once its thread has ended.
        QVERIFY(waitUntil([&] { return registry()->audio_stream() == nullptr; }, 5000));
        // A second stop has nothing left to stop.
        LogCapture logs;
        send(stop());
        QVERIFY(logs.waitFor("[INFO] Plugin Controller :: destroy audio stream", 5000));
        QCOMPARE(states().count("no audio."), 1);
    }

    void twoQuickPlaysGiveOneRestart()
    {
        send(play("/audio/cam1"));
        QVERIFY(waitUntil([&] { return !states().filter("Audio playing : ").isEmpty(); }, 10000));
        const int before = m_server.requestCount("/audio/cam2");
        send(play("/audio/cam2"));
        send(play("/audio/cam2"));
        QVERIFY(wait_for_state("Audio starting...", 2));
        QVERIFY(waitUntil([&] { return states().filter("Audio playing : ").size() >= 2; }, 10000));
        QStringList s = states();
        const int restart = s.lastIndexOf("Audio starting...");
        QCOMPARE(s.count("Audio starting..."), 2);
        QCOMPARE(s.mid(restart - 2, 2), (QStringList{"Audio stream closing.", "no audio."}));
        QCOMPARE(m_server.requestCount("/audio/cam2") - before, 1);
        QCOMPARE(registry()->audio_stream()->url(), QStringLiteral("/audio/cam2"));
        send(stop());
        QVERIFY(wait_for_state("no audio.", 2));
    }

    // A playing stream, then stop and play again about 100 ms apart (or at
    // once, while the stopped run still ends), or a stop last: the page's
    // last word wins. A play after a stop opens a stream and plays; a stop
    // after a play leaves nothing playing. With a sound server that holds
    // the output's open for a while (busy), the stopped run ends well after
    // the play that follows it 100 ms later.
    void thePagesLastWordOnLiveAudioWins_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<bool>("busyServer");
        QTest::newRow("stop, play 100 ms apart") << QStringList{"stop", "play"} << 100 << true << true;
        QTest::newRow("stop, play at once") << QStringList{"stop", "play"} << 0 << true << false;
        QTest::newRow("stop, play, stop, play") << QStringList{"stop", "play", "stop", "play"} << 0 << true << false;
        QTest::newRow("stop, play, stop") << QStringList{"stop", "play", "stop"} << 0 << false << false;
        QTest::newRow("stop, play, stop, 100 ms apart") << QStringList{"stop", "play", "stop"} << 100 << false << true;
        QStringList fifty;
        for (int i = 0; i < 50; ++i)
            fifty << "stop" << "play";
        QTest::newRow("50 stop, play at once") << fifty << 0 << true << false;
        QTest::newRow("50 stop, play, then stop") << (fifty << "stop") << 0 << false << false;
    }
    void thePagesLastWordOnLiveAudioWins()
    {
        QFETCH(QStringList, words);
        QFETCH(int, gapMs);
        QFETCH(bool, playing);
        QFETCH(bool, busyServer);
        QTemporaryDir dir;
        audiotest::PrivateSoundServer sound(dir.path(), "busy");
        const auto restore = restoreSoundOutputOnExit();
        LogCapture logs;
        if (busyServer) {
            QString why;
            if (!sound.start(&why))
                QSKIP(qPrintable(why));
            QVERIFY(audiotest::use_output_drivers("pulseaudio", sound.address(), "pulseaudio"));
            sound.hold();
        }
        int before = m_server.requestCount("/audio/cam2");
        send(play("/audio/cam2"));
        QVERIFY(waitUntil([&] { return m_server.requestCount("/audio/cam2") > before; }, 10000));
        QVERIFY(wait_for_state("Audio starting..."));
        // The run opens its output, which the busy server holds.
        if (busyServer)
            QVERIFY(logs.waitFor("[INFO] Audio Streamdecoder :: List audio devices", 15000));
        before = m_server.requestCount("/audio/cam2");
        for (const QString &word : words) {
            send(word == "play" ? play("/audio/cam2") : stop());
            if (gapMs > 0)
                spin(gapMs);
        }
        if (busyServer) {
            // The page's words are all handled while the first run still
            // waits on the server; it ends only once the server answers.
            const int plays = int(words.count("play"));
            QVERIFY(waitUntil([&] { return logs.lines().filter("rebuild audio stream object").size() >= plays; }, 10000));
            spin(200);
            QVERIFY2(!logs.contains("[INFO] Audio Streamdecoder :: Device open"), qPrintable(logs.lines().join('\n').right(3000)));
            sound.release();
        }
        if (playing) {
            // A stream opens for the last play, and plays.
            QVERIFY2(waitUntil([&] {
                const QStringList s = states();
                return !s.mid(s.lastIndexOf("Audio starting...")).filter("Audio playing : ").isEmpty();
            }, 15000), qPrintable(states().join(" | ")));
            QVERIFY(m_server.requestCount("/audio/cam2") > before);
            QVERIFY(registry()->audio_stream());
            QVERIFY(registry()->audio_stream()->isRunning());
            // One stream, with one decoder and one output: none left over
            // from the runs the page's words cut short.
            QStringList one{"AudioStream", "SDLAudioP", "ff_audio_decode"};
            QVERIFY2(waitUntil([&] { return audio_threads() == one; }, 10000), qPrintable(audio_threads().join(", ")));
            send(stop());
            QVERIFY(waitUntil([&] { return registry()->audio_stream() == nullptr; }, 15000));
        } else {
            QVERIFY(waitUntil([&] { return registry()->audio_stream() == nullptr; }, 15000));
            spin(500);
            QVERIFY(registry()->audio_stream() == nullptr);
            QCOMPARE(states().last(), QStringLiteral("no audio."));
        }
        // Every run's threads end once it stopped.
        QVERIFY2(waitUntil([&] { return audio_threads().isEmpty(); }, 15000), qPrintable(audio_threads().join(", ")));
    }

    // A run that ended by itself (the camera sent a page, not its sound)
    // has its last word, "no audio.", still on its way when the page's stop
    // lets the stream go: the page hears it all the same, and last.
    void aRunEndedByItselfStillSaysNoAudioAfterTheStop()
    {
        PluginController *registry = this->registry();
        QVERIFY(registry->audio_stream() == nullptr);
        QObject heard_by;
        QStringList heard;
        auto *stream = listened_stream("/audio/login", &heard_by, &heard);
        registry->set_audio_stream(stream);
        stream->begin_stream();
        // Its run ends with nothing handled here meanwhile: the last word
        // waits in this thread's queue.
        QVERIFY(stream->wait(15000));
        registry->destroy_audio_stream();
        QVERIFY(registry->audio_stream() == nullptr);
        QVERIFY2(waitUntil([&] { return heard.contains("no audio."); }, 5000), qPrintable(heard.join(" | ")));
        spin(200);
        QVERIFY2(heard.contains("Audio stream error : Could not open stream."), qPrintable(heard.join(" | ")));
        QCOMPARE(heard.last(), QStringLiteral("no audio."));
    }

    // The page's stop, play and stop come while the end of the run the
    // first stop ended still waits in the queue: that end lets go of no
    // stream. The run the last stop ends is the one the stream goes with,
    // once over, and it too tells the page "no audio.", last.
    void aStaleEndOfRunDoesNotCutTheRunAfterIt()
    {
        PluginController *registry = this->registry();
        QVERIFY(registry->audio_stream() == nullptr);
        LogCapture logs;
        QObject heard_by;
        QStringList heard;
        auto *stream = listened_stream("/audio/cam2", &heard_by, &heard);
        const QString made = QStringLiteral("[INFO] Audio Streamdecoder :: url ");
        registry->set_audio_stream(stream);
        stream->begin_stream();
        QVERIFY(logs.waitFor(made, 10000));
        spin(200);
        registry->destroy_audio_stream();
        QVERIFY(registry->audio_stream() == stream);
        // Nothing handled here meanwhile: the run's end (finished) waits in
        // this thread's queue.
        QVERIFY(stream->wait(15000));
        registry->replay_audio_stream();
        QVERIFY(stream->isRunning());
        // The new run's decoder is made (again with nothing handled here),
        // so the stop closes it.
        QElapsedTimer made_in;
        made_in.start();
        while (logs.count(made) < 2 && made_in.elapsed() < 10000)
            QThread::msleep(5);
        QCOMPARE(logs.count(made), 2);
        QThread::msleep(50);
        registry->destroy_audio_stream();
        QVERIFY(waitUntil([&] { return registry->audio_stream() == nullptr; }, 15000));
        spin(300);
        QVERIFY2(heard.count("no audio.") == 2, qPrintable(heard.join(" | ")));
        QCOMPARE(heard.last(), QStringLiteral("no audio."));
    }

    // The sound server is not running when live audio first plays (or it
    // restarted, as desktop sessions do): the output's open fails, and the
    // page is told. Once the server runs, the next play starts the audio
    // system again, its configuration read again, and plays.
    void aSoundServerThatComesBackIsUsedByTheNextPlay()
    {
        QTemporaryDir dir;
        audiotest::PrivateSoundServer sound(dir.path(), "late");
        const auto restore = restoreSoundOutputOnExit();
        // The program's own choice: SDL's ALSA output, whose default device
        // is the sound server's only while the server runs.
        qunsetenv("SDL_AUDIODRIVER");
        AudioEnvironment::apply_defaults();
        QVERIFY(audiotest::use_output_drivers(qgetenv("SDL_AUDIODRIVER").constData(), sound.address(), "alsa"));
        LogCapture logs;
        send(play("/audio/cam1"));
        QVERIFY(wait_for_state("no audio."));
        QVERIFY2(states().contains("Audio stream error :  Open device"), qPrintable(states().join(" | ")));
        QString why;
        if (!sound.start(&why))
            QSKIP(qPrintable(why));
        const int from = int(states().size());
        send(play("/audio/cam1"));
        QVERIFY2(waitUntil([&] { return !states().mid(from).filter("Audio playing : ").isEmpty(); }, 15000),
                 qPrintable(states().join(" | ")));
        QVERIFY(logs.contains("audio started again"));
        send(stop());
        QVERIFY(waitUntil([&] { return registry()->audio_stream() == nullptr; }, 15000));
        QVERIFY2(waitUntil([&] { return audio_threads().isEmpty(); }, 15000), qPrintable(audio_threads().join(", ")));
    }

    void aSourceThatIsNotAudioSaysWhyInRed_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        QTest::newRow("a login page") << "/audio/login" << "Audio stream error : Could not open stream.";
        QTest::newRow("video only") << "/audio/video-only" << "Audio stream error : Could not retrieve audio stream.";
    }

    void aSourceThatIsNotAudioSaysWhyInRed()
    {
        QFETCH(QString, path);
        QFETCH(QString, error);
        send(play(path));
        QVERIFY(wait_for_state("no audio."));
        QCOMPARE(states(), (QStringList{"Audio starting...", error, "no audio."}));
    }

    void aStreamSilentForTenSecondsEnds()
    {
        LogCapture logs;
        AudioRecipe recipe;
        recipe.seconds = 1.0;
        recipe.sampleRate = 16000;
        LiveAudioFeed quiet(audiotest::adts_frames(read_file(MediaFixtures::instance().audio(recipe))));
        quiet.serve(m_server, "/audio/quiet");
        quiet.start();
        send(play("/audio/quiet"));
        QVERIFY(quiet.stream->waitForClient(10000));
        QTest::qWait(500);
        quiet.pause();
        QVERIFY(wait_for_state("no audio.", 1, 20000));
        const QString why = shape_error(states(), {"no audio."});
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const QStringList timeouts = logs.matching("[INFO] Audio Streamdecoder :: timeout read frame ");
        QVERIFY(!timeouts.isEmpty());
        const int ms = timeouts.first().section(' ', -1).toInt();
        QVERIFY2(ms >= 10000, qPrintable(timeouts.first()));
        quiet.stream->close();
    }

    void hidingTheWindowStopsLiveAudioButNotPlayback_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("keeps_playing");
        m_server.on("GET", "/audio/playback/cam1", HttpReply::streamed(m_feed->stream, "audio/aac"));
        QTest::newRow("live") << "/audio/cam1" << false;
        QTest::newRow("playback") << "/audio/playback/cam1" << true;
    }

    void hidingTheWindowStopsLiveAudioButNotPlayback()
    {
        QFETCH(QString, path);
        QFETCH(bool, keeps_playing);
        // The next rows find the window shown, whatever this one's outcome.
        const auto shown_again = qScopeGuard([&] {
            if (m_window && !m_window->isVisible())
                m_window->show();
        });
        send(play(path));
        QVERIFY(waitUntil([&] { return !states().filter("Audio playing : ").isEmpty(); }, 10000));
        m_window->hide();
        if (keeps_playing) {
            // Two more rates: the second was measured after the hide (one
            // may have been on its way), and a stopped stream sends none.
            const int playing = states().filter("Audio playing : ").size();
            QVERIFY2(waitUntil([&] { return states().filter("Audio playing : ").size() >= playing + 2; }, 15000),
                     qPrintable(states().join(" | ")));
            QVERIFY(registry()->audio_stream()->isRunning());
            QVERIFY(!states().contains("Audio stream closing."));
        } else {
            QVERIFY(wait_for_state("no audio."));
            QVERIFY(waitUntil([&] { return !registry()->audio_stream()->isRunning(); }, 5000));
            // Showing the window again brings the live audio back.
            m_window->show();
            QVERIFY(wait_for_state("Audio starting...", 2));
        }
        send(stop());
        QVERIFY(waitUntil([&] { return registry()->audio_stream() == nullptr; }, 15000));
    }

    void aPageClipIsFetchedFromTheSessionServerOnly_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<bool>("played");
        QTest::newRow("a path of the server") << "/sounds/alarm.aac" << true;
        QTest::newRow("another host") << "//127.0.0.2/sounds/alarm.aac" << false;
        QTest::newRow("a full address") << "http://127.0.0.2/sounds/alarm.aac" << false;
        QTest::newRow("a relative path") << "sounds/alarm.aac" << false;
    }

    void aPageClipIsFetchedFromTheSessionServerOnly()
    {
        QFETCH(QString, uri);
        QFETCH(bool, played);
        AudioRecipe recipe;
        recipe.seconds = 0.5;
        m_server.on("GET", "/sounds/alarm.aac", HttpReply::ok(read_file(MediaFixtures::instance().audio(recipe)), "audio/aac"));
        const int before = m_server.requestCount("/sounds/alarm.aac");
        LogCapture refused;
        send(QJsonObject{{"mesg_type", "audio_play"}, {"uri", uri}});
        if (played) {
            QVERIFY(m_server.waitForRequests("/sounds/alarm.aac", before + 1, 10000));
            QVERIFY(registry()->sound_player());
            QCOMPARE(registry()->sound_player()->get_url(), m_server.urlString("/sounds/alarm.aac"));
        } else {
            QVERIFY(refused.waitFor("[ERROR] JSInterface :: audio_play :: refused path", 5000));
            QVERIFY(registry()->sound_player() == nullptr);
            QCOMPARE(m_server.requestCount("/sounds/alarm.aac"), before);
        }
        // No clip status reaches the page.
        QVERIFY(states().isEmpty());
    }

    void recorderActionsWithoutARecorderOrWithBadNames()
    {
        LogCapture logs;
        send(QJsonObject{{"mesg_type", "audio_recording"}});
        send(QJsonObject{{"mesg_type", "audio_recording"}, {"action", "Start"}});
        send(QJsonObject{{"mesg_type", "audio_recording"}, {"action", "upload"}, {"audio_upload_url", "/upload"}});
        send(QJsonObject{{"mesg_type", "audio_recording"}, {"action", "play"}});
        send(QJsonObject{{"mesg_type", "audio_stream_playing"}, {"action", "play"}});
        send(QJsonObject{{"mesg_type", "audio_stream_playing"}, {"action", "pause"}, {"http_audio_uri", "/audio/cam1"}});
        QVERIFY(logs.waitFor("[ERROR] JSInterface :: audio_stream_playing :: no uri defined", 5000));
        QVERIFY(logs.contains("[ERROR] JSInterface :: action empty"));
        QVERIFY(logs.contains("[ERROR] JSInterface :: Unknown action Start"));
        QVERIFY(registry()->audio_recorder() == nullptr);
        QVERIFY(registry()->audio_stream() == nullptr);
        QVERIFY(m_server.requestCount("/upload") == 0);
    }

    void aSecondClipReplacesTheFirst()
    {
        AudioRecipe recipe;
        recipe.seconds = 3.0;
        m_server.on("GET", "/sounds/long.aac", HttpReply::ok(read_file(MediaFixtures::instance().audio(recipe)), "audio/aac"));
        send(QJsonObject{{"mesg_type", "audio_play"}, {"uri", "/sounds/long.aac"}});
        QVERIFY(waitUntil([&] { return registry()->sound_player() != nullptr; }, 5000));
        QPointer<SoundPlayer> first = registry()->sound_player();
        QPointer<ff_audio_decoder_sdl_player> first_decoder = first->current_decoder();
        QVERIFY(first_decoder);
        send(QJsonObject{{"mesg_type", "audio_play"}, {"uri", "/sounds/long.aac"}});
        QVERIFY(waitUntil([&] { return first.isNull(); }, 5000));
        // The replaced clip stops and its decoder goes once its thread ended.
        QVERIFY(waitUntil([&] { return first_decoder.isNull(); }, 5000));
        QVERIFY(registry()->sound_player());
        // An empty uri leaves the clip that plays alone.
        SoundPlayer *second = registry()->sound_player();
        LogCapture logs;
        send(QJsonObject{{"mesg_type", "audio_play"}, {"uri", ""}});
        QVERIFY(logs.waitFor("[ERROR] JSInterface :: audio_play :: URI empty", 5000));
        QCOMPARE(registry()->sound_player(), second);
    }

    // Hidden, the window stops the live audio; the page then stops it too:
    // showing the window again starts nothing.
    void aPageStopWhileHiddenStands()
    {
        send(play("/audio/cam1"));
        QVERIFY(waitUntil([&] { return !states().filter("Audio playing : ").isEmpty(); }, 10000));
        m_window->hide();
        QVERIFY(wait_for_state("no audio."));
        QVERIFY(waitUntil([&] { return !registry()->audio_stream()->isRunning(); }, 5000));
        send(stop());
        QVERIFY(waitUntil([&] { return registry()->audio_stream() == nullptr; }, 5000));
        const int requests = m_server.requestCount("/audio/cam1");
        m_window->show();
        // A restart is started by the show itself, at once.
        QVERIFY(registry()->audio_stream() == nullptr);
        QCOMPARE(states().count("Audio starting..."), 1);
        QCOMPARE(m_server.requestCount("/audio/cam1"), requests);
    }

    // The page asks for audio the moment its channel opens, long before its
    // load finished (an image still loading): the audio is served, from the
    // page's own server, as if asked later.
    void audioAskedAsTheChannelOpensIsServed()
    {
        QByteArray png;
        {
            QFile f(sourcePath("resources/imgs/defaulticon2.png"));
            if (f.open(QIODevice::ReadOnly))
                png = f.readAll();
        }
        HttpReply slow = HttpReply::ok(png, "image/png");
        slow.delayMs = 4000;
        m_server.on("GET", "/audio/slow.png", slow);
        const QByteArray early =
            "<img src='/audio/slow.png'><script>\n"
            "var asking = setInterval(function () {\n"
            "  if (!window.ready) return;\n"
            "  clearInterval(asking);\n"
            "  send({mesg_type: 'audio_stream_playing', action: 'play', http_audio_uri: '/audio/cam1'});\n"
            "}, 1);\n"
            "</script>";
        m_server.on("GET", "/early", HttpReply::html(bridgePage("Early", "S355-EARLY", early)));
        LogCapture logs;
        QVERIFY(closeBridgeTab(m_window, m_view));
        m_view = m_window->tab_widget()->createTab(false, QString(), false);
        QVERIFY(m_view);
        QElapsedTimer loading;
        loading.start();
        bool finished = false;
        connect(m_view, &QWebEngineView::loadFinished, this, [&] { finished = true; });
        m_view->load(m_server.url("/early"));
        QVERIFY2(waitUntil([&] { return !states().filter("Audio playing : ").isEmpty(); }, 15000),
                 qPrintable(states().join(" | ")));
        QCOMPARE(states().value(0), QStringLiteral("Audio starting..."));
        QVERIFY(!logs.contains("refused path"));
        QVERIFY(logs.contains("[INFO] Web View :: audio_stream_playing :: held until the page's session is read"));
        // The message came before the load finished: the case this is about.
        QVERIFY(logs.contains("[INFO] Web View :: session read before the load finished"));
        QVERIFY(waitUntil([&] { return finished; }, 15000));
        QCOMPARE(registry()->audio_stream()->url(), QStringLiteral("/audio/cam1"));
        send(stop());
        QVERIFY(wait_for_state("no audio."));
    }

    // A page that asks for audio many times before its session is known,
    // each time without an address: the messages wait for the session, and
    // what their handler then says goes with each as it came, rationed in
    // a flood as the message was, not a line for each.
    void audioHeldUntilTheSessionIsSaidWithItsMessages()
    {
        constexpr int kSent = 40;
        HttpReply slow = HttpReply::ok(QByteArray(64, 'x'), "image/png");
        slow.delayMs = 3000;
        m_server.on("GET", "/audio/slower.png", slow);
        const QByteArray early = "<img src='/audio/slower.png'><script>\n"
                                 "var asking = setInterval(function () {\n"
                                 "  if (!window.ready) return;\n"
                                 "  clearInterval(asking);\n"
                                 "  for (var i = 0; i < "
            + QByteArray::number(kSent)
            + "; ++i) send({mesg_type: 'audio_play', uri: ''});\n"
              "}, 1);\n"
              "</script>";
        m_server.on("GET", "/early-many", HttpReply::html(bridgePage("Early", "S355-EARLY-MANY", early)));
        QVERIFY(closeBridgeTab(m_window, m_view));
        m_view = m_window->tab_widget()->createTab(false, QString(), false);
        QVERIFY(m_view);
        LogCapture logs;
        m_view->load(m_server.url("/early-many"));
        QVERIFY(waitUntil([&] { return logs.count("[INFO] Web View :: audio_play :: held until") >= kSent; }, 15000));
        QVERIFY(waitUntil([&] { return logs.contains("[INFO] Web View :: session read before the load finished"); },
                          15000));
        // Said once handled: the few logged whole in a row, or a little more
        // on a slow machine that spread them out.
        QVERIFY(waitUntil([&] { return logs.count("[ERROR] JSInterface :: audio_play :: URI empty") > 0; }, 15000));
        spin(200);
        const int said = logs.count("[ERROR] JSInterface :: audio_play :: URI empty");
        QCOMPARE(said, logs.matching("MESG value (jsonobject) {").filter("audio_play").size());
        QVERIFY2(said < kSent / 2, qPrintable(QString::number(said)));
    }

    // A sound server that takes the connection and never answers holds the
    // decoder's device open: closing the tab does not wait for it, and the
    // stream goes on its own once the server lets go.
    void closingATabWithLiveAudioNeverWaitsOnTheSoundServer()
    {
        SilentPeer sound;
        QVERIFY(sound.listen());
        const auto restore = restoreSoundOutputOnExit();
        QVERIFY(audiotest::use_sound_server_output("tcp:" + sound.hostPort()));
        send(play("/audio/cam1"));
        QVERIFY(wait_for_state("Audio starting..."));
        if (!sound.waitForConnections(1, 15000))
            QSKIP("this machine's ALSA does not reach a sound server");
        QPointer<AudioStream> stream = registry()->audio_stream();
        QVERIFY(stream);
        // Past the rate's first report: the device is not open, nothing
        // plays, and the page still says so.
        spin(4000);
        QVERIFY2(states().filter("Audio playing").isEmpty(), qPrintable(states().join(" | ")));
        QCOMPARE(states().value(states().size() - 1), QStringLiteral("Audio starting..."));

        GuiPing ping;
        QElapsedTimer closing;
        closing.start();
        QVERIFY(closeBridgeTab(m_window, m_view));
        QVERIFY2(closing.elapsed() < 3000, qPrintable(QString::number(closing.elapsed())));
        QVERIFY2(ping.longest_gap_ms() < 2000, qPrintable(QString::number(ping.longest_gap_ms())));
        // Still held by the server, and no one waits for it.
        QVERIFY(stream);
        sound.close();
        QVERIFY(waitUntil([&] { return stream.isNull(); }, 60000));
        // A tab for cleanup().
        m_view = openBridgeTab(m_window, m_server.url("/page"));
        QVERIFY(m_view);
    }

    // Against a sound server that never answers, the page's words while the
    // device's open hangs: none waits for it, and the last one, a stop,
    // stands once the server lets go.
    void pageWordsDuringAHungOpenNeverWait()
    {
        SilentPeer sound;
        QVERIFY(sound.listen());
        const auto restore = restoreSoundOutputOnExit();
        QVERIFY(audiotest::use_sound_server_output("tcp:" + sound.hostPort()));
        send(play("/audio/cam1"));
        QVERIFY(wait_for_state("Audio starting..."));
        if (!sound.waitForConnections(1, 15000))
            QSKIP("this machine's ALSA does not reach a sound server");
        QPointer<AudioStream> stream = registry()->audio_stream();
        QVERIFY(stream);
        GuiPing ping;
        for (int i = 0; i < 20; ++i) {
            send(stop());
            send(play(i % 2 ? "/audio/cam1" : "/audio/cam2"));
        }
        send(stop());
        spin(1000);
        QVERIFY2(ping.longest_gap_ms() < 2000, qPrintable(QString::number(ping.longest_gap_ms())));
        // Still the one stream, held by the server.
        QCOMPARE(registry()->audio_stream(), stream.data());
        sound.close();
        QVERIFY(waitUntil([&] { return stream.isNull() && registry()->audio_stream() == nullptr; }, 60000));
        QVERIFY2(waitUntil([&] { return audio_threads().isEmpty(); }, 15000), qPrintable(audio_threads().join(", ")));
        spin(500);
        QVERIFY(registry()->audio_stream() == nullptr);
    }
};

OSTREL_TEST(TestPageAudio)

#include "tst_page_audio.moc"
