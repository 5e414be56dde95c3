#include "app/BrowserApplication.h"
#include "bridge/HeapRelease.h"
#include "bridge/JsInterface.h"
#include "bridge/PageMessageLog.h"
#include "browser/MainWindow.h"
#include "browser/WebView.h"
#include "support/BridgePage.h"
#include "support/CheckedServer.h"
#include "support/LogCapture.h"
#include "support/TestHttpServer.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace ostrel::test;

// What a page asks the log to keep, and what the handlers say of its
// messages, cut past a size: the part kept holds no secret that ran across
// the cut. The free memory of the heaps is handed back however windows go.
class TestPageLog : public QObject
{
    Q_OBJECT

private slots:
    // A long text whose secret starts before the cut and ends after it: the
    // part kept of it is masked as the whole text would have it.
    void aSecretAcrossTheCutIsMasked_data()
    {
        QTest::addColumn<QString>("before"); // what the secret follows
        QTest::addColumn<QString>("secret"); // where it starts, what of it must not show
        QTest::addColumn<QString>("after");  // the secret's end, after the cut
        QTest::addColumn<bool>("handler");   // a handler's line rather than the page's log()
        QTest::newRow("address with its password, page log()")
            << "ouvert https://admin:" << "s3cr3t-pw-across-the-cut" << "@127.0.0.1/live" << false;
        QTest::newRow("address with its password, a handler's line")
            << "upload uri : rtsp://admin:" << "s3cr3t-pw-across-the-cut" << "@127.0.0.1/live" << true;
    }
    void aSecretAcrossTheCutIsMasked()
    {
        QFETCH(QString, before);
        QFETCH(QString, secret);
        QFETCH(QString, after);
        QFETCH(bool, handler);
        // Every place of the cut inside the secret, and a megabyte after it.
        for (int in_secret = 1; in_secret < secret.size(); in_secret += 3) {
            const QString prefix = handler ? QStringLiteral("[INFO] JSInterface :: ") : QString();
            const int pad = PageMessageLog::kWholeCharsKept - int(prefix.size() + before.size()) - in_secret;
            const QString text = QString(pad, QLatin1Char('x')) + QLatin1Char(' ') + before + secret + after
                + QString(1000000, QLatin1Char('y'));
            LogCapture logs;
            JsInterface bridge(nullptr);
            if (handler)
                bridge.say(prefix + text);
            else
                bridge.log(text);
            const QStringList kept = logs.matching(QStringLiteral("xxxxxxxx "));
            QVERIFY2(kept.size() == 1, qPrintable(QString::number(kept.size())));
            // Four characters of it are already more than a mask's place.
            for (int at = 0; at + 4 <= secret.size(); ++at)
                QVERIFY2(!kept.first().contains(secret.mid(at, 4)),
                         qPrintable(QStringLiteral("cut %1 into it: ").arg(in_secret) + kept.first().right(80)));
        }
    }

    // A character written as two (outside the first plane) at the cut is
    // kept whole or not at all: half of one is no text.
    void theCutNeverSplitsACharacter()
    {
        const QString emoji = QString::fromUtf8("\xF0\x9F\x93\xB9");
        QCOMPARE(emoji.size(), 2);
        for (int shift : {0, 1}) {
            const QString text = QString(PageMessageLog::kWholeCharsKept - 1 - shift, QLatin1Char('x')) + emoji
                + QString(20000, QLatin1Char('y'));
            const QString kept = PageMessageLog::cut(text);
            QVERIFY(kept.contains(QStringLiteral("(cut, %1 characters in all)").arg(text.size())));
            for (int i = 0; i < kept.size(); ++i) {
                if (kept.at(i).isHighSurrogate())
                    QVERIFY2(i + 1 < kept.size() && kept.at(i + 1).isLowSurrogate(), qPrintable(QString::number(i)));
                if (kept.at(i).isLowSurrogate())
                    QVERIFY2(i > 0 && kept.at(i - 1).isHighSurrogate(), qPrintable(QString::number(i)));
            }
        }
    }

    // A page logging each step of its animation: the one line saying
    // something else is logged at once, not counted with the steps; lines
    // that never repeat still leave the log small.
    void aPageLogLineOfAnotherKindIsLoggedAtOnce()
    {
        LogCapture logs;
        PageMessageLog log;
        for (int i = 0; i < 2000; ++i)
            log.page_log(QStringLiteral("[INFO] step %1 ").arg(i) + QString(1000, QLatin1Char('x')));
        QVERIFY(logs.count(QStringLiteral("LOG value (string) [INFO] step ")) < 10);
        log.page_log(QStringLiteral("[ERROR] caméra 3 injoignable : délai dépassé"));
        QVERIFY2(logs.contains(QStringLiteral("LOG value (string) [ERROR] caméra 3 injoignable : délai dépassé")),
                 qPrintable(logs.lines().mid(logs.lines().size() - 3).join('\n')));
        for (int i = 0; i < 100000; ++i)
            log.page_log(QStringLiteral("z%1q ").arg(i, 0, 36).repeated(40));
        qint64 chars = 0;
        for (const QString &line : logs.lines())
            chars += line.size();
        QVERIFY2(chars < 300000, qPrintable(QString::number(chars)));
    }

    // A day's page has logged many kinds of lines, each long gone quiet
    // (a camera opened, one after another): a kind never seen before,
    // coming once its budget is spent, still has its first line written.
    void aNewKindAfterADayOfOthersStillHasItsFirstLine()
    {
        qint64 clock = 0;
        LogCapture logs;
        PageMessageLog log(nullptr, [&] { return clock; });
        const auto letters = [](int n) { return QString(QChar(u'a' + n / 26)) + QChar(u'a' + n % 26); };
        for (int i = 0; i < 200; ++i, clock += 5000)
            log.page_log(QStringLiteral("[INFO] caméra ") + letters(i) + QStringLiteral(" ouverte"));
        QVERIFY(logs.contains(QStringLiteral("[INFO] caméra hr ouverte")));
        // Short lines of a kind already written, until the budget keeps them out.
        for (qsizetype probed = -1; probed != logs.lines().size();) {
            probed = logs.lines().size();
            log.line_of_type(QString(), QStringLiteral("[INFO] JSInterface :: spent?"));
        }
        log.page_log(QStringLiteral("[WARN] flux perdu"));
        QVERIFY2(logs.contains(QStringLiteral("LOG value (string) [WARN] flux perdu")),
                 qPrintable(logs.lines().mid(logs.lines().size() - 3).join('\n')));
    }

    // A window moved once while other lines have spent the page's budget,
    // then left there: where it is is said once the budget lets it, not
    // only counted.
    void aPlaceKeptOutByTheBudgetIsSaidOnceItIsBack()
    {
        qint64 clock = 0;
        LogCapture logs;
        PageMessageLog log(nullptr, [&] { return clock; });
        for (qsizetype probed = -1; probed != logs.lines().size();) {
            probed = logs.lines().size();
            log.line_of_type(QString(), QStringLiteral("[INFO] JSInterface :: spent?"));
        }
        const QString type = QStringLiteral("video_plugins_position");
        log.message(type, QJsonObject{{QStringLiteral("mesg_type"), type}, {QStringLiteral("pad"), QString(9000, QLatin1Char('p'))}}, true);
        log.position(7, QStringLiteral("120x40 - 400x150"));
        for (int i = 0; i < 4; ++i) {
            clock += PageMessageLog::kCountPeriodMs;
            log.check_floods();
        }
        QVERIFY2(logs.count(QStringLiteral(":: video_plugins_position :: 7 : 120x40 - 400x150")) == 1,
                 qPrintable(logs.lines().mid(logs.lines().size() - 3).join('\n')));
    }

    // Sixty-four windows each sending 8 KB messages a hundred times a
    // second for thirty seconds, on the log's own clock (the time is the
    // log's, the work is done whole): each window's flow still lets a line
    // a second through, the page's budget bounds them all together. What
    // passes at once is the first line of a kind and an error; what was
    // kept out is said by kind once the page is quiet.
    void aPageFloodingSixtyFourWindowsWritesWithinItsBudget_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("video controls, with their handler's lines") << "video_control";
        QTest::newRow("positions and shows of the sixty-four") << "video_plugins_position";
        QTest::newRow("log() lines, a kind for each window") << "LOG value (string)";
    }
    void aPageFloodingSixtyFourWindowsWritesWithinItsBudget()
    {
        QFETCH(QString, kind);
        constexpr int kWindows = 64;
        constexpr int kPerSecond = 100;
        constexpr int kSeconds = 30;
        const QString padding(8000, QLatin1Char('p'));
        const auto letters = [](int n) { return QString(QChar(u'a' + n / 26)) + QChar(u'a' + n % 26); };
        qint64 clock = 0;
        LogCapture logs;
        auto log = std::make_unique<PageMessageLog>(nullptr, [&] { return clock; });
        const auto bytes = [&](qsizetype from) {
            qint64 n = 0;
            const QStringList lines = logs.lines();
            for (qsizetype i = from; i < lines.size(); ++i)
                n += lines.at(i).toUtf8().size() + 1;
            return n;
        };
        const qsizetype before = logs.lines().size();
        qint64 offered = 0; // lines the flows let through, for the budget to write or count
        qint64 messages = 0;
        bool error_said = false;
        // What the page sends, made before: the cost measured is the log's.
        QList<QJsonObject> controls, shows;
        QStringList lines;
        for (int w = 0; w < kWindows; ++w) {
            controls << QJsonObject{{"mesg_type", kind}, {"video_id", w}, {"control", "pause"}, {"pad", padding}};
            shows << QJsonObject{{"mesg_type", "video_overlay_show"}, {"video_id", w}, {"pad", padding}};
            lines << QStringLiteral("[INFO] tuile ") + letters(w) + QStringLiteral(" : ") + padding;
        }
        qint64 cost_ns = 0;
        for (int tick = 0; tick < kSeconds * kPerSecond; ++tick) {
            clock = qint64(tick) * 1000 / kPerSecond;
            QList<QJsonObject> positions;
            QStringList places;
            for (int w = 0; kind == QLatin1String("video_plugins_position") && w < kWindows; ++w) {
                const QJsonArray plugins{QJsonObject{{"id", w}, {"left", tick % 300}, {"top", w * 10}}};
                positions << QJsonObject{{"mesg_type", kind}, {"video_plugins", plugins}, {"pad", padding}};
                places << QStringLiteral("%1x%2 - 400x150").arg(w * 10).arg(tick % 300);
            }
            QElapsedTimer cost;
            cost.start();
            if (tick % 50 == 0)
                log->check_floods(); // as its half-second timer would
            for (int w = 0; w < kWindows; ++w) {
                if (kind == QLatin1String("video_plugins_position")) {
                    // Each window its own position message, and its own
                    // show: positions are one flow, the shows one a window.
                    log->message(kind, positions.at(w), true);
                    log->position(w, places.at(w));
                    log->message("video_overlay_show", shows.at(w), true);
                    messages += 2;
                } else if (kind == QLatin1String("video_control")) {
                    if (log->message(kind, controls.at(w), true)) {
                        log->line_of_type(kind, "[INFO] JSInterface :: video_control");
                        log->line_of_type(kind, "[WARN] JSInterface :: video control :: id not found :: " + QString::number(w));
                        offered += 3;
                    }
                    ++messages;
                } else {
                    log->page_log(lines.at(w));
                    ++messages;
                }
            }
            cost_ns += cost.nsecsElapsed();
            // Ten seconds in, once the budget is spent (a short line of a
            // kind already written is kept out, as the flood's are), a
            // camera's snapshot fails: a kind not seen before, and an
            // error, both longer than that line and written at once.
            if (tick == 10 * kPerSecond) {
                for (qsizetype probed = -1; probed != logs.lines().size(); ++offered) {
                    probed = logs.lines().size();
                    log->line_of_type(QString(), "[INFO] JSInterface :: spent?");
                }
                const qsizetype said = logs.lines().size();
                QVERIFY(log->message("video_overlay_snapshot", {{"mesg_type", "video_overlay_snapshot"}, {"video_id", 4242}}, true));
                log->line_of_type("video_overlay_snapshot", "[ERROR] JSInterface :: snapshot :: plugin not found :: 4242");
                const QStringList now = logs.lines().mid(said);
                error_said = now.filter("snapshot :: plugin not found :: 4242").size() == 1
                    && now.filter("MESG value (jsonobject) {").filter("4242").size() == 1;
            }
        }
        const double us_per_message = cost_ns / 1000.0 / messages;
        const qint64 flood_bytes = bytes(before);
        // The page quiet again: floods over, and once the budget is whole
        // again, what it kept out said.
        clock += 2 * PageMessageLog::kQuietMs;
        log->check_floods();
        clock += 1000 * PageMessageLog::kBudgetBurstBytes / PageMessageLog::kBudgetBytesPerSecond;
        log->check_floods();
        const qint64 elapsed_ms = clock;
        const QStringList summaries = logs.matching("page log budget :: ");
        log.reset();
        const qint64 all_bytes = bytes(before);
        qInfo("%lld messages of %s, %.2f us each: %lld bytes written in %lld ms (%lld with the counts)", messages,
              qPrintable(kind), us_per_message, flood_bytes, elapsed_ms, all_bytes);

        // The bound: the budget's burst and rate, one line cut at its size
        // taken past it, and the count lines of every flow.
        const qint64 bound = PageMessageLog::kBudgetBurstBytes + PageMessageLog::kBudgetBytesPerSecond * elapsed_ms / 1000
            + 3 * PageMessageLog::kWholeCharsKept + 128 * 200;
        QVERIFY2(all_bytes <= bound, qPrintable(QStringLiteral("%1 bytes, %2 at most").arg(all_bytes).arg(bound)));
        QVERIFY2(error_said, "a new kind and an error during the flood were not written at once");
        if (kind == QLatin1String("video_plugins_position"))
            for (int w = 0; w < kWindows; ++w) // where each came to, once the flood is over
                QVERIFY2(logs.contains(QStringLiteral(":: video_plugins_position :: %1 : %2x%3 - 400x150")
                                           .arg(w)
                                           .arg(w * 10)
                                           .arg((kSeconds * kPerSecond - 1) % 300)),
                         qPrintable(QString::number(w)));

        // Said by kind, with the lines and bytes kept out, once at the end
        // and every count period while it lasted.
        QVERIFY2(!summaries.isEmpty() && summaries.size() <= kSeconds * 1000 / PageMessageLog::kCountPeriodMs + 1,
                 qPrintable(summaries.join('\n')));
        const QString wanted = kind == QLatin1String("LOG value (string)") ? kind + " :: [INFO] tuile " : kind + " : ";
        QVERIFY2(summaries.last().contains(wanted), qPrintable(summaries.last()));
        qint64 left_lines = 0;
        static const QRegularExpression said(QStringLiteral("page log budget :: (\\d+) lines, (\\d+) bytes not written"));
        for (const QString &line : summaries) {
            const QRegularExpressionMatch m = said.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            left_lines += m.captured(1).toLongLong();
        }
        if (kind == QLatin1String("video_control")) {
            // Each line the flows let through is written or counted.
            const qint64 written = logs.lines().count("[INFO] JSInterface :: video_control")
                + logs.lines().count("[INFO] JSInterface :: spent?")
                + logs.matching("video control :: id not found :: ").size()
                + logs.matching("MESG value (jsonobject) {").filter("\"video_control\"").size();
            QCOMPARE(written + left_lines, offered);
        } else {
            QVERIFY(left_lines > 0);
        }
    }

    // One position message naming a hundred thousand windows (a page laying
    // out every tile it knows, or a hostile one) says the places of a wall's
    // worth of them, not a line for each.
    void aPositionMessageNamingThousandsOfWindowsSaysAFewPlaces()
    {
        LogCapture logs;
        PageMessageLog log;
        const QString type = QStringLiteral("video_plugins_position");
        QVERIFY(log.message(type, QJsonObject{{QStringLiteral("mesg_type"), type}}, true));
        for (int id = 0; id < 100000; ++id)
            log.position(id, QStringLiteral("%1x20 - 400x150").arg(id));
        const int places = logs.count(QStringLiteral(":: video_plugins_position :: "));
        QVERIFY2(places > 0 && places <= 100, qPrintable(QString::number(places)));
    }

    // A page closed (or the program quit) while it flooded: the count and
    // where each window came to are said all the same.
    void aFloodCutShortByAQuitIsStillSaid()
    {
        LogCapture logs;
        const QString type = QStringLiteral("video_plugins_position");
        {
            PageMessageLog log;
            for (int i = 0; i < 40; ++i) {
                const QJsonObject message{{QStringLiteral("mesg_type"), type}, {QStringLiteral("step"), i}};
                log.message(type, message, true);
                for (int w = 1; w <= 16; ++w)
                    log.position(w, QStringLiteral("%1x%2 - 400x150").arg(i).arg(w * 20));
            }
        }
        QVERIFY2(logs.contains(QStringLiteral(" the flood is over")), qPrintable(logs.lines().join('\n')));
        for (int w = 1; w <= 16; ++w)
            QVERIFY2(logs.contains(QStringLiteral(":: video_plugins_position :: %1 : 39x%2 - 400x150").arg(w).arg(w * 20)),
                     qPrintable(QString::number(w)));
    }

    // A tour replacing its one camera every second empties its view again
    // and again: the free memory is still handed back, a few seconds after
    // the first window went rather than never.
    void windowsThatKeepGoingStillHaveTheMemoryHandedBack()
    {
        const int before = HeapRelease::releases();
        QElapsedTimer going;
        going.start();
        // Past the longest the release may be put off, with room for a slow
        // machine; a window goes every second all along.
        const int until = HeapRelease::kLongestPutOffMs + scaled(4000);
        while (HeapRelease::releases() == before && going.elapsed() < until) {
            HeapRelease::after_windows_went(true);
            QTest::qWait(1000);
        }
        QVERIFY2(HeapRelease::releases() > before, qPrintable(QString::number(going.elapsed())));
    }

    // Handing back a few hundred megabytes takes a good part of a second:
    // the GUI thread does not hold its pictures and answers for it.
    void theMemoryIsHandedBackOffTheGuiThread()
    {
        LogCapture logs;
        std::atomic<QThread *> released_on{nullptr};
        logs.onFirst(QStringLiteral("[INFO] Heap release :: "), [&] { released_on = QThread::currentThread(); });
        const int before = HeapRelease::releases();
        HeapRelease::after_windows_went(true);
        QVERIFY(waitUntil([&] { return HeapRelease::releases() > before; },
                          HeapRelease::kAfterMs + scaled(10000)));
        QVERIFY(waitUntil([&] { return released_on != nullptr; }, scaled(5000)));
        QVERIFY(released_on.load() != QThread::currentThread());
    }
};

OSTREL_TEST(TestPageLog)

// What the handlers say of a real page's messages, through the web channel.
class TestPageHandlerLines : public QObject
{
    Q_OBJECT
    TestHttpServer m_server;
    QPointer<MainWindow> m_window;
    QPointer<WebView> m_view;

    // The page asks for the browser list after all it sent: once the answer
    // naming `tag` is there, everything before it was handled.
    bool answeredAfterAll(const QString &tag, int timeoutMs)
    {
        if (!sendToClient(m_view, QJsonObject{{"mesg_type", "get_browsers_list"}, {"http_uri", tag}}))
            return false;
        return waitUntil([&] {
            for (const QJsonObject &m : receivedOfType(m_view, QStringLiteral("available_browsers")))
                if (m.value(QLatin1String("http_uri")).toString() == tag)
                    return true;
            return false;
        }, scaled(timeoutMs));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.listen());
        QVERIFY(passConnectionCheck(m_server));
        m_server.on("GET", "/page", HttpReply::html(bridgePage("Vidéo", "S-PAGE-LOG", "vidéo")));
        m_window = BrowserApplication::instance()->newMainWindow(true);
        QVERIFY(m_window);
        m_view = openBridgeTab(m_window, m_server.url("/page"));
        QVERIFY(m_view);
    }
    void cleanupTestCase()
    {
        if (m_window && m_view)
            closeBridgeTab(m_window, m_view);
        if (m_window)
            m_window->close();
    }

    // A page still pausing and resuming the sixteen windows it had before a
    // reload, a hundred times each: the first error of each window is
    // logged with its message, the rest rationed with them.
    void controlsForWindowsGoneAreRationedWithTheirMessages()
    {
        LogCapture logs;
        QElapsedTimer flood;
        flood.start();
        QVERIFY(pageJs(m_view, "for (var i = 0; i < 3200; ++i) send({mesg_type: 'video_control', "
                               "control: i % 2 ? 'play' : 'pause', video_id: 900 + i % 16}); true")
                    .toBool());
        // Answered after all of them.
        QVERIFY(answeredAfterAll(QStringLiteral("settled"), 30000));
        for (int id = 900; id < 916; ++id)
            QVERIFY2(logs.contains(QStringLiteral("video control :: id not found :: %1").arg(id)),
                     qPrintable(QString::number(id)));
        const int said = logs.count(QStringLiteral("video control :: id not found :: "));
        // A few in a row for each window, then about one a second while
        // the flood lasted, however slow the machine.
        const qint64 most = 16 * (PageMessageLog::kWholeInARow + 1 + flood.elapsed() / PageMessageLog::kWholeRefillMs);
        QVERIFY2(said <= most, qPrintable(QStringLiteral("%1 lines, %2 at most").arg(said).arg(most)));
    }

    // A page sending one faulty message as fast as it can, with a long
    // text of its own or many short ones: what the handler says of them
    // (and the text it repeats) is written under the page's budget, cut,
    // never a line for each.
    void aFloodOfFaultyMessagesIsSaidWithinThePagesBudget_data()
    {
        QTest::addColumn<QString>("message"); // the object sent, `pad` being the page's long text
        QTest::addColumn<int>("count");
        QTest::newRow("joystick, unknown action") << "{mesg_type: 'joystick_control', action: pad}" << 1000;
        QTest::newRow("audio recording, unknown action") << "{mesg_type: 'audio_recording', action: pad}" << 1000;
        QTest::newRow("redirection to no web address") << "{mesg_type: 'http_redirection', http_uri: 'nulle:' + pad}"
                                                       << 1000;
        QTest::newRow("an address for no window, many times")
            << "{mesg_type: 'set_url_to_window', window_id: -1, tab_id: 0, url: 'x'}" << 8000;
        // The window's own lines as it is made: the camera addresses the
        // page gave it, the better stream it names.
        QTest::newRow("a window loaded again and again, its addresses the page's long text")
            << "{mesg_type: 'video_overlay_load', video_id: 41, proto: 'http', ip: '127.0.0.1', videoport: 1, "
               "url: '/vide', onvif_proto: pad, onvif_ip: pad, onvif_port: 80, direct_ptz_proto: pad, "
               "direct_ptz_ip: pad, direct_ptz_port: 81, best_videostream_url: '/hd', best_stream_codec: pad, "
               "best_stream_resolution: pad}"
            << 10;
    }
    void aFloodOfFaultyMessagesIsSaidWithinThePagesBudget()
    {
        QFETCH(QString, message);
        QFETCH(int, count);
        // The budget the rows before spent, whole again: a row that writes
        // nothing proves nothing.
        QTest::qWait(int(PageMessageLog::kBudgetBurstBytes * 1000 / PageMessageLog::kBudgetBytesPerSecond) + 100);
        LogCapture logs;
        QElapsedTimer flood;
        flood.start();
        QVERIFY(pageJs(m_view, QStringLiteral("var pad = 'x'.repeat(%1); for (var i = 0; i < %2; ++i) send(%3); true")
                                   .arg(2 * PageMessageLog::kWholeCharsKept)
                                   .arg(count)
                                   .arg(message))
                    .toBool());
        QVERIFY(answeredAfterAll(QStringLiteral("faulty"), 60000));
        const qint64 elapsed_ms = flood.elapsed();
        qint64 bytes = 0;
        for (const QString &line : logs.lines()) {
            bytes += line.toUtf8().size() + 1;
            QVERIFY2(line.size() <= PageMessageLog::kWholeCharsKept + 512, qPrintable(line.left(200)));
        }
        // The budget's burst and rate over the flood, and what a line past
        // it and the counts may add.
        const qint64 bound = PageMessageLog::kBudgetBurstBytes + PageMessageLog::kBudgetBytesPerSecond * elapsed_ms / 1000
            + 3 * PageMessageLog::kWholeCharsKept + 128 * 200;
        qInfo("%d messages in %lld ms: %lld bytes of log, %lld at most", count, elapsed_ms, bytes, bound);
        QVERIFY(logs.contains(QStringLiteral("MESG value (jsonobject) {\"")));
        QVERIFY2(bytes <= bound, qPrintable(QStringLiteral("%1 bytes, %2 at most").arg(bytes).arg(bound)));
    }
};

OSTREL_TEST(TestPageHandlerLines)
#include "tst_page_log.moc"
